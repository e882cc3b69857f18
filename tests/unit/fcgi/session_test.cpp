/*
 * Tests Session, which takes raw FastCGI bytes through Feed, runs the handler once for each
 * complete responder request, and writes the answer through a sink callback. Feed returns Open or
 * Close for the connection, or an error that ends it. The fixture's handler records each Request
 * and echoes the method and body, and the sink appends to `out` and counts calls. Decode then
 * parses `out` for the checks. Feed may be called repeatedly on one session; Reset drops any
 * half-read request and Idle reports whether a request is in progress.
 */
#include "lib/fcgi/session.hpp"
#include "tests/unit/fcgi/wire.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ostrel::fcgi {
namespace {

using namespace std::string_literals;
using namespace ostrel::fcgi::testing;

const std::vector<Pair> kGet = {{"REQUEST_METHOD", "GET"}, {"REQUEST_URI", "/acme/site1"}};

// A session whose handler echoes the method and the body, and which records what it was given.
class SessionTest : public ::testing::Test {
protected:
  Session Make(SessionOptions options = {}) {
    // Both callbacks capture `this`, so a session must not outlive the fixture. The sink always
    // returns success, so only the handler and the input can make Feed fail.
    return Session(
        [this](const Request& r, ResponseStream& w) {
          requests.push_back(r);
          if (throwInHandler) {
            // The exception escapes the handler and is turned into Feed's error, which
            // FailuresToSendOrAThrowingHandlerEndTheConnection checks.
            throw std::runtime_error("boom");
          }
          (void)w.Write("Status: 200 OK\r\n\r\n");
          (void)w.Write(std::string(r.Lookup("REQUEST_METHOD").value_or("?")) + " " + r.body);
          if (extraOutput > 0) {
            (void)w.Write(std::string(extraOutput, 'x'));
          }
        },
        options,
        [this](std::string_view bytes) {
          out.append(bytes);
          ++writes;
          return Error();
        });
  }

  std::vector<Request> requests;
  std::string out;
  int writes = 0; // calls of the sink
  std::size_t extraOutput = 0;
  bool throwInHandler = false;
};

TEST_F(SessionTest, ServesCompleteRequestsFedInOneChunkOrByteByByte) {
  // 300 is above 127, so this value's length needs the 4-byte form, while the short names use the
  // 1-byte form.
  const std::string longValue(300, 'h'); // 4-byte length form

  struct Case {
    std::string name;
    std::string in;
    std::string method, body;
    std::size_t params;
  };

  // Case 2 splits "hello world" (11 bytes) into stdin records of 4, 4 and 3 bytes plus the empty
  // end record. Case 3 cuts the params into 3-byte records, so pair lengths and names straddle
  // records. Case 4 puts stdin for id 9 and FCGI_DATA for id 4 before the params; both must be
  // skipped.
  const Case cases[] = {
      {"get, empty stdin", Begin(1) + Params(1, kGet) + Stdin(1, ""), "GET", "", 2},
      {"post, body in several records",
       Begin(2) + Params(2, {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "11"}})
           + Stream(kStdin, 2, "hello world", 4),
       "POST",
       "hello world",
       2},
      {"params split inside a pair, both length forms",
       Begin(3)
           + Stream(kParams, 3, EncodePairs({{"REQUEST_METHOD", "PUT"}, {"HTTP_X", longValue}}), 3)
           + Stdin(3, "b"),
       "PUT",
       "b",
       2},
      {"records of other ids and types are ignored",
       Begin(4) + Raw(kStdin, 9, "other") + Raw(kData, 4, "filter data") + Params(4, kGet)
           + Stdin(4, ""),
       "GET",
       "",
       2},
  };
  for (const auto& c : cases) {
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(c.name + (byteByByte ? " (byte by byte)" : ""));
      requests.clear();
      out.clear();
      Session s = Make();
      Result<ConnStatus> status = ConnStatus::Open;
      if (byteByByte) {
        // Feeding stops early if a byte returns an error or Close, since further bytes would go to
        // an ended connection.
        for (std::size_t i = 0; i < c.in.size() && status && *status == ConnStatus::Open; ++i) {
          status = s.Feed(c.in.substr(i, 1));
        }
      } else {
        status = s.Feed(c.in);
      }
      ASSERT_TRUE(status.has_value()) << status.error().Text();
      // No keep-conn flag, so the answered request closes the connection.
      EXPECT_EQ(*status, ConnStatus::Close); // no keep-conn flag
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].params.size(), c.params);
      EXPECT_EQ(requests[0].body, c.body);
      Answer a = Decode(out);
      EXPECT_EQ(a.stdoutText, "Status: 200 OK\r\n\r\n" + c.method + " " + c.body);
      EXPECT_TRUE(a.stdoutEnded);
      EXPECT_EQ(a.endRequests, 1);
      EXPECT_EQ(a.protocolStatus, kRequestComplete);
      EXPECT_EQ(a.endId, requests[0].id);
      EXPECT_EQ(a.records.back().type, kEndRequest);
    }
  }
}

