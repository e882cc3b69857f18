// Signals read by one owned thread instead of asynchronous handlers.
//
//   int main() {
//     // First thing, before any thread exists, so every later thread inherits the mask.
//     if (Error err = sync::BlockSignals({SIGINT, SIGTERM, SIGHUP})) { ... }
//     auto waiter = sync::SignalWaiter::Start({SIGINT, SIGTERM, SIGHUP});
//     (*waiter)->SetTrap(SIGHUP, [&](int) { reload(); });
//     ...
//   }  // the waiter stops and joins its thread when destroyed
//
// Caveats:
// - The signals must be blocked in every thread of the process, or the kernel may deliver them
//   to a thread that does not block them and run their default action instead. Blocking in main
//   before starting threads is the only reliable way.
// - Traps run on the waiter's thread, one at a time; a slow trap delays the next signal. Several
//   sends of the same signal before it is read merge into one, as the kernel does.
// - A signal that has no trap when it arrives is read and dropped.
// - The blocked mask survives exec: code that starts other programs must give them an empty mask
//   (posix_spawnattr_setsigmask), or they would never see these signals either.
#pragma once

#include "lib/base/error.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace ostrel::sync {

// Adds signals to the calling thread's blocked set (threads started afterwards inherit it).
Error BlockSignals(std::span<const int> signals);

inline Error BlockSignals(std::initializer_list<int> signals) {
  return BlockSignals(std::span<const int>(signals.begin(), signals.size()));
}

class SignalWaiter {
public:
  using Trap = std::function<void(int signo)>;

  // Starts the thread that reads the given signals. They must already be blocked (BlockSignals).
  static Result<std::unique_ptr<SignalWaiter>> Start(std::span<const int> signals);

  static Result<std::unique_ptr<SignalWaiter>> Start(std::initializer_list<int> signals) {
    return Start(std::span<const int>(signals.begin(), signals.size()));
  }

  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;
  ~SignalWaiter();

  // Makes trap the one run for signo from now on, replacing any earlier one.
  void SetTrap(int signo, Trap trap);

  // signo is read and dropped from now on.
  void ClearTrap(int signo);

  // Stops reading and joins the thread; traps no longer run once it returns. Safe to call twice,
  // but not from inside a trap.
  void Stop();

private:
  SignalWaiter(int signalFd, int wakeFd);
  void run();

  const int signalFd_;
  const int wakeFd_; // an eventfd written by Stop
  std::mutex mu_;
  std::map<int, std::shared_ptr<const Trap>> traps_; // guarded by mu_
  std::thread thread_;                               // joined by Stop
};

} // namespace ostrel::sync
