// Name lookups (SRV, A/AAAA) through the system's resolver configuration, and SRV ordering.
//
// Every lookup reads /etc/resolv.conf afresh and honours the hosts file (address lookups only),
// so a changed resolver configuration takes effect at the next call. All functions are safe to
// call from many threads at once: each lookup runs on a resolver channel of its own.
//
// Failures are Errors whose text reads "lookup NAME on SERVER: REASON". A name that does not
// exist, or has no records of the asked type, gives the reason "no such host" and IsNotFound
// recognises it; every other failure (time-out, server failure, refusal, ...) is told apart.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::dns {

// One SRV answer. Target is written as the resolver gives it, fully qualified with the trailing
// dot ("ldap1.example.test.").
struct SRV {
  std::string Target;
  std::uint16_t Port = 0;
  std::uint16_t Priority = 0;
  std::uint16_t Weight = 0;

  bool operator==(const SRV&) const = default;
};

// The reason of every "no such host" failure; IsNotFound looks for it.
extern const Error ErrNoSuchHost;
// The reason when the resolver gave up waiting for an answer.
extern const Error ErrTimeout;

// True when err says the name (or its records of the asked type) does not exist.
bool IsNotFound(const Error& err);

// The SRV records of "_service._proto.name" (of name itself when service and proto are both
// empty), in the order RFC 2782 asks clients to try them: lowest priority first and, within a
// priority, a weighted random order. An answer with a target that is not a valid domain name is
// refused as a whole: such a target would be handed on as a host name.
Result<std::vector<SRV>>
LookupSRV(std::string_view service, std::string_view proto, std::string_view name);

// The IPv4 and IPv6 addresses of name as text ("127.0.0.1", "::1"), in the resolver's order.
// An IP address literal gives itself back without a lookup.
Result<std::vector<std::string>> LookupHost(std::string_view name);

// The canonical text of an IP address literal ("::ffff:1.2.3.4" reads as "1.2.3.4"); nothing
// when text is not one (zones and brackets are not accepted).
std::optional<std::string> ParseIP(std::string_view text);

// Orders records in place as LookupSRV does; randIntn(n) must return a value in [0, n). Exposed
// so the order can be checked with a chosen sequence of random numbers.
void SortSRV(std::vector<SRV>& records, const std::function<int(int)>& randIntn);

// True when name is a syntactically valid domain name: dot-separated labels of 1 to 63 bytes of
// letters, digits, '-' (not first or last) and '_', at least one byte not a digit, at most 253
// bytes without the trailing dot. "." alone is valid.
bool IsDomainName(std::string_view name);

} // namespace ostrel::dns
