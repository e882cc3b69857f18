// Running a program from a test and capturing everything it prints.
#pragma once

#include "lib/base/error.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ostrel::support {

struct RunResult {
  int exitCode = -1;     // the exit status; -1 when the program did not exit by itself
  int signal = 0;        // the signal that ended the program, 0 when none did
  std::string out;       // all of standard output
  std::string err;       // all of standard error
  bool timedOut = false; // the time limit passed and the program was killed
  Error startErr;        // why the program could not be started (then nothing else is set)

  // "exit 3", "signal 9", "timed out", or the start error: for failure messages.
  std::string Status() const;
};

// Runs argv[0] (looked up in PATH when it has no slash) with the arguments argv[1...], without a
// shell: standard input from /dev/null, standard output and error captured in full. The
// environment is env alone, or the test's own environment with env laid over it when inheritEnv.
// The program starts with default signal handling and no blocked signals, in a process group of
// its own, and inherits no descriptors beyond the three standard ones.
//
// When the time limit passes, the program's process group is killed (SIGKILL). Output is read
// until the program's pipes close; a process the program left running that still holds them is
// given two seconds after the program's end, and then whatever it writes later is lost.
RunResult RunProgram(std::vector<std::string> argv,
                     std::map<std::string, std::string> env = {},
                     bool inheritEnv = false,
                     std::chrono::seconds timeout = std::chrono::seconds(60));

} // namespace ostrel::support
