/*
 * Sends one state datagram to the service manager's socket named in NOTIFY_SOCKET, opening and
 * closing a fresh datagram socket on each call.
 */
#include "server/notify.hpp"

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace ostrel::server {

NotifyResult Notify(std::string_view state) {
  const char* env = std::getenv("NOTIFY_SOCKET");
  if (env == nullptr || *env == '\0') {
    return {};
  }
  const std::string path = env;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The length must leave room for the terminating NUL of a path socket, so a name filling
  // sun_path is refused.
  if (path.size() >= sizeof addr.sun_path) {
    return {false, NewPathError("dial unixgram", path, ENAMETOOLONG)};
  }
  std::copy(path.begin(), path.end(), addr.sun_path);
  // Example: "/run/x.sock" (11 bytes) gives the offset plus 12 with its NUL, while "@x" gives the
  // offset plus 2, its "@" becoming the leading NUL.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path.front() == '@') {
    addr.sun_path[0] = '\0'; // abstract namespace: the name is not NUL-terminated
  } else {
    ++len;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return {false, NewSysError("socket", errno)};
  }
  ssize_t n = 0;
  do {
    n = ::sendto(fd,
                 state.data(),
                 state.size(),
                 MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr),
                 len);
  } while (n < 0 && errno == EINTR);
  // errno is saved first because close may overwrite it.
  const int err = errno;
  ::close(fd);
  if (n < 0) {
    return {false, NewPathError("write unixgram", path, err)};
  }
  if (static_cast<std::size_t>(n) != state.size()) {
    return {false, NewError(fmt::format("write unixgram {}: short write", path))};
  }
  return {true, Error()};
}

bool HostRunsSystemd() {
  static const bool runs = [] {
    struct stat st {};
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }();
  return runs;
}

} // namespace ostrel::server
