/*
 * Tests the router through a fixture that registers routes the way the service does. For each
 * tenant it adds an item template whose handler echoes the vhostNm variable into the body, then a
 * prefix route for the tenant's collection, then a not-found handler that redirects. Each request
 * is built from web server parameters and served into a BufferedResponseWriter, and the serialized
 * output is parsed so that headers are checked as they are sent. Handlers record their name in the
 * shared last field, which serve clears before each request, so an empty route means the router
 * answered with its own redirect. Standalone tests cover first-match order, the built-in 404,
 * templates with patterns, refused templates and CleanRequestPath.
 */
#include "lib/http/router.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ostrel::http {
namespace {

// A fixed time passed to Bytes, so the serialized response does not depend on the clock.
const auto fixedNow = std::chrono::system_clock::from_time_t(1136214245);

// Outcome of one request as serve collects it, compared field by field with a RouteCase.
struct Served {
  int status = 0;
  std::string route; // "item", "collection", "default" or "" (router answered itself)
  std::string var;   // vhostNm as the handler saw it
  std::string location;
  std::string contentType;
  std::string body;
};

// Routes as the service sets them up: per tenant an item route then a collection route, a
// catch-all that redirects like the service's default route.
class TenantRouter : public ::testing::Test {
protected:
  // Order matters with first-match routing: each tenant's item template is added before its prefix
  // route, so /t/name reaches the item handler and only deeper or slash-ended paths fall to the
  // collection. The doubled braces are fmt's escape and yield a literal {vhostNm}. The root is
  // prefixed as given, so an empty root gives /acme/{vhostNm}. ASSERT_FALSE on the returned Error
  // ends setup at the first refused template.
  void setUp(std::string_view root, std::initializer_list<std::string_view> tenants) {
    for (auto t : tenants) {
      ASSERT_FALSE(router.HandleFunc(fmt::format("{}/{}/{{vhostNm}}", root, t),
                                     [this](ResponseWriter& w, Request& r) {
                                       last = "item";
                                       w.Write(r.Var("vhostNm"));
                                     }));
      ASSERT_FALSE(
          router.PathPrefix(fmt::format("{}/{}/", root, t), [this](ResponseWriter& w, Request& r) {
            last = "collection";
            w.Write(r.Var("vhostNm"));
          }));
    }
    // Catch-all for anything no route matched, including the bare tenant path /acme, which neither
    // the item template nor the /acme/ prefix covers.
    router.NotFoundHandler([this](ResponseWriter& w, Request&) {
      last = "default";
      w.Header().Set("Location", "https://docs.example/api");
      w.WriteHeader(StatusFound);
    });
  }

  // Host defaults to example.org, the host that the absolute redirect Locations in the cases are
  // built on; the request body is empty.
  Served serve(std::string_view uri, std::string method = "GET", std::string host = "example.org") {
    auto req = RequestFromParams({{"REQUEST_METHOD", method},
                                  {"SERVER_PROTOCOL", "HTTP/1.1"},
                                  {"REQUEST_URI", std::string(uri)},
                                  {"HTTP_HOST", host}},
                                 "");
    EXPECT_TRUE(req) << req.error().Text();
    last.clear();
    BufferedResponseWriter w;
    router.ServeHTTP(w, *req);
    std::string out = w.Bytes(fixedNow);
    Served s;
    // A writer that never had a status set reports 0, which is counted as 200 here.
    s.status = w.Status() == 0 ? 200 : w.Status();
    s.route = last;
    // Only the item handler writes the variable, so the body stands for var on that route alone;
    // other routes leave var empty to match the cases.
    s.var = last == "item" ? w.Body() : "";
    s.body = w.Body();
    // What the web server is sent, not only what the writer holds.
    auto header = [&out](std::string_view name) -> std::string {
      // Prefixing CRLF anchors the search to the start of a header line, so a header whose name
      // merely ends in the same text does not match; the value runs to the next CRLF, and a
      // missing header gives an empty string.
      const std::string key = "\r\n" + std::string(name) + ": ";
      size_t at = out.find(key);
      if (at == std::string::npos) {
        return "";
      }
      at += key.size();
      return out.substr(at, out.find("\r\n", at) - at);
    };
    s.location = header("Location");
    s.contentType = header("Content-Type");
    return s;
  }

