/*
 * Resolves a host name to its textual IPv4 and IPv6 addresses and picks one of them at random.
 * LookupHost returns an IP literal untouched; otherwise it asks getaddrinfo, converts each address
 * with inet_ntop, and drops repeats while keeping first-seen order. GetHostByName takes any
 * HostLookup, so resolution can be replaced, and indexes the list it gets with RandomBelow.
 */
#include "lib/tmplfn/net_host.hpp"

#include "lib/tmplfn/random_text.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace ostrel::tmplfn {

namespace {

bool isIpLiteral(const std::string& name) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

std::string addressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN];
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) ? text : "";
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
    return "";
  }
  std::string out = text;
  // Link-local addresses are only usable with their interface, so it is kept as a zone.
  char ifname[IF_NAMESIZE];
  // A scope id of zero means no zone. When the index names no interface, the address is returned
  // without one.
  if (in6->sin6_scope_id != 0 && if_indextoname(in6->sin6_scope_id, ifname)) {
    out += '%';
    out += ifname;
  }
  return out;
}

} // namespace

std::vector<std::string> LookupHost(std::string_view name) {
  std::vector<std::string> out;
  std::string host(name);
  if (host.empty() || host.find('\0') != std::string::npos) {
    return out;
  }
  if (isIpLiteral(host)) {
    out.push_back(host);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, or every address would come back once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Any resolver failure, including an unknown name, gives the empty list. res is set only on
  // success, so nothing needs freeing here.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) {
    return out;
  }
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) {
      continue;
    }
    std::string text = addressText(ai->ai_addr);
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) {
      out.push_back(std::move(text));
    }
  }
  freeaddrinfo(res);
  return out;
}

Result<std::string> GetHostByName(std::string_view name, const HostLookup& lookup) {
  std::vector<std::string> addrs = lookup(name);
  if (addrs.empty()) {
    return Fail(NewError("invalid argument to Intn"));
  }
  return addrs[RandomBelow(addrs.size())];
}

} // namespace ostrel::tmplfn
