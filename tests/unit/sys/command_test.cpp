/*
 * Tests Command, which runs a program, captures both output streams and records how it ended. Run
 * reports errors in Go's wording, and start errors stay matchable with Is and As. The program gets
 * its arguments as given, /dev/null as input, only the standard descriptors, the inherited
 * environment and default signal handling. Each CommandTest gets a fresh mkdtemp directory,
 * removed in TearDown, for the scripts it writes.
 */
#include "lib/sys/command.hpp"
#include "lib/sys/lookpath.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::sys {
namespace {

namespace fs = std::filesystem;

Command shell(std::string script) {
  Command c;
  c.path = "/bin/sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// The directory iterator's own descriptor is counted too, but it is the same before and after, so
// the two counts compare fairly.
std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

class CommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in the string's buffer, so the made name is read back from tmpl.
    std::string tmpl = (fs::temp_directory_path() / "ostrel-command-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override { fs::remove_all(dir_); }

  // A file in the test's directory with the given content and mode.
  std::string file(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement, before chmod.
    std::ofstream(path) << content;
    chmod(path.c_str(), mode);
    return path;
  }

  fs::path dir_;
};

TEST_F(CommandTest, ReportsHowTheProgramEndedInGoWording) {
  const std::string plain = file("plain", "#!/bin/sh\nexit 0\n", 0644);
  const std::string garbage = file("garbage", "\x01\x02 not a program\n", 0755);

  struct Case {
    std::string name;
    Command cmd;
    std::string err;
    std::optional<int> exitCode;
    std::optional<int> signal;
    bool ran;
    std::string out;
  };

  const auto cmd = [](std::string path, std::vector<std::string> args) {
    Command c;
    c.path = std::move(path);
    c.args = std::move(args);
    return c;
  };
  // exitCode is set only on a normal exit and signal only on death by a signal, and ran is false
  // when the program never started. Names are searched in PATH, with an "exec:" prefix on failure,
  // while exec failures use "fork/exec". A file without a shebang that is not a valid executable
  // fails with exec format error instead of being run by a shell.
  const Case cases[] = {
      {"exit 0", cmd("/bin/true", {}), "", 0, {}, true, ""},
      {"name from PATH", cmd("true", {}), "", 0, {}, true, ""},
      {"exit 1 keeps output",
       shell("echo partial; exit 1"),
       "exit status 1",
       1,
       {},
       true,
       "partial\n"},
      {"exit 255", shell("exit 255"), "exit status 255", 255, {}, true, ""},
      {"SIGKILL", shell("kill -KILL $$"), "signal: killed", {}, SIGKILL, true, ""},
      {"SIGTERM", shell("kill -TERM $$"), "signal: terminated", {}, SIGTERM, true, ""},
      {"SIGSEGV without core",
       shell("ulimit -c 0; kill -SEGV $$"),
       "signal: segmentation fault",
       {},
       SIGSEGV,
       true,
       ""},
      {"SIGUSR1", shell("kill -USR1 $$"), "signal: user defined signal 1", {}, SIGUSR1, true, ""},
      {"real-time signal", shell("kill -40 $$"), "signal: signal 40", {}, 40, true, ""},
      {"missing program",
       cmd("/nonexistent/prog", {}),
       "fork/exec /nonexistent/prog: no such file or directory",
       {},
       {},
       false,
       ""},
      {"directory", cmd("/tmp", {}), "fork/exec /tmp: permission denied", {}, {}, false, ""},
      {"not executable",
       cmd(plain, {}),
       "fork/exec " + plain + ": permission denied",
       {},
       {},
       false,
       ""},
      {"not a program",
       cmd(garbage, {}),
       "fork/exec " + garbage + ": exec format error",
       {},
       {},
       false,
       ""},
      {"unknown name",
       cmd("ostrel-no-such-program", {}),
       "exec: \"ostrel-no-such-program\": executable file not found in $PATH",
       {},
       {},
       false,
       ""},
      {"no program", cmd("", {}), "exec: no command", {}, {}, false, ""},
      {"NUL in an argument",
       cmd("/bin/echo", {std::string("a\0b", 3)}),
       "fork/exec /bin/echo: invalid argument",
       {},
       {},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs a fresh copy, because running the same Command twice gives ErrAlreadyStarted.
    Command run = c.cmd;
    const Error err = run.Run();
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(run.ran, c.ran);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(CommandTest, StartErrorsKeepTheirIdentity) {
  Command missing;
  missing.path = "ostrel-no-such-program";
  // A PATH lookup failure still matches the ErrNotFound sentinel.
  EXPECT_TRUE(Is(missing.Run(), ErrNotFound));

  Command absent;
  absent.path = (dir_ / "absent").string();
  const Error absentErr = absent.Run();
  // As returns the PathError inside the error, or null, so its op and errno can be checked.
  const PathError* pe = As<PathError>(absentErr);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "fork/exec");
  EXPECT_EQ(pe->err, ENOENT);

  Command twice;
  twice.path = "/bin/true";
  ASSERT_FALSE(twice.Run());
  EXPECT_TRUE(Is(twice.Run(), ErrAlreadyStarted));
}

TEST_F(CommandTest, ArgumentsReachTheProgramUntouched) {
  Command echo;
  echo.path = "/bin/echo";
  // No shell is involved, so spacing, "*", "$HOME" and quotes arrive literally; the empty argument
  // leaves a space before the newline.
  echo.args = {"a  b", "*", "$HOME", "'q'", ""};
  ASSERT_FALSE(echo.Run());
  EXPECT_EQ(echo.out, "a  b * $HOME 'q' \n");

  // argv[0] is the name as given, not the path PATH resolved it to.
  Command named;
  named.path = "sh";
  named.args = {"-c", "printf %s \"$0\"; printf err >&2"};
  ASSERT_FALSE(named.Run());
  EXPECT_EQ(named.out, "sh");
  EXPECT_EQ(named.err, "err");
}

TEST_F(CommandTest, ReadsMegabytesOnBothStreamsWithoutDeadlock) {
  // Whichever stream a reader would wait on first, the program fills the other one first.
  const std::string four = "4194304";
  const std::string toErr = "head -c " + four + " /dev/zero | tr '\\0' e >&2";
  const std::string toOut = "head -c " + four + " /dev/zero | tr '\\0' o";
  const std::string scripts[] = {
      toErr + "; " + toOut, toOut + "; " + toErr, toOut + " & " + toErr + "; wait"};
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    Command c = shell(script);
    ASSERT_FALSE(c.Run());
    EXPECT_EQ(c.out.size(), 4194304u);
    EXPECT_EQ(c.err.size(), 4194304u);
    EXPECT_EQ(std::count(c.out.begin(), c.out.end(), 'o'), 4194304);
    EXPECT_EQ(std::count(c.err.begin(), c.err.end(), 'e'), 4194304);
  }
}

TEST_F(CommandTest, StandardInputIsDevNull) {
  // cat hits end of file at once on /dev/null, so "done" follows without waiting.
  Command c = shell("readlink /proc/self/fd/0; cat; echo done");
  ASSERT_FALSE(c.Run());
  EXPECT_EQ(c.out, "/dev/null\ndone\n");
}

TEST_F(CommandTest, ProgramGetsOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec, as a careless library would.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  Command c;
  c.path = "/bin/ls";
  c.args = {"/proc/self/fd"};
  const Error err = c.Run();
  close(leaky);
  ASSERT_FALSE(err) << err.Text();
  // 3 is the directory ls itself opens to list the others.
  EXPECT_EQ(c.out, "0\n1\n2\n3\n");
}

TEST_F(CommandTest, ProgramInheritsTheEnvironment) {
  // A value with a space and "=" checks that it passes unsplit.
  ASSERT_EQ(setenv("OSTREL_SYS_TEST_MARK", "x y=z", 1), 0);
  Command c;
  c.path = "printenv";
  c.args = {"OSTREL_SYS_TEST_MARK"};
  const Error err = c.Run();
  unsetenv("OSTREL_SYS_TEST_MARK");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(c.out, "x y=z\n");
}

TEST_F(CommandTest, ProgramStartsWithDefaultSignalHandling) {
  // A service that reads signals on one thread blocks them everywhere; a shell that inherited
  // the block or the ignored disposition would survive its own signal.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // The mask is inherited across fork and exec, so only a Command that resets it lets the shell
  // die from SIGTERM.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);

  struct sigaction ignore {};

  ignore.sa_handler = SIG_IGN;

  struct sigaction oldUsr2 {};

  // An ignored disposition also survives exec, so it too must be reset for SIGUSR2 to kill the
  // shell.
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &oldUsr2), 0);

  Command term = shell("kill -TERM $$; echo survived");
  const Error termErr = term.Run();
  Command usr2 = shell("kill -USR2 $$; echo survived");
  const Error usr2Err = usr2.Run();

  sigaction(SIGUSR2, &oldUsr2, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(termErr.Text(), "signal: terminated");
  EXPECT_EQ(usr2Err.Text(), "signal: user defined signal 2");
  // Neither shell reached its echo, so both died from their own signals.
  EXPECT_EQ(term.out + usr2.out, "");
}

TEST_F(CommandTest, ManyThreadsRunAtOnceWithoutLeaks) {
  const std::size_t before = openDescriptors();
  constexpr int kThreads = 8;
  constexpr int kRuns = 25;
  // Each thread writes only its own vector; the streamed front() is evaluated only when the
  // expectation fails, so it is never read from an empty vector.
  std::vector<std::string> failures[kThreads];
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&failures, t] {
        for (int i = 0; i < kRuns; ++i) {
          // A pipe of another thread's run leaking in here would show up in the listing.
          Command c;
          c.path = i % 2 == 0 ? "/bin/true" : "/bin/ls";
          if (i % 2 != 0) {
            // Odd runs list their descriptors, so a pipe from another thread's concurrent run
            // would show as an extra entry.
            c.args = {"/proc/self/fd"};
          }
          const Error err = c.Run();
          const std::string want = i % 2 == 0 ? "" : "0\n1\n2\n3\n";
          if (err || c.out != want || !c.ran) {
            failures[t].push_back(c.path + ": " + err.Text() + " out=" + c.out);
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(failures[t].empty()) << failures[t].front();
  }
  // An unchanged count after 200 runs shows that no pipe descriptors leaked.
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(CommandTest, TimeoutKillsTheProgram) {
  Command c;
  c.path = "/bin/sleep";
  c.args = {"30"};
  c.timeout = std::chrono::milliseconds(100);
  EXPECT_EQ(c.Run().Text(), "signal: killed");
  EXPECT_EQ(c.signal, SIGKILL);
  // ran stays true because the program started before the 100ms timeout killed it.
  EXPECT_TRUE(c.ran);
}

TEST_F(CommandTest, DescendantHoldingThePipesDoesNotBlockRun) {
  Command c = shell("sleep 30 & echo $!");
  // The background sleep holds the pipes after sh exits; with waitDelay set, Run is expected to
  // return without error anyway.
  c.waitDelay = std::chrono::milliseconds(200);
  const Error err = c.Run();
  // atoi yields 0 if the output holds no PID, and the guard then skips the kill.
  const int orphan = std::atoi(c.out.c_str());
  if (orphan > 0) {
    kill(orphan, SIGKILL);
  }
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(c.exitCode, 0);
  EXPECT_GT(orphan, 0);
}

TEST(SignalText, NamesAsGoPrintsThem) {
  struct Case {
    int sig;
    std::string_view text;
  };

  // 0 and 34 have no name here and fall back to "signal N".
  const Case cases[] = {{SIGHUP, "hangup"},
                        {SIGINT, "interrupt"},
                        {SIGABRT, "aborted"},
                        {SIGKILL, "killed"},
                        {SIGPIPE, "broken pipe"},
                        {SIGSYS, "bad system call"},
                        {0, "signal 0"},
                        {34, "signal 34"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    EXPECT_EQ(SignalText(c.sig), c.text);
  }
}

} // namespace
} // namespace ostrel::sys
