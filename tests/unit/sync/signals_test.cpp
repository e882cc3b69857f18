#include "lib/sync/chan.hpp"
#include "lib/sync/signals.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

namespace ostrel::sync {
namespace {

class SignalWaiterTest : public testing::Test {
protected:
  // Blocked on the test's own thread, which is the only one when the waiter starts, so the
  // waiter inherits the mask and nothing else can take the signals.
  void SetUp() override { ASSERT_FALSE(BlockSignals({SIGUSR1, SIGUSR2})); }
};

TEST_F(SignalWaiterTest, DeliversSignalsToTheCurrentTrap) {
  Chan<int> got; // outlives the waiter, whose traps send to it
  Result<std::unique_ptr<SignalWaiter>> waiter = SignalWaiter::Start({SIGUSR1, SIGUSR2});
  ASSERT_TRUE(waiter.has_value()) << waiter.error().Text();
  auto report = [&](int tag) { return [&got, tag](int signo) { got.Send(tag * 100 + signo); }; };
  (*waiter)->SetTrap(SIGUSR1, report(1));
  (*waiter)->SetTrap(SIGUSR2, report(1));

  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_EQ(got.Recv(), 100 + SIGUSR1);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  EXPECT_EQ(got.Recv(), 100 + SIGUSR2);

  // A replaced trap no longer runs; a cleared one drops the signal.
  (*waiter)->SetTrap(SIGUSR1, report(2));
  (*waiter)->ClearTrap(SIGUSR2);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_EQ(got.Recv(), 200 + SIGUSR1);

  (*waiter)->Stop();
  (*waiter)->Stop(); // twice is harmless; the destructor stops a third time
}

TEST_F(SignalWaiterTest, StopEndsTheThreadWithoutAnySignal) {
  Result<std::unique_ptr<SignalWaiter>> waiter = SignalWaiter::Start({SIGUSR1});
  ASSERT_TRUE(waiter.has_value()) << waiter.error().Text();
  waiter->reset(); // joins; the test would hang if the thread did not notice
}

TEST(BlockSignals, RefusesAnInvalidSignal) {
  EXPECT_FALSE(BlockSignals({SIGUSR1}));
  Error err = BlockSignals({SIGUSR1, 1000});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "sigaddset: invalid argument");
  EXPECT_FALSE(SignalWaiter::Start({1000}).has_value());
}

} // namespace
} // namespace ostrel::sync
