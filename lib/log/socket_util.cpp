// Unix socket helpers shared by the journal and system log destinations.
#include "lib/log/socket_util.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace ostrel::log {

Result<UnixAddress> makeUnixAddress(const std::string& path) {
  UnixAddress a;
  a.addr.sun_family = AF_UNIX;
  // sun_path must keep one byte for the terminating NUL, so a path as long as sun_path is
  // rejected.
  if (path.empty() || path.size() >= sizeof a.addr.sun_path) {
    return Fail(NewPathError("dial unix", path, EINVAL));
  }
  std::memcpy(a.addr.sun_path, path.data(), path.size());
  // The length counts that NUL, which is already zero because addr is value-initialised;
  // "/dev/log" gives offset + 8 + 1.
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

Result<int> connectUnix(const UnixAddress& addr, int type) {
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return Fail(NewSysError("socket", errno));
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return Fail(NewPathError("dial unix", addr.addr.sun_path, err));
  }
  return fd;
}

Error probeUnixSocket(const UnixAddress& addr, int type) {
  // Only reachability is tested; the connection is closed again at once.
  Result<int> fd = connectUnix(addr, type);
  if (!fd) {
    return fd.error();
  }
  ::close(*fd);
  return {};
}

} // namespace ostrel::log
