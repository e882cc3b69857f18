// A private D-Bus daemon and a stand-in systemd manager on it, for suites that talk to "systemd".
//
// Both are started as ordinary daemons (they fork and return) and are killed by their pid when the
// object goes away. A suite makes the bus the system bus by setting kSystemBusAddressVariable to
// Address() (support::ScopedEnv), which the bus library reads on every connection.
#pragma once

#include "tests/support/files.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrel::support {

// The variable the bus library takes the system bus's address from.
inline constexpr const char* kSystemBusAddressVariable = "DBUS_SYSTEM_BUS_ADDRESS";

// A dbus-daemon of the test's own, on a socket in a scratch directory.
class PrivateBus {
public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return address_; }

private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = 0;
};

// The stand-in manager (tests/support/fake_systemd.c, whose path a suite gets from the build as
// $<TARGET_FILE:fake_systemd>) serving units on the bus at busAddress. Each unit is
// NAME:LOAD:ACTIVE:SUB:MAINPID[:JOBID]; the manager lists them in this order. It claims the
// manager's well-known name, so one bus carries one of them at a time.
class FakeSystemd {
public:
  FakeSystemd(const std::string& program,
              const std::string& busAddress,
              const std::vector<std::string>& units);
  ~FakeSystemd();
  FakeSystemd(const FakeSystemd&) = delete;
  FakeSystemd& operator=(const FakeSystemd&) = delete;

private:
  pid_t pid_ = 0;
};

} // namespace ostrel::support
