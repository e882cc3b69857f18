/*
 * Reads a file to its end with raw POSIX calls, turning open and read failures into path errors.
 */
#include "lib/base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Fail(NewPathError("open", path, errno));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return Fail(NewPathError("read", path, err));
    }
    if (n == 0) {
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

} // namespace ostrel
