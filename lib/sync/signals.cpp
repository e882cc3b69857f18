/*
 * Blocks signals for the calling thread and lets SignalWaiter read them from a signalfd on a
 * thread of its own instead of through handlers. That thread polls the signalfd together with an
 * eventfd; Stop writes the eventfd to end the loop and then joins. Traps live in a map under mu_
 * as shared pointers, so run copies one out and calls it with the lock released.
 */
#include "lib/sync/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace ostrel::sync {

namespace {

Result<sigset_t> makeSet(std::span<const int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) {
    if (sigaddset(&set, s) != 0) {
      return Fail(NewSysError("sigaddset", errno));
    }
  }
  return set;
}

} // namespace

Error BlockSignals(std::span<const int> signals) {
  Result<sigset_t> set = makeSet(signals);
  if (!set) {
    return set.error();
  }
  // pthread_sigmask returns its error number instead of setting errno, so rc is what gets
  // reported.
  if (int rc = pthread_sigmask(SIG_BLOCK, &*set, nullptr); rc != 0) {
    return NewSysError("pthread_sigmask", rc);
  }
  return Error();
}

Result<std::unique_ptr<SignalWaiter>> SignalWaiter::Start(std::span<const int> signals) {
  Result<sigset_t> set = makeSet(signals);
  if (!set) {
    return Fail(set.error());
  }
  // Non-blocking, so run's read loop ends once the pending signals are consumed and control
  // returns to poll.
  const int sfd = signalfd(-1, &*set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (sfd < 0) {
    return Fail(NewSysError("signalfd", errno));
  }
  const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (efd < 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    close(sfd);
    return Fail(NewSysError("eventfd", err));
  }
  std::unique_ptr<SignalWaiter> w(new SignalWaiter(sfd, efd));
  // The thread gets a raw pointer; the destructor's Stop joins it before the descriptors are
  // closed.
  w->thread_ = std::thread([p = w.get()] { p->run(); });
  return w;
}

SignalWaiter::SignalWaiter(int signalFd, int wakeFd) : signalFd_(signalFd), wakeFd_(wakeFd) {}

SignalWaiter::~SignalWaiter() {
  Stop();
  close(signalFd_);
  close(wakeFd_);
}

void SignalWaiter::SetTrap(int signo, Trap trap) {
  // A trap already copied out by run keeps its own reference, so replacing it here leaves the old
  // one alive until that call returns.
  auto shared = std::make_shared<const Trap>(std::move(trap));
  std::lock_guard lock(mu_);
  traps_[signo] = std::move(shared);
}

void SignalWaiter::ClearTrap(int signo) {
  std::lock_guard lock(mu_);
  traps_.erase(signo);
}

void SignalWaiter::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  assert(thread_.get_id() != std::this_thread::get_id() && "SignalWaiter::Stop called from a trap");
  const std::uint64_t one = 1;
  // The eventfd counter cannot overflow from a single write, so this cannot fail in practice.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void SignalWaiter::run() {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return; // nothing sensible left to do on this thread; Stop still joins it
    }
    // The wake check comes first, so signals still pending when Stop is called are left unread.
    if (fds[1].revents != 0) {
      return;
    }
    signalfd_siginfo info;
    while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int signo = static_cast<int>(info.ssi_signo);
      std::shared_ptr<const Trap> trap;
      {
        std::lock_guard lock(mu_);
        if (auto it = traps_.find(signo); it != traps_.end()) {
          trap = it->second;
        }
      }
      // Run outside the lock so a trap may change the traps.
      if (trap && *trap) {
        (*trap)(signo);
      }
    }
  }
}

} // namespace ostrel::sync
