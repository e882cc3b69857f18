// Journal entries written in the journal's native datagram protocol.
//
// The protocol is what the journal's client library speaks: one datagram per entry made of
// "KEY=value\n" fields, where a value holding a line feed is sent as "KEY\n", its length as a
// little-endian 64-bit number, the bytes and "\n". We speak it ourselves rather than through the
// client library because the library's socket path is fixed, and both set-up and tests need to
// point it elsewhere.
#include "lib/log/destinations.hpp"
#include "lib/log/socket_util.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrel::log {
namespace {

void appendField(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  if (value.find('\n') == std::string_view::npos) {
    out.push_back('=');
  } else {
    out.push_back('\n');
    std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i) {
      out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    }
  }
  out.append(value);
  out.push_back('\n');
}

class JournalDestination : public Destination {
public:
  explicit JournalDestination(std::string path) : path_(std::move(path)) {}

  ~JournalDestination() override { Close(); }

  Error Setup() override {
    if (fd_ >= 0) {
      return {};
    }
    Result<UnixAddress> addr = makeUnixAddress(path_);
    if (!addr) {
      return addr.error();
    }
    // Only a journal that takes a connection now is worth choosing.
    if (Error err = probeUnixSocket(*addr, SOCK_DGRAM)) {
      return err;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return NewSysError("socket", errno);
    }
    // Long messages (a command's error output, a configuration dump) should still fit one datagram;
    // the forced variant needs privileges, the plain one is capped by the system's maximum.
    int size = 8 * 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    addr_ = *addr;
    fd_ = fd;
    return {};
  }

  void Write(const Record& record, const LineFormat& format) override {
    if (fd_ < 0) {
      return;
    }
    std::string_view message = record.message;
    // The journal keeps entries, not lines: a final line feed is a terminator, not content.
    while (!message.empty() && message.back() == '\n') {
      message.remove_suffix(1);
    }
    std::string entry;
    entry.reserve(message.size() + 128);
    appendField(entry, "PRIORITY", std::to_string(static_cast<int>(record.level)));
    appendField(entry, "SYSLOG_IDENTIFIER", format.prefix);
    appendField(entry, "SYSLOG_FACILITY", "1");
    appendField(entry, "MESSAGE", message);
    if (format.debug) {
      appendField(entry, "CODE_FILE", record.where.file_name());
      appendField(entry, "CODE_LINE", std::to_string(record.where.line()));
    }
    if (!sendEntry(entry)) {
      sendEntryAsFile(entry);
    }
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::string Describe() const override { return "journal " + path_; }

private:
  // False only when the entry is too large for a datagram; other failures drop the entry.
  bool sendEntry(const std::string& entry) {
    iovec iov{const_cast<char*>(entry.data()), entry.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_un*>(&addr_.addr);
    msg.msg_namelen = addr_.len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    while (::sendmsg(fd_, &msg, MSG_NOSIGNAL) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno != EMSGSIZE && errno != ENOBUFS;
    }
    return true;
  }

  // An entry larger than a datagram travels as a sealed memory file whose descriptor is passed
  // with an empty datagram; the journal reads the entry from the file.
  void sendEntryAsFile(const std::string& entry) {
    int mfd = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (mfd < 0) {
      return;
    }
    std::string_view rest = entry;
    while (!rest.empty()) {
      ssize_t n = ::write(mfd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        ::close(mfd);
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fcntl(mfd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
      ::close(mfd);
      return;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_un*>(&addr_.addr);
    msg.msg_namelen = addr_.len;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &mfd, sizeof(int));
    while (::sendmsg(fd_, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::close(mfd);
  }

  const std::string path_;
  UnixAddress addr_; // set by Setup, read-only afterwards
  int fd_ = -1;      // changed only by Setup and Close, which never overlap Write
};

} // namespace

std::unique_ptr<Destination> NewJournalDestination(std::string socketPath) {
  return std::make_unique<JournalDestination>(std::move(socketPath));
}

} // namespace ostrel::log
