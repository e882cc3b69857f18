#include "tests/support/dnsmasq.hpp"

#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::support {
namespace {

using namespace std::chrono_literals;

// An address nothing listens on: queries forwarded there are never answered.
constexpr const char* kDeadUpstream = "127.0.0.9";

std::string config(const DnsZone& zone, const TempDir& dir) {
  // Port and listen address stay on the command line: in the file, port would win over it and
  // listen addresses would add up. Running as root keeps the log file writable in the scratch dir.
  std::ostringstream c;
  c << "bind-interfaces\nno-resolv\nno-hosts\nno-poll\nuser=root\nlocal-ttl=30\nlog-queries\n"
    << "pid-file=" << (dir / "dnsmasq.pid") << "\n"
    << "log-facility=" << (dir / "dnsmasq.log") << "\n";
  for (const std::string& d : zone.localDomains) {
    c << "local=/" << d << "/\n";
  }
  for (const std::string& d : zone.timeoutDomains) {
    c << "server=/" << d << "/" << kDeadUpstream << "\n";
  }
  for (const DnsSrv& s : zone.srv) {
    c << "srv-host=" << s.name << "," << s.target << "," << s.port << "," << s.priority << ","
      << s.weight << "\n";
  }
  for (const DnsHost& h : zone.hosts) {
    c << "host-record=" << h.name;
    for (const std::string& a : h.addrs) {
      c << "," << a;
    }
    c << "\n";
  }
  for (const std::string& line : zone.extra) {
    c << line << "\n";
  }
  return c.str();
}

} // namespace

Dnsmasq::Dnsmasq(const DnsZone& zone) {
  const std::string conf = WriteFile(dir_ / "dnsmasq.conf", config(zone, dir_));
  // Without -k dnsmasq returns only once the server is listening (or failed to).
  const RunResult run =
      RunProgram({"dnsmasq", "-C", conf, "--port=53", "--listen-address=127.0.0.1"}, {}, true, 10s);
  if (run.exitCode != 0) {
    ADD_FAILURE() << "dnsmasq: " << run.Status() << "\n" << run.out << run.err;
    return;
  }
  std::ifstream(dir_ / "dnsmasq.pid") >> pid_;
  if (pid_ <= 0) {
    ADD_FAILURE() << "dnsmasq wrote no pid file";
  }
  WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
}

Dnsmasq::~Dnsmasq() {
  WriteFile("/etc/resolv.conf", "");
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, SIGTERM);
  // The next test may start its own server on the same port: wait (bounded) until this one is
  // gone. The sandbox's init reaps it.
  for (int i = 0; i < 200 && kill(pid_, 0) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
}

std::string Dnsmasq::Log() const {
  std::ifstream in(dir_ / "dnsmasq.log");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

} // namespace ostrel::support
