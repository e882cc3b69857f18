/*
 * Tests of PublicError, the record that turns an error into a reply for the client: its compact
 * JSON, its text for logs, masking of a hidden cause, reuse of an existing record, and the order
 * of calls it makes on a ResponseSink. testId fixes the request id so expected texts can be
 * written literally, and errorMember rebuilds the long error member around a cause already escaped
 * for JSON. RecordingSink implements ResponseSink by logging each call as a string.
 */
#include "errs/errs.hpp"
#include "errs/public_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrel::errs {
namespace {

Uuid testId() {
  // The result is dereferenced without a check, so the text must stay a valid UUID and equal
  // testIdText.
  return *Uuid::Parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
}

constexpr std::string_view testIdText = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

// Records every call in order so tests can assert what reached the client and in which order.
class RecordingSink : public ResponseSink {
public:
  void DelHeader(std::string_view key) override { calls.push_back("del " + std::string(key)); }

  void SetHeader(std::string_view key, std::string_view value) override {
    calls.push_back("set " + std::string(key) + ": " + std::string(value));
  }

  void WriteHeader(int status) override { calls.push_back("status " + std::to_string(status)); }

  void Write(std::string_view body) override {
    // Each Write adds one body entry and appends its bytes, so a single body entry means the reply
    // was sent in one call.
    calls.push_back("body");
    this->body += body;
  }

  std::vector<std::string> calls;
  std::string body;
};

std::string errorMember(std::string_view clientTextEscaped) {
  // The \\n in these literals produce the two-character JSON escape, not newlines, because the
  // result is compared inside JSON text.
  return "An error was received.\\nIf opening a ticket, provide the req_id/X-Correlation-ID '"
         + std::string(testIdText) + "'.\\nThe error received was:\\n\\n'"
         + std::string(clientTextEscaped) + "'";
}

// Members appear in a fixed order (error, error_short, req_id, status_code, status_str) with no
// spaces. status_str is left out for a code that has no standard reason phrase, such as 299 or -1.
TEST(PublicError, JsonIsCompactOrderedAndEscapedLikeGo) {
  struct Case {
    std::string_view name;
    std::string cause;   // text of the cause shown to the client
    std::string escaped; // that text as it must appear inside the JSON strings
    int status;
    std::string tail; // everything after "status_code":
  };

  const Case cases[] = {
      {"catalogue error, 401",
       ErrBadAuth.Text(),
       ErrBadAuth.Text(),
       401,
       R"(401,"status_str":"Unauthorized"})"},
      {"html specials",
       "<a href='x'>&",
       R"(\u003ca href='x'\u003e\u0026)",
       400,
       R"(400,"status_str":"Bad Request"})"},
      {"quotes and backslash",
       R"(say "hi" \ bye)",
       R"(say \"hi\" \\ bye)",
       422,
       R"(422,"status_str":"Unprocessable Entity"})"},
      {"line separators and control bytes",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c\x01\t\x7f",
       R"(a\u2028b\u2029c\u0001\t)"
       "\x7f",
       404,
       R"(404,"status_str":"Not Found"})"},
      {"invalid utf-8",
       "bad\xff",
       R"(bad\ufffd)",
       500,
       R"(500,"status_str":"Internal Server Error"})"},
      {"code without a reason phrase", "x", "x", 299, "299}"},
      {"negative code", "x", "x", -1, "-1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublicError rec = NewPublicError(testId(), NewError(c.cause), c.status);
    Result<std::string> json = rec.MarshalJSON();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json,
              R"({"error":")" + errorMember(c.escaped) + R"(","error_short":")" + c.escaped
                  + R"(","req_id":")" + std::string(testIdText) + R"(","status_code":)" + c.tail);
  }
}

