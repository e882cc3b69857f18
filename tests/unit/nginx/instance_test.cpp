// NgxInstance against the real nginx, inside a sandbox that owns /etc/nginx, /run and the logs:
// discovery through the process table, check, reload and the guarded write.
#include "errs/errs.hpp"
#include "lib/sys/users.hpp"
#include "nginx/ngx_instance.hpp"
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

namespace ostrel::nginx {
namespace {

using support::NginxMasterPid;
using support::NginxSite;
using support::ReadFile;
using support::ResetNginx;
using support::ServesWithin;
using support::StartNginx;
using support::StopNginx;
using support::WriteFile;

// This configuration parses, but nginx's check rejects it for the unknown directive, which forces
// a failed check wherever it is written.
const std::string kBad = "server { listen 127.0.0.1:8090; no_such_directive on; }\n";

class Nginx : public ::testing::Test {
protected:
  // Each test starts from a freshly reset sandbox. www-data is looked up because the main
  // configuration used here runs nginx as that user, and files are expected to be owned by it.
  void SetUp() override {
    ResetNginx();
    auto www = sys::LookupUser("www-data");
    ASSERT_TRUE(www) << www.error().Text();
    www_ = *www;
  }

  // Stops nginx after every test, so the next one starts with no master running unless it calls
  // `StartNginx`.
  void TearDown() override { StopNginx(); }

  // An instance set up against the nginx of this sandbox.
  std::unique_ptr<NgxInstance> instance() {
    auto inst = std::make_unique<NgxInstance>();
    // A set-up error is reported as a test failure, but the instance is still returned so the test
    // can go on.
    NgxInstance::SetupResult r = inst->Setup(true);
    EXPECT_FALSE(r.err) << r.err.Text();
    return inst;
  }

