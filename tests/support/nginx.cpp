/*
 * Drives the sandbox's nginx through its fixed paths, with /run/nginx.pid as the state shared
 * between calls. StartNginx launches the daemon and polls until the pid file and a worker appear.
 * StopNginx finds the master through that file, signals it and deletes the file, so a later
 * NginxMasterPid reads 0. HttpGet speaks raw HTTP/1.0 to loopback, and ServesWithin repeats it
 * until the expected body comes back.
 */
#include "tests/support/nginx.hpp"

#include "lib/sys/process.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ostrel::support {

std::string NginxSite(int port, std::string_view body) {
  return "server { listen 127.0.0.1:" + std::to_string(port) + "; location / { return 200 '"
         + std::string(body) + "'; } }\n";
}

// Stopping comes first, so the old master is gone before its configuration and log directories are
// emptied.
void ResetNginx() {
  StopNginx();
  ClearDir("/etc/nginx");
  ClearDir("/var/log/nginx");
  std::filesystem::create_directories("/etc/nginx/conf.d/t1");
  WriteFile("/etc/nginx/nginx.conf", kNginxMain);
  ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
}

int NginxMasterPid() {
  // A missing or unreadable pid file leaves the stream failed and pid at its initial 0, which
  // callers take as no master.
  std::ifstream in("/run/nginx.pid");
  int pid = 0;
  in >> pid;
  return pid;
}

int NginxWorkerCount() {
  auto procs = sys::Processes();
  if (!procs) {
    return -1;
  }
  int count = 0;
  for (const sys::Process& p : *procs) {
    auto cmdline = sys::Cmdline(p);
    // Worker processes retitle their command line to "nginx: worker process"; processes whose
    // command line cannot be read are skipped.
    if (cmdline && cmdline->starts_with("nginx: worker process")) {
      ++count;
    }
  }
  return count;
}

void StartNginx() {
  // nginx puts itself in the background; the master outlives this call.
  ASSERT_EQ(std::system("/usr/sbin/nginx"), 0);
  // Each of the two waits polls at most 100 times, 20 ms apart, so about two seconds, before its
  // assertion fails and returns from this function.
  for (int i = 0; i < 100 && NginxMasterPid() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(NginxMasterPid(), 0);
  // The master writes its pid file before it starts its worker.
  for (int i = 0; i < 100 && NginxWorkerCount() <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(NginxWorkerCount(), 0);
}

void StopNginx() {
  const int pid = NginxMasterPid();
  if (pid == 0) {
    return;
  }
  ::kill(pid, SIGQUIT);
  // Signal 0 only tests whether the pid still exists; the wait is at most 200 × 20 ms, about four
  // seconds, and the pid file is removed whether or not the master ended.
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::filesystem::remove("/run/nginx.pid");
}

std::string HttpGet(int port, std::string_view host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return "";
  }
  // A wedged nginx must not hang the caller.
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // With HTTP/1.0, nginx closes the connection after replying, so the read loop ends at end of
    // file or at the one-second receive timeout.
    const std::string req = "GET / HTTP/1.0\r\nHost: " + std::string(host) + "\r\n\r\n";
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        reply.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  // The headers end at the first blank line and everything after it is the body; a reply without
  // one, or no reply at all, yields "".
  const auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

bool ServesWithin(int port, std::string_view body) {
  // Up to 100 tries 50 ms apart: at least five seconds plus the time of each request before giving
  // up.
  for (int i = 0; i < 100; ++i) {
    if (HttpGet(port) == body) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

} // namespace ostrel::support
