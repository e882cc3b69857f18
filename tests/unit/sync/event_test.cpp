/*
 * Tests the blocking primitives. WaitGroup waits for a count of Done calls, and Event is a one-way
 * flag. WaitAny waits on several events and reports an index. Ticker fires periodically and can be
 * reset or stopped. Each wait is ended by the event it waits for, by a stop token or by a timeout;
 * threads with short sleeps get a waiter blocked first.
 */
#include "lib/sync/event.hpp"
#include "lib/sync/ticker.hpp"
#include "lib/sync/wait_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ostrel::sync {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroup, WaitReturnsAfterEveryTaskIsDone) {
  constexpr int tasks = 8;
  WaitGroup wg;
  std::atomic<int> finished = 0;
  // Add runs before any thread starts, so Wait cannot see a count of zero too early.
  wg.Add(tasks);
  std::vector<std::jthread> threads;
  for (int i = 0; i < tasks; ++i) {
    threads.emplace_back([&] {
      std::this_thread::sleep_for(1ms);
      ++finished;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(finished, tasks);

  WaitGroup idle;
  idle.Wait(); // a zero count does not block
}

TEST(Event, WaitAnyReportsTheEventThatWasSet) {
  Event a, b, c;
  std::optional<std::size_t> which;
  // The nullptr at index 1 is skipped but still counts as a position, so b is reported as 2.
  std::jthread waiter([&] { which = WaitAny({&a, nullptr, &b, &c}); });
  std::this_thread::sleep_for(10ms);
  b.Set();
  waiter.join();
  EXPECT_EQ(which, 2u);
  EXPECT_TRUE(b.IsSet());
  EXPECT_FALSE(a.IsSet());

  // Already set: no wait, the lowest index wins; Set twice is harmless.
  c.Set();
  c.Set();
  // a is unset while c (index 1) and b (index 2) are both set; the lowest set index, 1, is
  // returned.
  EXPECT_EQ(WaitAny({&a, &c, &b}), 1u);
  EXPECT_TRUE(c.Wait());
}

TEST(Event, StopTokenAndTimeoutEndTheWait) {
  Event never;
  // which starts at 0 rather than nullopt so the check sees what the stopped WaitAny returned.
  std::optional<std::size_t> which = 0;
  bool waited = true;
  std::jthread anyWaiter([&](std::stop_token st) { which = WaitAny({&never}, st); });
  std::jthread oneWaiter([&](std::stop_token st) { waited = never.Wait(st); });
  std::this_thread::sleep_for(10ms);
  anyWaiter.request_stop();
  oneWaiter.request_stop();
  anyWaiter.join();
  oneWaiter.join();
  EXPECT_EQ(which, std::nullopt);
  EXPECT_FALSE(waited);

  EXPECT_FALSE(never.WaitFor(1ms));
  never.Set();
  // Once set, WaitFor returns true at once instead of waiting the hour.
  EXPECT_TRUE(never.WaitFor(1h));
}

TEST(Ticker, TicksRepeatedly) {
  Ticker t(1ms);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(t.Wait());
  }
}

TEST(Ticker, ResetFromAnotherThreadWakesAWaiterOnALongPeriod) {
  Ticker t(24h);
  bool ticked = false;
  std::jthread waiter([&] { ticked = t.Wait(); });
  std::this_thread::sleep_for(10ms);
  t.Reset(1ms);
  // Reset(1ms) must move the pending 24h deadline; otherwise the waiter would block for a day.
  waiter.join(); // would hang for a day if Reset did not reschedule the waiter
  EXPECT_TRUE(ticked);
}

TEST(Ticker, StoppedTickerWaitsForResetOrStopToken) {
  Ticker t(1ms);
  t.Stop();
  bool ticked = true;
  std::jthread waiter([&](std::stop_token st) { ticked = t.Wait(st); });
  std::this_thread::sleep_for(10ms); // several periods: a stopped ticker must not fire
  waiter.request_stop();
  waiter.join();
  EXPECT_FALSE(ticked);

  // With no stop token, this Wait blocks until Reset(1ms) restarts the stopped ticker.
  std::jthread again([&] { ticked = t.Wait(); });
  std::this_thread::sleep_for(5ms);
  t.Reset(1ms);
  again.join();
  EXPECT_TRUE(ticked);
}

} // namespace
} // namespace ostrel::sync