  sys::User www_;
};

TEST_F(Nginx, DiscoveryOfARunningNginx) {
  StartNginx();
  auto inst = instance();
  EXPECT_EQ(inst->BinPath(), "/usr/sbin/nginx");
  EXPECT_EQ(inst->UID(), www_.uid);
  EXPECT_EQ(inst->GID(), www_.gid);
  // The master found through the process table must be the process that `NginxMasterPid` reports.
  PidResult pid = getNgxPid();
  EXPECT_TRUE(pid.found);
  ASSERT_TRUE(pid.proc);
  EXPECT_EQ(pid.proc->pid, NginxMasterPid());
}

TEST_F(Nginx, DiscoveryOfAStoppedNginxReadsTheMainConfiguration) {
  auto nobody = sys::LookupUser("nobody");
  auto nogroup = sys::LookupGroup("nogroup");
  ASSERT_TRUE(nobody && nogroup);

  struct Case {
    std::string userLine;
    std::uint32_t uid, gid;
    Error err;
  };

  // The first line of the main configuration is replaced by each user line. An empty line leaves
  // no user, so set-up fails with `ErrNoUser` and UID and GID stay 0.
  const Case cases[] = {
      {"user www-data;", www_.uid, www_.gid, {}},
      {"user nobody nogroup;", nobody->uid, nogroup->gid, {}},
      {"", 0, 0, errs::ErrNoUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userLine);
    std::string main = support::kNginxMain;
    main.replace(0, main.find('\n'), c.userLine);
    WriteFile("/etc/nginx/nginx.conf", main);
    NgxInstance inst;
    NgxInstance::SetupResult r = inst.Setup(true);
    EXPECT_TRUE(Is(r.err, c.err)) << r.err.Text();
    EXPECT_EQ(inst.UID(), c.uid);
    EXPECT_EQ(inst.GID(), c.gid);
    EXPECT_EQ(inst.BinPath(), "/usr/sbin/nginx");
    // nginx was never started in this test, so the process search finds nothing.
    EXPECT_FALSE(getNgxPid().found);
  }
  WriteFile("/etc/nginx/nginx.conf", "user www-data;\nnot_a_directive;\n");
  NgxInstance broken;
  EXPECT_EQ(broken.Setup(true).err.Text(),
            "unknown directive 'not_a_directive' on line 2, column 1");
  WriteFile("/etc/nginx/nginx.conf", "user no-such-user-here;\n");
  NgxInstance unknown;
  EXPECT_EQ(unknown.Setup(true).err.Text(), "user: unknown user no-such-user-here");
  WriteFile("/etc/nginx/nginx.conf", "user www-data no-such-group-here;\n");
  NgxInstance unknownGroup;
  EXPECT_EQ(unknownGroup.Setup(true).err.Text(), "group: unknown group no-such-group-here");
}

TEST_F(Nginx, GuardedWriteAcceptsAndReloads) {
  StartNginx();
  auto inst = instance();
  const std::string path = "/etc/nginx/conf.d/t1/51_a.conf";
  // The relative path is taken under /etc/nginx. The directory gets mode 0750 and the file 0640,
  // and both are owned by www-data, as the stat checks below confirm.
  auto r = inst->ReloadWithWrite("conf.d/t1/51_a.conf", {}, NginxSite(8081, "v1"), 0750, 0640);
  EXPECT_FALSE(r.err) << r.err.Text() << (r.cmdChk ? r.cmdChk->err : "");
  EXPECT_FALSE(r.fileExisted);
  EXPECT_TRUE(r.configOk);
  EXPECT_TRUE(r.isRunning);
  EXPECT_TRUE(r.reloadOk);
  EXPECT_FALSE(r.restoreErr);
  EXPECT_EQ(ReadFile(path), NginxSite(8081, "v1"));

  struct stat st {};

  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, www_.uid);
  EXPECT_EQ(st.st_gid, www_.gid);
  ASSERT_EQ(::stat("/etc/nginx/conf.d/t1", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, www_.uid);
  EXPECT_TRUE(ServesWithin(8081, "v1"));

  // The absolute form of the same path is accepted too. This time the file exists, so
  // `fileExisted` is true.
  auto again = inst->ReloadWithWrite(path, {}, NginxSite(8081, "v2"), 0750, 0640);
  EXPECT_FALSE(again.err) << again.err.Text();
  EXPECT_TRUE(again.fileExisted);
  EXPECT_TRUE(again.reloadOk);
  EXPECT_TRUE(ServesWithin(8081, "v2"));

  // Empty content does nothing at all.
  auto empty = inst->ReloadWithWrite(path, {}, "", 0750, 0640);
  // Empty content runs no check and writes nothing. Every flag stays false, `cmdChk` is empty, and
  // the old file is untouched.
  EXPECT_FALSE(empty.err || empty.configOk || empty.fileExisted || empty.cmdChk);
  EXPECT_EQ(ReadFile(path), NginxSite(8081, "v2"));
}

TEST_F(Nginx, RefusedContentIsRemovedOrRestored) {
  StartNginx();
  auto inst = instance();
  const std::string fresh = "/etc/nginx/conf.d/t1/51_new.conf";
  // nginx's check exits with status 1, and the new file that failed the check is removed again.
  auto r = inst->ReloadWithWrite(fresh, {}, kBad, 0750, 0640);
  EXPECT_EQ(r.err.Text(), "exit status 1");
  EXPECT_FALSE(r.fileExisted);
  EXPECT_FALSE(r.configOk);
  EXPECT_FALSE(r.cmdReload);
  EXPECT_FALSE(r.restoreErr);
  ASSERT_TRUE(r.cmdChk);
  EXPECT_NE(r.cmdChk->err.find("no_such_directive"), std::string::npos);
  EXPECT_FALSE(support::Exists(fresh));

  // Bytes no text editor would keep, to show the restore is exact.
  const std::string old = NginxSite(8082, "old") + std::string("# \x01\xff\r\n", 6);
  const std::string existing = "/etc/nginx/conf.d/t1/51_old.conf";
  WriteFile(existing, old, 0600);
  auto restored = inst->ReloadWithWrite(existing, {}, kBad, 0750, 0640);
  EXPECT_TRUE(restored.fileExisted);
  EXPECT_FALSE(restored.configOk);
  // A file that existed before is put back byte for byte when the check refuses the new content.
  EXPECT_EQ(ReadFile(existing), old);
}

TEST_F(Nginx, FailedReloadRestoresThePreviousFile) {
  StartNginx();
  auto inst = instance();
  const std::string path = "/etc/nginx/conf.d/t1/51_r.conf";
  WriteFile(path, NginxSite(8083, "before"));
  // The check passes, but the reload signal goes nowhere: the pid file names no process.
  const std::string pidText = ReadFile("/run/nginx.pid");
  // The pid file now names a process that does not exist, so the check passes but the reload
  // fails. The real content is written back right after the call.
  WriteFile("/run/nginx.pid", "999999\n");
  auto r = inst->ReloadWithWrite(path, {}, NginxSite(8083, "after"), 0750, 0640);
  WriteFile("/run/nginx.pid", pidText);
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(r.configOk);
  EXPECT_TRUE(r.isRunning);
  EXPECT_FALSE(r.reloadOk);
  ASSERT_TRUE(r.cmdReload);
  EXPECT_TRUE(r.cmdReload->ran);
  // The reload failed after the write, so the earlier content is restored. The file still has mode
  // 0640 and www-data as owner.
  EXPECT_EQ(ReadFile(path), NginxSite(8083, "before"));

  struct stat st {};

  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, www_.uid);
}

TEST_F(Nginx, StoppedNginxKeepsCheckedContentWithoutReloading) {
  auto inst = instance();
  const std::string path = "/etc/nginx/conf.d/t1/51_s.conf";
  // nginx is not running in this test. The checked content is kept, and `cmdReload` is present but
  // reports that nothing ran.
  auto r = inst->ReloadWithWrite(path, {}, NginxSite(8084, "s"), 0750, 0640);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.configOk);
  EXPECT_FALSE(r.isRunning);
  EXPECT_FALSE(r.reloadOk);
  ASSERT_TRUE(r.cmdReload);
  EXPECT_FALSE(r.cmdReload->ran);
  EXPECT_EQ(ReadFile(path), NginxSite(8084, "s"));
}

