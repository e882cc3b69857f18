#include "lib/sync/ticker.hpp"

#include <cassert>

namespace ostrel::sync {

Ticker::Ticker(Clock::duration period) : period_(period), next_(Clock::now() + period) {
  assert(period > Clock::duration::zero() && "Ticker needs a positive period");
}

bool Ticker::Wait(std::stop_token st) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (st.stop_requested()) {
      return false;
    }
    const std::uint64_t gen = generation_;
    auto changed = [&] { return generation_ != gen; };
    if (stopped_) {
      cv_.wait(lock, st, changed);
      continue;
    }
    const Clock::time_point due = next_;
    if (cv_.wait_until(lock, st, due, changed)) {
      continue; // Reset or Stop: look at the new schedule
    }
    if (st.stop_requested()) {
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (now < due) {
      continue; // woken early
    }
    // Take the tick; skip every tick that is already overdue so a slow waiter gets one, not a
    // burst, and the schedule keeps its phase.
    const auto behind = (now - due) / period_;
    next_ = due + (behind + 1) * period_;
    return true;
  }
}

void Ticker::Reset(Clock::duration period) {
  assert(period > Clock::duration::zero() && "Ticker needs a positive period");
  std::lock_guard lock(mu_);
  period_ = period;
  next_ = Clock::now() + period;
  stopped_ = false;
  ++generation_;
  cv_.notify_all();
}

void Ticker::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  ++generation_;
  cv_.notify_all();
}

} // namespace ostrel::sync
