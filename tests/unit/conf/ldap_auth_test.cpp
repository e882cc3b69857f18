// The directory login against real slapd servers: outcomes, TLS, endpoints, rights, log lines.
#include "conf/ldap_auth.hpp"
#include "errs/errs.hpp"
#include "lib/base/strings.hpp"
#include "lib/log/memory_destination.hpp"
#include "tests/support/slapd.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::conf {
namespace {

using log::Level;
using support::Slapd;
using support::SlapdTls;
using support::SlapdUser;

// Bind-name template every prepared tenant starts with: %s takes the login name, so "alice" binds
// as uid=alice,ou=people,dc=example,dc=test; single cases override it to try other formats.
constexpr const char* kBindFmt = "uid=%s,ou=people,dc=example,dc=test";

// The servers are shared by all tests: each costs a certificate and a start-up.
struct Servers {
  // No TLS at all; users may read every entry below ou=people.
  Slapd plain{{.users = {{"alice", "pw-alice", {"Tenant-A", "admins"}},
                         {"bob", "pw-bob", {}},
                         {"a*", "pw-star", {}},
                         {"ab", "pw-ab", {}},
                         {"twin", "pw-twin", {}},
                         {"twin", "pw-twin2", {}, {"inetOrgPerson"}, "ou=staff,ou=people"}},
               .usersReadPeople = true}};
  // The trusted certificate; users read only their own entry.
  Slapd trusted{{.users = {{"alice", "pw-alice", {"Tenant-A", "admins"}}, {"bob", "pw-bob", {}}},
                 .tls = SlapdTls::Trusted}};
  // A certificate nothing trusts.
  Slapd untrusted{{.users = {{"alice", "pw-alice", {}}}, .tls = SlapdTls::Untrusted}};
};

// Set in SetUpTestSuite and freed in TearDownTestSuite, so the three shared servers can be reached
// through it only between those two calls.
Servers* servers = nullptr;

// Each test gets a fresh logger whose lines also land in an in-memory destination, so a test can
// assert on exact log text and check that no password was logged.
class LdapAuth : public ::testing::Test {
protected:
  // Runs once for the whole suite. The certificate is trusted before any server is built, and a
  // server that did not start aborts set-up instead of letting every case fail later on a dead
  // endpoint.
  static void SetUpTestSuite() {
    support::TrustSlapdCertificate();
    servers = new Servers();
    ASSERT_TRUE(servers->plain.Running());
    ASSERT_TRUE(servers->trusted.Running());
    ASSERT_TRUE(servers->untrusted.Running());
  }

  // Clears the pointer after freeing the servers so nothing after the suite can use the freed
  // object.
  static void TearDownTestSuite() {
    delete servers;
    servers = nullptr;
  }

  // The raw pointer stays in memory_ for reading records, while ownership passes to logger_
  // through the unique_ptr. AddDestination must return a false (empty) result for the registration
  // to count as done.
  void SetUp() override {
    memory_ = new log::MemoryDestination();
    ASSERT_FALSE(logger_.AddDestination("memory", std::unique_ptr<log::Destination>(memory_)));
  }

  // A parse error is reported as a non-fatal failure that shows the text, and the LdapUri is
  // returned as parsing left it.
  static LdapUri uri(const std::string& text) {
    LdapUri u;
    EXPECT_FALSE(u.UnmarshalText(text)) << text;
    return u;
  }