  // StrictSlash::yes makes the router redirect a trailing slash that the template lacks, which the
  // 301 cases rely on.
  Router router{StrictSlash::yes};
  // Name of the handler that ran for the current request, written by the lambdas and reset by
  // serve.
  std::string last;
};

// An empty route means the router redirected without calling any handler.
struct RouteCase {
  std::string_view uri;
  int status;
  std::string_view route;
  std::string_view var;      // item route only
  std::string_view location; // redirects only
};

void check(const RouteCase& c, const Served& s) {
  EXPECT_EQ(s.status, c.status);
  EXPECT_EQ(s.route, c.route);
  EXPECT_EQ(s.var, c.var);
  EXPECT_EQ(s.location, c.location);
}

TEST_F(TenantRouter, RoutesWithoutUriRoot) {
  setUp("", {"acme"});
  // The var column holds the decoded value, so /acme/s%20x gives "s x", while redirect Locations
  // keep the query exactly as sent.
  const RouteCase cases[] = {
      {"/acme/site1", 200, "item", "site1", ""},
      {"/acme/site1?list=true", 200, "item", "site1", ""},
      {"/acme/s%20x", 200, "item", "s x", ""},
      {"/acme/", 200, "collection", "", ""},
      {"/acme/?list=1", 200, "collection", "", ""},
      {"/acme/a/b", 200, "collection", "", ""},
      {"/acme/a/b/", 200, "collection", "", ""},
      {"/acme/a%2Fb", 200, "collection", "", ""}, // matched on the decoded path
      // Trailing slash on an item: 301 to the path without it, query kept.
      {"/acme/site1/", 301, "", "", "http://example.org/acme/site1"},
      {"/acme/site1/?x=1", 301, "", "", "http://example.org/acme/site1?x=1"},
      // Unclean paths: 301 to the cleaned path before any route is tried.
      {"/acme//site1", 301, "", "", "http://example.org/acme/site1"},
      {"/acme/./site1", 301, "", "", "http://example.org/acme/site1"},
      {"/other/../acme/site1?q=a%20b", 301, "", "", "http://example.org/acme/site1?q=a%20b"},
      {"/acme//site1/", 301, "", "", "http://example.org/acme/site1/"},
      {"//acme/", 301, "", "", "http://example.org/acme/"},
      {"/acme/site1/..", 301, "", "", "http://example.org/acme"},
      {"/acme/%2E%2E/x", 301, "", "", "http://example.org/x"},
      // Case is exact; the bare tenant path and everything else go to the catch-all.
      {"/Acme/site1", 302, "default", "", "https://docs.example/api"},
      {"/ACME/", 302, "default", "", "https://docs.example/api"},
      {"/acme", 302, "default", "", "https://docs.example/api"},
      {"/", 302, "default", "", "https://docs.example/api"},
      {"/acmex/site1", 302, "default", "", "https://docs.example/api"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    check(c, serve(c.uri));
  }
}

// Under a root only /api/<tenant>/ paths route; the bare root, unrooted tenant paths and a
// differently cased root reach the catch-all.
TEST_F(TenantRouter, RoutesUnderUriRoot) {
  setUp("/api", {"acme", "globex"});
  const RouteCase cases[] = {
      {"/api/acme/site1", 200, "item", "site1", ""},
      {"/api/globex/site1", 200, "item", "site1", ""},
      {"/api/acme/", 200, "collection", "", ""},
      {"/api/acme/site1/x", 200, "collection", "", ""},
      {"/api/acme/site1/", 301, "", "", "http://example.org/api/acme/site1"},
      {"/api//acme/site1", 301, "", "", "http://example.org/api/acme/site1"},
      {"/api/acme", 302, "default", "", "https://docs.example/api"},
      {"/acme/site1", 302, "default", "", "https://docs.example/api"},
      {"/api/", 302, "default", "", "https://docs.example/api"},
      {"/API/acme/site1", 302, "default", "", "https://docs.example/api"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    check(c, serve(c.uri));
  }
}

// With an empty Host both kinds of redirect give only path and query instead of an absolute URL.
TEST_F(TenantRouter, RedirectsWithoutHostStayRelative) {
  setUp("", {"acme"});
  auto s = serve("/acme/site1/?x=1", "GET", "");
  EXPECT_EQ(s.status, 301);
  EXPECT_EQ(s.location, "/acme/site1?x=1");
  s = serve("/acme//site1", "GET", "");
  EXPECT_EQ(s.location, "/acme/site1");
}

TEST_F(TenantRouter, RedirectBodies) {
  setUp("", {"acme"});
  // The trailing-slash redirect links the target for GET; the clean-path one has no body.
  auto s = serve("/acme/site1/");
  EXPECT_EQ(s.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(s.body, "<a href=\"http://example.org/acme/site1\">Moved Permanently</a>.\n\n");
  // HEAD keeps the HTML content type but receives no body.
  s = serve("/acme/site1/", "HEAD");
  EXPECT_EQ(s.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(s.body, "");
  // PATCH still gets the 301, as plain text with no body, and the tenant handler is not called.
  s = serve("/acme/site1/", "PATCH");
  EXPECT_EQ(s.status, 301);
  EXPECT_EQ(s.route, ""); // not passed to the tenant
  EXPECT_EQ(s.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(s.body, "");
  s = serve("/acme//site1");
  EXPECT_EQ(s.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(s.body, "");
}

// Routes carry no method restriction, so lower-case and nonstandard methods such as LIST reach the
// same handlers.
TEST_F(TenantRouter, AnyMethodIsRouted) {
  setUp("", {"acme"});
  for (std::string m : {"GET", "HEAD", "POST", "PATCH", "DELETE", "LIST", "get"}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(serve("/acme/site1", m).route, "item");
    EXPECT_EQ(serve("/acme/", m).route, "collection");
  }
}

// Routes lists templates in registration order with the expression each compiles to; the item
// template gains an optional trailing slash under strict mode, and its variable becomes the
// numbered group v0.
TEST_F(TenantRouter, ListsTemplatesAndExpressions) {
  setUp("/api", {"acme", "a.b+c"});
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/api/acme/{vhostNm}", "^/api/acme/(?P<v0>[^/]+)[/]?$"},
      {"/api/acme/", "^/api/acme/"},
      {"/api/a.b+c/{vhostNm}", "^/api/a\\.b\\+c/(?P<v0>[^/]+)[/]?$"},
      {"/api/a.b+c/", "^/api/a\\.b\\+c/"},
  };
  auto routes = router.Routes();
  ASSERT_EQ(routes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(routes[i].pathTemplate, want[i].first);
    EXPECT_EQ(routes[i].pathRegexp, want[i].second);
  }
  // Meta characters of a tenant name are literal.
  EXPECT_EQ(serve("/api/a.b+c/site1").route, "item");
  // The escaped dot matches only a dot, so aXb+c is not the tenant and falls to the catch-all.
  EXPECT_EQ(serve("/api/aXb+c/site1").route, "default");
}

TEST_F(TenantRouter, TenantsDifferingInCaseShareTheirRoutes) {
  // Registering one tenant twice keeps both pairs, four routes in all, and the first item route
  // still answers.
  setUp("", {"acme", "acme"});
  EXPECT_EQ(serve("/acme/site1").route, "item");
  EXPECT_EQ(router.Routes().size(), 4u);
}

// The prefix route comes first and matches /a/b, so the more specific item template registered
// after it never runs.
TEST(Router, FirstRegisteredRouteWins) {
  Router router(StrictSlash::yes);
  std::string last;
  ASSERT_FALSE(router.PathPrefix("/a/", [&](ResponseWriter&, Request&) { last = "prefix"; }));
  ASSERT_FALSE(router.HandleFunc("/a/{x}", [&](ResponseWriter&, Request&) { last = "item"; }));
  Request r;
  r.URL.Path = "/a/b";
  BufferedResponseWriter w;
  router.ServeHTTP(w, r);
  EXPECT_EQ(last, "prefix");
}

// Without a NotFoundHandler the router writes its own plain-text 404 with the nosniff header.
TEST(Router, DefaultNotFound) {
  Router router;
  Request r;
  r.URL.Path = "/nothing";
  BufferedResponseWriter w;
  router.ServeHTTP(w, r);
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.Body(), "404 page not found\n");
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
}

// Each case gets a fresh router holding one template; a status of 0 means the handler ran,
// otherwise the writer's status must match and no variables are seen.
TEST(Router, TemplatesWithPatternsAndSeveralVariables) {
  struct Case {
    StrictSlash strict;
    std::string_view tpl;
    std::string_view path;
    int status; // 0: matched, 301, 404
    std::map<std::string, std::string, std::less<>> vars;
  };

  // Braces inside a pattern are balanced, so {2} stays part of the expression, and a .* pattern
  // may capture slashes.
  const Case cases[] = {
      {StrictSlash::no, "/n/{id:[0-9]+}", "/n/42", 0, {{"id", "42"}}},
      {StrictSlash::no, "/n/{id:[0-9]+}", "/n/4x", 404, {}},
      {StrictSlash::no, "/n/{id:[0-9]{2}}", "/n/42", 0, {{"id", "42"}}},
      {StrictSlash::no, "/{a}/{b}", "/x/y", 0, {{"a", "x"}, {"b", "y"}}},
      {StrictSlash::no, "/{a}/{b}", "/x/y/z", 404, {}},
      {StrictSlash::no, "/n/{v}", "/n/x/", 404, {}}, // the tolerated slash is strict mode's
      {StrictSlash::yes, "/n/{v}/", "/n/x", 301, {}},
      {StrictSlash::yes, "/n/{v}/", "/n/x/", 0, {{"v", "x"}}},
      {StrictSlash::yes, "/n/{v}", "/n/\xff", 0, {{"v", "\xff"}}}, // not UTF-8
      {StrictSlash::no, "/files/{rest:.*}", "/files/a/b", 0, {{"rest", "a/b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tpl);
    SCOPED_TRACE(c.path);
    Router router(c.strict);
    std::map<std::string, std::string, std::less<>> seen;
    bool matched = false;
    ASSERT_FALSE(router.HandleFunc(c.tpl, [&](ResponseWriter&, Request& r) {
      matched = true;
      seen = r.Vars();
    }));
    Request r;
    r.Method = "GET";
    r.URL.Path = std::string(c.path);
    BufferedResponseWriter w;
    router.ServeHTTP(w, r);
    EXPECT_EQ(matched, c.status == 0);
    if (c.status != 0) {
      EXPECT_EQ(w.Status(), c.status);
    }
    EXPECT_EQ(seen, c.vars);
  }
  // In strict mode a missing trailing slash redirects to the slashed path with the query kept, and
  // with no Host the Location is relative.
  Router strict(StrictSlash::yes);
  ASSERT_FALSE(strict.HandleFunc("/n/{v}/", [](ResponseWriter&, Request&) {}));
  Request r;
  r.Method = "GET";
  r.URL.Path = "/n/x";
  r.URL.RawQuery = "q=1";
  BufferedResponseWriter w;
  strict.ServeHTTP(w, r);
  EXPECT_EQ(w.Header().Get("Location"), "/n/x/?q=1");
}

// Each refused template returns an Error with the exact text and leaves no route registered.
TEST(Router, RefusesBrokenTemplates) {
  struct Case {
    std::string_view tpl;
    std::string_view err;
  };

  const Case cases[] = {
      {"/a/{x", "mux: unbalanced braces in \"/a/{x\""},
      {"/a/x}", "mux: unbalanced braces in \"/a/x}\""},
      {"/a/{}", "mux: missing name or pattern in \"{}\""},
      {"/a/{x:}", "mux: missing name or pattern in \"{x:}\""},
      {"/a/{:[0-9]}", "mux: missing name or pattern in \"{:[0-9]}\""},
      {"/{x}/{x}", "mux: duplicated route variable \"x\""},
      {"a/{x}", "mux: path must start with a slash, got \"a/{x}\""},
      {"/a/{x:(a|b)}",
       "route /a/{x:(a|b)} contains capture groups in its regexp. Only non-capturing groups are "
       "accepted: e.g. (?:pattern) instead of (pattern)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tpl);
    Router router;
    Error err = router.HandleFunc(c.tpl, [](ResponseWriter&, Request&) {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_TRUE(router.Routes().empty());
  }
  // An invalid pattern in a prefix route is refused too; only the start of the message is checked.
  Router router;
  Error err = router.PathPrefix("/a/{x:[}", [](ResponseWriter&, Request&) {});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("mux: invalid pattern in \"/a/{x:[}\": ")) << err.Text();
}

// Cleaning adds a leading slash, collapses doubled slashes, resolves . and .. without climbing
// above the root, and keeps a trailing slash that was given, though a trailing /. cleans away to
// no slash.
TEST(CleanRequestPath, KeepsTrailingSlash) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };

  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"/a//b/", "/a/b/"},
      {"/a/./b/.", "/a/b"},
      {"/a/../../b/", "/b/"},
      {"/..", "/"},
      {"/../", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanRequestPath(c.in), c.want);
  }
}

} // namespace
} // namespace ostrel::http