TEST_F(SessionTest, LookupGivesTheLastOfRepeatedNames) {
  Session s = Make();
  ASSERT_TRUE(s.Feed(Begin(1) + Params(1, {{"A", "1"}, {"B", "2"}, {"A", "3"}}) + Stdin(1, "")));
  ASSERT_EQ(requests.size(), 1u);
  // A repeated name returns its last value, and the lookup is case-sensitive.
  EXPECT_EQ(requests[0].Lookup("A"), "3");
  EXPECT_EQ(requests[0].Lookup("B"), "2");
  EXPECT_EQ(requests[0].Lookup("a"), std::nullopt);
}

TEST_F(SessionTest, KeepConnServesRequestsOneAfterAnother) {
  Session s = Make();
  auto first =
      s.Feed(Begin(1, kRoleResponder, kFlagKeepConn)
             + Params(1, {{"REQUEST_METHOD", "POST"}, {"X", "only-first"}}) + Stdin(1, "one"));
  ASSERT_TRUE(first.has_value());
  // With keep-conn the connection stays open, and Idle shows the session is between requests.
  EXPECT_EQ(*first, ConnStatus::Open);
  EXPECT_TRUE(s.Idle());
  // nginx reuses id 1 on a kept connection.
  auto second = s.Feed(Begin(1, kRoleResponder, kFlagKeepConn) + Params(1, kGet) + Stdin(1, ""));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, ConnStatus::Open);
  ASSERT_EQ(requests.size(), 2u);
  // The second request starts empty: neither the first request's params nor its body carry over.
  EXPECT_EQ(requests[1].Lookup("X"), std::nullopt);
  EXPECT_EQ(requests[1].body, "");
  Answer a = Decode(out);
  EXPECT_EQ(a.endRequests, 2);
  EXPECT_EQ(a.stdoutText, "Status: 200 OK\r\n\r\nPOST oneStatus: 200 OK\r\n\r\nGET ");
}