  // A prepared tenant whose directory is at uriText, with the settings prep would leave.
  Tenant tenant(const std::string& uriText, std::optional<bool> startTls = std::nullopt) {
    // Uri is the endpoint a dial starts from and may be replaced during failover, so it is set
    // apart from OrigUri even though both start equal.
    LdapServer l;
    l.OrigUri = uri(uriText);
    l.Uri = *l.OrigUri;
    // nullopt leaves StartTLS absent, which StartTlsStates shows means soft fail: StartTLS is
    // tried and, on failure, the login falls back to plaintext with a warning.
    l.StartTLS = startTls;
    l.Timeout = ConfTime(kDefaultTimeout);
    l.BindFmt = kBindFmt;
    l.UserOU = std::string(Slapd::kPeople);
    l.UserAttr = "uid";
    l.GroupAttr = "memberOf";
    // "acme" appears in every expected log line, and pointing log at the fixture logger is what
    // routes the tenant's lines into memory_.
    Tenant t;
    t.name = "acme";
    t.log = &logger_;
    t.LDAP = std::move(l);
    return t;
  }

  // No line at any level may carry a password.
  void expectNoSecret(std::string_view secret) {
    // Searches every record at every level by substring. Callers pass only non-empty secrets,
    // since find of an empty string succeeds on any message.
    for (const log::Record& r : memory_->Records()) {
      EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    }
  }

  log::Logger logger_{"Ostrel", true};
  log::MemoryDestination* memory_ = nullptr; // owned by logger_
};

// Counts entries in /proc/self/fd, one per descriptor the process has open. The iterator's own
// descriptor is counted on every call alike, so a before/after comparison shows whether
// connections were closed.
std::size_t openFds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Expected error class of one login: none, a refused bind, no single user entry found after
// binding, or any other failure.
enum class Want { Ok, BadAuth, NoUser, OtherError };

// authenticated is checked apart from the error because a bind can succeed while the login still
// fails, as NoUser does. OtherError rules out both known classes, so a connection or protocol
// error cannot pass as a wrong password.
void expectOutcome(const AuthResult& r, Want want, bool authenticated) {
  EXPECT_EQ(r.authenticated, authenticated);
  // A permission set is present exactly when the login fully succeeded, even if that set grants
  // nothing.
  EXPECT_EQ(r.perms.has_value(), want == Want::Ok);
  switch (want) {
  case Want::Ok:
    EXPECT_FALSE(r.err) << r.err.Text();
    break;
  case Want::BadAuth:
    EXPECT_TRUE(Is(r.err, errs::ErrBadAuth)) << (r.err ? r.err.Text() : "no error");
    break;
  case Want::NoUser:
    EXPECT_TRUE(Is(r.err, errs::ErrNoUser)) << (r.err ? r.err.Text() : "no error");
    break;
  case Want::OtherError:
    EXPECT_TRUE(r.err);
    EXPECT_FALSE(Is(r.err, errs::ErrBadAuth));
    EXPECT_FALSE(Is(r.err, errs::ErrNoUser));
    break;
  }
}

// Each case runs a full login with bind format and user class overridden, then checks only the log
// lines its outcome should produce.
TEST_F(LdapAuth, OutcomesOfOneLogin) {
  struct Case {
    const char* name;
    bool plainServer; // else the trusted one, whose ACL shows users only their own entry
    std::string user;
    std::string password;
    std::string bindFmt;
    std::string userClass;
    bool authenticated;
    Want want;
    std::string boundAs = {}; // the bind name, where it is the point of the case
  };

  // "unknown user" is refused at the bind and so is BadAuth, not NoUser. "user class differs"
  // binds (authenticated true), but the objectClass=posixAccount term leaves the search empty.
  // "two entries" binds as uid=twin,ou=people and then matches both twin entries in the subtree.
  const Case cases[] = {
      {"good password", false, "alice", "pw-alice", kBindFmt, "", true, Want::Ok},
      {"wrong password", false, "alice", "nope", kBindFmt, "", false, Want::BadAuth},
      {"unknown user", false, "mallory", "nope", kBindFmt, "", false, Want::BadAuth},
      {"empty password", false, "alice", "", kBindFmt, "", false, Want::BadAuth},
      {"user class matches", false, "alice", "pw-alice", kBindFmt, "inetOrgPerson", true, Want::Ok},
      {"user class differs",
       false,
       "alice",
       "pw-alice",
       kBindFmt,
       "posixAccount",
       true,
       Want::NoUser},
      // A blank format binds with the name as typed; the search then looks for that text.
      {"blank format",
       false,
       Slapd::UserDn("alice"),
       "pw-alice",
       " ",
       "",
       true,
       Want::NoUser,
       Slapd::UserDn("alice")},
      // A format without a verb binds with Go's EXTRA suffix appended: no such entry.
      {"format without verb",
       false,
       "alice",
       "pw-alice",
       Slapd::UserDn("alice"),
       "",
       false,
       Want::BadAuth,
       Slapd::UserDn("alice") + "%!(EXTRA string=alice)"},
      // Not a DN at all: the bind fails with something other than a refusal.
      {"bind name not a DN", false, "alice", "pw-alice", "%s", "", false, Want::OtherError},
      {"two entries", true, "twin", "pw-twin", kBindFmt, "", true, Want::NoUser},
      // Unescaped, "a*" would match "ab" too and find two entries.
      {"asterisk", true, "a*", "pw-star", kBindFmt, "", true, Want::Ok},
      {"prefix of asterisk", true, "ab", "pw-ab", kBindFmt, "", true, Want::Ok},
  };
  // Cases share one fixture, so every case is labelled in failures and the log is cleared before
  // each one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_->Clear();
    // The plain server's read-all rule is needed where the search must see other users' entries:
    // the twin entries and the asterisk escaping cases.
    const Slapd& server = c.plainServer ? servers->plain : servers->trusted;
    Tenant t = tenant(server.LdapUri());
    t.LDAP->BindFmt = c.bindFmt;
    t.LDAP->UserClass = c.userClass;
    const AuthResult r = t.AuthUser(c.user, c.password);
    expectOutcome(r, c.want, c.authenticated);
    // Only the fixed prefix is compared; the server's error text that follows varies.
    if (c.want == Want::BadAuth) {
      EXPECT_TRUE(memory_->Contains(Level::Notice,
                                    "conf.Tenant.AuthUser: User '" + c.user
                                        + "' for tenant 'acme' failed auth: "));
    }
    // Checked only for NoUser, the outcome where the bind worked but the search did not give
    // exactly one entry.
    if (c.want == Want::NoUser) {
      EXPECT_TRUE(memory_->Has(Level::Debug,
                               "conf.Tenant.AuthUser: User '" + c.user
                                   + "' for tenant 'acme' unable to find SELF."));
    }
    // Set only where the bind name is the point, such as the blank format, where the full DN typed
    // as the user name is used unchanged.
    if (!c.boundAs.empty()) {
      EXPECT_TRUE(memory_->Has(
          Level::Debug, "conf.Tenant.AuthUser: Binding as '" + c.boundAs + "' for tenant 'acme'."));
    }
    // Skipped for the empty password, which any message would contain.
    if (!c.password.empty()) {
      expectNoSecret(c.password);
    }
  }
}

