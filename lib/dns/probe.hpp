// A reachability probe: one TCP connection opened and closed at once.
#pragma once

#include "lib/base/duration.hpp"
#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::dns {

// Connects to host:port over TCP and closes the connection straight away. A host name is looked
// up first (LookupHost) and its addresses are tried in order until one accepts. timeout bounds
// the whole attempt; zero leaves it to the operating system's own connect time-out, and a
// negative one fails at once. Errors read like "dial tcp 127.0.0.1:3890: connect: connection
// refused" or "dial tcp 10.0.0.1:389: i/o timeout".
// The payload (found with As) of the error ProbeTCP returns when the connection was made but
// closing it failed.
struct CloseError {
  std::string address; // host:port
};

Error ProbeTCP(std::string_view host, std::uint16_t port, Duration timeout);

} // namespace ostrel::dns
