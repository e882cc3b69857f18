#include "lib/fcgi/server.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace ostrel::fcgi {

const Error ErrNetClosing = NewError("use of closed network connection");

namespace {

Error opError(std::string_view op, const std::string& path, Error cause) {
  return NewTypedError(fmt::format("{} unix {}: {}", op, path, cause.Text()),
                       OpError{std::string(op), "unix", path},
                       cause);
}

Error sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return NewSysError("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

void report(const ServeOptions& options, const Error& e) {
  if (options.onConnError) {
    options.onConnError(e);
  }
}

// Serves one connection until the peer is done with it, it breaks, or the listener closes while
// no request is in progress.
void serveConn(int fd,
               int wakeFd,
               const Handler& handler,
               const SessionOptions& so,
               const ServeOptions& options) {
  Session session(handler, so, [fd](std::string_view bytes) { return sendAll(fd, bytes); });
  std::vector<char> buf(64 * 1024);
  while (true) {
    const bool idle = session.Idle();
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, idle ? 2 : 1, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      report(options, NewSysError("poll", errno));
      return;
    }
    // Bytes that arrived together with the close are a request the peer already sent: serve it.
    if (idle && (fds[1].revents & POLLIN) != 0 && (fds[0].revents & POLLIN) == 0) {
      return;
    }
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) {
      return;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      report(options, NewSysError("read", errno));
      return;
    }
    auto status = session.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (!status) {
      report(options, status.error());
      return;
    }
    if (*status == ConnStatus::Close) {
      return;
    }
  }
}

} // namespace

Listener::Listener(std::string path, int fd, int wakeFd, dev_t dev, ino_t ino)
    : path_(std::move(path)), fd_(fd), wakeFd_(wakeFd), dev_(dev), ino_(ino) {}

Listener::~Listener() {
  (void)Close();
  ::close(fd_);
  ::close(wakeFd_);
}

Error Listener::Close() {
  std::lock_guard lock(mu_);
  if (closed_.stop_requested()) {
    return opError("close", path_, ErrNetClosing);
  }
  closed_.request_stop();
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);

  // After a restart another listener may own the path; only our own socket file is removed.
  struct stat st {};

  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
  return Error();
}

Result<std::unique_ptr<Listener>> Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return Fail(opError("listen", path, NewSysError("bind", EINVAL)));
  }
  std::copy(path.begin(), path.end(), addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return Fail(opError("listen", path, NewSysError("socket", errno)));
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(opError("listen", path, NewSysError("bind", err)));
  }

  struct stat st {};

  if (::listen(fd, SOMAXCONN) != 0 || ::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(opError("listen", path, NewSysError("listen", err)));
  }
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(opError("listen", path, NewSysError("eventfd", err)));
  }
  return std::unique_ptr<Listener>(new Listener(path, fd, wakeFd, st.st_dev, st.st_ino));
}

Error Serve(Listener& listener, Handler handler, const ServeOptions& options) {
  const std::size_t n = std::max<std::size_t>(1, options.workers);
  const SessionOptions so{options.limits, n, n};
  const std::stop_token closed = listener.closed_.get_token();
  const Error closedErr = opError("accept", listener.path_, ErrNetClosing);

  // Each worker accepts for itself and serves the connection it accepted: no hand-off between
  // threads on the request path. While every worker is busy nobody accepts, so waiting
  // connections queue in the kernel's backlog and not in our memory. The listening socket is
  // non-blocking, so workers woken together for one connection do not block in accept.
  std::mutex mu;
  Error failure; // guarded by mu: the first accept error that is not the listener's closing
  {
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      workers.emplace_back([&] {
        // One epoll set per worker with the listener marked exclusive, so that a new connection
        // wakes one idle worker instead of all of them; the closing event wakes every worker.
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event lev{};
        lev.events = EPOLLIN | EPOLLEXCLUSIVE;
        lev.data.fd = listener.fd_;
        epoll_event wev{};
        wev.events = EPOLLIN;
        wev.data.fd = listener.wakeFd_;
        if (ep < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, listener.fd_, &lev) != 0
            || ::epoll_ctl(ep, EPOLL_CTL_ADD, listener.wakeFd_, &wev) != 0) {
          const int err = errno;
          if (ep >= 0) {
            ::close(ep);
          }
          std::lock_guard lock(mu);
          if (!failure) {
            failure = opError("accept", listener.path_, NewSysError("epoll", err));
          }
          (void)listener.Close();
          return;
        }
        while (!closed.stop_requested()) {
          epoll_event ev[2];
          if (::epoll_wait(ep, ev, 2, -1) < 0) {
            if (errno == EINTR) {
              continue;
            }
            const int err = errno;
            std::lock_guard lock(mu);
            if (!failure) {
              failure = opError("accept", listener.path_, NewSysError("epoll_wait", err));
            }
            break;
          }
          if (closed.stop_requested()) {
            break;
          }
          const int fd = ::accept4(listener.fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO) {
              continue;
            }
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
              // Out of descriptors or memory is usually brief (connections are ending); pause
              // and retry rather than stopping the service.
              pollfd wake{listener.wakeFd_, POLLIN, 0};
              ::poll(&wake, 1, 50);
              continue;
            }
            {
              std::lock_guard lock(mu);
              if (!failure) {
                failure = opError("accept", listener.path_, NewTypedError(ErrnoText(err), err));
              }
            }
            // The listener is unusable: stop the other workers too.
            (void)listener.Close();
            break;
          }
          serveConn(fd, listener.wakeFd_, handler, so, options);
          ::close(fd);
        }
        ::close(ep);
      });
    }
  } // the workers finish their connections and are joined here
  std::lock_guard lock(mu);
  return failure ? failure : closedErr;
}

} // namespace ostrel::fcgi
