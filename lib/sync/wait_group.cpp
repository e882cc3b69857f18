/*
 * Add changes the count under mu_ and wakes every waiter when it reaches zero; Wait sleeps on cv_
 * until it sees zero.
 */
#include "lib/sync/wait_group.hpp"

#include <cassert>

namespace ostrel::sync {

void WaitGroup::Add(std::int64_t delta) {
  std::lock_guard lock(mu_);
  count_ += delta;
  assert(count_ >= 0 && "WaitGroup count went below zero");
  if (count_ == 0) {
    cv_.notify_all();
  }
}

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

} // namespace ostrel::sync
