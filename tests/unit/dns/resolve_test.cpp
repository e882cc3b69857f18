// Real lookups against a dnsmasq of the test's own, through /etc/resolv.conf as the service uses.
#include "lib/dns/lookup.hpp"
#include "lib/dns/probe.hpp"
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

namespace ostrel::dns {
namespace {

// One dnsmasq serves the whole suite; it is started before the first test and stopped after the
// last, and it is reached through /etc/resolv.conf.
class Resolve : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    support::DnsZone zone;
    // The tuples are owner, target, port, priority, weight. ldap1 is listed second but has
    // priority 10, so the lookup must return it first.
    zone.srv = {
        {"_ldap._tcp.ldap.example.test", "ldap2.example.test", 3891, 20, 40},
        {"_ldap._tcp.ldap.example.test", "ldap1.example.test", 3890, 10, 60},
    };
    zone.hosts = {
        {"ldap1.example.test", {"127.0.0.1"}},
        {"ldap2.example.test", {"127.0.0.2"}},
        {"plain.example.test", {"127.0.0.1", "::1"}},
        {"six.example.test", {"::1"}},
        // Outside the local domain: the address is served, its SRV owner is refused.
        {"broken.test", {"127.0.0.1"}},
        // Under a domain whose other queries go unanswered.
        {"slow.test", {"127.0.0.1"}},
    };
    // Queries under slow.test other than its address go unanswered, which the SRV lookup reports
    // as an i/o timeout.
    zone.timeoutDomains = {"slow.test"};
    dns_ = std::make_unique<support::Dnsmasq>(zone);
  }

  static void TearDownTestSuite() { dns_.reset(); }

  static std::unique_ptr<support::Dnsmasq> dns_;
};

std::unique_ptr<support::Dnsmasq> Resolve::dns_;

TEST_F(Resolve, SRV) {
  struct Case {
    std::string name;
    std::vector<SRV> records;
    std::string err;
    bool notFound = false;
  };

  // Targets come back with a trailing dot. notFound is true only where the name has no records
  // (plain, nope and the name with a space); a refusal or a time-out is an error but not a
  // not-found one.
  const Case cases[] = {
      {"ldap.example.test",
       {{"ldap1.example.test.", 3890, 10, 60}, {"ldap2.example.test.", 3891, 20, 40}},
       "",
       false},
      {"plain.example.test",
       {},
       "lookup _ldap._tcp.plain.example.test on 127.0.0.1:53: no such host",
       true},
      {"nope.example.test",
       {},
       "lookup _ldap._tcp.nope.example.test on 127.0.0.1:53: no such host",
       true},
      {"broken.test",
       {},
       "lookup _ldap._tcp.broken.test on 127.0.0.1:53: server misbehaving: the query was refused "
       "or failed",
       false},
      {"slow.test", {}, "lookup _ldap._tcp.slow.test on 127.0.0.1:53: i/o timeout", false},
      {"bad name", {}, "lookup _ldap._tcp.bad name on 127.0.0.1:53: no such host", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The queried name is _ldap._tcp followed by the given name, as the error texts show.
    auto r = LookupSRV("ldap", "tcp", c.name);
    if (c.err.empty()) {
      // dnsmasq's log is added to the message so that a failure shows what the server received.
      ASSERT_TRUE(r) << r.error().Text() << "\n" << dns_->Log();
      EXPECT_EQ(*r, c.records);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
      EXPECT_EQ(IsNotFound(r.error()), c.notFound);
    }
  }
}

TEST_F(Resolve, Host) {
  struct Case {
    std::string name;
    std::vector<std::string> addrs; // in any order
    std::string err;
  };

  // The A and AAAA answers arrive in no fixed order, so both lists are sorted before comparing.
  const Case cases[] = {
      {"plain.example.test", {"127.0.0.1", "::1"}, ""},
      {"ldap1.example.test.", {"127.0.0.1"}, ""},
      {"six.example.test", {"::1"}, ""},
      // The refused AAAA query does not spoil the A answer.
      {"broken.test", {"127.0.0.1"}, ""},
      // From the hosts file: dnsmasq knows no such name.
      {"localhost", {"127.0.0.1"}, ""},
      {"nope.example.test", {}, "lookup nope.example.test on 127.0.0.1:53: no such host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LookupHost(c.name);
    if (!c.err.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
      EXPECT_TRUE(IsNotFound(r.error()));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text() << "\n" << dns_->Log();
    std::vector<std::string> got = *r;
    std::vector<std::string> want = c.addrs;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (c.name == "localhost") {
      // The host's own hosts file may list more than this.
      EXPECT_TRUE(std::includes(got.begin(), got.end(), want.begin(), want.end()));
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(Resolve, ProbeByName) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  EXPECT_FALSE(ProbeTCP("ldap1.example.test", ntohs(a.sin_port), Second));
  // A failed lookup is reported as a dial error that wraps the lookup's text.
  EXPECT_EQ(ProbeTCP("nope.example.test", ntohs(a.sin_port), Second).Text(),
            "dial tcp: lookup nope.example.test on 127.0.0.1:53: no such host");
  close(fd);
}

} // namespace
} // namespace ostrel::dns
