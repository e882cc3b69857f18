// LDAP endpoint selection against a real dnsmasq, with plain listening sockets as the directory
// servers (the probe is a bare TCP connect), in a sandbox that owns port 53 and resolv.conf.
#include "conf/config.hpp"
#include "conf/ldap_select.hpp"
#include "errs/errs.hpp"
#include "lib/log/memory_destination.hpp"
#include "tests/support/dnsmasq.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::conf {
namespace {

// A listening TCP socket on ip:port, closed when the object goes away.
class Listener {
public:
  Listener(const std::string& ip, std::uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (ip.find(':') != std::string::npos) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    fd_ = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ss.ss_family == AF_INET6) {
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&ss), len), 0) << ip << " " << port;
    EXPECT_EQ(listen(fd_, 16), 0);
  }

  ~Listener() { close(fd_); }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

private:
  int fd_ = -1;
};

LdapUri uri(std::string_view text) {
  LdapUri u;
  EXPECT_FALSE(u.UnmarshalText(text)) << text;
  return u;
}

// "name uri" of each endpoint, for comparing pools.
std::vector<std::string> describe(const std::vector<LdapUri>& pool) {
  std::vector<std::string> out;
  for (const LdapUri& u : pool) {
    out.push_back(u.name + " " + u.String());
  }
  return out;
}

constexpr std::string_view kPrevious = "ldap://previous.example.test:1";

class Select : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    support::DnsZone zone;
    zone.srv = {
        // Distinct priorities keep the order fixed; the weighted shuffle has its own tests.
        {"_ldap._tcp.multi.example.test", "c.example.test", 3892, 30, 10},
        {"_ldap._tcp.multi.example.test", "a.example.test", 3890, 10, 10},
        {"_ldap._tcp.multi.example.test", "b.example.test", 3891, 20, 10},
        {"_ldap._tcp.ghost.example.test", "missing.example.test", 3890, 10, 10},
        {"_ldap._tcp.ghost.example.test", "a.example.test", 3890, 20, 10},
        {"_ldap._tcp.dead.example.test", "d.example.test", 3890, 10, 10},
    };
    zone.hosts = {
        {"a.example.test", {"127.0.0.1"}},
        {"b.example.test", {"127.0.0.2"}},
        {"c.example.test", {"127.0.0.3"}},
        {"d.example.test", {"127.0.0.5"}},
        // Its own address must lose against its SRV records.
        {"multi.example.test", {"127.0.0.9"}},
        {"plain.example.test", {"127.0.0.1", "::1"}},
        // Outside the local domain: the address is served, the SRV query refused.
        {"broken.test", {"127.0.0.1"}},
    };
    dns_ = std::make_unique<support::Dnsmasq>(zone);
    // b (127.0.0.2:3891) and d (127.0.0.5:3890) have nobody listening.
    for (auto [ip, port] : std::vector<std::pair<std::string, std::uint16_t>>{{"127.0.0.1", 3890},
                                                                              {"127.0.0.3", 3892},
                                                                              {"127.0.0.1", 4000},
                                                                              {"127.0.0.2", 4000},
                                                                              {"127.0.0.3", 4000},
                                                                              {"127.0.0.1", 636},
                                                                              {"::1", 636}}) {
      listeners_.push_back(std::make_unique<Listener>(ip, port));
    }
  }

  static void TearDownTestSuite() {
    listeners_.clear();
    dns_.reset();
  }

  void SetUp() override {
    ASSERT_FALSE(logger_.AddDestination("mem", std::make_unique<log::MemoryDestination>(mem_)));
  }

  // A server configured with text whose earlier election left kPrevious current and in the pool.
  LdapServer server(std::string_view text) {
    LdapServer s;
    s.OrigUri = uri(text);
    s.Timeout = ConfTime(Second);
    s.Uri = uri(kPrevious);
    s.uriRotation = {uri(kPrevious)};
    return s;
  }

  static std::unique_ptr<support::Dnsmasq> dns_;
  static std::vector<std::unique_ptr<Listener>> listeners_;
  log::Logger logger_{"Ostrel", true};
  log::MemoryDestination mem_;
};

std::unique_ptr<support::Dnsmasq> Select::dns_;
std::vector<std::unique_ptr<Listener>> Select::listeners_;

