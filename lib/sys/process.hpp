// The process table as /proc shows it: listing processes and reading their names, command lines,
// children, executables, working directories and user and group ids.
//
// A Process is only a pid: every read goes to /proc anew and fails with a path error
// ("open /proc/123/comm: no such file or directory") once the process is gone. Processes end at
// any moment, so a caller walking the table should skip the ones it can no longer read.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::sys {

// "process does not exist": NewProcess was given a pid that /proc does not know.
extern const Error ErrProcessNotRunning;

struct Process {
  int pid = 0;

  friend bool operator==(const Process&, const Process&) = default;
};

// Every process in /proc, by ascending pid. Processes that end during the scan do not make it
// fail.
Result<std::vector<Process>> Processes();

// The process with this pid; ErrProcessNotRunning when there is none, "invalid pid N" for
// pid <= 0.
Result<Process> NewProcess(int pid);

// The kernel's short name of the process (/proc/PID/comm without its line feed; at most 15
// bytes, taken from the executable's file name or set by the process).
Result<std::string> Name(const Process& p);

// The arguments as /proc/PID/cmdline shows them, split at NUL bytes (one trailing NUL dropped).
// A process that rewrote its title shows what it wrote, often as one argument
// ("nginx: master process /usr/sbin/nginx"), possibly followed by empty ones where it padded the
// old argument area with NULs. Empty for kernel threads, zombies, and for a moment while a
// process is replacing its program (exec).
Result<std::vector<std::string>> CmdlineSlice(const Process& p);

// The non-empty arguments joined with single spaces. Empty arguments are left out so that the
// NUL padding of a rewritten title does not turn into trailing spaces.
Result<std::string> Cmdline(const Process& p);

// The direct children of the process (of all its threads), from /proc/PID/task/*/children, or
// from ChildrenFromStat when the kernel does not offer those files. A child that ends meanwhile
// may still be listed.
Result<std::vector<Process>> Children(const Process& p);

// The direct children found by reading the parent pid of every process in /proc, by ascending
// pid: what Children falls back on.
Result<std::vector<Process>> ChildrenFromStat(const Process& p);

// The path of the running executable (/proc/PID/exe), without the " (deleted)" the kernel adds
// when the file was removed or replaced (as a package upgrade does).
Result<std::string> Exe(const Process& p);

// The working directory (/proc/PID/cwd).
Result<std::string> Cwd(const Process& p);

// The real, effective, saved and file-system user ids.
Result<std::vector<std::uint32_t>> Uids(const Process& p);

// The real, effective, saved and file-system group ids.
Result<std::vector<std::uint32_t>> Gids(const Process& p);

} // namespace ostrel::sys
