// Telling the service manager about state changes ("READY=1", "RELOADING=1", "STOPPING=1").
#pragma once

#include "lib/base/error.hpp"

#include <string_view>

namespace ostrel::server {

struct NotifyResult {
  bool supported = false; // a manager socket was named and the state reached it
  Error err;
};

// Sends state as one datagram to the socket named by NOTIFY_SOCKET ("@name" is an abstract
// socket). Unset or empty: nothing is sent, not supported, no error. The variable stays set, so
// that programs started later may notify too.
NotifyResult Notify(std::string_view state);

// True when /run/systemd/system is a directory (not followed through a symbolic link): the
// host's manager is systemd and notifications are worth sending. Examined once per process.
bool HostRunsSystemd();

} // namespace ostrel::server
