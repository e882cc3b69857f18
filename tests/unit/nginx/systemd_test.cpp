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
#include "tests/support/nginx.hpp"
#include "tests/support/private_bus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::nginx {
namespace {

using support::NginxMasterPid;
using support::NginxSite;
using support::ResetNginx;
using support::ServesWithin;
using support::StartNginx;
using support::StopNginx;
using support::WriteFile;

// Units as the stand-in manager takes them: NAME:LOAD:ACTIVE:SUB:MAINPID.
std::string running(std::string_view name, std::int64_t pid) {
  return std::string(name) + ":loaded:active:running:" + std::to_string(pid);
}

std::string stopped(std::string_view name) {
  return std::string(name) + ":loaded:inactive:dead:0";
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
    ResetNginx();
    auto www = sys::LookupUser("www-data");
    ASSERT_TRUE(www) << www.error().Text();
    www_ = *www;
  }

  void TearDown() override {
    manager_.reset();
    StopNginx();
  }

  // Serves units from now on, in place of whatever was served before.
  void serve(const std::vector<std::string>& units) {
    manager_.reset();
    manager_.emplace(units);
  }

  std::optional<Manager> manager_;
  sys::User www_;
};

TEST_F(NginxUnderSystemd, MainProcessOfTheUnitIsTheMaster) {
  StartNginx();
  const int master = NginxMasterPid();
  serve({running("nginx.service", master)});
  // The workers' ids must come from a worker, not from the configuration: make the two differ.
  std::string main = support::kNginxMain;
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
  StartNginx();
  const int master = NginxMasterPid();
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
  StartNginx();
  const support::TempDir dir;
  const std::string nowhere = "unix:path=" + (dir / "no-bus");

  struct Case {
    std::string what;
    std::optional<std::vector<std::string>> units; // none: a bus without the manager
    std::optional<std::string> address;            // the system bus, when not a bus of our own
    std::string errText;                           // "" for no error
  };

  const Case cases[] = {
      {"no nginx unit", std::vector<std::string>{running("ssh.service", NginxMasterPid())}, {}, ""},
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
  StartNginx();
  serve({running("nginx.service", NginxMasterPid())});
  NgxInstance inst;
  NgxInstance::SetupResult setup = inst.Setup(true);
  ASSERT_FALSE(setup.err) << setup.err.Text();

  const std::string path = "/etc/nginx/conf.d/t1/51_sd.conf";
  auto r = inst.ReloadWithWrite(path, {}, NginxSite(8091, "sd"), 0750, 0640);
  EXPECT_FALSE(r.err) << r.err.Text() << (r.cmdReload ? r.cmdReload->err : "");
  EXPECT_TRUE(r.configOk);
  EXPECT_TRUE(r.isRunning);
  EXPECT_TRUE(r.reloadOk);
  ASSERT_TRUE(r.cmdReload);
  EXPECT_TRUE(r.cmdReload->ran);
  EXPECT_EQ(support::ReadFile(path), NginxSite(8091, "sd"));
  EXPECT_TRUE(ServesWithin(8091, "sd"));
}

// A stopped unit still counts as a running nginx, so the reload is tried, fails without a master
// to signal, and undoes the write that the check had accepted.
TEST_F(NginxUnderSystemd, GuardedWriteUnderAStoppedUnitIsUndone) {
  serve({stopped("nginx.service")});
  NgxInstance inst;
  NgxInstance::SetupResult setup = inst.Setup(true);
  ASSERT_FALSE(setup.err) << setup.err.Text();

  const std::string path = "/etc/nginx/conf.d/t1/51_stopped.conf";
  auto r = inst.ReloadWithWrite(path, {}, NginxSite(8092, "s"), 0750, 0640);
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
