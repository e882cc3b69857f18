#include "lib/fcgi/server.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

namespace ostrel::fcgi {

const Error ErrNetClosing = NewError("use of closed network connection");

namespace {

// How long a connection taken from the backlog after Close may take to send its first bytes. The
// web server writes its request right after connecting, so this only bounds a peer that never
// does; without it such a peer would hold Serve open.
constexpr int kFirstBytesAfterCloseMs = 1000;

// Bytes read at once: a whole small request, or a full record with its header.
constexpr std::size_t kReadSize = 64 * 1024;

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

bool makeAddr(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return false;
  }
  std::copy(path.begin(), path.end(), addr.sun_path);
  return true;
}

// A listening socket bound at path, or the errno of the step that failed with that step's name.
struct bound {
  int fd = -1;
  const char* step = "";
  int err = 0;
};

bound bindAndListen(const std::string& path) {
  sockaddr_un addr{};
  if (!makeAddr(path, addr)) {
    return {-1, "bind", EINVAL};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return {-1, "socket", errno};
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return {-1, "bind", err};
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return {-1, "listen", err};
  }
  return {fd, "", 0};
}

std::atomic<unsigned> stagedCount{0};

// Temporary names for a staged socket: hidden, next to path (a rename cannot cross file
// systems), unique in the process and unlikely to meet another process's.
std::vector<std::string> stagedNames(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const unsigned n = stagedCount.fetch_add(1);
  // A short form for paths close to the length limit of a socket address.
  return {fmt::format("{}/.{}.{}.{}", dir, base, ::getpid(), n),
          fmt::format("{}/.{}.{}", dir, ::getpid(), n)};
}

} // namespace

Listener::Listener(std::string path, std::string file, int fd, int wakeFd, fileId id)
    : path_(std::move(path)), fd_(fd), wakeFd_(wakeFd), id_(id), file_(std::move(file)) {}

Listener::~Listener() {
  (void)Close();
  ::close(fd_);
  ::close(wakeFd_);
}

std::string Listener::FilePath() const {
  std::lock_guard lock(mu_);
  return file_;
}

bool Listener::HoldsPath() const {
  struct stat st {};

  return ::lstat(path_.c_str(), &st) == 0 && fileId{st.st_dev, st.st_ino} == id_;
}

Error Listener::Close() {
  std::lock_guard lock(mu_);
  if (closed_.stop_requested()) {
    return opError("close", path_, ErrNetClosing);
  }

  // The file goes first, so that no new connection can find the socket; a socket that replaced
  // ours at the path (a restart, a reload) is left alone.
  struct stat st {};

  if (::lstat(file_.c_str(), &st) == 0 && fileId{st.st_dev, st.st_ino} == id_) {
    ::unlink(file_.c_str());
  }
  // Then the socket refuses connections (a client that found it before the unlink or rename gets
  // ECONNREFUSED, not a queue nobody reads) while those already queued can still be accepted: the
  // workers empty the backlog and stop at a known end.
  ::shutdown(fd_, SHUT_RD);
  closed_.request_stop();
  const std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  return Error();
}

Error Listener::Publish() {
  std::lock_guard lock(mu_);
  if (file_ == path_) {
    return Error();
  }
  if (closed_.stop_requested()) {
    return opError("listen", path_, ErrNetClosing);
  }

  struct stat st {};

  int rc = 0;
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!prior_ || fileId{st.st_dev, st.st_ino} != *prior_) {
      return opError("listen", path_, NewSysError("bind", EADDRINUSE));
    }
    rc = ::rename(file_.c_str(), path_.c_str());
  } else {
    // Nothing to replace: a file that appears meanwhile is refused rather than overwritten.
    rc = ::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without the no-replace flag: the narrow race is accepted there.
      rc = ::rename(file_.c_str(), path_.c_str());
    }
  }
  if (rc != 0) {
    const int err = errno;
    return opError("listen", path_, NewSysError("bind", err == EEXIST ? EADDRINUSE : err));
  }
  file_ = path_;
  prior_.reset();
  return Error();
}

namespace {

// The wake-up event and the identity of the socket file just bound at file; on failure the
// socket and its file are gone.
Error finishListen(
    const std::string& path, const std::string& file, int fd, int& wakeFd, struct stat& st) {
  if (::stat(file.c_str(), &st) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(file.c_str());
    return opError("listen", path, NewSysError("listen", err));
  }
  wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(file.c_str());
    return opError("listen", path, NewSysError("eventfd", err));
  }
  return Error();
}

} // namespace

Result<std::unique_ptr<Listener>> Listen(const std::string& path) {
  const bound b = bindAndListen(path);
  if (b.fd < 0) {
    return Fail(opError("listen", path, NewSysError(b.step, b.err)));
  }
  int wakeFd = -1;

  struct stat st {};

  if (Error e = finishListen(path, path, b.fd, wakeFd, st)) {
    return Fail(e);
  }
  return std::unique_ptr<Listener>(
      new Listener(path, path, b.fd, wakeFd, Listener::fileId{st.st_dev, st.st_ino}));
}

