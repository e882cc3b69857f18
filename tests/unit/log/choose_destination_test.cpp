/*
 * Tests ChooseDestination, which walks DefaultOptions in order, trying the journal socket, the
 * system log socket, each file in turn and then the stream descriptor, and returns the first that
 * can be used. Each case builds a fresh Env in a temporary directory, prepares sockets, files or
 * folders that knock out earlier choices, and compares the chosen destination's Describe text.
 * Cases that rely on file modes drop the permission-override capabilities on a worker thread so
 * that root obeys them too. A second test checks that a chosen file keeps its old lines and takes
 * new ones through a Logger.
 */
#include "lib/log/destinations.hpp"
#include "tests/unit/log/test_util.hpp"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace ostrel::log {
namespace {

using testing::TempDir;
using testing::UnixServer;
using testing::WriteFile;

// Runs f on a thread whose effective capabilities lack the permission overrides, so that file
// modes bind even when the tests run as root (capabilities belong to the thread on Linux).
void withFileModesEnforced(const std::function<void()>& f) {
  // The jthread joins when it leaves scope, so f has finished before this returns, and a failed
  // ASSERT ends only the thread's lambda. A pid of 0 in the header names the calling thread, and
  // only the effective set in the first data word, which holds capabilities 0 to 31, is changed.
  std::jthread t([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    f();
  });
}

// A temporary directory with the options pointing into it; served sockets stay listening until Env
// is destroyed, and the final 2 is the descriptor the stream fallback is described with.
struct Env {
  TempDir dir;
  std::vector<std::unique_ptr<UnixServer>> servers;
  DefaultOptions options{
      dir / "journal.sock", dir / "dev-log", {dir / "first/ostrel.log", dir / "second.log"}, 2};

  // The server listens at path with the given socket type for as long as servers holds it.
  void serve(const std::string& path, int type) {
    servers.push_back(std::make_unique<UnixServer>(path, type));
  }

