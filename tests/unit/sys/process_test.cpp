/*
 * These tests check the /proc readers (NewProcess, Name, Cmdline, Exe, Cwd, Uids, Children and the
 * rest) against processes the fixture spawns. Each child gets its own process group, so TearDown
 * can kill it together with anything it started and then reap it. /proc catches up with a new
 * process only after a short delay, so tests poll with eventually instead of reading once.
 */
#include "lib/sys/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn is given environ, so children inherit this process's environment.
extern char** environ;

namespace ostrel::sys {
namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  // If the file cannot be opened, nothing is copied and the result is empty. For a vanished pid,
  // statFields below then returns no fields.
  s << in.rdbuf();
  return s.str();
}

// The fields of /proc/PID/stat after the name, so that fields()[0] is the state (field 3).
std::vector<std::string> statFields(int pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is used because the name itself may contain ')' and spaces. For example, for "(s)
  // 1 2 (x)" the fields start after the final one.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) {
    fields.push_back(f);
  }
  return fields;
}

bool contains(const std::vector<Process>& list, int pid) {
  return std::find(list.begin(), list.end(), Process{pid}) != list.end();
}

// Waits (polling, bounded) until ready() holds; false when it never did.
template <class Pred>
bool eventually(Pred ready) {
  // The bound is 1000 polls of 10 ms, about 10 seconds, before giving up.
  for (int i = 0; i < 1000; ++i) {
    if (ready()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Starts the test's own child processes, each in a process group of its own, and kills and
// reaps every one of them (and what they started) at the end.
class ProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-process-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The path is made canonical because Cwd reports the resolved directory.
    dir_ = fs::canonical(tmpl);
  }

  void TearDown() override {
    for (pid_t pid : pids_) {
      // The negative pid signals the whole process group, which also reaches a shell's sleep. Only
      // the direct child is reaped, retrying when waitpid is interrupted.
      kill(-pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    fs::remove_all(dir_);
  }

  // argv is taken by value so that the char pointers in args stay valid during the spawn. args[0]
  // is used as the path, with no $PATH search.
  pid_t spawn(std::vector<std::string> argv, const std::string& cwd = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 together with the SETPGROUP flag gives the child a new group whose id is its
    // own pid, which is what TearDown's kill(-pid) relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (std::string& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(rc, 0) << argv[0];
    if (rc == 0) {
      pids_.push_back(pid);
      // posix_spawn returns once the new program replaced the old one, a moment before the
      // kernel has given it its name and laid out its arguments.
      const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
      EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> f = statFields(pid);
        // The wait ends once the process is gone, a zombie, or shows a command line, so a child
        // that exits at once does not stall it.
        return f.empty() || f[0] == "Z" || !readText(cmdline).empty();
      }));
    }
    return pid;
  }

  // A copy of /bin/sleep under the given file name in the test directory.
  std::string sleepCopy(const std::string& name) {
    const fs::path path = dir_ / name;
    fs::copy_file("/bin/sleep", path);
    // owner_all makes the copy readable, writable and executable by its owner only.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  fs::path dir_;
  std::vector<pid_t> pids_;
};

TEST_F(ProcessTest, ReadsWhatProcSaysAboutAChild) {
  const pid_t pid = spawn({"/bin/sleep", "30"}, dir_.string());
  const Result<Process> p = NewProcess(pid);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->pid, pid);

  EXPECT_EQ(Name(*p).value_or("?"), "sleep");
  EXPECT_EQ(CmdlineSlice(*p).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"/bin/sleep", "30"}));
  EXPECT_EQ(Cmdline(*p).value_or("?"), "/bin/sleep 30");
  // The exe link names the resolved file, so the expected path is canonicalized too, for systems
  // where /bin is a symlink.
  EXPECT_EQ(Exe(*p).value_or("?"), fs::canonical("/bin/sleep").string());
  EXPECT_EQ(Cwd(*p).value_or("?"), dir_.string());

  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  ASSERT_EQ(getresuid(&ruid, &euid, &suid), 0);
  ASSERT_EQ(getresgid(&rgid, &egid, &sgid), 0);
  // The four values are the real, effective and saved ids, then the filesystem id, which the test
  // expects to equal the effective id.
  EXPECT_EQ(Uids(*p).value_or(std::vector<std::uint32_t>{}),
            (std::vector<std::uint32_t>{ruid, euid, suid, euid}));
  EXPECT_EQ(Gids(*p).value_or(std::vector<std::uint32_t>{}),
            (std::vector<std::uint32_t>{rgid, egid, sgid, egid}));

  const Result<std::vector<Process>> all = Processes();
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_TRUE(contains(*all, pid));
  EXPECT_TRUE(contains(*all, getpid()));
  // Processes must return pids in ascending order with no duplicates, and include both this
  // process and its child.
  EXPECT_TRUE(std::is_sorted(
      all->begin(), all->end(), [](const Process& a, const Process& b) { return a.pid < b.pid; }));
  EXPECT_EQ(std::adjacent_find(all->begin(), all->end()), all->end());
}