TEST_F(Nginx, LogLocationsArePreparedBeforeTheWrite) {
  auto inst = instance();
  const std::string keep = "/var/log/nginx/vhost/t1/a/access.log";
  WriteFile(keep, "earlier lines\n", 0600);

  struct stat before {};

  ASSERT_EQ(::stat(keep.c_str(), &before), 0);
  // The pause lets the later modification time differ measurably from `before`.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The first spec covers an existing log file, which must keep its content while being touched
  // and re-owned. The second creates a new directory and an empty file with the given modes. The
  // third has `CreateFile` left unset, so only its directory is made.
  const std::vector<LogSpec> specs = {
      {.U = "file://_/",
       .Dir = "/var/log/nginx/vhost/t1/a",
       .File = keep,
       .FUID = www_.uid,
       .FGID = www_.gid,
       .FMode = 0640,
       .DUID = 0,
       .DGID = www_.gid,
       .DMode = 0750,
       .CreateFile = true},
      {.U = "file://_/x/",
       .Dir = "/var/log/nginx/vhost/x/y",
       .File = "/var/log/nginx/vhost/x/y/e.log",
       .FUID = www_.uid,
       .FGID = www_.gid,
       .FMode = 0604,
       .DMode = 0700,
       .CreateFile = true},
      {.U = "file:///var/log/nginx/z/",
       .Dir = "/var/log/nginx/z",
       .File = "/var/log/nginx/z/no.log"},
  };
  // The write is refused, yet the prepared locations stay.
  auto r = inst->ReloadWithWrite("/etc/nginx/conf.d/t1/51_l.conf", specs, kBad, 0750, 0640);
  EXPECT_FALSE(r.configOk);
  EXPECT_EQ(ReadFile(keep), "earlier lines\n");

  struct stat st {};

  ASSERT_EQ(::stat(keep.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, www_.uid);
  // The existing log file was touched, with a newer modification time, but not truncated.
  EXPECT_GT(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            before.st_mtim.tv_sec * 1000000000LL + before.st_mtim.tv_nsec);
  ASSERT_EQ(::stat("/var/log/nginx/vhost/t1/a", &st), 0);
  EXPECT_EQ(st.st_gid, www_.gid);
  ASSERT_EQ(::stat("/var/log/nginx/vhost/x/y/e.log", &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  ASSERT_EQ(::stat("/var/log/nginx/vhost/x/y", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(support::Exists("/var/log/nginx/z"));
  EXPECT_FALSE(support::Exists("/var/log/nginx/z/no.log"));

  // An owner that cannot be resolved by the kernel is not our case; a directory that cannot be
  // made is: nothing is written then.
  WriteFile("/var/log/nginx/blocker", "");
  // /var/log/nginx/blocker is a regular file, so the directory beneath it cannot be made. The call
  // stops with that error before the configuration file is written.
  auto blocked = inst->ReloadWithWrite(
      "/etc/nginx/conf.d/t1/51_b.conf",
      {{.U = "", .Dir = "/var/log/nginx/blocker/d", .File = "/var/log/nginx/blocker/d/f"}},
      NginxSite(8085, "b"),
      0750,
      0640);
  EXPECT_EQ(blocked.err.Text(), "mkdir /var/log/nginx/blocker: not a directory");
  EXPECT_FALSE(support::Exists("/etc/nginx/conf.d/t1/51_b.conf"));
}

TEST_F(Nginx, ReloadAfterAFailedCheckProceedsAtOnce) {
  StartNginx();
  auto inst = instance();
  WriteFile("/etc/nginx/conf.d/t1/51_bad.conf", kBad);
  for (int i = 0; i < 2; ++i) {
    // The failed check stops the reload before it runs, so `cmdReload` holds no exit code and no
    // output. The second pass shows that a repeated call fails the same way.
    NgxInstance::ReloadResult r = inst->Reload();
    EXPECT_FALSE(r.configOk);
    EXPECT_EQ(r.err.Text(), "exit status 1");
    ASSERT_TRUE(r.cmdReload);
    EXPECT_FALSE(r.cmdReload->ran);
    EXPECT_FALSE(r.cmdReload->exitCode);
    EXPECT_EQ(r.cmdReload->out, "");
    EXPECT_EQ(r.cmdReload->err, "");
  }
  // With the rejected file gone, the whole configuration passes again and the reload goes through.
  std::filesystem::remove("/etc/nginx/conf.d/t1/51_bad.conf");
  NgxInstance::ReloadResult ok = inst->Reload();
  EXPECT_FALSE(ok.err) << ok.err.Text();
  EXPECT_TRUE(ok.configOk);
  EXPECT_TRUE(ok.isRunning);
}

// Writers of the same and of different files at once: each write is either accepted or fully
// undone, and every file ends as one of the bodies that were accepted for it.
TEST_F(Nginx, ConcurrentGuardedWrites) {
  StartNginx();
  auto inst = instance();
  constexpr int kWriters = 32;
  const std::string shared = "/etc/nginx/conf.d/t1/51_shared.conf";

  struct Outcome {
    std::string path, body;
    bool kept;
  };

  std::vector<Outcome> outcomes(kWriters);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&, i] {
        // Even writers all share one file on port 8100, while odd writers each own a file on port
        // 8101 + i. Only writers with i % 4 == 3, which are all odd, send `kBad`. For example, i =
        // 2 writes the shared file with body "w2", i = 3 writes 51_own3.conf with `kBad`, and i =
        // 5 writes 51_own5.conf on port 8106.
        const bool same = i % 2 == 0;
        const std::string path =
            same ? shared : "/etc/nginx/conf.d/t1/51_own" + std::to_string(i) + ".conf";
        const int port = same ? 8100 : 8101 + i;
        const std::string body = i % 4 == 3 ? kBad : NginxSite(port, "w" + std::to_string(i));
        auto r = inst->ReloadWithWrite(path, {}, body, 0750, 0640);
        // Each thread writes only its own slot. The slots are read after the `jthread` vector's
        // scope has joined every thread.
        outcomes[i] = {path, body, r.configOk && r.reloadOk && !r.err};
        EXPECT_FALSE(r.restoreErr);
      });
    }
  }
  std::set<std::string> acceptedShared;
  for (const Outcome& o : outcomes) {
    if (o.path == shared) {
      if (o.kept) {
        acceptedShared.insert(o.body);
      }
      continue;
    }
    // A file that only one writer touched exists exactly when its write was accepted. A refused
    // new file is removed.
    EXPECT_EQ(support::Exists(o.path), o.kept) << o.path;
    if (o.kept) {
      EXPECT_EQ(ReadFile(o.path), o.body);
    }
  }
  ASSERT_FALSE(acceptedShared.empty());
  // The shared file ends holding exactly one of the bodies accepted for it.
  EXPECT_EQ(acceptedShared.count(ReadFile(shared)), 1u);
  // nginx still accepts the whole configuration.
  EXPECT_TRUE(inst->Reload().configOk);
}

TEST_F(Nginx, MissingExecutableAndOddPaths) {
  // No nginx on the search path and none running: the instance still sets up (the executable
  // falls back to "nginx" under the working directory) and every check fails to start.
  ::setenv("PATH", "/nonexistent", 1);
  // With the search path emptied, the executable falls back to "nginx" under the working
  // directory, which here is the sandbox.
  ASSERT_EQ(::chdir("/tmp/ostrel-sandbox"), 0);
  NgxInstance inst;
  NgxInstance::SetupResult setup = inst.Setup(true);
  EXPECT_FALSE(setup.err) << setup.err.Text();
  ASSERT_FALSE(setup.warnings.empty());
  EXPECT_EQ(setup.warnings.back().Text(), "exec: \"nginx\": executable file not found in $PATH");
  EXPECT_EQ(inst.BinPath(), "/tmp/ostrel-sandbox/nginx");
  const std::string path = "/etc/nginx/conf.d/t1/51_m.conf";
  WriteFile(path, "# previous\n");
  auto r = inst.ReloadWithWrite(path, {}, NginxSite(8086, "m"), 0750, 0640);
  EXPECT_EQ(r.err.Text(), "fork/exec /tmp/ostrel-sandbox/nginx: no such file or directory");
  EXPECT_FALSE(r.configOk);
  ASSERT_TRUE(r.cmdChk);
  // nginx never started, so the check has no exit code and the earlier file content stays.
  EXPECT_FALSE(r.cmdChk->exitCode);
  EXPECT_EQ(ReadFile(path), "# previous\n");

  // A relative path is taken under /etc/nginx and cleaned, ".." included.
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  auto real = instance();
  std::filesystem::create_directories("/etc/ostrel");
  auto out =
      real->ReloadWithWrite("conf.d/../../ostrel/51_x.conf", {}, "# comment only\n", 0750, 0640);
  EXPECT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(ReadFile("/etc/ostrel/51_x.conf"), "# comment only\n");

  // An unreadable main configuration ends set-up with the reader's error.
  std::filesystem::remove("/etc/nginx/nginx.conf");
  NgxInstance noMain;
  // Without the main configuration, set-up ends with the error from opening it.
  EXPECT_EQ(noMain.Setup(true).err.Text(), "open /etc/nginx/nginx.conf: no such file or directory");
}

TEST_F(Nginx, GetNgxMakesOneInstance) {
  // A second call with a different directive list still returns a value equal to the first, so no
  // second instance is made.
  auto first = GetNgx({"my_directive"});
  ASSERT_TRUE(first) << first.error().Text();
  auto second = GetNgx({"other"});
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
}

} // namespace
} // namespace ostrel::nginx
