// A throwaway dnsmasq as the sandbox's only name server, serving records a test chooses.
//
//   support::DnsZone zone;
//   zone.srv = {{"_ldap._tcp.ldap.example.test", "ldap1.example.test", 3890, 10, 60}};
//   zone.hosts = {{"ldap1.example.test", {"127.0.0.1", "::1"}}};
//   support::Dnsmasq dns(zone);   // listening on 127.0.0.1:53; /etc/resolv.conf points at it
//
// What dnsmasq answers:
// - a name with records: those records; other types of that name: no data;
// - an unknown name under one of localDomains: "no such name" (NXDOMAIN);
// - a name outside localDomains without records (for instance the SRV owner of a host-only name
//   like broken.test): a refusal, which a client sees as a server failure;
// - any name under timeoutDomains without a record of the asked type: no answer at all (the
//   query is passed to an upstream that does not exist), so the client times out.
// resolv.conf asks clients to give up after one attempt of one second.
//
// Sandboxed programs only: it binds port 53 and rewrites /etc/resolv.conf, which the sandbox
// owns. The daemon is stopped by its pid when the object goes away, and resolv.conf emptied.
#pragma once

#include "tests/support/files.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrel::support {

struct DnsSrv {
  std::string name;   // the owner, e.g. "_ldap._tcp.ldap.example.test"
  std::string target; // without the trailing dot
  int port = 0;
  int priority = 0;
  int weight = 0;
};

struct DnsHost {
  std::string name;
  std::vector<std::string> addrs; // IPv4 and IPv6 addresses, as A and AAAA records
};

struct DnsZone {
  std::vector<std::string> localDomains = {"example.test"};
  std::vector<DnsSrv> srv;
  std::vector<DnsHost> hosts;
  std::vector<std::string> timeoutDomains;
  std::vector<std::string> extra; // further dnsmasq configuration lines, as written in its file
};

class Dnsmasq {
public:
  explicit Dnsmasq(const DnsZone& zone);
  ~Dnsmasq();
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

  // The queries dnsmasq logged so far, for failure messages.
  std::string Log() const;

private:
  TempDir dir_;
  pid_t pid_ = 0;
};

} // namespace ostrel::support
