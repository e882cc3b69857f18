// Chan<T>: an unbuffered channel; a send completes only when a receiver has taken the value.
//
//   sync::Chan<Job> jobs;
//   std::jthread worker([&](std::stop_token st) {
//     while (std::optional<Job> j = jobs.Recv(st)) { run(*j); }
//   });
//   if (!jobs.Send(job, st)) { /* closed, or st fired: nobody took it */ }
//   jobs.Close();  // workers' Recv now returns nullopt
//
// Caveats:
// - Send on a closed channel gives up (returns false) instead of being a bug; a value that no
//   receiver took by the time Close ran or the stop token fired is returned to nobody: it is
//   dropped, and Send says so.
// - After Close, Recv returns nullopt at once even if a sender is still waiting.
// - Close is idempotent. The channel must outlive every thread blocked on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace ostrel::sync {

template <class T>
class Chan {
public:
  Chan() = default;
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until a receiver has taken v (true), or the channel is closed or st fires before that
  // (false, v not delivered).
  bool Send(T v, std::stop_token st = {}) {
    std::unique_lock lock(mu_);
    // One value in flight at a time: wait for the slot, then for our value to be taken.
    if (!cv_.wait(lock, st, [&] { return closed_ || !slot_; })) {
      return false;
    }
    if (closed_) {
      return false;
    }
    const std::uint64_t ticket = ++lastTicket_;
    slot_.emplace(std::move(v));
    slotTicket_ = ticket;
    cv_.notify_all();
    cv_.wait(lock, st, [&] { return closed_ || !mine(ticket); });
    if (mine(ticket)) {
      // Closed or stopped while nobody had taken it yet: withdraw so no one receives it late.
      slot_.reset();
      cv_.notify_all();
      return false;
    }
    return true;
  }

  // The next value sent, or nullopt once the channel is closed or st fires.
  std::optional<T> Recv(std::stop_token st = {}) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, st, [&] { return closed_ || slot_.has_value(); })) {
      return std::nullopt;
    }
    if (closed_) {
      return std::nullopt;
    }
    std::optional<T> v = std::move(slot_);
    slot_.reset();
    // Wakes the sender (its value is gone from the slot) and senders waiting for the slot.
    cv_.notify_all();
    return v;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

private:
  bool mine(std::uint64_t ticket) const { return slot_.has_value() && slotTicket_ == ticket; }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> slot_;        // guarded by mu_: the value offered by the current sender
  std::uint64_t slotTicket_ = 0; // guarded by mu_: which sender offered slot_
  std::uint64_t lastTicket_ = 0; // guarded by mu_
  bool closed_ = false;          // guarded by mu_
};

} // namespace ostrel::sync
