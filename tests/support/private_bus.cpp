#include "tests/support/private_bus.hpp"

#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <string_view>

namespace ostrel::support {
namespace {

using namespace std::chrono_literals;

// Anyone may own any name and send and receive anything: the bus belongs to the test alone. A
// custom bus lets no reply through unless a rule says so.
constexpr std::string_view kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <auth>EXTERNAL</auth>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Long enough for a whole test binary; it only matters when a test dies before killing it.
constexpr int kFakeLifetimeSeconds = 60;

// The first whitespace-separated fields of a starter's output, which name the started process.
std::vector<std::string> fields(const std::string& out) {
  std::istringstream in(out);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

} // namespace

PrivateBus::PrivateBus() {
  const std::string config = WriteFile(dir_ / "bus.conf", kBusConfig);
  address_ = "unix:path=" + (dir_ / "bus");
  const RunResult run = RunProgram({"dbus-daemon",
                                    "--config-file=" + config,
                                    "--address=" + address_,
                                    "--fork",
                                    "--print-address=1",
                                    "--print-pid=1"},
                                   {},
                                   true,
                                   10s);
  const std::vector<std::string> printed = fields(run.out);
  EXPECT_EQ(run.exitCode, 0) << run.Status() << "\n" << run.err;
  if (run.exitCode == 0 && printed.size() == 2) {
    pid_ = std::stoi(printed[1]);
  } else {
    ADD_FAILURE() << "dbus-daemon printed: " << run.out;
  }
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
  }
}

FakeSystemd::FakeSystemd(const std::string& program,
                         const std::string& busAddress,
                         const std::vector<std::string>& units) {
  std::vector<std::string> argv = {program, std::to_string(kFakeLifetimeSeconds)};
  argv.insert(argv.end(), units.begin(), units.end());
  const RunResult run = RunProgram(argv, {{kSystemBusAddressVariable, busAddress}}, true, 10s);
  const std::vector<std::string> printed = fields(run.out);
  EXPECT_EQ(run.exitCode, 0) << run.Status() << "\n" << run.err;
  if (run.exitCode == 0 && printed.size() == 1) {
    pid_ = std::stoi(printed[0]);
  } else {
    ADD_FAILURE() << "fake_systemd printed: " << run.out;
  }
}

FakeSystemd::~FakeSystemd() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
  }
}

} // namespace ostrel::support