// Shows an empty password is refused before any bind reaches the server, counted through slapd's
// own log.
TEST_F(LdapAuth, EmptyPasswordIsNeverSent) {
  Slapd& server = servers->trusted;
  // slapd logs every simple bind request with its method number.
  const std::size_t binds = server.CountLog("method=128");
  Tenant t = tenant(server.LdapUri());
  expectOutcome(t.AuthUser("alice", ""), Want::BadAuth, false);
  // A good login afterwards: once its bind shows in the log, an earlier one would have too.
  expectOutcome(t.AuthUser("alice", "pw-alice"), Want::Ok, true);
  // The server log can lag, so the test waits for the good login's bind first. If the baseline was
  // 7, the count must then be exactly 8, proving the empty-password attempt added none.
  ASSERT_TRUE(server.WaitForLog("method=128", binds + 1));
  EXPECT_EQ(server.CountLog("method=128"), binds + 1);
}

// Rights come from the "" key as a default plus each group DN the user's entry lists, all merged
// into one set.
TEST_F(LdapAuth, GroupsGrantRights) {
  // Keys are built in lower case, the form under which group DNs are configured.
  const std::string tenantA = ToLowerUnicode(Slapd::GroupDn("Tenant-A"));
  const std::string admins = ToLowerUnicode(Slapd::GroupDn("admins"));
  // readList merged with createUpdate gives the first case's expectation: Create, Read, Update and
  // List, with Delete false.
  const Permission readList{.Read = true, .List = true};
  const Permission createUpdate{.Create = true, .Update = true};

  struct Case {
    const char* name;
    std::string user;
    std::optional<std::map<std::string, Permission>> groups;
    std::string groupAttr;
    Permission want;
  };

  const Case cases[] = {
      // The DN is held as "cn=Tenant-A,..." and configured in lower case.
      {"default and group",
       "alice",
       std::map<std::string, Permission>{{"", readList}, {tenantA, createUpdate}},
       "memberOf",
       {.Create = true, .Read = true, .Update = true, .List = true}},
      // A group given as null in the file decodes with no rights: it grants nothing.
      {"group with no rights",
       "alice",
       std::map<std::string, Permission>{{"", readList}, {admins, {}}},
       "memberOf",
       readList},
      {"no groups at all",
       "bob",
       std::map<std::string, Permission>{{tenantA, createUpdate}},
       "memberOf",
       {}},
      {"no group settings", "alice", std::nullopt, "memberOf", {}},
      // The attribute's name must match exactly.
      {"attribute in other case",
       "alice",
       std::map<std::string, Permission>{{"", readList}, {tenantA, createUpdate}},
       "memberof",
       readList},
      // A key is a whole DN, not a part of one.
      {"partial key",
       "alice",
       std::map<std::string, Permission>{{"cn=tenant-a", createUpdate}},
       "memberOf",
       {}},
  };
  // Passwords follow the fixture's pw-<user> pattern and every case must succeed, so only the
  // granted rights vary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tenant t = tenant(servers->trusted.LdapUri());
    t.LDAP->Groups = c.groups;
    t.LDAP->GroupAttr = c.groupAttr;
    const AuthResult r = t.AuthUser(c.user, "pw-" + c.user);
    expectOutcome(r, Want::Ok, true);
    ASSERT_TRUE(r.perms);
    // Compared as rendered text naming every flag, so a failure shows which flag differs.
    EXPECT_EQ(GoSyntax(*r.perms), GoSyntax(c.want));
  }
  // memory_ is not cleared in this loop, so it holds every case's lines; this checks the first
  // case's merged rights were logged.
  EXPECT_TRUE(memory_->Has(Level::Debug,
                           "conf.Tenant.AuthUser: User 'alice' for tenant 'acme' evaluated perms: "
                           "conf.Permission{Create:true, Read:true, Update:true, Delete:false, "
                           "List:true}"));
  // The group list keeps the DNs' case as the directory returns it, unlike the lower-cased
  // configuration keys.
  EXPECT_TRUE(
      memory_->Has(Level::Debug,
                   "conf.Tenant.AuthUser: User 'alice' for tenant 'acme' groups:\n\t[]string{"
                   "\"cn=Tenant-A,ou=groups,dc=example,dc=test\", "
                   "\"cn=admins,ou=groups,dc=example,dc=test\"}"));
}

