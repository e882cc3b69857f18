// WaitGroup: waits for a counted set of tasks to finish.
//
//   sync::WaitGroup wg;
//   wg.Add(2);                       // before starting the tasks, never from inside them
//   pool.Submit([&] { work(); wg.Done(); });
//   pool.Submit([&] { work(); wg.Done(); });
//   wg.Wait();
//
// Caveats: the count must never go below zero (that is a bug and asserts). Wait returns as soon
// as the count is zero, so an Add that races with Wait may or may not be waited for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ostrel::sync {

class WaitGroup {
public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(std::int64_t delta);

  void Done() { Add(-1); }

  void Wait();

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t count_ = 0; // guarded by mu_
};

} // namespace ostrel::sync
