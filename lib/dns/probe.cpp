/*
 * Checks that a host accepts TCP connections by opening a connection and closing it at once.
 * ProbeTCP turns the timeout into one steady-clock deadline that every attempt shares. It connects
 * straight away to an IP literal; a name is first resolved with LookupHost, and its addresses are
 * tried in order until one accepts. dialAddress builds the socket address from the literal and
 * starts a non-blocking connect. It waits with poll, bounded by the time left, reads the outcome
 * from SO_ERROR and then closes the socket.
 */
#include "lib/dns/probe.hpp"

#include "lib/base/error.hpp"
#include "lib/dns/lookup.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace ostrel::dns {

namespace {

using Clock = std::chrono::steady_clock;

std::string joinHostPort(std::string_view host, std::uint16_t port) {
  // A colon marks an IPv6 literal, which needs brackets to keep the port apart: "::1" and 53 give
  // "[::1]:53".
  return host.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", host, port)
                                                  : fmt::format("{}:{}", host, port);
}

Error dialError(const std::string& address, std::string_view op, int err) {
  return NewError(fmt::format("dial tcp {}: {}: {}", address, op, ErrnoText(err)));
}

Error timeoutError(const std::string& address) {
  // The reason stays ErrTimeout under the wrap, so callers can test for it with Is.
  return Wrap(fmt::format("dial tcp {}", address), ErrTimeout);
}

// One connect to one address literal, bounded by deadline when there is one.
Error dialAddress(const std::string& ip,
                  std::uint16_t port,
                  const std::optional<Clock::time_point>& deadline) {
  const std::string address = joinHostPort(ip, port);
  // The storage fits either family and starts zeroed; v4 and v6 are two views of the same bytes.
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
      inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
             inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    return NewError(fmt::format("dial tcp {}: invalid address", address));
  }
  // A deadline already past fails before any socket is opened: a negative timeout, or time used up
  // by the lookup and earlier addresses.
  if (deadline && Clock::now() >= *deadline) {
    return timeoutError(address);
  }

  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return dialError(address, "socket", errno);
  }
  Error err;
  // A non-blocking connect normally returns EINPROGRESS. Completion shows up as writability, and
  // the result is read from SO_ERROR.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) {
      err = dialError(address, "connect", errno);
    } else {
      for (;;) {
        int ms = -1;
        if (deadline) {
          // The time left is rounded up so poll never wakes before the deadline: 1.2 ms left gives
          // 2. A deadline already past gives 0, so poll only checks once.
          auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
          ms = left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
        }
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, ms);
        // A restart recomputes the time left from the deadline, so interruptions never stretch the
        // wait.
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0) {
          err = dialError(address, "poll", errno);
        } else if (n == 0) {
          // With no deadline the timeout is -1, so n is 0 only when a deadline ran out.
          err = timeoutError(address);
        } else {
          int soErr = 0;
          socklen_t soLen = sizeof soErr;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0) {
            soErr = errno;
          }
          if (soErr != 0) {
            err = dialError(address, "connect", soErr);
          }
        }
        break;
      }
    }
  }
  // A failed close is reported only when the connect succeeded; otherwise the connect error is
  // returned.
  if (close(fd) != 0 && !err) {
    int e = errno;
    return NewTypedError(fmt::format("close tcp {}: {}", address, ErrnoText(e)),
                         CloseError{address});
  }
  return err;
}

} // namespace

Error ProbeTCP(std::string_view host, std::uint16_t port, Duration timeout) {
  std::optional<Clock::time_point> deadline;
  // Zero means no deadline. A negative timeout yields a deadline in the past.
  if (timeout.Nanoseconds() != 0) {
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout.ToChrono());
  }
  if (ParseIP(host)) {
    return dialAddress(std::string(host), port, deadline);
  }
  auto addrs = LookupHost(host);
  if (!addrs) {
    // The lookup error stays underneath, so IsNotFound still recognises a name that does not
    // exist.
    return Wrap("dial tcp", addrs.error());
  }
  // Like a client would, try the addresses in order and report the first failure when none
  // accepts.
  Error first;
  // Every address shares the one deadline, so addresses after a slow one may get no time left and
  // fail at once.
  for (const std::string& ip : *addrs) {
    Error err = dialAddress(ip, port, deadline);
    if (!err) {
      return {};
    }
    if (!first) {
      first = err;
    }
  }
  return first;
}

} // namespace ostrel::dns