// StartTLS has three states. Absent tries it and on failure logs a Warning and goes on in
// plaintext; true makes failure an Error that ends the login; false never tries it.
TEST_F(LdapAuth, StartTlsStates) {
  const char* failLine = "conf.LdapServer.dial: Failed StartTLS initialization for '";

  struct Case {
    const char* name;
    bool tlsServer;
    std::optional<bool> startTls;
    bool ok;
    std::optional<Level> failLevel; // level of the StartTLS failure line, if any
  };

  const Case cases[] = {
      {"no TLS, absent: soft fail", false, std::nullopt, true, Level::Warning},
      {"no TLS, true: strict", false, true, false, Level::Error},
      {"no TLS, false", false, false, true, std::nullopt},
      {"TLS, absent", true, std::nullopt, true, std::nullopt},
      {"TLS, true", true, true, true, std::nullopt},
      {"TLS, false", true, false, true, std::nullopt},
  };
  // Each state is tried against a server without TLS and one with it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_->Clear();
    const Slapd& server = c.tlsServer ? servers->trusted : servers->plain;
    Tenant t = tenant(server.LdapUri(), c.startTls);
    const AuthResult r = t.AuthUser("alice", "pw-alice");
    expectOutcome(r, c.ok ? Want::Ok : Want::OtherError, c.ok);
    // Both levels are checked both ways, so the failure line must appear at the expected level and
    // not at the other.
    for (Level l : {Level::Warning, Level::Error}) {
      EXPECT_EQ(memory_->Contains(l, failLine), c.failLevel == l);
    }
    EXPECT_EQ(memory_->Contains(Level::Debug, "set to soft-fail; falling back to plaintext"),
              c.failLevel == Level::Warning);
    // An optional compared with false is unequal when empty or true, so the attempt line is
    // expected for absent and true and missing only for false.
    EXPECT_EQ(memory_->Contains(Level::Debug, "conf.LdapServer.dial: Initializing StartTLS for '"),
              c.startTls != false);
  }
}

