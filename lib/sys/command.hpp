// Running a program without a shell and capturing everything it writes to standard output/error.
//
// Run starts the program with standard input from /dev/null, the caller's environment, default
// signal dispositions and an empty signal mask, and no descriptors besides the three standard
// ones, then reads both output pipes together until they close and the program has ended. Many
// threads may run programs at once: every descriptor made here is close-on-exec, so a program
// started by one thread never holds another thread's pipe open.
#pragma once

#include "lib/base/error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sys {

// Returned by Run when the command was already run.
extern const Error ErrAlreadyStarted;

// What one run of a program leaves behind for its caller.
struct Command {
  // The program; a name without "/" is searched in $PATH first (LookPath). It is also the
  // program's argv[0].
  std::string path;
  std::vector<std::string> args; // without argv[0]

  std::string out; // complete standard output (appended to)
  std::string err; // complete standard error (appended to)

  std::optional<int> exitCode; // set once it ran and exited by itself
  std::optional<int> signal;   // set when a signal ended it
  bool ran = false;            // started and waited for

  // When set, the program is killed (SIGKILL) once it has run this long; Run then reports
  // "signal: killed". Unset: wait as long as it takes.
  std::optional<std::chrono::milliseconds> timeout;

  // How long the pipes are still read after the program ended, while something it left running
  // keeps them open; later output is lost. Without a bound such a descendant would block Run
  // for as long as it lives.
  std::chrono::milliseconds waitDelay = std::chrono::seconds(5);

  // Starts the program and waits for it. The error is the start error
  // ("fork/exec /x: no such file or directory", or LookPath's), "exit status N" for a non-zero
  // exit, or "signal: killed" (the signal's description, plus " (core dumped)" when it dumped
  // core). No error: it ran and exited with status 0.
  Error Run();
};

// The conventional lower-case description of a signal ("killed", "terminated"), or
// "signal N" for one without a description.
std::string SignalText(int sig);

} // namespace ostrel::sys
