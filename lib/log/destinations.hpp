// The concrete log destinations (journal, system log, file, stream) and the set-up rule that
// picks the first one available on the host.
#pragma once

#include "lib/base/error.hpp"
#include "lib/log/logger.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ostrel::log {

// One journal entry per message, in the journal's native datagram protocol, sent to socketPath:
// PRIORITY=<level number>, SYSLOG_IDENTIFIER=<prefix>, SYSLOG_FACILITY=1, MESSAGE=<message>,
// plus CODE_FILE and CODE_LINE when debug is on. Messages too large for one datagram are passed
// in a sealed memory file, as the journal accepts.
std::unique_ptr<Destination> NewJournalDestination(std::string socketPath);

// RFC 3164 messages to the local system log socket: facility user, the prefix as the tag, the
// level as the severity: "<PRI>Mmm dd hh:mm:ss PREFIX[PID]: message". Works with datagram and
// stream sockets; reconnects once when the log daemon was restarted.
std::unique_ptr<Destination> NewSyslogDestination(std::string socketPath);

// Appends FormatLine lines to the file at path (no "~" expansion here). Setup opens it for
// appending; a missing file is created with mode 0600 and its missing directories with 0777
// (both before the umask).
std::unique_ptr<Destination> NewFileDestination(std::string path);

// Writes FormatLine lines to an open descriptor that it does not own (standard error, a pipe).
std::unique_ptr<Destination> NewStreamDestination(int fd);

// The places ChooseDestination looks at, in order.
struct DefaultOptions {
  std::string journalSocket = "/run/systemd/journal/socket";
  std::string syslogSocket = "/dev/log";
  std::vector<std::string> files; // "~" and "~user" are expanded
  int streamFd = 2;               // standard error
};

// The first destination that applies, already set up:
//  1. the journal, when journalSocket accepts a datagram connection;
//  2. the system log, when syslogSocket exists, is not a regular file and accepts a connection;
//  3. the first of files that is an existing file open for appending, or a missing file that can
//     be created (with its directories);
//  4. the stream streamFd.
// The stream always applies, so no error comes back today; the Result leaves room for set-up
// failures of future destinations.
Result<std::unique_ptr<Destination>> ChooseDestination(const DefaultOptions& options);

} // namespace ostrel::log
