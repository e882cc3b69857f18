// getHostByName: one address of a host name, picked at random among all it resolves to.
#pragma once

#include "lib/base/error.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmplfn {

// The textual addresses of a host name (IPv4 and IPv6, no duplicates); an IP literal is returned
// as given. An empty list when the name does not resolve.
using HostLookup = std::function<std::vector<std::string>(std::string_view name)>;

// HostLookup through the system resolver (getaddrinfo: hosts file, then DNS, as configured).
std::vector<std::string> LookupHost(std::string_view name);

// A random one of the addresses; a name without any address is the error the library reports,
// "invalid argument to Intn".
Result<std::string> GetHostByName(std::string_view name, const HostLookup& lookup = LookupHost);

} // namespace ostrel::tmplfn
