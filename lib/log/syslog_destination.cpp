// RFC 3164 messages to the local system log socket.
//
// Written by hand rather than with openlog/syslog: those always use the fixed path "/dev/log"
// and process-wide state, while the socket path here is a parameter and several loggers may exist.
#include "lib/log/destinations.hpp"
#include "lib/log/socket_util.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace ostrel::log {
namespace {

constexpr int facilityUser = 1;

// "<PRI>Mmm dd hh:mm:ss TAG[PID]: message", the form local log daemons expect from a local
// program (no host name); month names are fixed, whatever the locale.
std::string syslogMessage(const Record& record, std::string_view tag) {
  static constexpr const char* months[] = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(record.time);
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string_view message = record.message;
  while (!message.empty() && message.back() == '\n') {
    message.remove_suffix(1);
  }
  return fmt::format("<{}>{} {:2} {:02}:{:02}:{:02} {}[{}]: {}",
                     facilityUser * 8 + static_cast<int>(record.level),
                     months[tm.tm_mon],
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     tag,
                     ::getpid(),
                     message);
}

class SyslogDestination : public Destination {
public:
  explicit SyslogDestination(std::string path) : path_(std::move(path)) {}

  ~SyslogDestination() override { Close(); }

  Error Setup() override {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) {
      return {};
    }
    Result<UnixAddress> addr = makeUnixAddress(path_);
    if (!addr) {
      return addr.error();
    }
    addr_ = *addr;
    return connectLocked();
  }

  void Write(const Record& record, const LineFormat& format) override {
    std::string message = syslogMessage(record, format.prefix);
    std::lock_guard lock(mu_);
    if (closed_) {
      return;
    }
    // A restarted log daemon leaves our connection dead: reconnect once and send again.
    if (fd_ >= 0 && sendLocked(message)) {
      return;
    }
    closeLocked();
    if (!connectLocked()) {
      sendLocked(message);
    }
  }

  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    closeLocked();
  }

  std::string Describe() const override { return "syslog " + path_; }

private:
  // Datagram sockets are the norm; some daemons listen on a stream socket instead.
  Error connectLocked() {
    Result<int> fd = connectUnix(addr_, SOCK_DGRAM);
    const PathError* failure = fd ? nullptr : As<PathError>(fd.error());
    if (failure != nullptr && failure->err == EPROTOTYPE) {
      fd = connectUnix(addr_, SOCK_STREAM);
      if (fd) {
        stream_ = true;
      }
    } else if (fd) {
      stream_ = false;
    }
    if (!fd) {
      return fd.error();
    }
    fd_ = *fd;
    return {};
  }

  bool sendLocked(const std::string& message) {
    // On a stream the daemon splits messages at the terminating NUL.
    const std::size_t size = message.size() + (stream_ ? 1 : 0);
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = ::send(fd_, message.c_str() + sent, size - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      if (!stream_) {
        return true;
      }
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void closeLocked() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  const std::string path_;
  std::mutex mu_;
  UnixAddress addr_;    // mu_
  int fd_ = -1;         // mu_
  bool stream_ = false; // mu_
  bool closed_ = false; // mu_
};

} // namespace

std::unique_ptr<Destination> NewSyslogDestination(std::string socketPath) {
  return std::make_unique<SyslogDestination>(std::move(socketPath));
}

} // namespace ostrel::log
