/*
 * Runs a program the way a service manager would and listens for its notifications. The
 * constructor binds a datagram socket that passes sender credentials, then starts the program on
 * another thread through RunProgram, so the socket exists before the program can send anything.
 * Next receives one datagram at a time and takes the pid of the first sender that has credentials;
 * Expect and Signal build on it. Wait takes the program's result once, and the destructor kills
 * the known pid before waiting, closing and unlinking.
 */
#include "tests/support/service.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

namespace ostrel::support {

Service::Service(std::string binary,
                 std::vector<std::string> args,
                 std::map<std::string, std::string> env,
                 std::string notifySocket,
                 std::chrono::seconds timeout)
    : notifySocket_(std::move(notifySocket)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a terminating NUL inside sun_path, so a path as long as sun_path
  // is rejected.
  if (notifySocket_.empty() || notifySocket_.size() >= sizeof addr.sun_path) {
    ADD_FAILURE() << "notification socket path unusable: '" << notifySocket_ << "'";
  } else {
    // addr was zeroed, so the copy stays NUL-terminated. A leftover socket file is removed first
    // because bind fails on a path that already exists.
    std::copy(notifySocket_.begin(), notifySocket_.end(), addr.sun_path);
    ::unlink(notifySocket_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
        << notifySocket_ << ": " << std::strerror(errno);
    // The sender's credentials name the process to signal.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // A bound on waiting, not a timing expectation.
    timeval tv{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(std::move(binary));
  std::move(args.begin(), args.end(), std::back_inserter(argv));
  // This overrides any NOTIFY_SOCKET the caller put in env.
  env["NOTIFY_SOCKET"] = notifySocket_;
  run_ = std::async(std::launch::async, [argv = std::move(argv), env = std::move(env), timeout] {
    return RunProgram(argv, env, true, timeout);
  });
}

Service::~Service() {
  // After Wait has called get the future is no longer valid, so nothing is waited for twice.
  if (run_.valid()) {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
    }
    // Without a known pid the process's own time limit ends it.
    run_.wait();
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!notifySocket_.empty()) {
    ::unlink(notifySocket_.c_str());
  }
}

Notification Service::Next() {
  if (fd_ < 0) {
    return {};
  }
  char buf[512];
  // Room for exactly one credentials message, which the kernel attaches because SO_PASSCRED is on.
  char control[CMSG_SPACE(sizeof(ucred))];
  iovec iov{buf, sizeof buf};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = 0;
  do {
    n = ::recvmsg(fd_, &msg, 0);
  } while (n < 0 && errno == EINTR);
  // This also covers the receive timeout set in the constructor, which ends the wait with an empty
  // state.
  if (n < 0) {
    return {};
  }
  Notification note{std::string(buf, static_cast<std::size_t>(n)), 0};
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
      ucred cred{};
      // CMSG_DATA need not be aligned for ucred, so the credentials are copied out instead of read
      // in place.
      std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
      note.pid = cred.pid;
    }
  }
  // A notification without credentials leaves pid 0, so the next one still gets a chance to name
  // the process.
  if (pid_ == 0) {
    pid_ = note.pid;
  }
  return note;
}

::testing::AssertionResult Service::Expect(std::string_view state) {
  const Notification n = Next();
  if (n.state != state) {
    return ::testing::AssertionFailure() << "wanted " << state << ", got '" << n.state << "'";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Service::Signal(int signo) {
  if (pid_ <= 0) {
    return ::testing::AssertionFailure() << "no notification has named the process yet";
  }
  if (::kill(pid_, signo) != 0) {
    return ::testing::AssertionFailure() << "kill " << pid_ << ": " << std::strerror(errno);
  }
  return ::testing::AssertionSuccess();
}

RunResult Service::Wait() {
  if (!run_.valid()) {
    ADD_FAILURE() << "Service::Wait called twice";
    return {};
  }
  return run_.get();
}

} // namespace ostrel::support