TEST_F(SessionTest, RefusesOtherRolesAndASecondRequestWhileBusy) {
  {
    Session s = Make();
    // An authorizer request is answered by one END_REQUEST with unknown-role status, and the
    // handler is not called.
    auto st = s.Feed(Begin(1, kRoleAuthorizer) + Params(1, kGet) + Stdin(1, ""));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, ConnStatus::Close);
    EXPECT_TRUE(requests.empty());
    Answer a = Decode(out);
    EXPECT_EQ(a.records.size(), 1u);
    EXPECT_EQ(a.protocolStatus, kUnknownRole);
  }
  {
    out.clear();
    Session s = Make();
    // The refused filter request carries keep-conn, so the connection goes on and request 2 is
    // served. Each request gets its own END_REQUEST.
    auto st = s.Feed(Begin(1, kRoleFilter, kFlagKeepConn) + Params(1, kGet) + Stdin(1, "")
                     + Begin(2) + Params(2, kGet) + Stdin(2, ""));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(requests.size(), 1u) << "the responder request after the refused one is served";
    EXPECT_EQ(Decode(out).endRequests, 2);
  }
  {
    out.clear();
    requests.clear();
    Session s = Make();
    // A begin for id 2 arrives while id 1's params are still open. Id 2 is refused at once, and id
    // 1 completes when its params end and stdin arrives.
    auto st = s.Feed(Begin(1) + Raw(kParams, 1, EncodePairs(kGet)) + Begin(2) + Raw(kParams, 1, "")
                     + Stdin(1, "x"));
    ASSERT_TRUE(st.has_value());
    Answer a = Decode(out);
    ASSERT_GE(a.records.size(), 1u);
    EXPECT_EQ(a.records[0].type, kEndRequest);
    EXPECT_EQ(a.records[0].requestId, 2);
    // Byte 4 of the 8-byte END_REQUEST body is the protocol status.
    EXPECT_EQ(static_cast<unsigned char>(a.records[0].content[4]), kCantMpxConn);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, 1);
    EXPECT_EQ(a.endId, 1);
  }
}

TEST_F(SessionTest, AnswersManagementRecords) {
  // maxConns and maxReqs are set to 8, so the reply can be checked for those values.
  Session s = Make(SessionOptions{.limits = {}, .maxConns = 8, .maxReqs = 8});
  auto st = s.Feed(Raw(kGetValues,
                       0,
                       EncodePairs({{"FCGI_MAX_CONNS", ""},
                                    {"FCGI_UNKNOWN_VAR", ""},
                                    {"FCGI_MAX_REQS", ""},
                                    {"FCGI_MPXS_CONNS", ""}}))
                   + Raw(42, 0, "whatever"));
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(*st, ConnStatus::Open);
  Answer a = Decode(out);
  ASSERT_EQ(a.records.size(), 2u);
  EXPECT_EQ(a.records[0].type, kGetValuesResult);
  EXPECT_EQ(a.records[0].requestId, 0);
  auto values = DecodePairs(a.records[0].content);
  ASSERT_TRUE(values.has_value());
  // The unknown name is left out and the known ones come back in the order asked, with
  // multiplexing reported as 0.
  EXPECT_EQ(*values,
            (std::vector<Pair>{
                {"FCGI_MAX_CONNS", "8"}, {"FCGI_MAX_REQS", "8"}, {"FCGI_MPXS_CONNS", "0"}}));
  EXPECT_EQ(a.records[1].type, kUnknownType);
  // The reply to the unknown record type 42 carries that type in its first content byte, followed
  // by seven zero bytes.
  EXPECT_EQ(a.records[1].content, "\x2a\0\0\0\0\0\0\0"s);
}

TEST_F(SessionTest, AbortEndsTheRequestWithoutTheHandler) {
  struct Case {
    std::string name;
    std::uint8_t flags;
    ConnStatus want;
  };

  const Case cases[] = {{"plain", 0, ConnStatus::Close},
                        {"keep-conn", kFlagKeepConn, ConnStatus::Open}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    Session s = Make();
    // The abort arrives after part of the stdin, so the request is never completed and the handler
    // never runs.
    auto st = s.Feed(Begin(5, kRoleResponder, c.flags) + Params(5, kGet) + Raw(kStdin, 5, "part")
                     + Raw(kAbortRequest, 5, ""));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, c.want);
    EXPECT_TRUE(requests.empty());
    Answer a = Decode(out);
    // The only record sent is a completed END_REQUEST for id 5; keep-conn then decides whether the
    // connection stays open.
    EXPECT_EQ(a.records.size(), 1u);
    EXPECT_EQ(a.endId, 5);
    EXPECT_EQ(a.protocolStatus, kRequestComplete);
  }
}

