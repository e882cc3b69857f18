// The built service under a stand-in service manager: readiness, reloads on SIGHUP (good and
// broken configurations), the stop signals, and a socket file left by a crashed run. Requests go
// straight to the FastCGI socket, as nginx would send them.
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/run.hpp"
#include "tests/support/service.hpp"
#include "tests/unit/server/fcgi_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using support::ClearDir;
using support::ReadFile;
using support::RunResult;
using support::WriteFile;
using testing::FcgiRequest;

// The service reads this path through its -c argument. SetUp writes the acme configuration here
// before each test, and tests overwrite it before sending SIGHUP so that the reload picks up the
// new contents.
constexpr const char* kConf = "/etc/ostrel/ostrel.json";
// Written into every configuration by config(). Tests send FastCGI requests to it directly and
// check that it is gone once the service has stopped.
constexpr const char* kSock = "/run/ostrel/ostrel.sock";
constexpr const char* kLog = "/var/log/ostrel/ostrel.log";
// The socket that support::Service listens on for notifications; Expect waits there for READY=1,
// RELOADING=1 and STOPPING=1.
constexpr const char* kNotify = "/run/test-notify.sock";

// Builds a configuration with one tenant, named by the argument, serving the domain x.test. The
// doubled braces are fmt escapes for literal JSON braces, so config("acme") yields {"socket":
// "/run/ostrel/ostrel.sock", "tenants": {"acme": {...}}}.
std::string config(std::string_view tenant) {
  return fmt::format(R"({{"socket": "{}", "tenants": {{"{}": {{"domains": ["x.test"],
      "ldap": {{"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}}}}}}}})",
                     kSock,
                     tenant);
}

// The built service with the suite's configuration, notifying on kNotify.
class Service : public support::Service {
public:
  // -c and the path are passed as one argument. ASAN_OPTIONS turns on leak detection, so a leak
  // found at exit would show in the exit code and stderr that the tests check.
  Service()
      : support::Service(OSTREL_BINARY,
                         {"-d", std::string("-c") + kConf},
                         {{"HOME", "/tmp/ostrel-sandbox/home"}, {"ASAN_OPTIONS", "detect_leaks=1"}},
                         kNotify) {}
};

// Returns "" while the service has not yet created the file, so callers can search it at any time.
std::string log() {
  return support::Exists(kLog) ? ReadFile(kLog) : "";
}

// Waits (bounded) until the service's log holds text.
bool logged(std::string_view text) {
  // 600 polls 100 ms apart bound the wait to about a minute. It returns false instead of failing,
  // so the caller's assertion can print the log.
  for (int i = 0; i < 600; ++i) {
    if (log().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Sends one GET straight to the socket. A transport error is recorded as a non-fatal failure, and
// the status is returned either way.
int statusOf(const std::string& uri) {
  testing::FcgiAnswer a = FcgiRequest(kSock, "GET", uri);
  EXPECT_FALSE(a.err) << a.err.Text();
  return a.status;
}

// nginx is started once for the whole suite. Each test clears the log, configuration and run
// directories, so it starts with no socket and no old log lines.
class Lifecycle : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    support::ResetNginx();
    support::StartNginx();
  }

  static void TearDownTestSuite() { support::StopNginx(); }

  void SetUp() override {
    ClearDir("/var/log/ostrel");
    ClearDir("/etc/ostrel");
    ClearDir("/run/ostrel");
    std::filesystem::create_directories("/run/systemd/system");
    std::filesystem::create_directories("/etc/nginx/conf.d/acme");
    std::filesystem::create_directories("/etc/nginx/conf.d/beta");
    std::filesystem::create_directories("/var/log/nginx/vhost");
    WriteFile(kConf, config("acme"));
  }
};

// Without credentials a tenant route answers 401, and a path no tenant claims answers 302. Which
// of the two a tenant's path gets shows whether that tenant is currently configured.
TEST_F(Lifecycle, HangupReloadsTheConfigurationAndKeepsTheOldOneWhenBroken) {
  Service svc;
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/acme/x"), 401);

  // A good configuration: the new tenant is served, the old one is gone.
  WriteFile(kConf, config("beta"));
  // The file is written before the signal so that the reload reads the new contents.
  ASSERT_TRUE(svc.Signal(SIGHUP));
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/beta/x"), 401);
  EXPECT_EQ(statusOf("/acme/x"), 302);

  // A broken one: logged, and the configuration before it keeps serving.
  WriteFile(kConf, "{\"tenants\": ");
  // A broken file produces no READY=1 after RELOADING=1, so the test waits for the logged error
  // instead.
  ASSERT_TRUE(svc.Signal(SIGHUP));
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  EXPECT_TRUE(logged("Ostrel [ERROR] server.Server.reload: Received error when parsing new "
                     "configuration; skipping reload: "))
      << log();
  // beta still answers 401, so the previous configuration is still serving.
  EXPECT_EQ(statusOf("/beta/x"), 401);

  // Fixed again: the next hangup reloads.
  WriteFile(kConf, config("acme"));
  ASSERT_TRUE(svc.Signal(SIGHUP));
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/acme/x"), 401);
  EXPECT_EQ(statusOf("/beta/x"), 302);

  // A clean stop means exit code 0, empty stderr and the socket file removed.
  ASSERT_TRUE(svc.Signal(SIGTERM));
  EXPECT_TRUE(svc.Expect("STOPPING=1"));
  RunResult r = svc.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.Status() << r.err << log();
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(support::Exists(kSock));
  const std::string l = log();
  EXPECT_NE(l.find("Ostrel [DEBUG] server.Server.start: Successfully notified systemd of "
                   "changestate to READY (supported: true)."),
            std::string::npos);
  EXPECT_NE(l.find("Ostrel [DEBUG] server.Server.Run: Server shut down.\n"), std::string::npos);
}

// answered and failures are not atomic. Only the client thread touches them until join, and join
// orders those writes before the reads below.
TEST_F(Lifecycle, RequestsDuringReloadsAreAllAnswered) {
  Service svc;
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  // A client sending one request after another while the socket is replaced again and again:
  // every request must reach a listener and get an answer.
  std::atomic<bool> done = false;
  int answered = 0;
  std::vector<std::string> failures;
  std::jthread client([&] {
    while (!done) {
      // The catch-all route: quick, and the same in every generation of the configuration.
      testing::FcgiAnswer a = FcgiRequest(kSock, "GET", "/");
      // "/" is the catch-all route, which answers 302 under every configuration. Anything else
      // counts as a failure.
      if (a.err || a.status != 302) {
        failures.push_back(a.err ? a.err.Text() : fmt::format("status {}", a.status));
      } else {
        ++answered;
      }
    }
  });
  // Each reload must finish with READY=1 before the next SIGHUP is sent, which gives ten full
  // socket replacements.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(svc.Signal(SIGHUP));
    ASSERT_TRUE(svc.Expect("RELOADING=1"));
    ASSERT_TRUE(svc.Expect("READY=1")) << log();
  }
  done = true;
  client.join();
  EXPECT_GT(answered, 0);
  // gtest builds the message only when the expectation fails. failures[0] is therefore read only
  // when failures is non-empty.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures[0];

  ASSERT_TRUE(svc.Signal(SIGTERM));
  EXPECT_TRUE(svc.Expect("STOPPING=1"));
  EXPECT_EQ(svc.Wait().exitCode, 0);
  // Neither the socket nor a temporary name of it is left behind.
  EXPECT_TRUE(std::filesystem::is_empty("/run/ostrel"));
}

// Each signal gets a fresh service and a cleared log, so the log checks see only that run's lines.
// The service object is destroyed at the end of each iteration.
TEST_F(Lifecycle, EachStopSignalEndsTheServiceCleanly) {
  for (int signo : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signo));
    ClearDir("/var/log/ostrel");
    Service svc;
    ASSERT_TRUE(svc.Expect("READY=1")) << log();
    ASSERT_TRUE(svc.Signal(signo));
    EXPECT_TRUE(svc.Expect("STOPPING=1"));
    RunResult r = svc.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.Status() << r.err;
    // A signal of 0 means the process exited on its own and was not killed by the signal.
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(support::Exists(kSock));
    const std::string l = log();
    EXPECT_NE(l.find("server.Server.stop: Server stopped.\n"), std::string::npos) << l;
    EXPECT_NE(l.find("server.Server.reload: Closed reload listening loop.\n"), std::string::npos);
    EXPECT_NE(l.find("server.Server.Run: Syncthing poller error handler closing.\n"),
              std::string::npos);
  }
}

