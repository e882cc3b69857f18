#include "tests/support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

extern char** environ;

namespace ostrel::support {

namespace {

using Clock = std::chrono::steady_clock;

// How long output is still read after the program ended, for descendants holding its pipes.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

// Closes a descriptor when it goes away.
class Fd {
public:
  Fd() = default;

  explicit Fd(int fd) : fd_(fd) {}

  ~Fd() { Close(); }

  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }

  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

private:
  int fd_ = -1;
};

std::vector<std::string> environment(const std::map<std::string, std::string>& env,
                                     bool inheritEnv) {
  std::map<std::string, std::string> merged;
  if (inheritEnv) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::size_t eq = entry.find('=');
      if (eq != std::string_view::npos) {
        merged.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
      }
    }
  }
  for (const auto& [name, value] : env) {
    merged.insert_or_assign(name, value);
  }
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [name, value] : merged) {
    out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  ptrs.reserve(strings.size() + 1);
  for (std::string& s : strings) {
    ptrs.push_back(s.data());
  }
  ptrs.push_back(nullptr);
  return ptrs;
}

// The spawn attributes and file actions, released together.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

  SpawnSetup(int outFd, int errFd) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    // Other tests' sockets and pipes must not keep living in the program (a pipe end held by an
    // unrelated program would keep a concurrent RunProgram from ever seeing end of file).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_init(&attr);
    // The service under test blocks its signals in every thread; a program started from one of
    // them must not inherit that, nor handlers or ignored signals.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reads what is there; closes the descriptor at end of file or on a read error.
void drain(Fd& fd, std::string& into) {
  char buf[65536];
  while (fd.Get() >= 0) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    fd.Close();
  }
}

int millisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

std::string RunResult::Status() const {
  if (startErr) {
    return startErr.Text();
  }
  if (timedOut) {
    return "timed out";
  }
  if (signal != 0) {
    return "signal " + std::to_string(signal);
  }
  return "exit " + std::to_string(exitCode);
}

RunResult RunProgram(std::vector<std::string> argv,
                     std::map<std::string, std::string> env,
                     bool inheritEnv,
                     std::chrono::seconds timeout) {
  RunResult result;
  if (argv.empty()) {
    result.startErr = NewError("run: no program given");
    return result;
  }

  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    result.startErr = NewSysError("pipe", errno);
    return result;
  }
  Fd outRead(outPipe[0]);
  Fd outWrite(outPipe[1]);
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    result.startErr = NewSysError("pipe", errno);
    return result;
  }
  Fd errRead(errPipe[0]);
  Fd errWrite(errPipe[1]);

  std::vector<std::string> envStrings = environment(env, inheritEnv);
  std::vector<char*> envp = pointers(envStrings);
  std::vector<char*> args = pointers(argv);

  pid_t pid = 0;
  {
    SpawnSetup setup(outWrite.Get(), errWrite.Get());
    const int rc =
        posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), envp.data());
    if (rc != 0) {
      result.startErr = NewPathError("exec", argv[0], rc);
      return result;
    }
  }
  outWrite.Close();
  errWrite.Close();
  fcntl(outRead.Get(), F_SETFL, O_NONBLOCK);
  fcntl(errRead.Get(), F_SETFL, O_NONBLOCK);

  // Readable when the program has ended; without it, the loop checks on a short tick.
  Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  const Clock::time_point deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> drainUntil;
  bool reaped = false;
  int status = 0;
  bool haveStatus = false;
  for (;;) {
    if (!reaped) {
      const pid_t waited = waitpid(pid, &status, WNOHANG);
      // ECHILD: someone else reaped it (a SIGCHLD handler of the test); its status is lost.
      if (waited == pid || (waited < 0 && errno == ECHILD)) {
        reaped = true;
        haveStatus = waited == pid;
        drainUntil = Clock::now() + kDrainAfterExit;
      }
    }
    if (reaped && outRead.Get() < 0 && errRead.Get() < 0) {
      break;
    }
    if (reaped && Clock::now() >= *drainUntil) {
      break;
    }
    if (!reaped && Clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.timedOut = true;
      pid_t waited = 0;
      while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      reaped = true;
      haveStatus = waited == pid;
      drainUntil = Clock::now() + kDrainAfterExit;
      continue;
    }

    pollfd fds[3];
    nfds_t n = 0;
    for (const Fd* fd : {&outRead, &errRead}) {
      if (fd->Get() >= 0) {
        fds[n++] = pollfd{fd->Get(), POLLIN, 0};
      }
    }
    int wait = millisUntil(reaped ? *drainUntil : deadline);
    if (!reaped) {
      if (exited.Get() >= 0) {
        fds[n++] = pollfd{exited.Get(), POLLIN, 0};
      } else {
        wait = std::min(wait, 20);
      }
    }
    if (poll(fds, n, wait) < 0 && errno != EINTR) {
      break;
    }
    drain(outRead, result.out);
    drain(errRead, result.err);
  }

  if (haveStatus && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (haveStatus && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

} // namespace ostrel::support