TEST_F(Select, Rotation) {
  const std::string previous(kPrevious);
  const std::vector<std::string> previousPool = {" " + previous};

  struct Case {
    std::string configured;
    std::string err;                 // "" for success
    std::string uri;                 // the current endpoint afterwards
    std::vector<std::string> pool;   // "name uri" per pool entry afterwards
    std::string normalized;          // the configured URI afterwards
    bool probed;                     // whether any candidate was dialled
    std::vector<std::string> logged; // lines that must be there, at any level
  };

  const Case cases[] = {
      {"ldap://127.0.0.1",
       "",
       "ldap://127.0.0.1:389",
       previousPool,
       "ldap://127.0.0.1:389",
       false,
       {"conf.LdapServer.rotateUri: Original URI 'ldap://127.0.0.1' has no explicit port set.",
        "conf.LdapServer.rotateUri: Normalized to 'ldap://127.0.0.1:389'.",
        "conf.LdapServer.rotateUri: URI's host is already an IP address; directly setting as "
        "active URI."}},
      {"LDAPS://[::1]", "", "ldaps://[::1]:636", previousPool, "ldaps://[::1]:636", false, {}},
      {"ldap://127.0.0.1:3899",
       "",
       "ldap://127.0.0.1:3899",
       previousPool,
       "ldap://127.0.0.1:3899",
       false,
       {"conf.LdapServer.rotateUri: Using port '3899' from 'ldap://127.0.0.1:3899'."}},
      {"ldapi:///run/slapd/ldapi",
       "",
       "ldapi:///run/slapd/ldapi",
       previousPool,
       "ldapi:///run/slapd/ldapi",
       false,
       {"conf.LdapServer.rotateUri: Original URI 'ldapi:///run/slapd/ldapi' is a UDS/IPC socket "
        "path; copying directly to OrigUri and returning."}},
      {"ldap://127.0.0.1:99999999999999999999",
       "strconv.Atoi: parsing \"99999999999999999999\": value out of range",
       previous,
       previousPool,
       "ldap://127.0.0.1:99999999999999999999",
       false,
       {}},
      // SRV answers in priority order, each on its own port; b refuses and is dropped.
      {"ldap://multi.example.test",
       "",
       "ldap://127.0.0.1:3890",
       {"a.example.test. ldap://127.0.0.1:3890", "c.example.test. ldap://127.0.0.3:3892"},
       "ldap://multi.example.test:389",
       true,
       {"conf.LdapServer.rotateUri: Received following errors when testing connections for "
        "'ldap://multi.example.test:389':\ndial tcp 127.0.0.2:3891: connect: connection refused",
        "conf.testLdapConn: Failed to dial URL '127.0.0.2:3891': dial tcp 127.0.0.2:3891: "
        "connect: connection refused",
        "conf.testLdapConn: Attempting to dial '127.0.0.1:3890' with timeout of 1s.",
        "conf.LdapServer.rotateUri: Finished resolving for URI 'ldap://multi.example.test:389', 2 "
        "results. Dump follows.",
        "conf.LdapServer.rotateUri: 'a.example.test.' ldap://127.0.0.1:3890 (SELECTED)",
        "conf.LdapServer.rotateUri: 'c.example.test.' ldap://127.0.0.3:3892"}},
      // A port written in the configuration overrides every SRV port.
      {"ldap://multi.example.test:4000",
       "",
       "ldap://127.0.0.1:4000",
       {"a.example.test. ldap://127.0.0.1:4000",
        "b.example.test. ldap://127.0.0.2:4000",
        "c.example.test. ldap://127.0.0.3:4000"},
       "ldap://multi.example.test:4000",
       true,
       {}},
      // Without SRV records every address is a candidate, on the scheme's default port.
      {"ldaps://plain.example.test",
       "",
       "",
       {"plain.example.test ldaps://127.0.0.1:636", "plain.example.test ldaps://[::1]:636"},
       "ldaps://plain.example.test:636",
       true,
       {"conf.LdapServer.rotateUri: No SRV records for host in LDAP URI "
        "'ldaps://plain.example.test:636'."}},
      // A target that does not exist contributes nothing and is no error.
      {"ldap://ghost.example.test",
       "",
       "ldap://127.0.0.1:3890",
       {"a.example.test. ldap://127.0.0.1:3890"},
       "ldap://ghost.example.test:389",
       true,
       {}},
      {"ldap://nohost.example.test",
       "invalid LDAP host record",
       previous,
       previousPool,
       "ldap://nohost.example.test:389",
       false,
       {"conf.LdapServer.rotateUri: No SRV records for host in LDAP URI "
        "'ldap://nohost.example.test:389'.",
        "conf.LdapServer.rotateUri: No A or AAAA records for host in LDAP URI "
        "'ldap://nohost.example.test:389'.",
        "conf.LdapServer.rotateUri: Received error when performing name resolution for "
        "'nohost.example.test': invalid LDAP host record"}},
      // The SRV query fails while the address query works: nothing changes.
      {"ldap://broken.test",
       "lookup _ldap._tcp.broken.test on 127.0.0.1:53: server misbehaving: the query was refused "
       "or failed",
       previous,
       previousPool,
       "ldap://broken.test:389",
       false,
       {"conf.LdapServer.rotateUri: Received error when performing SRV lookup for 'broken.test': "
        "lookup _ldap._tcp.broken.test on 127.0.0.1:53: server misbehaving: the query was "
        "refused or failed"}},
      // Nobody answers: no election, the pool is empty, the previous endpoint stays.
      {"ldap://dead.example.test",
       "dial tcp 127.0.0.5:3890: connect: connection refused",
       previous,
       {},
       "ldap://dead.example.test:389",
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    mem_.Clear();
    LdapServer s = server(c.configured);
    Error err = s.rotateUri(logger_);
    EXPECT_EQ(err.Text(), c.err);
    std::vector<std::string> pool = describe(s.uriRotation);
    if (c.uri.empty()) {
      // The resolver decides the order of a name's own addresses; the first one is elected.
      std::vector<std::string> want = c.pool;
      std::sort(pool.begin(), pool.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(pool, want);
      ASSERT_FALSE(s.uriRotation.empty());
      EXPECT_EQ(s.Uri.String(), s.uriRotation.front().String());
    } else {
      EXPECT_EQ(s.Uri.String(), c.uri);
      EXPECT_EQ(pool, c.pool);
    }
    EXPECT_EQ(s.OrigUri->String(), c.normalized);
    EXPECT_EQ(mem_.Count(log::Level::Debug, "conf.testLdapConn: Attempting to dial") > 0, c.probed);
    for (const std::string& line : c.logged) {
      bool found = false;
      for (const log::Record& r : mem_.Records()) {
        found = found || r.message == line;
      }
      EXPECT_TRUE(found) << "missing log line: " << line << "\n" << dns_->Log();
    }
  }
}

TEST_F(Select, LaterRotationsKeepThePortRuleOfTheFirst) {
  struct Case {
    std::string configured;
    bool explicitPort;
    std::string uri;
  };

  const Case cases[] = {
      // The default port written by the first rotation is not a configured one.
      {"ldap://multi.example.test", false, "ldap://127.0.0.1:3890"},
      {"ldap://multi.example.test:4000", true, "ldap://127.0.0.1:4000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    LdapServer s = server(c.configured);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_FALSE(s.rotateUri(logger_));
      ASSERT_TRUE(s.explicitPort);
      EXPECT_EQ(*s.explicitPort, c.explicitPort);
      EXPECT_EQ(s.Uri.String(), c.uri);
    }
  }
}

TEST_F(Select, Helpers) {
  // testLdapConn refuses to pick from nothing.
  ConnTestResult none = testLdapConn(logger_, {}, Second);
  EXPECT_TRUE(Is(none.err, errs::ErrBadUriHost));
  EXPECT_TRUE(none.uris.empty());
  EXPECT_TRUE(mem_.Has(log::Level::Error,
                       "conf.testLdapConn: Attempted to test an empty list of LdapUri: invalid "
                       "LDAP host record"));

  // An SRV target written as an address is used as it is; the explicit port wins.
  auto uris = srvToUri(
      {{"127.0.0.7", 3890, 0, 0}, {"::1", 3891, 0, 0}}, uri("ldaps://x.example.test:1636"), true);
  ASSERT_TRUE(uris) << uris.error().Text();
  EXPECT_EQ(
      describe(*uris),
      (std::vector<std::string>{"127.0.0.7 ldaps://127.0.0.7:1636", "::1 ldaps://[::1]:1636"}));
}

TEST_F(Select, TenantPrepElectsOrRefuses) {
  for (auto [configured, err] : std::vector<std::pair<std::string, std::string>>{
           {"ldap://multi.example.test", ""},
           {"ldap://nohost.example.test", "invalid LDAP host record"}}) {
    SCOPED_TRACE(configured);
    mem_.Clear();
    Tenant t;
    t.LDAP.emplace();
    t.LDAP->OrigUri = uri(configured);
    Error got = t.prep("acme", "/etc/nginx/conf.d", logger_);
    EXPECT_EQ(got.Text(), err);
    if (err.empty()) {
      EXPECT_EQ(t.LDAP->Uri.String(), "ldap://127.0.0.1:3890");
    } else {
      EXPECT_TRUE(Is(got, errs::ErrBadUriHost));
      EXPECT_TRUE(mem_.Has(log::Level::Error,
                           "conf.Tenant.prep: Received error when performing initial URI "
                           "rotation/election: invalid LDAP host record"));
    }
  }
}

} // namespace
} // namespace ostrel::conf