// Once a reload has failed, a later stop exits with code 2. Its stderr ends with the same cause
// that was logged for the skipped reload.
TEST_F(Lifecycle, StopAfterAFailedReloadEndsWithTheConfigurationError) {
  Service svc;
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  WriteFile(kConf, "{\"socket\": 5}");
  ASSERT_TRUE(svc.Signal(SIGHUP));
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  ASSERT_TRUE(logged("skipping reload: ")) << log();
  ASSERT_TRUE(svc.Signal(SIGTERM));
  EXPECT_TRUE(svc.Expect("STOPPING=1"));
  RunResult r = svc.Wait();
  EXPECT_EQ(r.exitCode, 2) << r.Status();
  const std::string l = log();
  const std::size_t at = l.find("skipping reload: ");
  ASSERT_NE(at, std::string::npos);
  // 17 is the length of "skipping reload: ". For a log line ending in "skipping reload: X\n",
  // cause becomes "X".
  const std::string cause = l.substr(at + 17, l.find('\n', at) - at - 17);
  EXPECT_TRUE(r.err.ends_with(" " + cause + "\n")) << r.err << "\nwanted: " << cause;
}

// bind creates the socket file, and close without unlink leaves it behind with nothing listening.
// The service must still start over it.
TEST_F(Lifecycle, SocketFileOfACrashedRunDoesNotBlockTheStart) {
  std::filesystem::create_directories("/run/ostrel");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // kSock is far shorter than sun_path, which holds 108 bytes on Linux.
  std::strcpy(addr.sun_path, kSock);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd); // the socket file stays, nothing accepts on it

  Service svc;
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/acme/x"), 401);
  ASSERT_TRUE(svc.Signal(SIGTERM));
  EXPECT_TRUE(svc.Expect("STOPPING=1"));
  EXPECT_EQ(svc.Wait().exitCode, 0);
}

// A regular file at the socket path makes bind fail. The service exits with code 2 and leaves the
// file's contents untouched.
TEST_F(Lifecycle, FileInTheSocketsPlaceStopsTheStart) {
  WriteFile(kSock, "not a socket");
  Service svc;
  // No READY=1 is awaited: the service is expected to exit during setup.
  RunResult r = svc.Wait();
  EXPECT_EQ(r.exitCode, 2) << r.Status();
  EXPECT_TRUE(
      r.err.ends_with(" listen unix /run/ostrel/ostrel.sock: bind: address already in use\n"))
      << r.err;
  EXPECT_NE(log().find("Ostrel [ERROR] server.Server.Run: Received error when running setup: "
                       "listen unix /run/ostrel/ostrel.sock: bind: address already in use"),
            std::string::npos);
  EXPECT_EQ(ReadFile(kSock), "not a socket");
}

} // namespace
} // namespace ostrel
