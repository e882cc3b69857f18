/*
 * Checks, from inside the test sandbox, the isolation it promises. It expects its own tmpfs
 * mounts, an empty writable resolv.conf, and no reach to the host syslog socket. It also expects a
 * private PID space with init at 1 that reaps orphans, loopback as the only network, and non-local
 * binds allowed. The helpers read /proc: fsTypeAt parses mountinfo, entries lists a directory, and
 * processIds picks numeric /proc entries.
 */
#include "tests/support/files.hpp"
#include "tests/support/run.hpp"
#include "tests/support/sandbox.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::support {
namespace {

// The file system type mounted last (the one in effect) on mountPoint, "" when none.
std::string fsTypeAt(const std::string& mountPoint) {
  // Scans every line rather than stopping at the first match, so with stacked mounts the last one
  // listed, the one in effect, wins.
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string type;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    // The first five mountinfo fields are fixed; the file system type comes after the " - "
    // separator because the optional fields before it vary in number.
    fields >> id >> parent >> dev >> root >> point;
    const std::size_t sep = line.find(" - ");
    if (point != mountPoint || sep == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(sep + 3));
    rest >> type;
  }
  return type;
}

// Returns an empty list when the directory cannot be opened; "." and ".." are skipped so an empty
// directory gives no names.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(d);
  }
  return names;
}

std::vector<int> processIds() {
  std::vector<int> pids;
  for (const std::string& name : entries("/proc")) {
    // Only process directories in /proc have numeric names; entries such as "self" or "sys" are
    // skipped.
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

sockaddr_in inet4(const char* addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The port goes into network byte order; port 0 lets bind pick a free one.
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  return sa;
}

TEST(Sandbox, EachFixedPathIsAnEmptyWritableTmpfsOfItsOwn) {
  EXPECT_TRUE(InSandbox());
  for (std::string_view dir : kSandboxTmpfs) {
    const std::string path(dir);
    SCOPED_TRACE(path);
    EXPECT_EQ(fsTypeAt(path), "tmpfs");
    EXPECT_TRUE(entries(path).empty());
    const std::string file = WriteFile(path + "/probe", "written inside");
    EXPECT_EQ(ReadFile(file), "written inside");
    std::filesystem::remove(file);
  }
  // /var/run is where the service keeps its socket; it must land in a tmpfs, whatever it is.
  WriteFile("/var/run/ostrel/probe", "x");
  EXPECT_EQ(ReadFile("/run/ostrel/probe"), "x");
  std::filesystem::remove_all("/run/ostrel");
}

TEST(Sandbox, ResolvConfIsAnEmptyFileTheTestMayWrite) {
  struct stat st {};

  ASSERT_EQ(stat("/etc/resolv.conf", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile("/etc/resolv.conf"), "");
  WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  EXPECT_EQ(ReadFile("/etc/resolv.conf"), "nameserver 127.0.0.1\n");
  // Puts the file back to empty so later tests still see the state checked above.
  WriteFile("/etc/resolv.conf", "");
}

TEST(Sandbox, HostSyslogSocketIsOutOfReach) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Connecting must fail: the host's syslog socket is not reachable at the usual path.
  std::strcpy(sa.sun_path, "/dev/log");
  EXPECT_NE(connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  close(fd);
}

TEST(Sandbox, ProcShowsOnlyTheSandboxsProcesses) {
  // PID 1 is the sandbox's init, the tests run as its child.
  EXPECT_EQ(getpid(), 2);
  EXPECT_EQ(getppid(), 1);
  const std::vector<int> pids = processIds();
  // The bound leaves room for init, this test and at most one other process.
  EXPECT_LE(pids.size(), 3u);
  EXPECT_NE(std::find(pids.begin(), pids.end(), 1), pids.end());
}

TEST(Sandbox, OrphansAreReapedNotLeftAsZombies) {
  // A program that daemonises leaves its child to PID 1, as nginx does with its master; a
  // zombie left there would still be listed in /proc and fool process-table lookups.
  const RunResult r = RunProgram({"sh", "-c", "sleep 0.1 </dev/null >/dev/null 2>&1 & echo $!"});
  ASSERT_EQ(r.exitCode, 0) << r.Status() << r.err;
  const std::string proc = "/proc/" + r.out.substr(0, r.out.find('\n'));
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10ms for up to 30s; the /proc entry disappears only once PID 1 has reaped the
  // exited sleep, since a zombie stays listed.
  while (Exists(proc) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Exists(proc)) << proc << " is still listed";
}

TEST(Sandbox, LoopbackIsUpAndIsTheOnlyNetwork) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = inet4("127.0.0.1", 0);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof addr;
  // Reads back the port the kernel chose for port 0 into addr, which the client then connects to.
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
  const int conn = accept(server, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  ASSERT_EQ(write(client, "ping", 4), 4);
  char buf[4];
  EXPECT_EQ(read(conn, buf, sizeof buf), 4);
  close(conn);
  close(client);
  close(server);

  // No route leaves the sandbox.
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in outside = inet4("192.0.2.1", 53);
  // A UDP connect sends nothing but still needs a route, so with no route out it fails with
  // ENETUNREACH.
  EXPECT_NE(connect(udp, reinterpret_cast<const sockaddr*>(&outside), sizeof outside), 0);
  EXPECT_EQ(errno, ENETUNREACH);
  close(udp);
}

TEST(Sandbox, AnyAddressMayBeBoundLikeNginxTestDoes) {
  // With ip_nonlocal_bind at 1, bind succeeds on an address no interface has.
  EXPECT_EQ(ReadFile("/proc/sys/net/ipv4/ip_nonlocal_bind"), "1\n");
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = inet4("192.0.2.1", 443);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << errno;
  EXPECT_EQ(listen(fd, 1), 0);
  close(fd);
}

TEST(Sandbox, RunCapturesMegabytesOnBothStreams) {
  // Standard error fills first: a reader that waited for standard output alone would hang.
  const RunResult r = RunProgram({"sh",
                                  "-c",
                                  "head -c 1048576 /dev/zero | tr '\\0' e >&2; "
                                  "head -c 1048576 /dev/zero | tr '\\0' o"});
  ASSERT_EQ(r.exitCode, 0) << r.Status();
  // 1 << 20 is 1048576, the byte count each head writes.
  EXPECT_EQ(r.err, std::string(1 << 20, 'e'));
  EXPECT_EQ(r.out, std::string(1 << 20, 'o'));
}

TEST(Sandbox, TempDirsLieInTheScratchTmpfs) {
  const TempDir dir;
  // rfind with start 0 matches only at the beginning, so this is a prefix test on the scratch
  // directory.
  EXPECT_EQ(dir.Path().rfind(std::string(kScratchDir) + "/", 0), 0u) << dir.Path();
}

} // namespace
} // namespace ostrel::support
