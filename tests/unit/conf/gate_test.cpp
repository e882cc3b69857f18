/*
 * Exercises the per-tenant request gate through serveRoute. A request is built from CGI-style
 * parameters and passes through credential parsing, a login callback, and method and permission
 * checks before it is dispatched to a collection or item handler. The fixture routes the tenant's
 * logger into an in-memory destination, so each test can inspect exact log lines alongside the
 * status, headers and body of a buffered response. The version is fixed once per suite so the
 * version header is predictable, and teardown checks every recorded line for leaked credentials.
 */
#include "conf/config.hpp"
#include "conf/tenant_gate.hpp"
#include "errs/errs.hpp"
#include "lib/http/request.hpp"
#include "lib/http/response.hpp"
#include "lib/log/logger.hpp"
#include "lib/log/memory_destination.hpp"
#include "version/version.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::conf {
namespace {

using log::Level;

// "alice:s3cret-pw": the password must never show in any log line.
constexpr std::string_view kAliceAuth = "Basic YWxpY2U6czNjcmV0LXB3";
// The encoded credentials alone, searched for in the logs separately from the full header value.
constexpr std::string_view kAliceB64 = "YWxpY2U6czNjcmV0LXB3";
// The password as the login callback must receive it, and as no log line may contain it.
constexpr std::string_view kPassword = "s3cret-pw";
// The challenge expected in WWW-Authenticate on every 401; it names the tenant set in SetUp.
constexpr std::string_view kChallenge =
    R"(Basic realm="Acme", type=1, title="Authentication Required for Acme")";

// Designated initialisers set each right by name. kNone leaves every field at its default, and the
// tests treat that as having no rights.
constexpr Permission kAll{
    .Create = true, .Read = true, .Update = true, .Delete = true, .List = true};
constexpr Permission kNone{};
constexpr Permission kAllButRead{
    .Create = true, .Read = false, .Update = true, .Delete = true, .List = true};

// A successful login with the given rights and no error.
AuthResult loggedIn(Permission p) {
  return {.authenticated = true, .perms = p, .err = {}};
}

// A failure that is neither a missing user nor bad credentials; the gate answers it with 500
// instead of a 401 refusal.
const Error ErrLdapDown = NewError("LDAP Result Code 200 \"Network Error\": dial tcp: refused");

// The body a PublicError answer carries, byte for byte.
std::string errorBody(const std::string& id, std::string_view text, int status) {
  // Doubled braces are literal braces in fmt. The text appears twice, in the long message and as
  // error_short, the identifier appears twice as well, and the body ends with a newline.
  return fmt::format(
      R"({{"error":"An error was received.\nIf opening a ticket, provide the req_id/X-Correlation-ID '{}'.\nThe error received was:\n\n'{}'","error_short":"{}","req_id":"{}","status_code":{},"status_str":"{}"}})"
      "\n",
      id,
      text,
      text,
      id,
      status,
      http::StatusText(status));
}

// What one request produced: status, headers, body, and every user and password pair the login
// callback received, in order.
struct Answer {
  int status = 0;
  http::Header header;
  std::string body;
  std::vector<std::pair<std::string, std::string>> logins; // what the login was asked
};

class Gate : public ::testing::Test {
protected:
  // Sets the process-wide current version once, before any test runs, so X-Api-Version reads
  // v1.4.2.
  static void SetUpTestSuite() {
    auto [info, err] = version::Version(version::Settings{.version = "v1.4.2"});
    ASSERT_FALSE(err);
    version::SetCurrent(info);
  }

  void SetUp() override {
    // Tests read the logger's records through mem_. mem_ is declared before logger_, so it is
    // destroyed after it.
    ASSERT_FALSE(logger_.AddDestination("mem", std::make_unique<log::MemoryDestination>(mem_)));
    // The tenant logs through the fixture's logger. Its name appears in the refusal log lines and
    // in the challenge.
    tenant_.name = "Acme";
    tenant_.log = &logger_;
  }