TEST_F(SessionTest, MalformedStreamsEndTheConnection) {
  struct Case {
    std::string name;
    std::string in;
  };

  // Each case's name states the flaw in its input; every one must fail with ErrMalformed before
  // the handler runs.
  const Case cases[] = {
      {"bad version", "\x02\x01\x00\x01\x00\x08\x00\x00" + std::string(8, '\0')},
      {"short begin body", Raw(kBeginRequest, 1, "\x00\x01")},
      {"pair length beyond the params",
       Begin(1)
           + Raw(kParams,
                 1,
                 "\x05\x05"
                 "ab"s)
           + Raw(kParams, 1, "") + Stdin(1, "")},
      {"4-byte pair length beyond the params",
       Begin(1)
           + Raw(kParams,
                 1,
                 "\x7f\x80\x10\x00\x00"
                 "x"s)
           + Raw(kParams, 1, "")},
      {"stdin before the params end",
       Begin(1)
           + Raw(kParams,
                 1,
                 "\x01\x01"
                 "ab"s)
           + Stdin(1, "")},
      {"params after their end",
       Begin(1) + Params(1, kGet)
           + Raw(kParams,
                 1,
                 "\x01\x01"
                 "ab"s)},
      {"same request begun twice", Begin(1) + Begin(1)},
      {"bad get-values pairs", Raw(kGetValues, 0, "\x09")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests.clear();
    Session s = Make();
    auto st = s.Feed(c.in);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), ErrMalformed)) << st.error().Text();
    EXPECT_TRUE(requests.empty());
  }
}

TEST_F(SessionTest, TruncatedInputWaitsWithoutAnswering) {
  const std::string full = Begin(1) + Params(1, kGet) + Stdin(1, "body");
  // Cuts at 1 and 7 bytes fall inside the first 8-byte header, 8 gives a header with no content
  // yet, and the last cut drops only the final byte. None may produce output or an error.
  for (std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{8}, full.size() - 1}) {
    SCOPED_TRACE(cut);
    out.clear();
    Session s = Make();
    auto st = s.Feed(full.substr(0, cut));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, ConnStatus::Open);
    EXPECT_FALSE(s.Idle());
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(SessionTest, OverALimitTheRequestIsAnsweredWithoutTheHandler) {
  // Limits of 64 param bytes and 10 body bytes.
  const SessionOptions small{.limits = {.maxParamBytes = 64, .maxBodyBytes = 10}};

  struct Case {
    std::string name;
    std::vector<Pair> params;
    std::string body;
    std::string status; // "" when served
  };

  // The pair "N" with 61 value bytes encodes as 1 + 1 + 1 + 61 = 64 bytes, exactly the limit; 62
  // value bytes make 65 and trip it. The body follows the same pattern with 10 and 11 bytes.
  const Case cases[] = {
      {"params at the limit", {{"N", std::string(62 - 1, 'v')}}, "", ""},
      {"params over", {{"N", std::string(62, 'v')}}, "", "431 Request Header Fields Too Large"},
      {"body at the limit", kGet, std::string(10, 'b'), ""},
      {"body over", kGet, std::string(11, 'b'), "413 Request Entity Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests.clear();
    out.clear();
    Session s = Make(small);
    // The body arrives in records of 3 bytes, so the limit trips in the middle of the stream and
    // the rest must still be read past; a second request follows on the kept connection.
    auto st = s.Feed(Begin(1, kRoleResponder, kFlagKeepConn)
                     + Stream(kParams, 1, EncodePairs(c.params), 5) + Stream(kStdin, 1, c.body, 3));
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(*st, ConnStatus::Open);
    Answer a = Decode(out);
    EXPECT_EQ(a.endRequests, 1);
    if (c.status.empty()) {
      EXPECT_EQ(requests.size(), 1u);
    } else {
      EXPECT_TRUE(requests.empty());
      // rfind at position 0 checks that stdout begins with the status line.
      EXPECT_EQ(a.stdoutText.rfind("Status: " + c.status + "\r\n", 0), 0u) << a.stdoutText;
    }
    out.clear();
    requests.clear();
    // The same session then serves a plain request, which proves the over-limit stream was fully
    // read past without breaking the framing.
    auto next = s.Feed(Begin(1) + Params(1, kGet) + Stdin(1, "ok"));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, ConnStatus::Close);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "ok");
  }
}

