#include "lib/sync/event.hpp"

#include <condition_variable>
#include <mutex>

namespace ostrel::sync {

namespace {

// One lock and wake-up for all events: a waiter on several events needs a single place to sleep,
// and events change state rarely enough that a shared wake-up costs nothing noticeable.
struct Shared {
  std::mutex mu;
  std::condition_variable_any cv;
};

Shared& shared() {
  // Never destroyed: events may be set from threads still running during static destruction.
  static Shared* s = new Shared;
  return *s;
}

} // namespace

void Event::Set() {
  Shared& s = shared();
  std::lock_guard lock(s.mu);
  if (!set_) {
    set_ = true;
    s.cv.notify_all();
  }
}

bool Event::IsSet() const {
  std::lock_guard lock(shared().mu);
  return set_;
}

bool Event::Wait(std::stop_token st) const {
  const Event* one[] = {this};
  return WaitAny(one, std::move(st)).has_value();
}

bool Event::WaitFor(std::chrono::nanoseconds timeout, std::stop_token st) const {
  Shared& s = shared();
  std::unique_lock lock(s.mu);
  return s.cv.wait_for(lock, st, timeout, [&] { return set_; });
}

std::optional<std::size_t> WaitAny(std::span<const Event* const> events, std::stop_token st) {
  Shared& s = shared();
  std::unique_lock lock(s.mu);
  std::optional<std::size_t> found;
  s.cv.wait(lock, st, [&] {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i] != nullptr && events[i]->set_) {
        found = i;
        return true;
      }
    }
    return false;
  });
  return found;
}

} // namespace ostrel::sync
