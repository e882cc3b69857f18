#include "tests/support/sandbox.hpp"

#include "lib/base/error.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace ostrel::support {

namespace {

namespace fs = std::filesystem;

// Where the empty files bound over host files are made. /run is already a tmpfs of the sandbox;
// each file is unlinked once bound (the mount keeps it alive), so /run starts out empty.
constexpr const char* kBackingPrefix = "/run/.ostrel-sandbox-";

constexpr int kSetupFailed = 2;

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};

// The process that receives the signals this one forwards (0: none yet).
volatile std::sig_atomic_t gForwardTo = 0;

void forwardSignal(int sig) {
  const int savedErrno = errno;
  const pid_t to = gForwardTo;
  if (to > 0) {
    kill(to, sig);
  }
  errno = savedErrno;
}

sigset_t forwardedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kForwarded) {
    sigaddset(&set, sig);
  }
  return set;
}

void setForwardedHandlers(void (*handler)(int)) {
  struct sigaction sa {};

  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : kForwarded) {
    sigaction(sig, &sa, nullptr);
  }
}

void blockForwarded(int how) {
  const sigset_t set = forwardedSet();
  sigprocmask(how, &set, nullptr);
}

// Waits for pid and turns its end into an exit status (128 + signal for a killed process, as a
// shell reports it).
int waitExitStatus(pid_t pid, const char* who) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "sandbox: waiting for %s: %s\n", who, std::strerror(errno));
      return kSetupFailed;
    }
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::fprintf(stderr, "sandbox: %s ended by signal %d (%s)\n", who, sig, strsignal(sig));
    return 128 + sig;
  }
  return WEXITSTATUS(status);
}

bool underSandboxTmpfs(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  for (std::string_view dir : kSandboxTmpfs) {
    const fs::path rel = normal.lexically_relative(fs::path(dir));
    if (!rel.empty() && *rel.begin() != "..") {
      return true;
    }
  }
  return false;
}

// The mount points live on the host's file system, so a missing one is created there: an empty
// directory under /etc, /var/log, /var/lib or /tmp, which is harmless to the host.
Error makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return NewPathError("mkdir", dir.string(), ec.value());
  }
  return {};
}

Error mountTmpfs(const fs::path& dir, const char* mode) {
  if (Error err = makeDirs(dir)) {
    return err;
  }
  const std::string options = std::string("mode=") + mode;
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return NewPathError("mount tmpfs on", dir.string(), errno);
  }
  return {};
}

Error createEmptyFile(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return NewPathError("create", path.string(), errno);
  }
  close(fd);
  return {};
}

enum class IfMissing { Create, Skip };

// Puts an empty regular file of the sandbox's own in the place of path, so that writes through
// path stay inside. A symbolic link is followed: into a sandbox tmpfs (where it dangles) the
// target is created there; otherwise the target gets the empty file bound over it.
Error coverFile(const fs::path& path, IfMissing ifMissing) {
  struct stat st {};

  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return NewPathError("lstat", path.string(), errno);
    }
    if (ifMissing == IfMissing::Skip) {
      return {};
    }
    // A missing file is created on the host (empty, which readers treat like no file at all)
    // only to have a mount point; the sandbox's own file is bound over it below.
    if (Error err = createEmptyFile(path)) {
      return err;
    }
  } else if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) {
      return NewPathError("readlink", path.string(), ec.value());
    }
    if (target.is_relative()) {
      target = path.parent_path() / target;
    }
    target = target.lexically_normal();
    if (ifMissing == IfMissing::Skip) {
      return {}; // a dangling link leads nowhere, which is what the sandbox wants
    }
    if (!underSandboxTmpfs(target)) {
      return NewError("cover " + path.string() + ": it links to " + target.string()
                      + ", which does not exist and is outside the sandbox's tmpfs mounts");
    }
    if (Error err = makeDirs(target.parent_path())) {
      return err;
    }
    return createEmptyFile(target);
  }

  const fs::path backing = kBackingPrefix + path.filename().string();
  if (Error err = createEmptyFile(backing)) {
    return err;
  }
  Error err;
  if (mount(backing.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    err = NewPathError("bind-mount over", path.string(), errno);
  }
  unlink(backing.c_str());
  return err;
}

Error bringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return NewSysError("socket", errno);
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  Error err;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    err = NewSysError("get flags of lo", errno);
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
      err = NewSysError("bring lo up", errno);
    }
  }
  close(fd);
  return err;
}

Error writeSysctl(const char* path, IfMissing ifMissing) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && ifMissing == IfMissing::Skip) {
      return {};
    }
    return NewPathError("open", path, errno);
  }
  Error err;
  if (write(fd, "1", 1) != 1) {
    err = NewPathError("write", path, errno);
  }
  close(fd);
  return err;
}