// The text is Request, the id, then the status and reason in parentheses (empty quotes when there
// is no reason), then the cause. A masked record shows the real cause followed by its mask, so
// this text is for logs and not for the client.
TEST(PublicError, TextNamesIdStatusReasonAndCause) {
  struct Case {
    std::string_view name;
    PublicError rec;
    std::string want;
  };

  const std::string prefix = "Request " + std::string(testIdText);
  const Case cases[] = {
      {"catalogue",
       NewPublicError(testId(), ErrNoVhost, 400),
       prefix + " (400, 'Bad Request'): a site name must be specified"},
      {"no reason phrase",
       NewPublicError(testId(), NewError("boom"), 299),
       prefix + " (299, ''): boom"},
      {"generic",
       NewGenericPublicError(testId(), 500),
       prefix + " (500, 'Internal Server Error'): an error has occurred handling your request"},
      {"masked",
       PublicError{testId(), NewError("ldap down"), NewError("try later"), 503},
       prefix + " (503, 'Service Unavailable'): ldap down (masked as: 'try later')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rec.Text(), c.want);
    EXPECT_EQ(c.rec.ToError().Text(), c.want);
  }
}

TEST(PublicError, ClientSeesMaskOrGenericTextButNeverTheHiddenCause) {
  // In aggregate form the fields are id, hidden cause, the mask shown to the client, and status.
  PublicError masked{testId(), NewError("secret detail"), NewError("shown"), 403};
  std::string json = *masked.MarshalJSON();
  EXPECT_NE(json.find(R"("error_short":"shown")"), std::string::npos) << json;
  EXPECT_NE(json.find(errorMember("shown")), std::string::npos) << json;
  EXPECT_EQ(json.find("secret"), std::string::npos) << json;

  PublicError generic = NewGenericPublicError(testId(), 500);
  // The generic record's cause is errPubGeneric, and its client text is the generic sentence.
  EXPECT_TRUE(Is(generic.orig, errPubGeneric));
  json = *generic.MarshalJSON();
  EXPECT_NE(json.find(R"("error_short":"an error has occurred handling your request")"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(errorMember("an error has occurred handling your request")),
            std::string::npos)
      << json;

  // A hand-built record without a cause still shows only the generic text.
  PublicError empty{testId(), Error(), Error(), 500};
  EXPECT_NE(
      empty.MarshalJSON()->find(R"("error_short":"an error has occurred handling your request")"),
      std::string::npos);
}

// When the cause is or wraps a PublicError, that record is returned with only its status replaced:
// it keeps its own request id and cause, and the id passed in is used only for a fresh record.
TEST(PublicError, NewPublicErrorReusesAnExistingRecordWithTheNewStatus) {
  const Uuid other = Uuid::NewV4();
  PublicError first = NewPublicError(testId(), ErrBadPerms, 403);
  Error wrapped = Wrap("checking permissions", first.ToError());

  for (const Error& cause : {first.ToError(), wrapped}) {
    SCOPED_TRACE(cause.Text());
    PublicError again = NewPublicError(other, cause, 404);
    EXPECT_EQ(again.ReqId, testId());
    EXPECT_TRUE(Is(again.orig, ErrBadPerms));
    EXPECT_FALSE(again.masked);
    EXPECT_EQ(again.Status, 404);
  }

  PublicError fresh = NewPublicError(other, ErrBadPerms, 403);
  EXPECT_EQ(fresh.ReqId, other);
  EXPECT_TRUE(Is(fresh.orig, ErrBadPerms));
  EXPECT_FALSE(fresh.masked);
}

TEST(PublicError, WriteSendsPlainTextHeadersThenStatusThenOneLine) {
  PublicError rec = NewPublicError(testId(), ErrBadAuth, 401);
  RecordingSink w;
  rec.Write(w);

  // Headers come first, then the status, then one body write; the content type is set even though
  // the body is JSON text.
  const std::vector<std::string> want = {
      "del Content-Length",
      "set Content-Type: text/plain; charset=utf-8",
      "set X-Content-Type-Options: nosniff",
      "status 401",
      "body",
  };
  EXPECT_EQ(w.calls, want);
  EXPECT_EQ(w.body,
            R"({"error":")" + errorMember(ErrBadAuth.Text()) + R"(","error_short":")"
                + ErrBadAuth.Text() + R"(","req_id":")" + std::string(testIdText)
                + R"(","status_code":401,"status_str":"Unauthorized"})"
                  "\n");
  // The body ends in exactly one newline: the last byte is checked by the comparison above and the
  // one before it here.
  ASSERT_GE(w.body.size(), 2u);
  EXPECT_NE(w.body[w.body.size() - 2], '\n');
}

TEST(PublicError, WritingNoRecordSendsNothing) {
  RecordingSink w;
  // A null record makes no call on the sink, while a generic one makes the same five calls as in
  // the test above.
  WritePublicError(nullptr, w);
  EXPECT_TRUE(w.calls.empty());

  PublicError rec = NewGenericPublicError(testId(), 500);
  WritePublicError(&rec, w);
  EXPECT_EQ(w.calls.size(), 5u);
}

} // namespace
} // namespace ostrel::errs