  // A socket file that nobody listens on any more, as a stopped daemon leaves behind.
  void stale(const std::string& path) { UnixServer gone(path, SOCK_DGRAM); }
};

TEST(ChooseDestination, TakesTheFirstThatApplies) {
  struct Case {
    std::string_view name;
    std::function<void(Env&)> prepare;
    std::function<std::string(const Env&)> want;
    bool enforceModes = false;
  };

  // Expected texts are computed from the options after prepare has run, so a case that edits paths
  // is compared against its own values.
  auto journal = [](const Env& e) { return "journal " + e.options.journalSocket; };
  auto syslog = [](const Env& e) { return "syslog " + e.options.syslogSocket; };
  auto first = [](const Env& e) { return "file " + e.options.files[0]; };
  auto second = [](const Env& e) { return "file " + e.options.files[1]; };
  auto stream = [](const Env&) { return std::string("stream 2"); };
  // Knocks out both files: a plain file stands where the first file's folder should be, and a
  // directory sits at the second file's path.
  auto unusableFiles = [](Env& e) {
    WriteFile(e.dir / "first", "");
    ASSERT_EQ(::mkdir(e.options.files[1].c_str(), 0755), 0);
  };

  const Case cases[] = {
      {"journal before the system log",
       [](Env& e) {
         e.serve(e.options.journalSocket, SOCK_DGRAM);
         e.serve(e.options.syslogSocket, SOCK_DGRAM);
       },
       journal},
      {"system log when there is no journal",
       [](Env& e) { e.serve(e.options.syslogSocket, SOCK_DGRAM); },
       syslog},
      {"a journal path that takes no datagrams is passed over",
       [](Env& e) {
         e.serve(e.options.journalSocket, SOCK_STREAM);
         e.serve(e.options.syslogSocket, SOCK_DGRAM);
       },
       syslog},
      {"a stale journal socket is passed over",
       [](Env& e) {
         e.stale(e.options.journalSocket);
         // A stream socket still qualifies as the system log, unlike a stream socket at the
         // journal path.
         e.serve(e.options.syslogSocket, SOCK_STREAM);
       },
       syslog},
      {"nothing at either socket: the first file", [](Env&) {}, first},
      {"a regular file at the system log path does not count",
       [](Env& e) { WriteFile(e.options.syslogSocket, ""); },
       first},
      {"a system log socket nobody listens on does not count",
       [](Env& e) { e.stale(e.options.syslogSocket); },
       first},
      {"a directory at the system log path does not count",
       [](Env& e) { ASSERT_EQ(::mkdir(e.options.syslogSocket.c_str(), 0755), 0); },
       first},
      {"an existing first file is appended to",
       [](Env& e) {
         ASSERT_EQ(::mkdir((e.dir / "first").c_str(), 0755), 0);
         WriteFile(e.options.files[0], "kept\n");
       },
       first},
      {"a directory in place of the first file: the second",
       [](Env& e) { ASSERT_EQ(std::filesystem::create_directories(e.options.files[0]), true); },
       second},
      {"the first file's folder cannot be made: the second",
       [](Env& e) { WriteFile(e.dir / "first", ""); },
       second},
      {"an existing first file that cannot be written: the second",
       [](Env& e) {
         ASSERT_EQ(::mkdir((e.dir / "first").c_str(), 0755), 0);
         WriteFile(e.options.files[0], "");
         // Read-only file, which root would ignore; hence the enforceModes flag on this case.
         ASSERT_EQ(::chmod(e.options.files[0].c_str(), 0444), 0);
       },
       second,
       true},
      {"a folder that cannot be written: the second",
       [](Env& e) { ASSERT_EQ(::mkdir((e.dir / "first").c_str(), 0555), 0); },
       second,
       true},
      {"an unknown user's home: the second",
       [](Env& e) { e.options.files[0] = "~no-such-user-ostrel-test/ostrel.log"; },
       second},
      {"no usable file: the stream", unusableFiles, stream},
      {"empty socket paths are skipped",
       [](Env& e) {
         e.options.journalSocket.clear();
         e.options.syslogSocket.clear();
       },
       first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    c.prepare(env);
    std::string got;
    // Describe is read before Close, and closing releases the file or socket before the next case
    // starts.
    auto choose = [&] {
      Result<std::unique_ptr<Destination>> d = ChooseDestination(env.options);
      ASSERT_TRUE(d.has_value());
      got = (*d)->Describe();
      (*d)->Close();
    };
    if (c.enforceModes) {
      withFileModesEnforced(choose);
    } else {
      choose();
    }
    const std::string want = c.want(env);
    EXPECT_EQ(got, want);
    // Nothing after the chosen destination is tried, so no file is created in passing.
    if (!want.starts_with("file ")) {
      EXPECT_FALSE(std::filesystem::exists(env.options.files[0]));
    }
    if (want == first(env)) {
      EXPECT_FALSE(std::filesystem::exists(env.options.files[1]));
    }
  }
}

// The logger is scoped so that the file is read only after the logger is gone, and the new line
// must follow the kept one.
TEST(ChooseDestination, AChosenFileIsCreatedReadyAndKeepsOldLines) {
  Env env;
  ASSERT_EQ(::mkdir((env.dir / "first").c_str(), 0755), 0);
  WriteFile(env.options.files[0], "kept\n");
  {
    Logger logger("Ostrel", false);
    auto d = ChooseDestination(env.options);
    ASSERT_TRUE(d.has_value());
    ASSERT_FALSE(logger.AddDestination("default", std::move(*d)));
    logger.Info("new");
  }
  const std::string content = testing::ReadFile(env.options.files[0]);
  EXPECT_TRUE(content.starts_with("kept\n")) << content;
  EXPECT_TRUE(content.ends_with(" Ostrel [INFO] new\n")) << content;
}

} // namespace
} // namespace ostrel::log