// LDAPS and StartTLS against a trusted and an untrusted certificate, with and without invalid
// certificates allowed.
TEST_F(LdapAuth, Ldaps) {
  struct Case {
    const char* name;
    bool trustedServer;
    bool ldaps; // else ldap with StartTLS
    bool allowInvalid;
    std::optional<bool> startTls;
    bool ok;
  };

  const Case cases[] = {
      {"trusted", true, true, false, false, true},
      // StartTLS on an LDAPS connection fails locally; soft fail connects again.
      {"trusted, StartTLS absent", true, true, false, std::nullopt, true},
      {"trusted, StartTLS true", true, true, false, true, false},
      {"self-signed", false, true, false, false, false},
      {"self-signed, allowed", false, true, true, false, true},
      {"self-signed via StartTLS", false, false, false, true, false},
      {"self-signed via StartTLS, allowed", false, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_->Clear();
    // The untrusted server's certificate fails verification unless AllowInvalidCert is set, for
    // both LDAPS and StartTLS.
    const Slapd& server = c.trustedServer ? servers->trusted : servers->untrusted;
    Tenant t = tenant(c.ldaps ? server.LdapsUri() : server.LdapUri(), c.startTls);
    t.LDAP->AllowInvalidCert = c.allowInvalid;
    expectOutcome(t.AuthUser("alice", "pw-alice"), c.ok ? Want::Ok : Want::OtherError, c.ok);
  }
}

// An alternate is dialled by address but must prove the name it stands for.
TEST_F(LdapAuth, CertificateCheckedAgainstServerName) {
  // serverName is the name the certificate must show, separate from the address dialled;
  // skipVerify turns that check off.
  struct Case {
    const char* name;
    bool ldaps;
    std::string serverName;
    bool skipVerify;
    bool ok;
  };

  // The first case expects the trailing-dot form of the name to match the certificate.
  const Case cases[] = {
      {"ldaps, name in certificate", true, "ldap.example.test.", false, true},
      {"ldaps, name not in certificate", true, "other.example.test", false, false},
      {"ldaps, name not in certificate, unchecked", true, "other.example.test", true, true},
      {"StartTLS, name in certificate", false, "ldap.example.test", false, true},
      {"StartTLS, name not in certificate", false, "other.example.test", false, false},
  };
  // Baseline before any dial, compared once all connections are gone.
  const std::size_t fds = openFds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // StartTLS is false for LDAPS and true for plain ldap, so each case takes one TLS path and a
    // name mismatch fails instead of falling back to plaintext.
    Tenant t =
        tenant(servers->trusted.LdapUri(), c.ldaps ? std::optional(false) : std::optional(true));
    const LdapUri endpoint =
        uri(c.ldaps ? servers->trusted.LdapsUri() : servers->trusted.LdapUri());
    auto conn = t.LDAP->dial(logger_, endpoint, {c.serverName, c.skipVerify}, "configured");
    // The dial error is printed only when a connection was expected but not made.
    ASSERT_EQ(conn.has_value(), c.ok) << (conn ? "" : conn.error().Text());
    if (conn) {
      // A bind on the returned connection shows the TLS session carries LDAP traffic, not just a
      // finished handshake.
      EXPECT_FALSE((*conn)->Bind(Slapd::UserDn("alice"), "pw-alice"));
    }
  }
  // These connections are made by hand and handed over: closing them is the handle's job.
  EXPECT_EQ(openFds(), fds);
}