TEST_F(SessionTest, AShortAnswerLeavesInOneWrite) {
  Session s = Make();
  ASSERT_TRUE(s.Feed(Begin(1) + Params(1, kGet) + Stdin(1, "")));
  // A single sink call shows that the output, the empty stdout and the END_REQUEST are sent
  // together.
  EXPECT_EQ(writes, 1) << "output, end of stdout and end of request are written together";
  Answer a = Decode(out);
  EXPECT_EQ(a.stdoutText, "Status: 200 OK\r\n\r\nGET ");
  EXPECT_TRUE(a.stdoutEnded);
  EXPECT_EQ(a.endRequests, 1);
}

TEST_F(SessionTest, ResetForgetsTheConnectionMidRequest) {
  Session s = Make();
  const std::string kept = Begin(1, kRoleResponder, kFlagKeepConn);
  // Three cuts: five bytes into the begin header, after complete params, and 12 bytes into stdin
  // (the 8-byte header plus "half", without the end record).
  for (const std::string& cut : {kept.substr(0, 5),
                                 kept + Params(1, {{"X", "from-before"}}),
                                 kept + Params(1, kGet) + Stdin(1, "half").substr(0, 12)}) {
    SCOPED_TRACE(cut.size());
    requests.clear();
    out.clear();
    ASSERT_TRUE(s.Feed(cut));
    EXPECT_FALSE(s.Idle());
    // Reset drops the partial request, including its keep-conn flag, and leaves the session idle.
    s.Reset();
    EXPECT_TRUE(s.Idle());
    auto st = s.Feed(Begin(2) + Params(2, kGet) + Stdin(2, "fresh"));
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(*st, ConnStatus::Close) << "keep-conn of the forgotten request does not carry over";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].id, 2);
    EXPECT_EQ(requests[0].Lookup("X"), std::nullopt);
    EXPECT_EQ(requests[0].body, "fresh");
  }
}

TEST_F(SessionTest, LargeOutputIsSplitIntoRecords) {
  // Three full records plus 10 bytes, on top of the status line and echo, need at least four
  // stdout content records. With the empty stdout and END_REQUEST that makes at least six records.
  extraOutput = 3 * kMaxContentLen + 10;
  Session s = Make();
  ASSERT_TRUE(s.Feed(Begin(1) + Params(1, kGet) + Stdin(1, "")));
  Answer a = Decode(out); // checks every STDOUT record is at most 65535 bytes
  EXPECT_EQ(a.stdoutText, "Status: 200 OK\r\n\r\nGET " + std::string(extraOutput, 'x'));
  EXPECT_GE(a.records.size(), 4u + 2u);
}

TEST_F(SessionTest, FailuresToSendOrAThrowingHandlerEndTheConnection) {
  throwInHandler = true;
  Session s = Make();
  // The handler's exception becomes Feed's error, and its message keeps "boom".
  auto st = s.Feed(Begin(1) + Params(1, kGet) + Stdin(1, ""));
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("boom"), std::string::npos);

  const Error gone = NewError("write: broken pipe");
  Session broken([](const Request&, ResponseStream& w) { (void)w.Write("x"); },
                 {},
                 [&](std::string_view) { return gone; });
  auto st2 = broken.Feed(Begin(1) + Params(1, kGet) + Stdin(1, ""));
  ASSERT_FALSE(st2.has_value());
  // The sink's error is returned unchanged, so Is matches the same error value.
  EXPECT_TRUE(Is(st2.error(), gone));
}

} // namespace
} // namespace ostrel::fcgi
