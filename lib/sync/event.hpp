// Event: a one-shot flag that threads can wait on, alone or several at once.
//
//   sync::Event stopped, reloaded;
//   // thread A
//   stopped.Set();
//   // thread B
//   std::optional<std::size_t> which = sync::WaitAny({&stopped, &reloaded}, st);
//   if (!which) { /* st fired first */ }
//
// Caveats:
// - Set is final: there is no reset; make a new Event for the next round.
// - Every Event shares one process-wide lock and wake-up, so that one waiter can watch any set of
//   events. They are meant for rare state changes (shutdown, reload done), not hot paths.
// - An Event must outlive every thread waiting on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <stop_token>

namespace ostrel::sync {

class Event {
public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Marks the event and wakes its waiters; later calls do nothing.
  void Set();
  bool IsSet() const;

  // True once the event is set; false when st fired first.
  bool Wait(std::stop_token st = {}) const;

  // As Wait, but also gives up (false) after timeout: an interruptible sleep.
  bool WaitFor(std::chrono::nanoseconds timeout, std::stop_token st = {}) const;

private:
  friend std::optional<std::size_t> WaitAny(std::span<const Event* const> events,
                                            std::stop_token st);

  bool set_ = false; // guarded by the shared event lock (event.cpp)
};

// The index of a set event (the lowest when several are), waiting until one is; nullopt when st
// fires first. Null entries are ignored.
std::optional<std::size_t> WaitAny(std::span<const Event* const> events, std::stop_token st = {});

inline std::optional<std::size_t> WaitAny(std::initializer_list<const Event*> events,
                                          std::stop_token st = {}) {
  return WaitAny(std::span<const Event* const>(events.begin(), events.size()), std::move(st));
}

} // namespace ostrel::sync