TEST_F(LdapAuth, Ldapi) {
  // StartTLS does not apply to a local socket, even when required.
  Tenant t = tenant("ldapi://" + servers->plain.LdapiPath(), true);
  expectOutcome(t.AuthUser("alice", "pw-alice"), Want::Ok, true);
  EXPECT_TRUE(memory_->Has(Level::Debug,
                           "conf.LdapServer.getConn: URI 'ldapi://" + servers->plain.LdapiPath()
                               + "' is UDS/IPC; using directly and returning."));
  EXPECT_FALSE(memory_->Contains(Level::Debug, "Initializing StartTLS"));

  // A socket path with no socket fails as a connection error, not authenticated.
  Tenant missing = tenant("ldapi:///tmp/ostrel-sandbox/no-such-socket");
  expectOutcome(missing.AuthUser("alice", "pw-alice"), Want::OtherError, false);
}

TEST_F(LdapAuth, FailoverWalksThePool) {
  // The server is started and then stopped to get an address where nothing listens.
  Slapd down({.users = {{"alice", "pw-alice", {}}}});
  ASSERT_TRUE(down.Running());
  down.Stop();
  const std::string dead = down.LdapUri();
  const std::string live = servers->plain.LdapUri();

  // StartTLS false keeps TLS attempts and their log lines out of the failover trace.
  Tenant t = tenant(dead, false);
  LdapUri alternate = uri(live);
  alternate.name = "127.0.0.1";
  // The walk expected below: the current Uri (dead) fails with an Error line, pool entry #1 (dead
  // again) fails with a Warning and is removed, and #2 (live) succeeds and becomes Uri.
  t.LDAP->uriRotation = {uri(dead), alternate};
  expectOutcome(t.AuthUser("alice", "pw-alice"), Want::Ok, true);
  EXPECT_EQ(t.LDAP->Uri.String(), live);
  // Both entries are gone: the dead one was removed on failure, and the live one left the pool
  // when it became the new Uri.
  EXPECT_TRUE(t.LDAP->uriRotation.empty());
  const std::string lines[] = {
      "conf.LdapServer.getConn: Received error when dialing '" + dead + "' for '" + dead
          + "'; continuing: ",
      "conf.LdapServer.getConn: Received error when dialing #1 ('" + dead + "') for '" + dead
          + "'; removing and continuing: ",
  };
  EXPECT_TRUE(memory_->Contains(Level::Error, lines[0]));
  EXPECT_TRUE(memory_->Contains(Level::Warning, lines[1]));
  EXPECT_TRUE(memory_->Has(Level::Debug,
                           "conf.LdapServer.getConn: Trying alternate #2 from rotation pool ('"
                               + live + "') for '" + dead + "'."));
  EXPECT_TRUE(memory_->Has(Level::Debug,
                           "conf.LdapServer.getConn: Successfully dialed 2 ('" + live + "') for '"
                               + dead + "'; setting as new default URI."));

  // Nothing answers: the login fails with a connection error and the pool is used up.
  Tenant none = tenant(dead, false);
  // With only the dead endpoint in the pool, the walk finds nothing to promote.
  none.LDAP->uriRotation = {uri(dead)};
  const AuthResult r = none.AuthUser("alice", "pw-alice");
  expectOutcome(r, Want::OtherError, false);
  EXPECT_TRUE(none.LDAP->uriRotation.empty());
  EXPECT_TRUE(memory_->Contains(
      Level::Error,
      "conf.Tenant.AuthUser: Received error when initializing LDAP connection for "
      "tenant 'acme': "));
}

