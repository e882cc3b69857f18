// The set-up rule that picks the log destination available on this host.
#include "lib/base/path.hpp"
#include "lib/log/destinations.hpp"

#include <sys/stat.h>

namespace ostrel::log {

Result<std::unique_ptr<Destination>> ChooseDestination(const DefaultOptions& options) {
  if (!options.journalSocket.empty()) {
    auto journal = NewJournalDestination(options.journalSocket);
    if (!journal->Setup()) {
      return journal;
    }
  }

  // A socket file that nobody listens on (a stopped log daemon) would swallow every message, so
  // the system log must also take a connection before it is chosen.
  struct stat st {};

  if (!options.syslogSocket.empty() && ::stat(options.syslogSocket.c_str(), &st) == 0
      && !S_ISREG(st.st_mode)) {
    auto syslog = NewSyslogDestination(options.syslogSocket);
    if (!syslog->Setup()) {
      return syslog;
    }
  }
  for (const std::string& candidate : options.files) {
    std::string path = candidate;
    if (Canonize(path)) {
      continue; // e.g. "~" with no home directory
    }
    auto file = NewFileDestination(std::move(path));
    if (!file->Setup()) {
      return file;
    }
  }
  auto stream = NewStreamDestination(options.streamFd);
  if (Error err = stream->Setup()) {
    return Fail(err);
  }
  return stream;
}

} // namespace ostrel::log
