// Unix socket helpers shared by the journal and system log destinations (internal to lib/log).
#pragma once

#include "lib/base/error.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace ostrel::log {

struct UnixAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
};

// The address of a socket file; an error when the path does not fit a socket address.
Result<UnixAddress> makeUnixAddress(const std::string& path);

// A new socket of the given type (SOCK_DGRAM, SOCK_STREAM) connected to addr.
Result<int> connectUnix(const UnixAddress& addr, int type);

// No error when a socket of the given type accepts a connection at addr; the connection is
// closed again.
Error probeUnixSocket(const UnixAddress& addr, int type);

} // namespace ostrel::log
