// Shared fixtures for the logging tests: temporary folders, listening sockets, a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ostrel::log::testing {

class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-log-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
  }

  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }

  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A Unix socket bound at a path, standing in for a log daemon.
class UnixServer {
public:
  UnixServer(const std::string& path, int type) {
    fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
    if (type == SOCK_STREAM) {
      ::listen(fd_, 4);
    }
  }

  ~UnixServer() { ::close(fd_); }

  UnixServer(const UnixServer&) = delete;
  UnixServer& operator=(const UnixServer&) = delete;

  int Fd() const { return fd_; }

  // The next datagram; nullopt when none comes (a safety net against hanging, not a timing
  // check: a datagram sent before the call is already queued).
  std::optional<std::string> Receive() {
    if (!readable(fd_)) {
      return std::nullopt;
    }
    std::string buf(64 * 1024, '\0');
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0) {
      return std::nullopt;
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  // True when a datagram is waiting right now.
  bool Pending() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
  }

private:
  int fd_ = -1;
};

// Sets TZ for the lifetime of the object so that local times are predictable.
class TimeZone {
public:
  explicit TimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) {
      old_ = old;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

private:
  std::optional<std::string> old_;
};

inline std::chrono::system_clock::time_point At(std::time_t secs) {
  return std::chrono::system_clock::from_time_t(secs);
}

// 2026/12/15 07:00:00 UTC.
inline constexpr std::time_t kDec15 = 1797318000;

} // namespace ostrel::log::testing
