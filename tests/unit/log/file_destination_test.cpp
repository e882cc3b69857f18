/*
 * Tests the file and stream destinations, mostly through a Logger with a fixed clock and time zone
 * so that each line's timestamp is predictable. They cover the modes of created folders and files
 * under a fixed umask, appending while keeping an existing file's mode, the messages for paths
 * that cannot become files, concurrent loggers on one file never interleaving within a line, and a
 * stream destination leaving its descriptor open.
 */
#include "lib/log/destinations.hpp"
#include "tests/unit/log/test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <thread>
#include <vector>

namespace ostrel::log {
namespace {

using testing::At;
using testing::kDec15;
using testing::ReadFile;
using testing::TempDir;
using testing::TimeZone;
using testing::WriteFile;

// Permission and special bits only, so the file type does not disturb the comparison with values
// like 0755 or 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};

  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process umask for the lifetime of the object.
class Umask {
public:
  // umask returns the previous mask, which the destructor restores.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}

  ~Umask() { ::umask(old_); }

private:
  mode_t old_;
};

TEST(FileDestination, CreatesMissingFileAndDirectoriesWithTheirModes) {
  TempDir dir;
  // With umask 022 the folders come out 0755 while the new log file is 0600, so it gets no group
  // or other access.
  Umask mask(022);
  const std::string path = dir / "a/b/ostrel.log";
  auto file = NewFileDestination(path);
  ASSERT_FALSE(file->Setup());
  EXPECT_EQ(file->Describe(), "file " + path);
  EXPECT_EQ(modeOf(dir / "a"), 0755u);
  EXPECT_EQ(modeOf(dir / "a/b"), 0755u);
  EXPECT_EQ(modeOf(path), 0600u);
  file->Close();
}

TEST(FileDestination, AppendsToAnExistingFileAndKeepsItsMode) {
  TempDir dir;
  TimeZone tz("UTC0");
  const std::string path = dir / "ostrel.log";
  WriteFile(path, "old line\n");
  ::chmod(path.c_str(), 0644);

  // Debug is off, so the Debug line is dropped, as is anything logged after Shutdown; the
  // multi-line error is written as given, its trailing newline not doubled.
  Logger logger("Ostrel", false);
  logger.SetClock([] { return At(kDec15); });
  ASSERT_FALSE(logger.AddDestination("default", NewFileDestination(path)));
  logger.Info("main: Ostrel version {}", "v1.2.3");
  logger.Error("a\n\tSTDERR: b\n");
  logger.Debug("dropped");
  logger.Shutdown();
  logger.Info("after shutdown");

  EXPECT_EQ(ReadFile(path),
            "old line\n"
            "2026/12/15 07:00:00 Ostrel [INFO] main: Ostrel version v1.2.3\n"
            "2026/12/15 07:00:00 Ostrel [ERROR] a\n\tSTDERR: b\n");
  EXPECT_EQ(modeOf(path), 0644u);
}

TEST(FileDestination, DebugLinesCarryTheSourceLocation) {
  TempDir dir;
  TimeZone tz("UTC0");
  const std::string path = dir / "ostrel.log";
  Logger logger("Ostrel", true);
  logger.SetClock([] { return At(kDec15); });
  ASSERT_FALSE(logger.AddDestination("default", NewFileDestination(path)));
  logger.Debug("main: Ostrel version (extended):\n{}", "details");
  // __LINE__ - 1 names the Debug call above, the location the logger records in front of the
  // level.
  const std::string where = std::string(__FILE__) + ":" + std::to_string(__LINE__ - 1);
  logger.Shutdown();
  EXPECT_EQ(ReadFile(path),
            "2026/12/15 07:00:00 " + where
                + ": Ostrel [DEBUG] main: Ostrel version (extended):\ndetails\n");
}

// Each path fails in Setup with the system call and its error text: a directory, a path under a
// plain file, and a folder whose name is taken by a dangling symlink.
TEST(FileDestination, RefusesWhatCannotBeAFile) {
  TempDir dir;
  WriteFile(dir / "plain", "");
  ASSERT_EQ(::mkdir((dir / "isdir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "nowhere/deeper").c_str(), (dir / "dangling").c_str()), 0);

  struct Case {
    std::string path;
    std::string want;
  };

  const Case cases[] = {
      {dir / "isdir", "open " + (dir / "isdir") + ": is a directory"},
      {dir / "plain/x.log", "open " + (dir / "plain/x.log") + ": not a directory"},
      {dir / "dangling/x.log", "mkdir " + (dir / "dangling") + ": file exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NewFileDestination(c.path)->Setup().Text(), c.want);
  }
}

// Threads share one descriptor; two destinations on the same file stand for two processes, each
// with its own open file. Every line must arrive whole and exactly once.
TEST(FileDestination, ConcurrentWritersNeverSplitALine) {
  TempDir dir;
  const std::string path = dir / "ostrel.log";
  const std::string payload(300, 'x');
  // 2 loggers times 4 threads times 400 lines gives 3200 lines, each carrying 300 bytes of
  // payload.
  constexpr int loggers = 2, threads = 4, perThread = 400;
  {
    std::vector<std::unique_ptr<Logger>> owners;
    for (int l = 0; l < loggers; ++l) {
      owners.push_back(std::make_unique<Logger>("Ostrel", false));
      ASSERT_FALSE(owners.back()->AddDestination("default", NewFileDestination(path)));
    }
    // Declared after owners so it is destroyed first: the jthreads join before any logger goes
    // away.
    std::vector<std::jthread> workers;
    for (int l = 0; l < loggers; ++l) {
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, l, t] {
          for (int i = 0; i < perThread; ++i) {
            owners[l]->Info("logger {} thread {} line {} {}", l, t, i, payload);
          }
        });
      }
    }
  }
  const std::regex shape(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Ostrel \[INFO\] )"
                         R"(logger (\d) thread (\d) line (\d+) x{300})");
  std::map<std::string, int> seen;
  std::istringstream in(ReadFile(path));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 120);
    // Keyed logger/thread/line, so a line written twice would leave fewer keys than lines counted.
    ++seen[m[1].str() + "/" + m[2].str() + "/" + m[3].str()];
  }
  EXPECT_EQ(count, loggers * threads * perThread);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(loggers * threads * perThread));
}

TEST(StreamDestination, WritesLinesToTheDescriptorAndLeavesItOpen) {
  TimeZone tz("UTC0");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Logger logger("Ostrel", false);
    logger.SetClock([] { return At(kDec15); });
    // Describe names the descriptor number.
    auto stream = NewStreamDestination(fds[1]);
    EXPECT_EQ(stream->Describe(), "stream " + std::to_string(fds[1]));
    ASSERT_FALSE(logger.AddDestination("default", std::move(stream)));
    logger.Warning("w {}", 1);
    logger.Shutdown();
    logger.Warning("dropped");
  }
  ASSERT_EQ(::write(fds[1], "end", 3), 3); // still open after the logger is gone
  ::close(fds[1]);
  std::string got;
  char buf[256];
  // Reads until end of file, which arrives only because the writing end was closed above.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // The warning logged after Shutdown leaves no trace in the pipe.
  EXPECT_EQ(got, "2026/12/15 07:00:00 Ostrel [WARNING] w 1\nend");
}

} // namespace
} // namespace ostrel::log