  // No log line of any level, in any test, shows the password or the encoded credentials.
  void TearDown() override {
    // Runs after every test and covers every level, including records from tests that stopped
    // early.
    for (const log::Record& rec : mem_.Records()) {
      EXPECT_EQ(rec.message.find(kPassword), std::string::npos) << rec.message;
      EXPECT_EQ(rec.message.find(kAliceB64), std::string::npos) << rec.message;
    }
  }

  // One request through an entry point, with the login answering auth.
  Answer send(RouteKind route,
              std::string_view method,
              std::string_view target,
              std::optional<std::string_view> authorization,
              AuthResult auth = loggedIn(kAll),
              const http::Header& preset = {}) {
    // The Authorization parameter is added only when one is given, so std::nullopt means no header
    // at all while an empty string means a blank one.
    http::Params params = {
        {"REQUEST_METHOD", std::string(method)},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"REQUEST_URI", std::string(target)},
        {"HTTP_HOST", "api.test"},
        {"HTTP_USER_AGENT", "gate-test/1"},
        {"REMOTE_ADDR", "192.0.2.7"},
        {"REMOTE_PORT", "4711"},
    };
    if (authorization) {
      params.emplace_back("HTTP_AUTHORIZATION", std::string(*authorization));
    }
    // The request is built with an empty body; none of these tests needs one.
    Result<http::Request> r = http::RequestFromParams(params, "");
    EXPECT_TRUE(r) << r.error().Text();
    Answer a;
    http::BufferedResponseWriter w;
    // Headers preset on the writer stand for headers set before the gate runs; the challenge test
    // uses them.
    w.Header() = preset;
    // The callback records every call, so tests can tell whether credentials reached the login,
    // and it returns the case's fixed result.
    serveRoute(tenant_, w, *r, route, [&](std::string_view user, std::string_view password) {
      a.logins.emplace_back(user, password);
      return auth;
    });
    // A writer that never set a status is read as 200.
    a.status = w.Status() == 0 ? http::StatusOK : w.Status();
    a.header = w.Header();
    a.body = w.Body();
    return a;
  }

  log::MemoryDestination mem_;
  log::Logger logger_{"Ostrel", true};
  Tenant tenant_;
};

