/*
 * Tests how RequestFromParams turns CGI-style parameters into a Request, how Request reads Basic
 * credentials, DecodeBase64, and router variables. baseParams gives a minimal valid GET request.
 * Cases append further pairs, and since a later pair replaces an earlier one with the same name, a
 * case can blank or change any base value. The tests fix how the URL is built: from the host and
 * REQUEST_URI, or from SCRIPT_NAME, PATH_INFO and QUERY_STRING. They also fix how HTTP_ names
 * become canonical headers, how the remote address is formed, and the exact error texts.
 */
#include "lib/http/request.hpp"

#include <gtest/gtest.h>

namespace ostrel::http {
namespace {

Params baseParams() {
  return {
      {"REQUEST_METHOD", "GET"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"REQUEST_URI", "/api/acme/site1?list=true&x=%41"},
      {"HTTP_HOST", "example.org"},
      {"REMOTE_ADDR", "192.0.2.7"},
      {"REMOTE_PORT", "51234"},
  };
}

// The URL gets the http scheme and the host; RawQuery keeps %41 encoded while Query() decodes it
// to "A".
TEST(RequestFromParams, TakesMethodUrlHostAndRemoteAddress) {
  auto r = RequestFromParams(baseParams(), "body");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Method, "GET");
  EXPECT_EQ(r->Proto, "HTTP/1.1");
  EXPECT_EQ(r->ProtoMajor, 1);
  EXPECT_EQ(r->ProtoMinor, 1);
  EXPECT_EQ(r->Host, "example.org");
  EXPECT_EQ(r->URL.String(), "http://example.org/api/acme/site1?list=true&x=%41");
  EXPECT_EQ(r->URL.Path, "/api/acme/site1");
  EXPECT_EQ(r->URL.RawQuery, "list=true&x=%41");
  EXPECT_EQ(r->URL.Query().Get("x"), "A");
  // The address and port are joined with ":".
  EXPECT_EQ(r->RemoteAddr, "192.0.2.7:51234");
  EXPECT_EQ(r->Body, "body");
  EXPECT_FALSE(r->TLS);
  EXPECT_FALSE(r->Header.Has("Host")); // the host is a field of its own
}

// HTTP_X_CORRELATION_ID becomes X-Correlation-Id: the underscores turn into hyphens and the name
// is canonicalised. CONTENT_LENGTH produces no header, and an IPv6 address is put in brackets. An
// empty HTTP_HOST counts as no host, and an empty REQUEST_URI falls back to SCRIPT_NAME +
// PATH_INFO + "?" + QUERY_STRING.
TEST(RequestFromParams, BuildsHeadersUrlsAndAddressesFromTheirParameters) {
  struct Case {
    std::string_view name;
    Params extra; // added after the base, so a repeated name replaces the base value
    std::string_view url;
    std::string_view remote;
    std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  };

  const Case cases[] = {
      {"headers from HTTP_ names",
       {{"HTTP_USER_AGENT", "curl/8"}, {"HTTP_X_CORRELATION_ID", "abc"}},
       "http://example.org/api/acme/site1?list=true&x=%41",
       "192.0.2.7:51234",
       {{"User-Agent", {"curl/8"}}, {"X-Correlation-Id", {"abc"}}}},
      {"content type as a header, content length not",
       {{"CONTENT_TYPE", "application/json"}, {"CONTENT_LENGTH", "12"}},
       "http://example.org/api/acme/site1?list=true&x=%41",
       "192.0.2.7:51234",
       {{"Content-Type", {"application/json"}}, {"Content-Length", {}}}},
      {"IPv6 client",
       {{"REMOTE_ADDR", "2001:db8::1"}},
       "http://example.org/api/acme/site1?list=true&x=%41",
       "[2001:db8::1]:51234",
       {}},
      {"port missing or not a number counts as 0",
       {{"REMOTE_PORT", "http"}},
       "http://example.org/api/acme/site1?list=true&x=%41",
       "192.0.2.7:0",
       {}},
      {"TLS",
       {{"HTTPS", "on"}},
       "https://example.org/api/acme/site1?list=true&x=%41",
       "192.0.2.7:51234",
       {}},
      {"no host: the URL is path and query only",
       {{"HTTP_HOST", ""}},
       "/api/acme/site1?list=true&x=%41",
       "192.0.2.7:51234",
       {}},
      {"no REQUEST_URI: script name, path info and query string",
       {{"REQUEST_URI", ""},
        {"SCRIPT_NAME", "/api"},
        {"PATH_INFO", "/acme/"},
        {"QUERY_STRING", "list=1"}},
       "http://example.org/api/acme/?list=1",
       "192.0.2.7:51234",
       {}},
      {"host header with a port",
       {{"HTTP_HOST", "example.org:8443"}},
       "http://example.org:8443/api/acme/site1?list=true&x=%41",
       "192.0.2.7:51234",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = baseParams();
    // Extras go after the base, so a repeated name overrides the base value.
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    auto r = RequestFromParams(p, "");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->URL.String(), c.url);
    EXPECT_EQ(r->RemoteAddr, c.remote);
    // Only the listed headers are checked. An empty list asserts that the header is absent.
    for (const auto& [key, values] : c.headers) {
      EXPECT_EQ(r->Header.Values(key), values) << key;
    }
  }
}

// CONTENT_LENGTH is parsed into the numeric ContentLength field.
TEST(RequestFromParams, ContentLength) {
  Params p = baseParams();
  p.emplace_back("CONTENT_LENGTH", "42");
  auto r = RequestFromParams(p, "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ContentLength, 42);
}

// 9223372036854775808 is one more than the largest signed 64-bit value, so it must be refused. A
// bad escape is reported together with the full URL when there is a host, and with the REQUEST_URI
// alone when there is none.
TEST(RequestFromParams, RefusesWhatCannotBeARequest) {
  struct Case {
    std::string_view name;
    Params extra;
    std::string_view err;
  };

  const Case cases[] = {
      {"no method", {{"REQUEST_METHOD", ""}}, "cgi: no REQUEST_METHOD in environment"},
      {"no protocol", {{"SERVER_PROTOCOL", ""}}, "cgi: invalid SERVER_PROTOCOL version"},
      {"bad protocol", {{"SERVER_PROTOCOL", "HTTP/1.12"}}, "cgi: invalid SERVER_PROTOCOL version"},
      {"bad length", {{"CONTENT_LENGTH", "12x"}}, "cgi: bad CONTENT_LENGTH in environment: 12x"},
      {"length overflows",
       {{"CONTENT_LENGTH", "9223372036854775808"}},
       "cgi: bad CONTENT_LENGTH in environment: 9223372036854775808"},
      {"bad escape with host",
       {{"REQUEST_URI", "/a/%zz"}},
       "cgi: failed to parse host and REQUEST_URI into a URL: http://example.org/a/%zz"},
      {"bad escape without host",
       {{"REQUEST_URI", "/a/%zz"}, {"HTTP_HOST", ""}},
       "cgi: failed to parse REQUEST_URI into a URL: /a/%zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = baseParams();
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    auto r = RequestFromParams(p, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

// Each version is appended after the base HTTP/1.1 and replaces it.
TEST(RequestFromParams, AcceptsOtherHttpVersions) {
  for (std::string_view v : {"HTTP/1.0", "HTTP/2.0", "HTTP/0.9"}) {
    SCOPED_TRACE(v);
    Params p = baseParams();
    p.emplace_back("SERVER_PROTOCOL", std::string(v));
    auto r = RequestFromParams(p, "");
    ASSERT_TRUE(r);
    // In "HTTP/x.y" the major digit is at index 5 and the minor at index 7: "HTTP/2.0" gives 2 and
    // 0.
    EXPECT_EQ(r->ProtoMajor, v[5] - '0');
    EXPECT_EQ(r->ProtoMinor, v[7] - '0');
  }
}

// The scheme is matched case-insensitively and must be followed by one space. Strict, padded
// standard base64 follows. A missing header, a bad encoding or a decoded text without ":" all give
// nullopt.
TEST(Request, BasicAuth) {
  struct Case {
    std::string_view header; // "-" for no Authorization header
    std::optional<BasicCredentials> want;
  };

  const Case cases[] = {
      {"Basic dXNlcjpwYXNz", BasicCredentials{"user", "pass"}},
      {"basic dXNlcjpwYXNz", BasicCredentials{"user", "pass"}},
      {"BASIC dXNlcjpwYXNz", BasicCredentials{"user", "pass"}},
      {"Basic dXNlcjpwYTpzcw==", BasicCredentials{"user", "pa:ss"}}, // split at the first ":"
      {"Basic OnBhc3M=", BasicCredentials{"", "pass"}},
      {"Basic dXNlcjo=", BasicCredentials{"user", ""}},
      {"Basic w7xzZXI6cMOkc3M=", BasicCredentials{"\xc3\xbcser", "p\xc3\xa4ss"}},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"Basic", std::nullopt},
      {"Basic ", std::nullopt},         // decodes to "", which has no ":"
      {"Basic dXNlcg==", std::nullopt}, // "user": no ":"
      {"Bearer dXNlcjpwYXNz", std::nullopt},
      {"Basic  dXNlcjpwYXNz", std::nullopt}, // the space is not base64
      {"Basic dXNlcjpwYXM", std::nullopt},   // padding missing
      {"Basic dXNlcjpwYXM=x", std::nullopt}, // data after the padding
      {"Basic dXNlcjpw-XNz", std::nullopt},  // URL alphabet
      {"Basic=dXNlcjpwYXNz", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    Request r;
    if (c.header != "-") {
      // The header is set under a lowercase name; BasicAuth still finds it through the canonical
      // key.
      r.Header.Set("authorization", std::string(c.header));
    }
    EXPECT_EQ(r.BasicAuth(), c.want);
  }
}

// The standard alphabet and full padding are required. CR and LF are skipped, and data after the
// padding is refused.
TEST(DecodeBase64, PaddingAndAlphabet) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  };

  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YR==", "a"}, // unused low bits are ignored
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"YWJj\r\nZGVm", "abcdef"}, // line breaks are skipped
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"YQ==YQ==", std::nullopt},
      {"YQ=a", std::nullopt},
      {"YW*j", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeBase64(c.in), c.want);
  }
}

// Var gives "" for any name that SetVars did not provide.
TEST(Request, VarsAreSetByTheRouter) {
  Request r;
  EXPECT_EQ(r.Var("vhostNm"), "");
  r.SetVars({{"vhostNm", "site1"}});
  EXPECT_EQ(r.Var("vhostNm"), "site1");
  EXPECT_EQ(r.Var("other"), "");
}

} // namespace
} // namespace ostrel::http