TEST_F(ProcessTest, FindsChildrenOfAChild) {
  // The fourth argument is the shell's $0 and the empty string is $1. They are there only to check
  // how the command line is split and joined.
  const pid_t sh = spawn({"/bin/sh", "-c", "sleep 30 & wait", "name with space", ""});
  const Process shell{sh};
  // The shell forks first and the fork becomes sleep a moment later.
  std::vector<Process> kids;
  ASSERT_TRUE(eventually([&] {
    kids = Children(shell).value_or(std::vector<Process>{});
    return kids.size() == 1 && Cmdline(kids[0]).value_or("") == "sleep 30";
  }));
  EXPECT_EQ(Name(kids[0]).value_or("?"), "sleep");
  // Children and ChildrenFromStat find the same child by two routes, the task entries and the
  // parent pid in each stat line.
  EXPECT_EQ(ChildrenFromStat(shell).value_or(std::vector<Process>{}), kids);

  // An empty argument is kept in the slice but leaves no double space in the line.
  EXPECT_EQ(CmdlineSlice(shell).value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"/bin/sh", "-c", "sleep 30 & wait", "name with space", ""}));
  // Arguments are joined with single spaces, and the trailing empty one adds nothing.
  EXPECT_EQ(Cmdline(shell).value_or("?"), "/bin/sh -c sleep 30 & wait name with space");

  const Result<std::vector<Process>> mine = Children(Process{getpid()});
  ASSERT_TRUE(mine) << mine.error().Text();
  EXPECT_TRUE(contains(*mine, sh));
  EXPECT_FALSE(contains(*mine, kids[0].pid)); // a grandchild
}

TEST_F(ProcessTest, NamesThatLookLikeStatFields) {
  // The parent pid is read from /proc/PID/stat behind the name, which may hold ") " itself.
  struct Case {
    std::string file;
    std::string name;
  };

  // The first name would end a naive parse at its first ')'. The second contains a newline. The
  // third is cut to its first 15 bytes.
  const Case cases[] = {
      {"s) 1 2 (x", "s) 1 2 (x"},
      {"x\ny", "x\ny"},
      {"a-very-long-program-name", "a-very-long-pro"}, // the kernel keeps 15 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = spawn({sleepCopy(c.file), "30"});
    EXPECT_EQ(Name(Process{pid}).value_or("?"), c.name);
    // The child is still found, which needs the parent pid to be read after the real end of the
    // name.
    EXPECT_TRUE(
        contains(ChildrenFromStat(Process{getpid()}).value_or(std::vector<Process>{}), pid));
  }
}

TEST_F(ProcessTest, KeepsARewrittenTitleAsProcShowsIt) {
  // Rewrite the argument area the way a daemon sets its title: the text, then NUL padding up to
  // the old end. The test binary's own long path leaves room for the title.
  const std::vector<std::string> self = statFields(getpid());
  // Field indexes are offset by 3 because statFields drops the pid and name, so field 48 is index
  // 45.
  ASSERT_GT(self.size(), 47u);
  // arg_start and arg_end are fields 48 and 49 of the stat line.
  const auto argStart = std::stoull(self[45]);
  const auto argEnd = std::stoull(self[46]);
  const std::string title = "nginx: worker process";
  // The area must hold the title plus at least three NUL bytes, so padding follows the title.
  ASSERT_GT(argEnd - argStart, title.size() + 2);

  // After fork, the child writes over its own copy of the argument area at the same address and
  // then pauses for good, never returning to the test runner.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // volatile keeps the writes from being dropped, since the child itself never reads them back.
    volatile char* area = reinterpret_cast<char*>(argStart);
    for (std::size_t i = 0; i < argEnd - argStart; ++i) {
      area[i] = i < title.size() ? title[i] : '\0';
    }
    for (;;) {
      pause();
    }
  }
  pids_.push_back(pid);
  // The group is set from the parent so that TearDown's kill(-pid) reaches the child.
  setpgid(pid, pid);

  std::vector<std::string> args;
  ASSERT_TRUE(eventually([&] {
    args = CmdlineSlice(Process{pid}).value_or(std::vector<std::string>{});
    return !args.empty() && args[0] == title;
  }));
  EXPECT_GT(args.size(), 1u); // the padding shows as empty arguments
  EXPECT_TRUE(
      std::all_of(args.begin() + 1, args.end(), [](const std::string& a) { return a.empty(); }));
  // Cmdline drops the empty padding arguments, leaving just the title.
  EXPECT_EQ(Cmdline(Process{pid}).value_or("?"), title);
}

