// nginx discovery on a host that runs systemd: a stand-in manager on a private bus names the real
// nginx master of the sandbox (or something else) as its units' main process.
//
// Whether the host runs systemd is decided once per process, from /run/systemd/system, so this
// binary creates that directory before its first discovery and asks systemd in every test.
#include "errs/errs.hpp"
#include "lib/sys/dbus.hpp"
#include "lib/sys/process.hpp"
#include "lib/sys/users.hpp"
#include "nginx/ngx_instance.hpp"
#include "tests/support/files.hpp"
#include "tests/support/private_bus.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::nginx {
namespace {

using support::WriteFile;

constexpr const char* kMain = R"(user www-data;
worker_processes 1;
pid /run/nginx.pid;
error_log /var/log/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  include /etc/nginx/conf.d/*/*.conf;
}
)";

// Units as the stand-in manager takes them: NAME:LOAD:ACTIVE:SUB:MAINPID.
std::string running(std::string_view name, std::int64_t pid) {
  return std::string(name) + ":loaded:active:running:" + std::to_string(pid);
}

std::string stopped(std::string_view name) {
  return std::string(name) + ":loaded:inactive:dead:0";
}

std::string site(int port, std::string_view body) {
  return "server { listen 127.0.0.1:" + std::to_string(port) + "; location / { return 200 '"
         + std::string(body) + "'; } }\n";
}

void clearDir(const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::filesystem::remove_all(entry.path());
  }
}

int masterPid() {
  std::ifstream in("/run/nginx.pid");
  int pid = 0;
  in >> pid;
  return pid;
}

bool workerRunning() {
  auto procs = sys::Processes();
  if (!procs) {
    return false;
  }
  for (const sys::Process& p : *procs) {
    auto cmdline = sys::Cmdline(p);
    if (cmdline && IsWorkerCmdline(*cmdline)) {
      return true;
    }
  }
  return false;
}

// GET / on 127.0.0.1:port; "" when nothing answers.
std::string get(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET / HTTP/1.0\r\nHost: x\r\n\r\n";
    (void)!::write(fd, req.data(), req.size());
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

// A reload returns before the new workers serve; wait (bounded) until they do.
bool servesWithin(int port, std::string_view body) {
  for (int i = 0; i < 100; ++i) {
    if (get(port) == body) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> texts(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& e : errors) {
    out.push_back(e.Text());
  }
  return out;
}

// A bus of its own with the stand-in manager on it, made the system bus while it lives. A fresh
// bus per unit list spares waiting for a killed manager to give up its name.
struct Manager {
  explicit Manager(const std::vector<std::string>& units)
      : fake(OSTREL_FAKE_SYSTEMD, bus.Address(), units) {}

  support::PrivateBus bus;
  support::FakeSystemd fake;
  support::ScopedEnv env{support::kSystemBusAddressVariable, bus.Address()};
};

class NginxUnderSystemd : public ::testing::Test {
protected:
  void SetUp() override {
    // Before the first discovery of the process, which fixes the answer for good.
    std::filesystem::create_directories("/run/systemd/system");
    stop();
    clearDir("/etc/nginx");
    clearDir("/var/log/nginx");
    std::filesystem::create_directories("/etc/nginx/conf.d/t1");
    WriteFile("/etc/nginx/nginx.conf", kMain);
    ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    auto www = sys::LookupUser("www-data");
    ASSERT_TRUE(www) << www.error().Text();
    www_ = *www;
  }

  void TearDown() override {
    manager_.reset();
    stop();
  }

  // Serves units from now on, in place of whatever was served before.
  void serve(const std::vector<std::string>& units) {
    manager_.reset();
    manager_.emplace(units);
  }

  void start() {
    // nginx puts itself in the background; the master outlives this call.
    ASSERT_EQ(std::system("/usr/sbin/nginx"), 0);
    for (int i = 0; i < 100 && masterPid() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(masterPid(), 0);
    for (int i = 0; i < 100 && !workerRunning(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(workerRunning());
  }

  void stop() {
    int pid = masterPid();
    if (pid == 0) {
      return;
    }
    ::kill(pid, SIGQUIT);
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::filesystem::remove("/run/nginx.pid");
  }

  std::optional<Manager> manager_;
  sys::User www_;
};

TEST_F(NginxUnderSystemd, MainProcessOfTheUnitIsTheMaster) {
  start();
  const int master = masterPid();
  serve({running("nginx.service", master)});
  // The workers' ids must come from a worker, not from the configuration: make the two differ.
  std::string main = kMain;
  main.replace(0, main.find('\n'), "user nobody nogroup;");
  WriteFile("/etc/nginx/nginx.conf", main);

  PidResult pid = getNgxPid();
  EXPECT_FALSE(pid.err) << pid.err.Text();
  EXPECT_TRUE(pid.found);
  ASSERT_TRUE(pid.proc);
  EXPECT_EQ(pid.proc->pid, master);

  NgxInstance inst;
  NgxInstance::SetupResult r = inst.Setup(true);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(texts(r.warnings), std::vector<std::string>{});
  EXPECT_EQ(inst.BinPath(), "/usr/sbin/nginx");
  EXPECT_EQ(inst.UID(), www_.uid);
  EXPECT_EQ(inst.GID(), www_.gid);
}

TEST_F(NginxUnderSystemd, TheLastListedNginxUnitIsChosen) {
  start();
  const int master = masterPid();
  // Any live process tells the choice apart from the master.
  const int other = ::getpid();
  ASSERT_NE(master, other);

  struct Case {
    std::string what;
    std::vector<std::string> units;
    int chosen;
  };

  const Case cases[] = {
      {"a suffixed unit alone", {running("nginx-edge.service", master)}, master},
      {"the plain unit listed last",
       {running("nginx-edge.service", other), running("nginx.service", master)},
       master},
      {"the suffixed unit listed last",
       {running("nginx.service", master), running("nginx-edge.service", other)},
       other},
      {"other units are not asked for",
       {running("nginx.service", master), running("ssh.service", other)},
       master},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve(c.units);
    PidResult pid = getNgxPid();
    EXPECT_FALSE(pid.err) << pid.err.Text();
    EXPECT_TRUE(pid.found);
    ASSERT_TRUE(pid.proc);
    EXPECT_EQ(pid.proc->pid, c.chosen);
  }
}

// Once the unit's main pid is read, nginx counts as found even when no process goes with it; the
// set-up carries on from the main configuration and the executable search.
TEST_F(NginxUnderSystemd, AUnitWithoutAUsableProcessIsFoundWithAnError) {
  struct Case {
    std::string what;
    std::string unit;
    Error err;           // the error value, when there is a fixed one
    std::string errText; // the error's text
  };

  const Case cases[] = {
      {"a loaded but stopped unit", stopped("nginx.service"), {}, "invalid pid 0"},
      {"a main process that is gone",
       running("nginx.service", 999999),
       sys::ErrProcessNotRunning,
       "process does not exist"},
      {"a main pid negative as a signed number",
       running("nginx.service", 4294967295),
       errs::ErrNoNginx,
       "no NGINX execution path found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serve({c.unit});
    PidResult pid = getNgxPid();
    EXPECT_TRUE(pid.found);
    EXPECT_FALSE(pid.proc);
    EXPECT_EQ(pid.err.Text(), c.errText);
    if (c.err) {
      EXPECT_TRUE(Is(pid.err, c.err));
    }

    NgxInstance inst;
    NgxInstance::SetupResult r = inst.Setup(true);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(texts(r.warnings), std::vector<std::string>{c.errText});
    EXPECT_EQ(inst.BinPath(), "/usr/sbin/nginx");
    EXPECT_EQ(inst.UID(), www_.uid);
    EXPECT_EQ(inst.GID(), www_.gid);
  }
}

// With nginx running, the process table would find it: not finding it shows that systemd alone
// was asked.
TEST_F(NginxUnderSystemd, NoUnitIsNotFoundAndNoManagerIsAnError) {
  start();
  const support::TempDir dir;
  const std::string nowhere = "unix:path=" + (dir / "no-bus");

  struct Case {
    std::string what;
    std::optional<std::vector<std::string>> units; // none: a bus without the manager
    std::optional<std::string> address;            // the system bus, when not a bus of our own
    std::string errText;                           // "" for no error
  };

  const Case cases[] = {
      {"no nginx unit", std::vector<std::string>{running("ssh.service", masterPid())}, {}, ""},
      {"no unit at all", std::vector<std::string>{}, {}, ""},
      {"no manager on the bus",
       std::nullopt,
       {},
       "ListUnitsByPatterns: org.freedesktop.DBus.Error.ServiceUnknown: "},
      {"no bus", std::nullopt, nowhere, "connect to the system bus: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager_.reset();
    std::optional<support::PrivateBus> bareBus;
    std::optional<support::ScopedEnv> env;
    if (c.address) {
      env.emplace(support::kSystemBusAddressVariable, *c.address);
    } else if (c.units) {
      serve(*c.units);
    } else {
      bareBus.emplace();
      env.emplace(support::kSystemBusAddressVariable, bareBus->Address());
    }

    PidResult pid = getNgxPid();
    EXPECT_FALSE(pid.found);
    EXPECT_FALSE(pid.proc);
    EXPECT_TRUE(pid.err.Text().starts_with(c.errText)) << pid.err.Text();
    EXPECT_EQ(static_cast<bool>(pid.err), !c.errText.empty()) << pid.err.Text();

    NgxInstance inst;
    NgxInstance::SetupResult r = inst.Setup(true);
    EXPECT_FALSE(r.err) << r.err.Text();
    if (c.errText.empty()) {
      EXPECT_EQ(texts(r.warnings), std::vector<std::string>{});
    } else {
      ASSERT_EQ(r.warnings.size(), 1u);
      EXPECT_EQ(r.warnings[0].Text(), pid.err.Text());
    }
    EXPECT_EQ(inst.BinPath(), "/usr/sbin/nginx");
    EXPECT_EQ(inst.UID(), www_.uid);
  }
}

TEST_F(NginxUnderSystemd, GuardedWriteReloadsTheNginxOfTheUnit) {
  start();
  serve({running("nginx.service", masterPid())});
  NgxInstance inst;
  NgxInstance::SetupResult setup = inst.Setup(true);
  ASSERT_FALSE(setup.err) << setup.err.Text();

  const std::string path = "/etc/nginx/conf.d/t1/51_sd.conf";
  auto r = inst.ReloadWithWrite(path, {}, site(8091, "sd"), 0750, 0640);
  EXPECT_FALSE(r.err) << r.err.Text() << (r.cmdReload ? r.cmdReload->err : "");
  EXPECT_TRUE(r.configOk);
  EXPECT_TRUE(r.isRunning);
  EXPECT_TRUE(r.reloadOk);
  ASSERT_TRUE(r.cmdReload);
  EXPECT_TRUE(r.cmdReload->ran);
  EXPECT_EQ(support::ReadFile(path), site(8091, "sd"));
  EXPECT_TRUE(servesWithin(8091, "sd"));
}

// A stopped unit still counts as a running nginx, so the reload is tried, fails without a master
// to signal, and undoes the write that the check had accepted.
TEST_F(NginxUnderSystemd, GuardedWriteUnderAStoppedUnitIsUndone) {
  serve({stopped("nginx.service")});
  NgxInstance inst;
  NgxInstance::SetupResult setup = inst.Setup(true);
  ASSERT_FALSE(setup.err) << setup.err.Text();

  const std::string path = "/etc/nginx/conf.d/t1/51_stopped.conf";
  auto r = inst.ReloadWithWrite(path, {}, site(8092, "s"), 0750, 0640);
  EXPECT_TRUE(r.configOk);
  EXPECT_TRUE(r.isRunning);
  EXPECT_FALSE(r.reloadOk);
  EXPECT_EQ(r.err.Text(), "exit status 1");
  ASSERT_TRUE(r.cmdReload);
  EXPECT_TRUE(r.cmdReload->ran);
  EXPECT_FALSE(r.restoreErr);
  EXPECT_FALSE(support::Exists(path));
}

} // namespace
} // namespace ostrel::nginx
