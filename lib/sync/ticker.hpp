// Ticker: fires every period; the owner waits for the next tick with a stop token.
//
//   sync::Ticker t(std::chrono::seconds(1));
//   while (t.Wait(st)) { poll(); }   // false once st fires
//   t.Reset(std::chrono::seconds(5)); // from any thread: next tick one new period from now
//
// Caveats:
// - At most one tick is kept pending: a waiter that falls behind gets one tick at once and then
//   the schedule continues from the original start, so missed ticks are dropped, not queued.
// - After Stop, Wait blocks until Reset or until its stop token fires; Stop does not wake it
//   with a tick.
// - Ticks follow the monotonic clock. A period must be positive (asserts).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace ostrel::sync {

class Ticker {
public:
  using Clock = std::chrono::steady_clock;

  explicit Ticker(Clock::duration period);
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Blocks until the next tick (true) or until st fires (false).
  bool Wait(std::stop_token st = {});

  // Stops the ticker and restarts it with a new period; the next tick is one period from now.
  void Reset(Clock::duration period);

  // No more ticks until Reset.
  void Stop();

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  Clock::duration period_;       // guarded by mu_
  Clock::time_point next_;       // guarded by mu_: the pending or coming tick
  bool stopped_ = false;         // guarded by mu_
  std::uint64_t generation_ = 0; // guarded by mu_: bumped by Reset and Stop to wake waiters
};

} // namespace ostrel::sync
