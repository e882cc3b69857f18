#include "lib/sys/command.hpp"

#include "lib/sys/lookpath.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

extern char** environ;

namespace ostrel::sys {

const Error ErrAlreadyStarted = NewError("exec: already started");

namespace {

using Clock = std::chrono::steady_clock;

const Error errNoCommand = NewError("exec: no command");

// How often the program's end is checked for when the kernel offers no process descriptor.
constexpr int kReapTickMillis = 20;

// Owns one descriptor.
class Fd {
public:
  Fd() = default;

  explicit Fd(int fd) : fd_(fd) {}

  ~Fd() { Close(); }

  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }

  bool Open() const { return fd_ >= 0; }

  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

private:
  int fd_ = -1;
};

// A pipe whose ends are close-on-exec and above the standard descriptors: a process started
// with 0, 1 or 2 closed would otherwise get a pipe end there, and the child's redirections
// would then overwrite it before it is duplicated.
Error makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return NewSysError("pipe", errno);
  }
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  for (Fd* end : {&readEnd, &writeEnd}) {
    if (end->Get() <= STDERR_FILENO) {
      const int moved = fcntl(end->Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) {
        return NewSysError("pipe", errno);
      }
      end->Reset(moved);
    }
  }
  return Error();
}

// The file actions and attributes of one spawn, released together.
class SpawnSetup {
public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }

  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }

  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the errno of the first step that failed.
  int Prepare(int outFd, int errFd) {
    int rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
      rc = posix_spawn_file_actions_adddup2(&actions_, outFd, STDOUT_FILENO);
    }
    if (rc == 0) {
      rc = posix_spawn_file_actions_adddup2(&actions_, errFd, STDERR_FILENO);
    }
    // Our own descriptors are close-on-exec, but libraries in the same process may open theirs
    // without that flag; none of them belongs in the program.
    if (rc == 0) {
      rc = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    // The calling thread may block signals (a service reading them on one thread does) and
    // may have handlers; the program must start with neither.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if (rc == 0) {
      rc = posix_spawnattr_setsigmask(&attr_, &none);
    }
    if (rc == 0) {
      rc = posix_spawnattr_setsigdefault(&attr_, &all);
    }
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return rc;
  }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

  const posix_spawnattr_t* Attr() const { return &attr_; }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Appends what the pipe holds now; closes it at end of file or on a read error.
void drain(Fd& fd, std::string& into) {
  std::array<char, 65536> buf;
  while (fd.Open()) {
    const ssize_t n = read(fd.Get(), buf.data(), buf.size());
    if (n > 0) {
      into.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      fd.Close();
    }
  }
}

int millisUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

bool hasNul(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

} // namespace

std::string SignalText(int sig) {
  static constexpr std::array<const char*, 32> kTexts = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && static_cast<std::size_t>(sig) < kTexts.size()) {
    return kTexts[static_cast<std::size_t>(sig)];
  }
  return "signal " + std::to_string(sig);
}

Error Command::Run() {
  if (ran) {
    return ErrAlreadyStarted;
  }
  if (path.empty()) {
    return errNoCommand;
  }
  std::string program = path;
  if (program.find('/') == std::string::npos) {
    Result<std::string> found = LookPath(program);
    if (!found) {
      return found.error();
    }
    program = std::move(*found);
  }
  // The kernel takes NUL-terminated strings: an embedded NUL would silently cut an argument.
  if (hasNul(program) || std::any_of(args.begin(), args.end(), hasNul)) {
    return NewPathError("fork/exec", program, EINVAL);
  }

  Fd outRead, outWrite, errRead, errWrite;
  if (Error e = makePipe(outRead, outWrite); e) {
    return e;
  }
  if (Error e = makePipe(errRead, errWrite); e) {
    return e;
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(path.data());
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  {
    SpawnSetup setup;
    int rc = setup.Prepare(outWrite.Get(), errWrite.Get());
    if (rc == 0) {
      // posix_spawn reports a failed exec itself (it waits for the exec in the child).
      rc = posix_spawn(&pid, program.c_str(), setup.Actions(), setup.Attr(), argv.data(), environ);
    }
    if (rc != 0) {
      return NewPathError("fork/exec", program, rc);
    }
  }
  const Clock::time_point started = Clock::now();
  outWrite.Close();
  errWrite.Close();
  fcntl(outRead.Get(), F_SETFL, O_NONBLOCK);
  fcntl(errRead.Get(), F_SETFL, O_NONBLOCK);

  // Readable once the program has ended, so one poll waits for output and for the end alike.
  Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  bool reaped = false;
  bool killed = false;
  int status = 0;
  Error waitErr;
  Clock::time_point drainUntil{};
  for (;;) {
    if (!reaped) {
      pid_t got = 0;
      while ((got = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
      }
      if (got != 0) {
        // ECHILD means a SIGCHLD disposition of SIG_IGN reaped it for us: the status is lost.
        if (got < 0) {
          waitErr = NewSysError("wait", errno);
        }
        reaped = true;
        exited.Close();
        drainUntil = Clock::now() + waitDelay;
      }
    }
    if (reaped && !outRead.Open() && !errRead.Open()) {
      break;
    }
    if (reaped && Clock::now() >= drainUntil) {
      break;
    }
    if (!reaped && !killed && timeout && Clock::now() >= started + *timeout) {
      kill(pid, SIGKILL);
      killed = true;
    }

    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    for (const Fd* fd : {&outRead, &errRead, &exited}) {
      if (fd->Open()) {
        fds[n++] = pollfd{fd->Get(), POLLIN, 0};
      }
    }
    int wait = -1;
    if (reaped) {
      wait = millisUntil(drainUntil);
    } else {
      if (!exited.Open()) {
        wait = kReapTickMillis;
      }
      if (timeout && !killed) {
        const int left = millisUntil(started + *timeout);
        wait = wait < 0 ? left : std::min(wait, left);
      }
    }
    if (poll(fds.data(), n, wait) < 0 && errno != EINTR) {
      // Not expected with valid descriptors; fall back to checking on a tick.
      poll(nullptr, 0, kReapTickMillis);
    }
    drain(outRead, out);
    drain(errRead, err);
  }
  ran = true;

  if (waitErr) {
    return waitErr;
  }
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    if (*exitCode != 0) {
      return NewError("exit status " + std::to_string(*exitCode));
    }
    return Error();
  }
  signal = WTERMSIG(status);
  std::string text = "signal: " + SignalText(*signal);
  if (WCOREDUMP(status)) {
    text += " (core dumped)";
  }
  return NewError(std::move(text));
}

} // namespace ostrel::sys
