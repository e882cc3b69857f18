/*
 * Tests the response side: FormatHTTPDate, StatusText, BufferedResponseWriter and Redirect.
 * BufferedResponseWriter records the status, headers and body that a handler writes. Bytes renders
 * them as a CGI response: a Status line, the headers (with a Content-Type and a Date filled in
 * where the handler gave none), a blank line and then the body. Bytes takes the Date time as an
 * argument, or reads the clock when called without one, so the cases can compare against fixed
 * text.
 */
#include "lib/http/response.hpp"

#include <gtest/gtest.h>

namespace ostrel::http {
namespace {

// 2006-01-02 15:04:05 UTC.
const auto fixedNow = std::chrono::system_clock::from_time_t(1136214245);
// The exact text FormatHTTPDate must produce for fixedNow.
constexpr std::string_view fixedDate = "Mon, 02 Jan 2006 15:04:05 GMT";

TEST(FormatHTTPDate, IsGmtWithPaddedFields) {
  EXPECT_EQ(FormatHTTPDate(fixedNow), fixedDate);
  EXPECT_EQ(FormatHTTPDate(std::chrono::system_clock::from_time_t(0)),
            "Thu, 01 Jan 1970 00:00:00 GMT");
  // Sub-second parts are dropped, not rounded.
  EXPECT_EQ(FormatHTTPDate(fixedNow + std::chrono::milliseconds(999)), fixedDate);
}

// Codes without a known reason phrase give "".
TEST(StatusText, KnownAndUnknownCodes) {
  struct Case {
    int code;
    std::string_view want;
  };

  const Case cases[] = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {413, "Request Entity Too Large"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {299, ""},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(StatusText(c.code), c.want);
  }
}

// The first call to Write or WriteHeader fixes the status and headers; later changes are ignored.
// A Content-Type is sniffed from the body when none was set: markup gives text/html, JSON and
// empty bodies text/plain, and control bytes application/octet-stream. A 304 response drops
// Content-Type, Content-Length and the body. A code that cannot be a status becomes 500. An
// unknown but valid code keeps a trailing space where its reason phrase would be.
TEST(BufferedResponseWriter, RendersCgiFormWithDefaults) {
  struct Case {
    std::string_view name;
    std::function<void(ResponseWriter&)> handler;
    std::string_view want;
  };

  const Case cases[] = {
      {"nothing written: 200, empty text",
       [](ResponseWriter&) {},
       "Status: 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\n"},
      {"write implies 200 and sniffs the body",
       [](ResponseWriter& w) { w.Write("<html><body>hi</body></html>"); },
       "Status: 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\n<html><body>hi</body></html>"},
      {"status first, body sniffed all the same",
       [](ResponseWriter& w) {
         w.WriteHeader(404);
         w.Write("{\"error\":\"x\"}");
       },
       "Status: 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\n{\"error\":\"x\"}"},
      {"explicit content type and date are kept",
       [](ResponseWriter& w) {
         w.Header().Set("content-type", "application/json");
         w.Header().Set("date", "Tue, 03 Jan 2006 00:00:00 GMT");
         w.Header().Add("x-correlation-id", "abc");
         w.WriteHeader(201);
         w.Write("{}");
       },
       "Status: 201 Created\r\nContent-Type: application/json\r\n"
       "Date: Tue, 03 Jan 2006 00:00:00 GMT\r\nX-Correlation-Id: abc\r\n\r\n{}"},
      {"302 without body",
       [](ResponseWriter& w) {
         w.Header().Set("Location", "https://docs.example/");
         w.WriteHeader(302);
       },
       "Status: 302 Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\nLocation: https://docs.example/\r\n\r\n"},
      {"first status wins; later header changes are not sent",
       [](ResponseWriter& w) {
         w.WriteHeader(403);
         w.WriteHeader(500);
         w.Header().Set("X-Late", "1");
         w.Write("no");
         w.WriteHeader(200);
       },
       "Status: 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\nno"},
      {"304 carries neither content type nor body",
       [](ResponseWriter& w) {
         w.Header().Set("Content-Type", "text/html");
         w.Header().Set("Content-Length", "3");
         w.WriteHeader(304);
         w.Write("abc");
       },
       "Status: 304 Not Modified\r\nDate: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\n"},
      {"code without a text",
       [](ResponseWriter& w) { w.WriteHeader(299); },
       "Status: 299 \r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\n"},
      {"code that cannot be a status is 500",
       [](ResponseWriter& w) { w.WriteHeader(42); },
       "Status: 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\n"},
      {"binary body",
       [](ResponseWriter& w) { w.Write(std::string_view("\x01\x02\x03", 3)); },
       "Status: 200 OK\r\nContent-Type: application/octet-stream\r\n"
       "Date: Mon, 02 Jan 2006 15:04:05 GMT\r\n\r\n\x01\x02\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh writer per case keeps the status and headers of one case out of the next.
    BufferedResponseWriter w;
    c.handler(w);
    // Passing fixedNow makes the default Date header predictable.
    EXPECT_EQ(w.Bytes(fixedNow), c.want);
  }
}

// The clock is read before and after Bytes, so the test still passes if a second boundary falls
// between the two readings.
TEST(BufferedResponseWriter, DatesWithTheClock) {
  BufferedResponseWriter w;
  const auto before = FormatHTTPDate(std::chrono::system_clock::now());
  const std::string out = w.Bytes();
  const auto after = FormatHTTPDate(std::chrono::system_clock::now());
  EXPECT_TRUE(out.find("Date: " + before) != std::string::npos
              || out.find("Date: " + after) != std::string::npos)
      << out;
}

// Builds a request with only a method and a URL, which is all that Redirect reads in these cases.
// The URL may be relative, such as "/x".
Request requestFor(std::string method, std::string_view rawURL) {
  Request r;
  r.Method = std::move(method);
  auto u = url::Parse(rawURL);
  EXPECT_TRUE(u);
  r.URL = *u;
  return r;
}

// An absolute target is used as given, a path target is cleaned while keeping its trailing slash
// and query, and a relative target is resolved against the request's directory. Non-ASCII bytes
// are percent-escaped in Location, and markup is HTML-escaped in the body. Only GET gets the link
// body: HEAD gets the content type without a body, and POST gets neither. A preset Content-Type
// suppresses both the body and the default type.
TEST(Redirect, LocationAndBody) {
  struct Case {
    std::string_view name;
    std::string method;
    std::string_view reqURL;
    std::string_view target;
    bool presetType;
    std::string_view location;
    std::string_view contentType; // "" for none set by Redirect
    std::string_view body;
  };

  const Case cases[] = {
      {"absolute target as given",
       "GET",
       "http://h/a/b/",
       "http://h/a/b?q=1",
       false,
       "http://h/a/b?q=1",
       "text/html; charset=utf-8",
       "<a href=\"http://h/a/b?q=1\">Moved Permanently</a>.\n\n"},
      {"path target cleaned, trailing slash and query kept",
       "HEAD",
       "/x",
       "/a//b/../c/?q=1",
       false,
       "/a/c/?q=1",
       "text/html; charset=utf-8",
       ""},
      {"relative target against the request directory",
       "POST",
       "/a/b/c",
       "../d",
       false,
       "/a/d",
       "",
       ""},
      {"non-ASCII escaped, markup escaped in the body",
       "GET",
       "/",
       "/\xc3\xa9<x>",
       false,
       "/%c3%a9<x>",
       "text/html; charset=utf-8",
       "<a href=\"/\xc3\xa9&lt;x&gt;\">Moved Permanently</a>.\n\n"},
      {"preset content type: no body", "GET", "/", "/b", true, "/b", "application/json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferedResponseWriter w;
    if (c.presetType) {
      w.Header().Set("Content-Type", "application/json");
    }
    Redirect(w, requestFor(c.method, c.reqURL), c.target, StatusMovedPermanently);
    // The code passed to Redirect becomes the status.
    EXPECT_EQ(w.Status(), 301);
    EXPECT_EQ(w.Header().Get("Location"), c.location);
    EXPECT_EQ(w.Header().Get("Content-Type"), c.contentType);
    EXPECT_EQ(w.Body(), c.body);
  }
}

} // namespace
} // namespace ostrel::http