TEST_F(ProcessTest, ExecutableReplacedOnDisk) {
  const std::string path = sleepCopy("upgraded");
  const pid_t pid = spawn({path, "30"});
  // The binary is deleted while it runs. Exe still reports the original path, without the suffix
  // the kernel adds to the link of a deleted file.
  fs::remove(path);
  EXPECT_EQ(Exe(Process{pid}).value_or("?"), path);
}

TEST_F(ProcessTest, GoneProcessesGivePathErrors) {
  const pid_t pid = spawn({"/bin/true"});
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  // The pid is already reaped, so it is dropped here to keep TearDown from signalling a pid that
  // may have been reused.
  pids_.clear();
  const Process p{pid};
  const std::string proc = "/proc/" + std::to_string(pid);

  EXPECT_TRUE(Is(NewProcess(pid).error(), ErrProcessNotRunning));
  EXPECT_EQ(NewProcess(0).error().Text(), "invalid pid 0");
  EXPECT_EQ(NewProcess(-1).error().Text(), "invalid pid -1");

  struct Case {
    std::string name;
    Error err;
    std::string text;
  };

  // Each reader names the /proc file it failed on, with open or readlink as the operation, and
  // wraps ENOENT in a PathError.
  const Case cases[] = {
      {"Name", Name(p).error(), "open " + proc + "/comm: no such file or directory"},
      {"CmdlineSlice",
       CmdlineSlice(p).error(),
       "open " + proc + "/cmdline: no such file or directory"},
      {"Cmdline", Cmdline(p).error(), "open " + proc + "/cmdline: no such file or directory"},
      {"Children", Children(p).error(), "open " + proc + "/task: no such file or directory"},
      {"ChildrenFromStat",
       ChildrenFromStat(p).error(),
       "open " + proc + "/stat: no such file or directory"},
      {"Exe", Exe(p).error(), "readlink " + proc + "/exe: no such file or directory"},
      {"Cwd", Cwd(p).error(), "readlink " + proc + "/cwd: no such file or directory"},
      {"Uids", Uids(p).error(), "open " + proc + "/status: no such file or directory"},
      {"Gids", Gids(p).error(), "open " + proc + "/status: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Text(), c.text);
    const PathError* pe = As<PathError>(c.err);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->err, ENOENT);
  }
}

TEST_F(ProcessTest, ZombieHasANameButNoCommandLine) {
  // /bin/true exits but is not reaped, so it stays a zombie until TearDown reaps it.
  const pid_t pid = spawn({"/bin/true"});
  ASSERT_TRUE(eventually([&] {
    const std::vector<std::string> f = statFields(pid);
    return !f.empty() && f[0] == "Z";
  }));
  const Process p{pid};
  EXPECT_EQ(Name(p).value_or("?"), "true");
  // The value_or defaults differ from the expected values, so a failing call cannot pass by
  // accident.
  EXPECT_EQ(CmdlineSlice(p).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
  EXPECT_EQ(Cmdline(p).value_or("?"), "");
  EXPECT_FALSE(Exe(p));
  EXPECT_TRUE(Children(p).value_or(std::vector<Process>{Process{1}}).empty());
}

// A second thread keeps starting and reaping /bin/true while Processes and Children are called 200
// times. Processes that vanish in the middle of a scan must not make either call fail.
TEST_F(ProcessTest, ScanningWhileProcessesComeAndGo) {
  std::atomic<bool> stop{false};
  std::jthread churn([&] {
    while (!stop) {
      pid_t pid = 0;
      char arg0[] = "/bin/true";
      char* argv[] = {arg0, nullptr};
      if (posix_spawn(&pid, arg0, nullptr, nullptr, argv, environ) == 0) {
        waitpid(pid, nullptr, 0);
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    const Result<std::vector<Process>> all = Processes();
    ASSERT_TRUE(all) << all.error().Text();
    const Result<std::vector<Process>> kids = Children(Process{getpid()});
    ASSERT_TRUE(kids) << kids.error().Text();
  }
  stop = true;
}

} // namespace
} // namespace ostrel::sys
