// The built service under a stand-in service manager: readiness, reloads on SIGHUP (good and
// broken configurations), the stop signals, and a socket file left by a crashed run. Requests go
// straight to the FastCGI socket, as nginx would send them.
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/run.hpp"
#include "tests/unit/server/fcgi_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace ostrel {
namespace {

using support::ClearDir;
using support::ReadFile;
using support::RunResult;
using support::WriteFile;
using testing::FcgiRequest;

constexpr const char* kConf = "/etc/ostrel/ostrel.json";
constexpr const char* kSock = "/run/ostrel/ostrel.sock";
constexpr const char* kLog = "/var/log/ostrel/ostrel.log";
constexpr const char* kNotify = "/run/test-notify.sock";

std::string config(std::string_view tenant) {
  return fmt::format(R"({{"socket": "{}", "tenants": {{"{}": {{"domains": ["x.test"],
      "ldap": {{"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}}}}}}}})",
                     kSock,
                     tenant);
}

// One notification: the state text and the process that sent it.
struct Note {
  std::string state;
  pid_t pid = 0;
};

// The service started in the background, with a datagram socket standing in for the service
// manager's notification socket.
class Service {
public:
  explicit Service(std::vector<std::string> extraArgs = {}) {
    ::unlink(kNotify);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, kNotify);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // A bound on waiting, not a timing expectation: a service that never notifies fails the test
    // instead of hanging it.
    timeval tv{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    std::vector<std::string> args = {OSTREL_BINARY, "-d", std::string("-c") + kConf};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    run_ = std::async(std::launch::async, [args] {
      return support::RunProgram(args,
                                 {{"NOTIFY_SOCKET", kNotify},
                                  {"HOME", "/tmp/ostrel-sandbox/home"},
                                  {"ASAN_OPTIONS", "detect_leaks=1"}},
                                 true,
                                 std::chrono::seconds(120));
    });
  }

  ~Service() {
    if (run_.valid()) {
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
      }
      run_.wait();
    }
    ::close(fd_);
  }

  // The next notification; an empty state when none came.
  Note Next() {
    char buf[256];
    char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) {
      return {};
    }
    Note note{std::string(buf, static_cast<std::size_t>(n)), 0};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        note.pid = cred.pid;
      }
    }
    if (pid_ == 0) {
      pid_ = note.pid;
    }
    return note;
  }

  // Waits for the next notification and checks it is state.
  ::testing::AssertionResult Expect(std::string_view state) {
    Note n = Next();
    if (n.state != state) {
      return ::testing::AssertionFailure() << "wanted " << state << ", got '" << n.state << "'";
    }
    return ::testing::AssertionSuccess();
  }

  // kill(0, ...) would signal the test's own process group: a pid must be known first.
  void Signal(int signo) {
    ASSERT_GT(pid_, 0) << "no notification has named the service's pid yet";
    ASSERT_EQ(::kill(pid_, signo), 0) << pid_;
  }

  RunResult Wait() { return run_.get(); }

private:
  int fd_ = -1;
  pid_t pid_ = 0;
  std::future<RunResult> run_;
};

std::string log() {
  return support::Exists(kLog) ? ReadFile(kLog) : "";
}

// Waits (bounded) until the service's log holds text.
bool logged(std::string_view text) {
  for (int i = 0; i < 600; ++i) {
    if (log().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int statusOf(const std::string& uri) {
  testing::FcgiAnswer a = FcgiRequest(kSock, "GET", uri);
  EXPECT_FALSE(a.err) << a.err.Text();
  return a.status;
}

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

TEST_F(Lifecycle, HangupReloadsTheConfigurationAndKeepsTheOldOneWhenBroken) {
  Service svc;
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/acme/x"), 501);

  // A good configuration: the new tenant is served, the old one is gone.
  WriteFile(kConf, config("beta"));
  svc.Signal(SIGHUP);
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/beta/x"), 501);
  EXPECT_EQ(statusOf("/acme/x"), 302);

  // A broken one: logged, and the configuration before it keeps serving.
  WriteFile(kConf, "{\"tenants\": ");
  svc.Signal(SIGHUP);
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  EXPECT_TRUE(logged("Ostrel [ERROR] server.Server.reload: Received error when parsing new "
                     "configuration; skipping reload: "))
      << log();
  EXPECT_EQ(statusOf("/beta/x"), 501);

  // Fixed again: the next hangup reloads.
  WriteFile(kConf, config("acme"));
  svc.Signal(SIGHUP);
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/acme/x"), 501);
  EXPECT_EQ(statusOf("/beta/x"), 302);

  svc.Signal(SIGTERM);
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

TEST_F(Lifecycle, EachStopSignalEndsTheServiceCleanly) {
  for (int signo : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signo));
    ClearDir("/var/log/ostrel");
    Service svc;
    ASSERT_TRUE(svc.Expect("READY=1")) << log();
    svc.Signal(signo);
    EXPECT_TRUE(svc.Expect("STOPPING=1"));
    RunResult r = svc.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.Status() << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(support::Exists(kSock));
    const std::string l = log();
    EXPECT_NE(l.find("server.Server.stop: Server stopped.\n"), std::string::npos) << l;
    EXPECT_NE(l.find("server.Server.reload: Closed reload listening loop.\n"), std::string::npos);
    EXPECT_NE(l.find("server.Server.Run: Syncthing poller error handler closing.\n"),
              std::string::npos);
  }
}

TEST_F(Lifecycle, StopAfterAFailedReloadEndsWithTheConfigurationError) {
  Service svc;
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  WriteFile(kConf, "{\"socket\": 5}");
  svc.Signal(SIGHUP);
  EXPECT_TRUE(svc.Expect("RELOADING=1"));
  ASSERT_TRUE(logged("skipping reload: ")) << log();
  svc.Signal(SIGTERM);
  EXPECT_TRUE(svc.Expect("STOPPING=1"));
  RunResult r = svc.Wait();
  EXPECT_EQ(r.exitCode, 2) << r.Status();
  const std::string l = log();
  const std::size_t at = l.find("skipping reload: ");
  ASSERT_NE(at, std::string::npos);
  const std::string cause = l.substr(at + 17, l.find('\n', at) - at - 17);
  EXPECT_TRUE(r.err.ends_with(" " + cause + "\n")) << r.err << "\nwanted: " << cause;
}

TEST_F(Lifecycle, SocketFileOfACrashedRunDoesNotBlockTheStart) {
  std::filesystem::create_directories("/run/ostrel");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, kSock);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd); // the socket file stays, nothing accepts on it

  Service svc;
  ASSERT_TRUE(svc.Expect("READY=1")) << log();
  EXPECT_EQ(statusOf("/acme/x"), 501);
  svc.Signal(SIGTERM);
  EXPECT_TRUE(svc.Expect("STOPPING=1"));
  EXPECT_EQ(svc.Wait().exitCode, 0);
}

TEST_F(Lifecycle, FileInTheSocketsPlaceStopsTheStart) {
  WriteFile(kSock, "not a socket");
  Service svc;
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