// Logins that find the current endpoint down at the same time: one walks the pool, the others
// wait and then use the endpoint it promoted, instead of finding the pool used up.
TEST_F(LdapAuth, ConcurrentLoginsShareOneFailover) {
  Slapd down({.users = {{"alice", "pw-alice", {}}}});
  ASSERT_TRUE(down.Running());
  down.Stop();
  const std::string live = servers->plain.LdapUri();
  // The tenant is built on the live URI, then Uri is pointed at the dead server, so every login
  // starts at the down endpoint with the pool holding dead, then live.
  Tenant t = tenant(live, false);
  t.LDAP->Uri = uri(down.LdapUri());
  t.LDAP->uriRotation = {uri(down.LdapUri()), uri(live)};
  std::vector<AuthResult> results(6);
  // The latch releases all six threads together, so their logins meet the dead endpoint at the
  // same moment.
  std::latch start(static_cast<std::ptrdiff_t>(results.size()));
  {
    // jthreads join when this block ends, so every result is written before the checks below.
    std::vector<std::jthread> logins;
    for (AuthResult& r : results) {
      // Each thread writes only its own element of results; the tenant is the shared state under
      // test.
      logins.emplace_back([&t, &r, &start] {
        start.arrive_and_wait();
        r = t.AuthUser("alice", "pw-alice");
      });
    }
  }
  for (const AuthResult& r : results) {
    expectOutcome(r, Want::Ok, true);
  }
  // Every login succeeded and the live endpoint is the promoted Uri, with the pool used up once.
  EXPECT_EQ(t.LDAP->Uri.String(), live);
  EXPECT_TRUE(t.LDAP->uriRotation.empty());
}

