#include "tests/support/files.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>

namespace ostrel::support {
namespace {

TEST(RunProgram, ReportsHowTheProgramEndedAndWhatItPrinted) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    int signal;
    std::string out;
    std::string err;
  };

  const Case cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, 0, "out\n", "err\n"},
      {{"true"}, 0, 0, "", ""},
      {{"sh", "-c", "printf partial; kill -KILL $$"}, -1, SIGKILL, "partial", ""},
      // Standard input is /dev/null: cat ends at once instead of waiting for a terminal.
      {{"cat"}, 0, 0, "", ""},
      {{"readlink", "/proc/self/fd/0"}, 0, 0, "/dev/null\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const RunResult r = RunProgram(c.argv);
    EXPECT_FALSE(r.startErr) << r.startErr.Text();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunProgram, AProgramThatCannotStartIsAStartError) {
  struct Case {
    std::vector<std::string> argv;
    std::string text;
  };

  const Case cases[] = {
      {{"/nonexistent/program"}, "exec /nonexistent/program: no such file or directory"},
      {{"ostrel-no-such-program-anywhere"},
       "exec ostrel-no-such-program-anywhere: no such file or directory"},
      {{}, "run: no program given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RunResult r = RunProgram(c.argv);
    EXPECT_EQ(r.startErr.Text(), c.text);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.Status(), c.text);
  }
}

TEST(RunProgram, EnvironmentIsExactlyWhatTheTestGives) {
  const ScopedEnv mine("OSTREL_RUN_TEST_INHERITED", "from the test");
  const ScopedEnv overridden("OSTREL_RUN_TEST_OVERRIDDEN", "old");

  const RunResult alone = RunProgram({"env"}, {{"ONLY", "this"}});
  EXPECT_EQ(alone.out, "ONLY=this\n");

  const RunResult merged = RunProgram({"env"}, {{"OSTREL_RUN_TEST_OVERRIDDEN", "new"}}, true);
  EXPECT_NE(merged.out.find("\nOSTREL_RUN_TEST_INHERITED=from the test\n"), std::string::npos);
  EXPECT_NE(merged.out.find("\nOSTREL_RUN_TEST_OVERRIDDEN=new\n"), std::string::npos);
  EXPECT_EQ(merged.out.find("=old"), std::string::npos);
}

TEST(RunProgram, ProgramInheritsNoBlockedSignalsAndNoStrayDescriptors) {
  // The service blocks its signals and ignores SIGPIPE; programs it or a test starts must not
  // inherit that, nor a descriptor the test left open without close-on-exec.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t oldMask;
  pthread_sigmask(SIG_BLOCK, &term, &oldMask);

  struct sigaction ignore {};

  ignore.sa_handler = SIG_IGN;

  struct sigaction oldPipe {};

  sigaction(SIGPIPE, &ignore, &oldPipe);
  const int stray = open("/dev/null", O_RDONLY);
  const int high = dup2(stray, 50);

  const RunResult r = RunProgram({"sh",
                                  "-c",
                                  "grep -E '^Sig(Blk|Ign)' /proc/$$/status; "
                                  "[ -e /proc/$$/fd/50 ] && echo leaked || echo closed"});

  close(high);
  close(stray);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

  ASSERT_EQ(r.exitCode, 0) << r.Status() << r.err;
  std::istringstream lines(r.out);
  std::string name;
  std::string mask;
  for (const char* want : {"SigBlk:", "SigIgn:"}) {
    lines >> name >> mask;
    EXPECT_EQ(name, want);
    // The standard signals only: the C library keeps its internal ones (32, 33) to itself.
    EXPECT_EQ(std::stoull(mask, nullptr, 16) & 0x7fffffffu, 0u) << name << mask;
  }
  lines >> name;
  EXPECT_EQ(name, "closed");
}

// The state letter of a process ("" when it is gone).
std::string stateOf(const std::string& pid) {
  const std::string path = "/proc/" + pid + "/stat";
  if (!Exists(path)) {
    return "";
  }
  const std::string stat = ReadFile(path);
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos ? "" : stat.substr(paren + 2, 1);
}

TEST(RunProgram, TimeoutKillsTheProgramAndItsProcessGroup) {
  const RunResult r = RunProgram(
      {"sh", "-c", "sleep 60 & echo $!; sleep 60; echo never"}, {}, false, std::chrono::seconds(1));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.Status(), "timed out");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find("never"), std::string::npos);
  const std::string background = r.out.substr(0, r.out.find('\n'));
  // SIGKILL is delivered at once, but a killed process still shows as running while the kernel
  // tears it down; wait (bounded) for it to be gone or a zombie.
  std::string state = stateOf(background);
  for (int i = 0; i < 100 && !(state.empty() || state == "Z"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state = stateOf(background);
  }
  EXPECT_TRUE(state.empty() || state == "Z") << "background sleep is " << state;
}

TEST(RunProgram, ReturnsWhenALeftoverProcessKeepsTheOutputOpen) {
  // The background sleep holds standard output open long after sh exits.
  const RunResult r = RunProgram({"sh", "-c", "sleep 60 & echo $!"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(r.timedOut);
  ASSERT_FALSE(r.out.empty());
  kill(std::stoi(r.out), SIGKILL);
}

} // namespace
} // namespace ostrel::support