// Runs in PID 1 of the new PID namespace. The mount namespace is made here rather than by the
// waiting parent: the fresh /proc mounted below would otherwise be the parent's /proc too, where
// the parent itself is not listed (and /proc/self is dangling).
Error prepareSandbox() {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0) {
    return NewError("cannot create private mount and network namespaces (unshare: "
                    + ErrnoText(errno)
                    + "); run as root on a machine or container that allows them");
  }
  // Without this, mounts made here would propagate back to the host's shared mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return NewPathError("make mounts private under", "/", errno);
  }
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return NewPathError("mount proc on", "/proc", errno);
  }
  for (std::string_view dir : kSandboxTmpfs) {
    // The scratch space is shared with tests that drop privileges, like /tmp itself.
    const char* mode = dir == kScratchDir ? "1777" : "0755";
    if (Error err = mountTmpfs(fs::path(dir), mode)) {
      return err;
    }
  }
  std::error_code ec;
  const fs::path varRun = fs::canonical("/var/run", ec);
  if (!ec && !underSandboxTmpfs(varRun) && fs::is_directory(varRun, ec)) {
    if (Error err = mountTmpfs(varRun, "0755")) {
      return err;
    }
  }
  if (Error err = coverFile("/etc/resolv.conf", IfMissing::Create)) {
    return err;
  }
  // The logger prefers local syslog when /dev/log exists; it must not reach the host's.
  if (Error err = coverFile("/dev/log", IfMissing::Skip)) {
    return err;
  }
  if (Error err = bringLoopbackUp()) {
    return err;
  }
  // nginx -t binds every listen address; this lets sites listen on addresses the sandbox lacks.
  if (Error err = writeSysctl("/proc/sys/net/ipv4/ip_nonlocal_bind", IfMissing::Create)) {
    return err;
  }
  return writeSysctl("/proc/sys/net/ipv6/ip_nonlocal_bind", IfMissing::Skip);
}

// The namespace's init: prepares the sandbox, starts the test process and reaps every process
// that ends up orphaned here until the test process is done.
std::optional<int> runInit(int lifeline) {
  // Whatever ends the waiting parent (even SIGKILL from a test runner's timeout) takes the
  // sandbox down with it: when init dies, the kernel kills the whole namespace.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  pollfd parentGone{lifeline, POLLIN, 0};
  if (poll(&parentGone, 1, 0) > 0) {
    return kSetupFailed; // the parent died before the death signal was armed
  }

  if (Error err = prepareSandbox()) {
    std::fprintf(stderr, "sandbox: %s\n", err.Text().c_str());
    return kSetupFailed;
  }
  setenv(kSandboxEnv, "1", 1);

  setForwardedHandlers(forwardSignal);
  std::fflush(nullptr);
  const pid_t tests = fork();
  if (tests < 0) {
    std::fprintf(stderr, "sandbox: fork: %s\n", std::strerror(errno));
    return kSetupFailed;
  }
  if (tests == 0) {
    close(lifeline);
    setForwardedHandlers(SIG_DFL);
    blockForwarded(SIG_UNBLOCK);
    return std::nullopt;
  }
  gForwardTo = tests;
  blockForwarded(SIG_UNBLOCK);

  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::fprintf(stderr, "sandbox: waiting for the tests: %s\n", std::strerror(errno));
      return kSetupFailed;
    }
    if (pid != tests) {
      continue; // a reaped orphan
    }
    if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      std::fprintf(stderr, "sandbox: tests ended by signal %d (%s)\n", sig, strsignal(sig));
      return 128 + sig;
    }
    return WEXITSTATUS(status);
  }
}

} // namespace

bool InSandbox() {
  const char* value = std::getenv(kSandboxEnv);
  return value != nullptr && std::string_view(value) == "1";
}

std::optional<int> EnterSandbox() {
  if (geteuid() != 0) {
    std::fprintf(stderr,
                 "sandbox: these tests must run as root: they use private mount, network and PID "
                 "namespaces to stand in for /etc/nginx, /run and the network\n");
    return kSetupFailed;
  }
  // Kept to undo the unshare in this process once init is forked: a process whose new children
  // would land in a PID namespace with a dead init cannot start any (the leak checker's tracer,
  // at exit, for one).
  const int ownPidNs = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
  if (ownPidNs < 0) {
    std::fprintf(stderr, "sandbox: open /proc/self/ns/pid: %s\n", std::strerror(errno));
    return kSetupFailed;
  }
  if (unshare(CLONE_NEWPID) != 0) {
    std::fprintf(stderr,
                 "sandbox: cannot create a private PID namespace (unshare: %s); run as root on a "
                 "machine or container that allows new mount, network and PID namespaces\n",
                 std::strerror(errno));
    return kSetupFailed;
  }

  int lifeline[2];
  if (pipe2(lifeline, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "sandbox: pipe: %s\n", std::strerror(errno));
    return kSetupFailed;
  }
  // Signals wait until the forwarding target is known; buffered output must not be doubled.
  blockForwarded(SIG_BLOCK);
  setForwardedHandlers(forwardSignal);
  std::fflush(nullptr);
  const pid_t init = fork();
  if (init < 0) {
    std::fprintf(stderr, "sandbox: fork: %s\n", std::strerror(errno));
    return kSetupFailed;
  }
  if (init == 0) {
    close(ownPidNs);
    close(lifeline[1]);
    return runInit(lifeline[0]);
  }
  setns(ownPidNs, CLONE_NEWPID);
  close(ownPidNs);
  close(lifeline[0]);
  gForwardTo = init;
  blockForwarded(SIG_UNBLOCK);
  const int status = waitExitStatus(init, "sandbox init");
  close(lifeline[1]);
  return status;
}

} // namespace ostrel::support
