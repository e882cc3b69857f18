// A program run in the background the way a service manager runs it, for end-to-end suites: a
// datagram socket stands in for the manager's notification socket, so a test can wait for
// "READY=1" and friends, signal the process and collect its exit.
//
// Usage:
//   support::Service svc(OSTREL_BINARY, {"-d", "-c/etc/ostrel/ostrel.json"},
//                        {{"HOME", "/tmp/ostrel-sandbox/home"}}, "/run/test-notify.sock");
//   ASSERT_TRUE(svc.Expect("READY=1"));
//   ASSERT_TRUE(svc.Signal(SIGTERM));
//   EXPECT_TRUE(svc.Expect("STOPPING=1"));
//   support::RunResult r = svc.Wait();
//
// The process is known by the credentials of its first notification: until one has arrived,
// Signal refuses (kill with pid 0 would signal the test's own process group).
#pragma once

#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::support {

// One notification: the state text ("READY=1") and the process that sent it.
struct Notification {
  std::string state; // empty when none came
  pid_t pid = 0;
};

class Service {
public:
  // Binds notifySocket (replacing any file there) and starts binary with args, with the test's
  // environment plus env plus NOTIFY_SOCKET=notifySocket. The process is killed when it outlives
  // timeout.
  Service(std::string binary,
          std::vector<std::string> args,
          std::map<std::string, std::string> env,
          std::string notifySocket,
          std::chrono::seconds timeout = std::chrono::seconds(120));

  // Kills the process (SIGKILL) when it is still running and known, and waits for it.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The next notification. Waiting is bounded (a minute) so that a service that never notifies
  // fails its test instead of hanging it; then the state is empty.
  Notification Next();

  // Waits for the next notification and checks that its state is state.
  ::testing::AssertionResult Expect(std::string_view state);

  // Sends signo to the process; fails when no notification has named it yet or kill fails.
  [[nodiscard]] ::testing::AssertionResult Signal(int signo);

  // The process named by the first notification; 0 until then.
  pid_t Pid() const { return pid_; }

  // Waits for the process to end and returns what it printed and how it ended. Once only.
  RunResult Wait();

private:
  std::string notifySocket_;
  int fd_ = -1;
  pid_t pid_ = 0;
  std::future<RunResult> run_;
};

} // namespace ostrel::support