// Builds the search request without dialling, so the unreachable URI is never contacted.
TEST_F(LdapAuth, SearchRequestAndFilter) {
  struct Case {
    std::string user;
    std::string userClass;
    std::string filter;
  };

  // Filter escaping: *, (, ), backslash and NUL become \2a, \28, \29, \5c and \00, so "*)(uid=*"
  // gives \2a\29\28uid=\2a; other bytes are copied as they are. A blank user class adds no
  // objectClass term.
  const Case cases[] = {
      {"alice", "", "(uid=alice)"},
      {"alice", "  ", "(uid=alice)"},
      {"alice", "person", "(&(uid=alice)(objectClass=person))"},
      {"*)(uid=*", "", "(uid=\\2a\\29\\28uid=\\2a)"},
      {"a\\b", "", "(uid=a\\5cb)"},
      {std::string("nul\0x", 5), "", "(uid=nul\\00x)"},
      {"\xff\xfe", "", "(uid=\xff\xfe)"},
      {"élan", "", "(uid=élan)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    Tenant t = tenant("ldap://127.0.0.1:1");
    t.LDAP->UserClass = c.userClass;
    t.LDAP->GroupAttr = "memberOf";
    const SearchRequest r = t.getUserSearch(c.user);
    EXPECT_EQ(r.Filter, c.filter);
    EXPECT_EQ(r.BaseDN, Slapd::kPeople);
    // The requested attributes are dn, the group attribute, the user attribute and objectClass, in
    // that order.
    EXPECT_EQ(r.Attributes, (std::vector<std::string>{"dn", "memberOf", "uid", "objectClass"}));
  }
  // Only the "alice" request with no user class yields this rendered line.
  EXPECT_TRUE(memory_->Has(
      Level::Debug,
      "conf.Tenant.getUserSearch: Rendered LDAP search request for user 'alice' on tenant "
      "'acme':\n\tconf.SearchRequest{BaseDN:\"ou=people,dc=example,dc=test\", Scope:2, "
      "DerefAliases:3, SizeLimit:0, TimeLimit:0, TypesOnly:false, Filter:\"(uid=alice)\", "
      "Attributes:[]string{\"dn\", \"memberOf\", \"uid\", \"objectClass\"}}"));
}

// The login name is the only argument to a Go-style format. Misuse shows up inline in the result,
// as MISSING, EXTRA, BADINDEX, NOVERB or BADWIDTH, rather than as an error.
TEST(LdapBindName, GoFormatting) {
  struct Case {
    std::string_view format;
    std::string_view want;
  };

  // Traces: "%s/%s" fills the first verb with bob and marks the second MISSING; "%[01]s" accepts
  // the zero-padded index 1; the empty format uses no verb, so bob is appended as EXTRA.
  const Case cases[] = {
      {"uid=%s,ou=people", "uid=bob,ou=people"},
      {"%v@example.test", "bob@example.test"},
      {"100%% %s", "100% bob"},
      {"uid=bob", "uid=bob%!(EXTRA string=bob)"},
      {"%s/%s", "bob/%!s(MISSING)"},
      {"%d", "%!d(string=bob)"},
      {"%q", "\"bob\""},
      {"%#v", "\"bob\""},
      {"%5s|%-5s|", "  bob|%!s(MISSING)|"},
      {"%.2s", "bo"},
      {"%x", "626f62"},
      {"%[1]s=%[1]s", "bob=bob"},
      {"%[2]s", "%!s(BADINDEX)"},
      {"%[01]s", "bob"},
      {"%[1s", "%!s(BADINDEX)"},
      {"end %", "end %!(NOVERB)%!(EXTRA string=bob)"},
      {"%*s", "%!(BADWIDTH)%!s(MISSING)"},
      {"", "%!(EXTRA string=bob)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatBindName(c.format, "bob"), c.want);
  }
}

// getAuthorization maps a method name, matched case-insensitively, to the one right it needs; with
// the list flag, GET needs List instead of Read. HEAD is allowed with no rights, and PUT, OPTIONS
// and an empty name are unknown and denied whatever the rights.
TEST(LdapAuthorization, MethodNeedsItsRight) {
  // Positional, so all five flags are set.
  const Permission all{true, true, true, true, true};
  const Permission none{};
  const Permission readOnly{.Read = true};

  struct Case {
    std::string_view method;
    Permission perms;
    bool list;
    bool allowed;
    bool known;
  };

  const Case cases[] = {
      {"GET", readOnly, false, true, true},
      {"get", readOnly, false, true, true},
      {"GET", readOnly, true, false, true},
      {"GET", {.List = true}, true, true, true},
      {"HEAD", none, false, true, true},
      {"LIST", {.List = true}, false, true, true},
      {"LIST", readOnly, false, false, true},
      {"POST", {.Create = true}, false, true, true},
      {"POST", readOnly, false, false, true},
      {"PATCH", {.Update = true}, false, true, true},
      {"DELETE", {.Delete = true}, false, true, true},
      {"DELETE", {.Create = true, .Read = true, .Update = true, .List = true}, false, false, true},
      {"PUT", all, false, false, false},
      {"OPTIONS", all, false, false, false},
      {"", all, false, false, false},
      // Upper-cased letter by letter as Go does: the long s is an S.
      {"po\xc5\xbft", {.Create = true}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // allowed and known are checked apart, so an unknown method is told from a known one denied
    // for lack of the right.
    const Authorization a = getAuthorization(c.method, c.perms, c.list);
    EXPECT_EQ(a.allowed, c.allowed);
    EXPECT_EQ(a.known, c.known);
  }
}

} // namespace
} // namespace ostrel::conf
