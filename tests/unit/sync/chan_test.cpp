/*
 * Tests Chan as an unbuffered rendezvous channel. Send blocks until a receiver takes the value,
 * and every value goes to exactly one receiver. Close ends waiting and later calls, and a stop
 * token ends a single Send or Recv. The tests use threads with short sleeps to get a caller
 * blocked before they act on it.
 */
#include "lib/sync/chan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace ostrel::sync {
namespace {

using namespace std::chrono_literals;

TEST(Chan, SendReturnsOnlyOnceAReceiverTookTheValue) {
  Chan<int> ch;
  std::atomic<bool> sent = false;
  std::jthread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  // Give a buffered implementation every chance to return early.
  std::this_thread::sleep_for(20ms);
  // No receiver exists yet, so a rendezvous Send must still be blocked after 20ms.
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Recv(), 7);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Chan, EveryValueReachesExactlyOneReceiver) {
  // Values 0..799 are each sent once, so 800 receipts summing to 800 * 799 / 2 = 319600 show none
  // was lost or duplicated.
  constexpr int senders = 4, receivers = 3, perSender = 200;
  Chan<int> ch;
  std::atomic<long> receivedSum = 0;
  std::atomic<int> receivedCount = 0;
  {
    std::vector<std::jthread> threads;
    for (int r = 0; r < receivers; ++r) {
      threads.emplace_back([&] {
        while (std::optional<int> v = ch.Recv()) {
          receivedSum += *v;
          ++receivedCount;
        }
      });
    }
    std::vector<std::jthread> sending;
    for (int s = 0; s < senders; ++s) {
      sending.emplace_back([&, s] {
        for (int i = 0; i < perSender; ++i) {
          EXPECT_TRUE(ch.Send(s * perSender + i));
        }
      });
    }
    // Because Send returns only after a receiver took the value, Close cannot drop anything;
    // receivers then get nullopt and their jthreads join at the end of the block.
    sending.clear(); // joins: every Send has been received
    ch.Close();
  }
  const int n = senders * perSender;
  EXPECT_EQ(receivedCount, n);
  EXPECT_EQ(receivedSum, static_cast<long>(n) * (n - 1) / 2);
}

TEST(Chan, CloseEndsSendsAndReceivesBothWaitingAndLater) {
  Chan<int> ch;
  // got and delivered start with values the waiting calls must overwrite, so the checks see their
  // real results.
  std::optional<int> got = 1;
  std::jthread receiver([&] { got = ch.Recv(); });
  Chan<int> other;
  bool delivered = true;
  std::jthread sender([&] { delivered = other.Send(5); });

  std::this_thread::sleep_for(10ms);
  ch.Close();
  other.Close();
  receiver.join();
  sender.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(delivered);

  // After Close, Send fails and Recv returns nullopt at once instead of blocking.
  EXPECT_TRUE(ch.Closed());
  EXPECT_FALSE(ch.Send(1));
  EXPECT_EQ(ch.Recv(), std::nullopt);
  ch.Close(); // a second close is harmless
}

TEST(Chan, StopTokenWithdrawsAnUntakenValue) {
  Chan<int> ch;
  std::stop_source stop;
  bool delivered = true;
  std::jthread sender([&] { delivered = ch.Send(1, stop.get_token()); });
  std::this_thread::sleep_for(10ms);
  // The sender is blocked with no receiver; stopping its token makes Send return false and take
  // the value back.
  stop.request_stop();
  sender.join();
  EXPECT_FALSE(delivered);

  // The withdrawn 1 must not surface to a later receiver.
  std::jthread next([&] { EXPECT_TRUE(ch.Send(2)); });
  EXPECT_EQ(ch.Recv(), 2);
}

TEST(Chan, StopTokenEndsRecv) {
  Chan<int> ch;
  std::optional<int> got = 1;
  // The jthread hands its own stop token to the lambda, so request_stop on the thread ends Recv.
  std::jthread receiver([&](std::stop_token st) { got = ch.Recv(st); });
  std::this_thread::sleep_for(10ms);
  receiver.request_stop();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);

  std::stop_source already;
  already.request_stop();
  // An already-stopped token makes both calls return at once, even on an open channel.
  EXPECT_EQ(ch.Recv(already.get_token()), std::nullopt);
  EXPECT_FALSE(ch.Send(3, already.get_token()));
}

TEST(Chan, MoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch;
  // The unique_ptr is moved through the channel, so Chan needs no copy of the value.
  std::jthread sender([&] { EXPECT_TRUE(ch.Send(std::make_unique<int>(9))); });
  std::optional<std::unique_ptr<int>> v = ch.Recv();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 9);
}

} // namespace
} // namespace ostrel::sync
