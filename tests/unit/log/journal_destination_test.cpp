/*
 * Checks the journal destination, which sends each log message as one datagram in the journal's
 * native field protocol to a Unix socket at a given path. The fixture binds a UnixServer at a
 * temporary path and adds a journal destination for that path to a Logger. Then `next()` takes one
 * datagram off the socket and decodes it with `parseEntry` into a field map. Entries too large for
 * a datagram arrive instead as a descriptor for a sealed memory file, and the test reads that file
 * back and decodes it the same way.
 */
#include "lib/log/destinations.hpp"
#include "tests/unit/log/test_util.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace ostrel::log {
namespace {

using testing::TempDir;
using testing::UnixServer;

// Decodes one native-protocol entry; a malformed entry fails the test.
std::map<std::string, std::string> parseEntry(const std::string& data) {
  // Fields are read in order, and a later field with the same key overwrites an earlier one. An
  // empty input gives an empty map.
  std::map<std::string, std::string> fields;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t eol = data.find('\n', pos);
    // `eq` may lie beyond the current line, or be npos. It only counts when it comes before `eol`,
    // so an '=' inside a later line or a later binary value does not split this key.
    const std::size_t eq = data.find('=', pos);
    if (eol == std::string::npos) {
      ADD_FAILURE() << "unterminated field at " << pos;
      break;
    }
    // Text form is `KEY=value\n`. The value runs from just after the first '=' up to the line feed
    // and excludes it.
    if (eq < eol) {
      fields[data.substr(pos, eq - pos)] = data.substr(eq + 1, eol - eq - 1);
      pos = eol + 1;
      continue;
    }
    // KEY\n, 64-bit little-endian size, value, \n
    const std::string key = data.substr(pos, eol - pos);
    pos = eol + 1;
    if (pos + 8 > data.size()) {
      ADD_FAILURE() << "short size for " << key;
      break;
    }
    // The size is little-endian, so the bytes are read from the last one down to the first,
    // shifting left each time. For example, the bytes 05 00 00 00 00 00 00 00 leave the high bytes
    // at zero, and the final step ORs in 05, giving a size of 5.
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) {
      size = (size << 8) | static_cast<unsigned char>(data[pos + static_cast<std::size_t>(i)]);
    }
    pos += 8;
    // The value must fit in the data and be followed by exactly one line feed at `pos + size`.
    // Otherwise the framing is off and parsing stops.
    if (pos + size + 1 > data.size() || data[pos + size] != '\n') {
      ADD_FAILURE() << "bad binary field " << key;
      break;
    }
    fields[key] = data.substr(pos, size);
    pos += size + 1;
  }
  return fields;
}

class JournalTest : public ::testing::Test {
protected:
  // `AddDestination` returns an error value that is false on success, so a failed set-up shows as
  // a test failure here.
  JournalTest() { EXPECT_FALSE(logger.AddDestination("default", NewJournalDestination(path))); }

  // Receives one datagram, or gives up after the server's poll timeout. An empty map then makes
  // the later field checks fail instead of hanging.
  std::map<std::string, std::string> next() {
    auto d = server.Receive();
    EXPECT_TRUE(d.has_value());
    return d ? parseEntry(*d) : std::map<std::string, std::string>{};
  }

  // The members are initialised in declaration order. `path` needs `dir`, and `server` needs
  // `path`, so this order must not change.
  TempDir dir;
  std::string path = dir / "journal.sock";
  UnixServer server{path, SOCK_DGRAM};
  Logger logger{"Ostrel", false};
};

TEST_F(JournalTest, OneEntryPerMessageWithPriorityIdentifierFacilityAndBareText) {
  logger.Info("main: Ostrel version {}", "v1.2.3");
  logger.Warning("w");
  logger.Debug("dropped while debug is off");
  logger.Error("e");

  using Fields = std::map<std::string, std::string>;
  // Comparing the whole map also proves that no other fields, such as `CODE_FILE`, are sent while
  // debug is off.
  EXPECT_EQ(next(),
            (Fields{{"PRIORITY", "6"},
                    {"SYSLOG_IDENTIFIER", "Ostrel"},
                    {"SYSLOG_FACILITY", "1"},
                    {"MESSAGE", "main: Ostrel version v1.2.3"}}));
  EXPECT_EQ(next()["PRIORITY"], "4");
  EXPECT_EQ(next()["PRIORITY"], "3");
  // Only three datagrams were sent. The Debug call was dropped because the logger was built with
  // debug off.
  EXPECT_FALSE(server.Pending());
}

