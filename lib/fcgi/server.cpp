#include "lib/fcgi/server.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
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

  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<int> queue; // guarded by mu: accepted connections no worker has taken yet
  std::size_t idle = n;  // guarded by mu: workers not serving a connection
  bool done = false;     // guarded by mu: no more connections will be queued

  Error result;
  {
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      workers.emplace_back([&] {
        while (true) {
          int fd = -1;
          {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return done || !queue.empty(); });
            if (queue.empty()) {
              return;
            }
            fd = queue.front();
            queue.pop_front();
          }
          serveConn(fd, listener.wakeFd_, handler, so, options);
          ::close(fd);
          {
            std::lock_guard lock(mu);
            ++idle;
          }
          cv.notify_all();
        }
      });
    }

    while (true) {
      {
        // Wait for a free worker before accepting, so waiting connections queue in the kernel's
        // backlog and not in our memory.
        std::unique_lock lock(mu);
        if (!cv.wait(lock, closed, [&] { return idle > 0; })) {
          result = closedErr;
          break;
        }
      }
      pollfd fds[2] = {{listener.fd_, POLLIN, 0}, {listener.wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        result = opError("accept", listener.path_, NewSysError("poll", errno));
        break;
      }
      if (closed.stop_requested()) {
        result = closedErr;
        break;
      }
      const int fd = ::accept4(listener.fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO) {
          continue;
        }
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // Out of descriptors or memory is usually brief (connections are ending); pause and
          // retry rather than stopping the service.
          pollfd wake{listener.wakeFd_, POLLIN, 0};
          ::poll(&wake, 1, 50);
          continue;
        }
        result = opError("accept", listener.path_, NewTypedError(ErrnoText(err), err));
        break;
      }
      {
        std::lock_guard lock(mu);
        --idle;
        queue.push_back(fd);
      }
      cv.notify_all();
    }

    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
  } // the workers finish their connections and are joined here
  return result;
}

} // namespace ostrel::fcgi