Result<std::unique_ptr<Listener>> ListenStaged(const std::string& path,
                                               const Listener* predecessor) {
  sockaddr_un addr{};
  if (!makeAddr(path, addr)) {
    return Fail(opError("listen", path, NewSysError("bind", EINVAL)));
  }
  std::optional<Listener::fileId> prior;

  struct stat st {};

  if (::lstat(path.c_str(), &st) == 0) {
    const Listener::fileId there{st.st_dev, st.st_ino};
    if (predecessor == nullptr || there != predecessor->id_) {
      return Fail(opError("listen", path, NewSysError("bind", EADDRINUSE)));
    }
    prior = there;
  }
  bound b;
  std::string file;
  for (const std::string& name : stagedNames(path)) {
    file = name;
    b = bindAndListen(file);
    if (struct stat left{}; b.fd < 0 && b.err == EADDRINUSE && ::lstat(file.c_str(), &left) == 0
                            && S_ISSOCK(left.st_mode)) {
      // Only this function makes such names, and never twice in one process: the socket is left
      // from an earlier run with the same process id that died between bind and rename.
      ::unlink(file.c_str());
      b = bindAndListen(file);
    }
    // The short name is for a path too long to take the long one.
    if (b.fd >= 0 || b.err != EINVAL) {
      break;
    }
  }
  if (b.fd < 0) {
    return Fail(opError("listen", path, NewSysError(b.step, b.err)));
  }
  int wakeFd = -1;

  struct stat fst {};

  if (Error e = finishListen(path, file, b.fd, wakeFd, fst)) {
    return Fail(e);
  }
  auto l = std::unique_ptr<Listener>(
      new Listener(path, file, b.fd, wakeFd, Listener::fileId{fst.st_dev, fst.st_ino}));
  l->prior_ = prior;
  return l;
}

namespace {

// One worker's connection state, kept from one connection to the next: a new connection costs
// no session or read buffer of its own.
class connServer {
public:
  connServer(const Handler& handler,
             const SessionOptions& so,
             const ServeOptions& options,
             int wakeFd,
             std::stop_token closed)
      : options_(options),
        wakeFd_(wakeFd),
        closed_(std::move(closed)),
        session_(handler, so, [this](std::string_view bytes) { return sendAll(fd_, bytes); }),
        buf_(new char[kReadSize]) {}

  // Serves one connection until the peer is done with it, it breaks, or the listener closes
  // while no request is in progress.
  void Serve(int fd) {
    fd_ = fd;
    session_.Reset();
    serve();
    session_.Reset();
  }

private:
  void serve() {
    bool fresh = true; // nothing read yet
    while (true) {
      // Read first and wait only when nothing is there: a request usually arrives in one piece
      // right after the connection or the previous answer.
      const ssize_t n = ::recv(fd_, buf_.get(), kReadSize, MSG_DONTWAIT);
      if (n > 0) {
        fresh = false;
        auto status = session_.Feed(std::string_view(buf_.get(), static_cast<std::size_t>(n)));
        if (!status) {
          report(options_, status.error());
          return;
        }
        if (*status == ConnStatus::Close) {
          return;
        }
        continue;
      }
      if (n == 0) {
        return;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        report(options_, NewSysError("read", errno));
        return;
      }
      if (!wait(fresh)) {
        return;
      }
    }
  }

  // Waits for bytes; false when the connection should be dropped instead.
  bool wait(bool fresh) {
    const bool idle = session_.Idle();
    const bool closing = closed_.stop_requested();
    // Between requests nothing is lost by dropping the connection, except on a connection that
    // has not sent its first request yet: it was queued before Close and is owed an answer.
    if (idle && closing && !fresh) {
      return false;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const bool watchClose = idle && !closing;
    const int timeout = idle && closing ? kFirstBytesAfterCloseMs : -1;
    const int rc = ::poll(fds, watchClose ? 2 : 1, timeout);
    if (rc < 0 && errno != EINTR) {
      report(options_, NewSysError("poll", errno));
      return false;
    }
    // A timeout ends only a connection that never sent anything after Close; otherwise the
    // caller reads again, and a wake by Close is judged on the next pass.
    return rc != 0;
  }

  const ServeOptions& options_;
  const int wakeFd_;
  const std::stop_token closed_;
  int fd_ = -1;
  Session session_;
  std::unique_ptr<char[]> buf_;
};

} // namespace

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
  auto fail = [&](Error e) {
    {
      std::lock_guard lock(mu);
      if (!failure) {
        failure = std::move(e);
      }
    }
    // The listener is unusable: stop the other workers too.
    (void)listener.Close();
  };
  auto work = [&] {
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
      fail(opError("accept", listener.path_, NewSysError("epoll", err)));
      return;
    }
    connServer conns(handler, so, options, listener.wakeFd_, closed);
    // Set once Close was seen: Close refuses new connections before it marks the listener
    // closed, so an accept that finds nothing after this point has emptied the backlog for good.
    bool draining = false;
    // Wait before accepting: a connection ready for us wakes the wait at once, and an empty
    // backlog (the usual case while the web server is the busier side) costs no failed accept.
    bool wait = false;
    while (true) {
      if (wait) {
        epoll_event ev[2];
        if (::epoll_wait(ep, ev, 2, -1) < 0 && errno != EINTR) {
          const int err = errno;
          fail(opError("accept", listener.path_, NewSysError("epoll_wait", err)));
          break;
        }
      }
      wait = true;
      // After Close this empties the backlog: connections made before the socket file went are
      // still served. (Close leaves the listener readable, so the wait above does not block.)
      const int fd = ::accept4(listener.fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        conns.Serve(fd);
        ::close(fd);
        continue;
      }
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) {
        wait = false;
        continue;
      }
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (draining) {
          break;
        }
        if (closed.stop_requested()) {
          draining = true;
          wait = false;
        }
        continue;
      }
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory is usually brief (connections are ending); pause and
        // retry rather than stopping the service.
        pollfd wake{listener.wakeFd_, POLLIN, 0};
        if (closed.stop_requested()) {
          break;
        }
        ::poll(&wake, 1, 50);
        wait = false;
        continue;
      }
      fail(opError("accept", listener.path_, NewTypedError(ErrnoText(err), err)));
      break;
    }
    ::close(ep);
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      workers.emplace_back(work);
    }
  } // the workers finish their connections and are joined here
  std::lock_guard lock(mu);
  return failure ? failure : closedErr;
}

} // namespace ostrel::fcgi