TEST_F(JournalTest, MultiLineMessagesTravelAsSizedFields) {
  // A value containing line feeds cannot use the `KEY=value` form, so it must travel in the sized
  // binary form. The expected message also shows that the final line feed is dropped.
  logger.Error("a\n\tSTDOUT: \n\tSTDERR: b=c\n");
  auto fields = next();
  EXPECT_EQ(fields["MESSAGE"], "a\n\tSTDOUT: \n\tSTDERR: b=c");
  EXPECT_EQ(fields["PRIORITY"], "3");
}

TEST_F(JournalTest, DebugAddsTheCodeLocation) {
  logger.SetDebug(true);
  logger.Debug("d");
  // Refers to the line of the `Debug` call just above. `CODE_LINE` must match it.
  const int line = __LINE__ - 1;
  auto fields = next();
  EXPECT_EQ(fields["PRIORITY"], "7");
  EXPECT_EQ(fields["MESSAGE"], "d");
  EXPECT_EQ(fields["CODE_FILE"], __FILE__);
  EXPECT_EQ(fields["CODE_LINE"], std::to_string(line));
}

// An entry larger than any datagram must not be lost: it comes as a sealed memory file.
TEST_F(JournalTest, OversizedEntriesArePassedAsASealedFile) {
  // 20 MiB is well beyond what one Unix datagram can carry, so the destination has to pass the
  // entry another way.
  const std::string big(20 * 1024 * 1024, 'm');
  logger.Info("{}", big);

  ASSERT_TRUE(UnixServer::readable(server.Fd()));
  char byte;
  iovec iov{&byte, 1};
  // Room for exactly one passed file descriptor.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // The datagram carries no payload, so 0 bytes are expected. `MSG_CMSG_CLOEXEC` marks the
  // received descriptor close-on-exec.
  ASSERT_EQ(::recvmsg(server.Fd(), &msg, MSG_CMSG_CLOEXEC), 0);
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  ASSERT_NE(cmsg, nullptr);
  ASSERT_EQ(cmsg->cmsg_type, SCM_RIGHTS);
  int fd;
  std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);

  const int seals = ::fcntl(fd, F_GET_SEALS);
  // Other seals such as `F_SEAL_SEAL` are masked off. Only the three that freeze the content and
  // size are required.
  EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW),
            F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
  std::string data;
  char buf[65536];
  // `pread` at the running length reads the whole file from offset 0 upward, whatever the
  // descriptor's current file offset is.
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(data.size()))) > 0;) {
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto fields = parseEntry(data);
  EXPECT_EQ(fields["PRIORITY"], "6");
  EXPECT_EQ(fields["MESSAGE"].size(), big.size());
  EXPECT_EQ(fields["MESSAGE"], big);
}

TEST(JournalDestination, SetupNeedsADatagramSocketThatAnswers) {
  TempDir dir;
  UnixServer stream(dir / "stream.sock", SOCK_STREAM);
  { UnixServer gone(dir / "stale.sock", SOCK_DGRAM); }
  testing::WriteFile(dir / "file", "");
  // Each path must make `Setup` return an error: a missing file, a stream socket, a stale socket,
  // a regular file, an empty path, and a 200-character path longer than `sockaddr_un`'s `sun_path`
  // field.
  const std::string paths[] = {dir / "missing.sock",
                               dir / "stream.sock",
                               dir / "stale.sock",
                               dir / "file",
                               "",
                               std::string(200, 'x')};
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(NewJournalDestination(p)->Setup());
  }
}

} // namespace
} // namespace ostrel::log