TEST_F(Gate, RefusalsCarryTheirStatusErrorAndChallenge) {
  // The expected short texts come from the error values themselves, so the test follows their
  // wording.
  const std::string bad = errs::ErrBadAuth.Text();
  const std::string method = errs::ErrBadMethod.Text();
  const std::string perms = errs::ErrBadPerms.Text();
  const std::string generic = errs::errPubGeneric.Text();

  struct Case {
    std::string_view name;
    RouteKind route;
    std::string_view method;
    std::optional<std::string_view> authorization;
    AuthResult auth;
    int status;
    std::string text; // error_short
    bool challenge;
    bool askedLogin;
  };

  // These rows fix the order of checks. Credentials are parsed first (401 without calling the
  // login). The login result comes next: 401 for a missing user, even when wrapped, or for a
  // rejection, and 500 for any other error even if authenticated is true. Then comes the method
  // (405), then the right for that method (403), and last whether the route serves it (405).
  const Case cases[] = {
      {"no credentials", RouteKind::Collection, "GET", std::nullopt, {}, 401, bad, true, false},
      {"bad base64", RouteKind::Item, "GET", "Basic !!!", {}, 401, bad, true, false},
      {"no colon", RouteKind::Item, "GET", "Basic YWxpY2U=", {}, 401, bad, true, false},
      {"other scheme", RouteKind::Collection, "GET", "Bearer abc", {}, 401, bad, true, false},
      {"blank header", RouteKind::Collection, "GET", "   ", {}, 401, bad, true, false},
      // Credentials come before the method: an unknown one is only refused as such after login.
      {"PUT without credentials", RouteKind::Item, "PUT", std::nullopt, {}, 401, bad, true, false},
      {"no such user",
       RouteKind::Item,
       "GET",
       kAliceAuth,
       {.authenticated = true, .perms = {}, .err = errs::ErrNoUser},
       401,
       bad,
       true,
       true},
      {"no such user, wrapped",
       RouteKind::Collection,
       "GET",
       kAliceAuth,
       {.authenticated = true, .perms = {}, .err = Wrap("search", errs::ErrNoUser)},
       401,
       bad,
       true,
       true},
      {"rejected",
       RouteKind::Collection,
       "GET",
       kAliceAuth,
       {.authenticated = false, .perms = {}, .err = errs::ErrBadAuth},
       401,
       bad,
       true,
       true},
      {"not authenticated without an error",
       RouteKind::Item,
       "GET",
       kAliceAuth,
       {},
       401,
       bad,
       true,
       true},
      {"directory down",
       RouteKind::Collection,
       "GET",
       kAliceAuth,
       {.authenticated = false, .perms = {}, .err = ErrLdapDown},
       500,
       generic,
       false,
       true},
      {"search failed after bind",
       RouteKind::Item,
       "HEAD",
       kAliceAuth,
       {.authenticated = true, .perms = {}, .err = ErrLdapDown},
       500,
       generic,
       false,
       true},
      {"PUT with credentials",
       RouteKind::Item,
       "PUT",
       kAliceAuth,
       loggedIn(kAll),
       405,
       method,
       false,
       true},
      {"OPTIONS with credentials",
       RouteKind::Collection,
       "OPTIONS",
       kAliceAuth,
       loggedIn(kAll),
       405,
       method,
       false,
       true},
      {"GET without Read",
       RouteKind::Collection,
       "GET",
       kAliceAuth,
       loggedIn(kAllButRead),
       403,
       perms,
       false,
       true},
      {"POST without rights",
       RouteKind::Collection,
       "POST",
       kAliceAuth,
       loggedIn(kNone),
       403,
       perms,
       false,
       true},
      // Known to the permission check, not served on the route: the entry point refuses it.
      {"DELETE on the collection with the right",
       RouteKind::Collection,
       "DELETE",
       kAliceAuth,
       loggedIn(kAll),
       405,
       method,
       false,
       true},
      {"DELETE on the collection without it",
       RouteKind::Collection,
       "DELETE",
       kAliceAuth,
       loggedIn({.Create = true, .Read = true, .Update = true, .Delete = false, .List = true}),
       403,
       perms,
       false,
       true},
      {"PATCH on the collection",
       RouteKind::Collection,
       "PATCH",
       kAliceAuth,
       loggedIn(kAll),
       405,
       method,
       false,
       true},
      {"LIST on an item",
       RouteKind::Item,
       "LIST",
       kAliceAuth,
       loggedIn(kAll),
       405,
       method,
       false,
       true},
      {"POST on an item",
       RouteKind::Item,
       "POST",
       kAliceAuth,
       loggedIn(kAll),
       405,
       method,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem_.Clear();
    // Each row starts from an empty log, so counts and lookups see only this request.
    const Answer a = send(c.route, c.method, "/acme/site1", c.authorization, c.auth);
    EXPECT_EQ(a.status, c.status);
    const std::string id = a.header.Get("X-Correlation-Id");
    // Every answer, refusals included, carries a fresh correlation identifier in UUID form, and
    // the body quotes it.
    ASSERT_TRUE(Uuid::Parse(id)) << id;
    EXPECT_EQ(a.header.Get("X-Api-Version"), "v1.4.2");
    EXPECT_EQ(a.body, errorBody(id, c.text, c.status));
    EXPECT_EQ(a.header.Get("Content-Type"), "text/plain; charset=utf-8");
    // The challenge comes only with a 401; 403, 405 and 500 answers carry none.
    EXPECT_EQ(a.header.Values("WWW-Authenticate"),
              c.challenge ? std::vector<std::string>{std::string(kChallenge)}
                          : std::vector<std::string>{});
    // Rows that fail before there is a usable Basic header never reach the login; all others call
    // it once with the decoded user and password.
    ASSERT_EQ(a.logins.size(), c.askedLogin ? 1u : 0u);
    if (c.askedLogin) {
      EXPECT_EQ(a.logins[0].first, "alice");
      EXPECT_EQ(a.logins[0].second, kPassword);
    }
    // Every line of the request carries its identifier; none reaches a site handler.
    EXPECT_TRUE(mem_.Contains(Level::Info, fmt::format("conf.Tenant.httpParse: Request {}:", id)));
    EXPECT_EQ(mem_.Count(Level::Debug, "called from"), 0u);
  }
}

TEST_F(Gate, EachRefusalIsLoggedWhereItIsMade) {
  struct Case {
    std::string_view name;
    RouteKind route;
    std::string_view method;
    std::optional<std::string_view> authorization;
    AuthResult auth;
    Level level;
    std::string_view line; // "{}" is the request identifier
    bool entryError;       // the entry point logs the gate's error again
  };

  // Each refusal is logged once, at a level that matches its cause. Missing credentials, a missing
  // user, an unknown method and a missing right are logged at debug. Rejected credentials are
  // logged at notice, naming the user and tenant. A directory failure and a method the route does
  // not serve are logged at error. The unknown method is quoted as sent, but a route refusal shows
  // it upper-cased.
  const Case cases[] = {
      {"no credentials",
       RouteKind::Collection,
       "GET",
       std::nullopt,
       {},
       Level::Debug,
       "conf.Tenant.httpParse: Request {} did not provide auth.",
       false},
      {"no such user",
       RouteKind::Item,
       "GET",
       kAliceAuth,
       {.authenticated = true, .perms = {}, .err = errs::ErrNoUser},
       Level::Debug,
       "conf.Tenant.httpParse: Request {} failed auth; no such user.",
       true},
      {"rejected",
       RouteKind::Collection,
       "GET",
       kAliceAuth,
       {.authenticated = false, .perms = {}, .err = errs::ErrBadAuth},
       Level::Notice,
       "conf.Tenant.httpParse: Request {} (User 'alice', Tenant 'Acme') failed authentication; "
       "invalid credentials.",
       false},
      {"directory down",
       RouteKind::Item,
       "GET",
       kAliceAuth,
       {.authenticated = false, .perms = {}, .err = ErrLdapDown},
       Level::Error,
       "conf.Tenant.httpParse: Received error for request {} when attempting auth: LDAP Result "
       "Code 200 \"Network Error\": dial tcp: refused",
       true},
      {"unknown method",
       RouteKind::Collection,
       "put",
       kAliceAuth,
       loggedIn(kAll),
       Level::Debug,
       "conf.Tenant.httpParse: Request {} attempted an invalid method 'put'.",
       false},
      {"missing right",
       RouteKind::Item,
       "DELETE",
       kAliceAuth,
       loggedIn(kNone),
       Level::Debug,
       "conf.Tenant.httpParse: Request {} failed authorization; insufficient privileges.",
       false},
      {"collection refuses the method",
       RouteKind::Collection,
       "delete",
       kAliceAuth,
       loggedIn(kAll),
       Level::Error,
       "conf.Tenant.ServeHTTP: Request {} specified an unsupported/invalid method: DELETE",
       false},
      {"item refuses the method",
       RouteKind::Item,
       "list",
       kAliceAuth,
       loggedIn(kAll),
       Level::Error,
       "conf.Tenant.ServeHTTPVHost: Request {} specified an unsupported/invalid method: 'LIST'",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem_.Clear();
    const Answer a = send(c.route, c.method, "/acme/x", c.authorization, c.auth);
    const std::string id = a.header.Get("X-Correlation-Id");
    // The expected line comes from the table, so it is formatted at run time; fmt::runtime skips
    // the compile-time format check.
    EXPECT_TRUE(mem_.Has(c.level, fmt::format(fmt::runtime(c.line), id)))
        << fmt::format(fmt::runtime(c.line), id);
    // The entry point's log name depends on the route: ServeHTTP for the collection,
    // ServeHTTPVHost for an item.
    const std::string entry = c.route == RouteKind::Collection ? "ServeHTTP" : "ServeHTTPVHost";
    if (c.entryError) {
      // When the login returned an error value, the entry point logs that error again, with its
      // full text, under the preliminary-checks message.
      EXPECT_TRUE(mem_.Has(Level::Error,
                           fmt::format("conf.Tenant.{}: Received error when performing "
                                       "preliminary checks for {}: {}",
                                       entry,
                                       id,
                                       c.auth.err.Text())));
    } else {
      EXPECT_EQ(mem_.Count(Level::Error, "preliminary checks"), 0u);
    }
    // Refused by the gate, the entry point says it stops; refused by the entry point, it does not.
    const bool gateRefused = mem_.Count(Level::Error, "unsupported/invalid method") == 0;
    EXPECT_EQ(mem_.Has(Level::Debug,
                       fmt::format("conf.Tenant.{}: Preventing further processing for request {}.",
                                   entry,
                                   id)),
              gateRefused && !c.entryError);
  }
}

TEST_F(Gate, MethodsReachTheirHandlers) {
  struct Case {
    RouteKind route;
    std::string_view method;
    std::string_view target;
    std::string_view dispatchLine; // "{}" is the request identifier
    std::string_view handler;      // start of the handler's line; "" for none
  };

  // GET on the collection reads unless the list query is set. LIST and a lower-case post are
  // dispatched upper-cased. The dispatch line ends in '...' when a handler follows and in '.' for
  // HEAD. Every handler here answers 500.
  const Case cases[] = {
      {RouteKind::Collection,
       "GET",
       "/acme/",
       "conf.Tenant.ServeHTTP: GET called from {}...",
       "conf.Tenant.read: "},
      {RouteKind::Collection,
       "GET",
       "/acme/?list=true",
       "conf.Tenant.ServeHTTP: GET .../?list=true called from {}...",
       "conf.Tenant.list: "},
      {RouteKind::Collection,
       "LIST",
       "/acme/",
       "conf.Tenant.ServeHTTP: LIST called from {}...",
       "conf.Tenant.list: "},
      {RouteKind::Collection,
       "post",
       "/acme/",
       "conf.Tenant.ServeHTTP: POST called from {}...",
       "conf.Tenant.create: "},
      {RouteKind::Collection,
       "HEAD",
       "/acme/a/b",
       "conf.Tenant.ServeHTTP: HEAD called from {}.",
       ""},
      {RouteKind::Item,
       "GET",
       "/acme/s",
       "conf.Tenant.ServeHTTPVHost: GET called from {}...",
       "conf.Tenant.readVhost: Request {} cannot"},
      {RouteKind::Item,
       "HEAD",
       "/acme/s",
       "conf.Tenant.ServeHTTPVHost: HEAD called from {}.",
       "conf.Tenant.readVhost: Request {} (head only) cannot"},
      {RouteKind::Item,
       "Patch",
       "/acme/s",
       "conf.Tenant.ServeHTTPVHost: PATCH called from {}...",
       "conf.Tenant.update: "},
      {RouteKind::Item,
       "DELETE",
       "/acme/s",
       "conf.Tenant.ServeHTTPVHost: DELETE called from {}...",
       "conf.Tenant.delete: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    mem_.Clear();
    const Answer a = send(c.route, c.method, c.target, kAliceAuth);
    const std::string id = a.header.Get("X-Correlation-Id");
    EXPECT_TRUE(
        mem_.Has(Level::Debug,
                 fmt::format("conf.Tenant.httpParse: Request {} has passed preparation.", id)));
    EXPECT_TRUE(mem_.Has(Level::Debug, fmt::format(fmt::runtime(c.dispatchLine), id)));
    EXPECT_EQ(a.header.Get("X-Api-Version"), "v1.4.2");
    if (c.handler.empty()) {
      // HEAD on the collection: every authenticated caller gets 200 and nothing else.
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(mem_.Count(Level::Debug, "cannot be served"), 0u);
    } else {
      // The handler's line appears exactly once, and its 500 answer uses the same generic body as
      // a refusal.
      EXPECT_EQ(mem_.Count(Level::Debug, fmt::format(fmt::runtime(c.handler), id)), 1u);
      EXPECT_EQ(a.status, 500);
      EXPECT_EQ(a.body, errorBody(id, errs::errPubGeneric.Text(), 500));
    }
  }
}

TEST_F(Gate, HeadOnTheCollectionNeedsNoRight) {
  // Logged in with no rights at all, HEAD on the collection still gets 200.
  const Answer a = send(RouteKind::Collection, "HEAD", "/acme/", kAliceAuth, loggedIn(kNone));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_TRUE(Uuid::Parse(a.header.Get("X-Correlation-Id")));
}

TEST_F(Gate, OnlyAnUpperCaseCollectionGetAsksForNames) {
  // The caller may list but not read: a request that lists gets through, one that reads does not.
  struct Case {
    RouteKind route;
    std::string_view method;
    std::string_view target;
    bool lists;
  };

  // Only an exact upper-case GET on the collection looks at the list query. The first list
  // parameter decides: true, 1, yes and y in any case ask for names, while false, no, on, an empty
  // value or a bare key do not. Anything else counts as a read.
  const Case cases[] = {
      {RouteKind::Collection, "GET", "/acme/?list=true", true},
      {RouteKind::Collection, "GET", "/acme/?list=TRUE", true},
      {RouteKind::Collection, "GET", "/acme/?list=1", true},
      {RouteKind::Collection, "GET", "/acme/?list=yes", true},
      {RouteKind::Collection, "GET", "/acme/?list=Y", true},
      {RouteKind::Collection, "GET", "/acme/a/b?x=1&list=y", true},
      {RouteKind::Collection, "GET", "/acme/?list=true&list=false", true},
      {RouteKind::Collection, "GET", "/acme/?list=false&list=true", false},
      {RouteKind::Collection, "GET", "/acme/?list=no", false},
      {RouteKind::Collection, "GET", "/acme/?list=", false},
      {RouteKind::Collection, "GET", "/acme/?list", false},
      {RouteKind::Collection, "GET", "/acme/?lists=true", false},
      {RouteKind::Collection, "GET", "/acme/?list=on", false},
      {RouteKind::Collection, "GET", "/acme/", false},
      {RouteKind::Collection, "get", "/acme/?list=true", false},
      {RouteKind::Collection, "Get", "/acme/?list=yes", false},
      {RouteKind::Item, "GET", "/acme/s?list=true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    mem_.Clear();
    // Every row logs in with all rights except read, so a request gets through only if it is
    // treated as a list.
    const Answer a = send(c.route, c.method, c.target, kAliceAuth, loggedIn(kAllButRead));
    if (c.lists) {
      EXPECT_EQ(mem_.Count(Level::Debug, "conf.Tenant.list: "), 1u);
      EXPECT_EQ(a.status, 500); // the list handler's placeholder answer
    } else {
      // Refused before dispatch, so no handler line is logged.
      EXPECT_EQ(a.status, 403);
      EXPECT_EQ(mem_.Count(Level::Debug, "called from"), 0u);
    }
  }

  // With the right to read, a lower-case "get" asking for names reads every site in full.
  mem_.Clear();
  send(RouteKind::Collection, "get", "/acme/?list=true", kAliceAuth, loggedIn(kAll));
  EXPECT_EQ(mem_.Count(Level::Debug, "conf.Tenant.read: "), 1u);
  EXPECT_EQ(mem_.Count(Level::Debug, "conf.Tenant.list: "), 0u);
}

TEST_F(Gate, ChallengeIsAddedToHeadersAlreadySet) {
  // A challenge already on the writer is kept and the gate's is appended after it, while a stale
  // X-Correlation-Id is replaced rather than appended.
  http::Header preset;
  preset.Add("WWW-Authenticate", "Negotiate");
  preset.Set("X-Correlation-Id", "stale");
  // Sent without credentials, so the gate refuses with 401 and adds its challenge.
  const Answer a = send(RouteKind::Item, "GET", "/acme/s", std::nullopt, {}, preset);
  EXPECT_EQ(a.status, 401);
  EXPECT_EQ(a.header.Values("WWW-Authenticate"),
            (std::vector<std::string>{"Negotiate", std::string(kChallenge)}));
  // The identifier is the request's own, not whatever was there.
  EXPECT_EQ(a.header.Values("X-Correlation-Id").size(), 1u);
  EXPECT_TRUE(Uuid::Parse(a.header.Get("X-Correlation-Id")));
}

TEST_F(Gate, RequestIsLoggedWithItsCredentialsRedacted) {
  mem_.Clear();
  // The Info line gives the remote address and port, the method with a full URL built from the
  // Host header, and the user agent. The Debug headers line shows Authorization with only its
  // scheme.
  const Answer a = send(RouteKind::Collection, "GET", "/acme/?list=1", kAliceAuth);
  const std::string id = a.header.Get("X-Correlation-Id");
  EXPECT_TRUE(mem_.Has(Level::Info,
                       fmt::format("conf.Tenant.httpParse: Request {}:\n\tRemote:     "
                                   "192.0.2.7:4711\n\tRequest:    GET "
                                   "http://api.test/acme/?list=1\n\tUser Agent: gate-test/1",
                                   id)));
  EXPECT_TRUE(mem_.Has(Level::Debug,
                       fmt::format("conf.Tenant.httpParse: Request {} headers:\n\tAuthorization: "
                                   "Basic [REDACTED]\n\tUser-Agent: gate-test/1",
                                   id)));

  // Different identifiers for different requests.
  EXPECT_NE(send(RouteKind::Collection, "GET", "/acme/", kAliceAuth).header.Get("X-Correlation-Id"),
            id);
}

TEST(RedactAuthorization, ShowsOnlyASchemeWord) {
  struct Case {
    std::string_view value;
    std::string_view shown;
  };

  // The first whitespace-separated word is shown only when another word follows it, and its case
  // is kept. Extra spaces and tabs are dropped, and an empty or blank value gives the marker
  // alone.
  const Case cases[] = {
      {"Basic YWxpY2U6czNjcmV0LXB3", "Basic [REDACTED]"},
      {"basic   YWxp  x", "basic [REDACTED]"},
      {"  Bearer\tt0ken ", "Bearer [REDACTED]"},
      {"Digest username=\"a\", response=\"b\"", "Digest [REDACTED]"},
      // One word could be the secret itself.
      {"YWxpY2U6czNjcmV0LXB3", "[REDACTED]"},
      {"Basic", "[REDACTED]"},
      {"", "[REDACTED]"},
      {" \t ", "[REDACTED]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(redactAuthorization(c.value), c.shown);
  }
}

TEST(HeaderLogLines, RedactsEveryAuthorizationValueWhateverItsCase) {
  // Each value of a repeated header gets its own line, in insertion order, joined by newline and
  // tab. An empty header gives an empty string.
  http::Header h;
  h.Add("Accept", "a/b");
  h.Add("Accept", "c/d");
  h.Add("Authorization", "Basic c2VjcmV0OnB3");
  h.Add("Authorization", "Basic b3RoZXI6cHc=");
  // Entries made directly keep their case; the name still counts as the credentials header.
  h.m["authorization"].push_back("Bearer abc.def");
  EXPECT_EQ(headerLogLines(h),
            "Accept: a/b\n\tAccept: c/d\n\tAuthorization: Basic [REDACTED]\n\tAuthorization: "
            "Basic [REDACTED]\n\tauthorization: Bearer [REDACTED]");
  EXPECT_EQ(headerLogLines(http::Header{}), "");
}

TEST_F(Gate, BlankAuthorizationIsServedAndLogged) {
  mem_.Clear();
  // An empty value still counts as a header. The request is refused with 401, and the header is
  // logged as a redacted Authorization line with no scheme.
  const Answer a = send(RouteKind::Item, "GET", "/acme/s", "");
  EXPECT_EQ(a.status, 401);
  const std::string id = a.header.Get("X-Correlation-Id");
  EXPECT_TRUE(mem_.Contains(Level::Debug,
                            fmt::format("Request {} headers:\n\tAuthorization: [REDACTED]\n", id)));
}

} // namespace
} // namespace ostrel::conf
