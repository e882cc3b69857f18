/*
 * Checks the syslog destination, which sends each message to a Unix socket at a given path in the
 * form `<PRI>Mmm dd hh:mm:ss TAG[pid]: text`, using the logger's prefix as the tag. The Logger's
 * clock is replaced so the timestamp is predictable. A UnixServer at a temporary path plays the
 * daemon, and the tests cover datagram and stream sockets, reconnecting after the socket file is
 * replaced, and set-up failing with no listener.
 */
#include "lib/log/destinations.hpp"
#include "tests/unit/log/test_util.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace ostrel::log {
namespace {

using testing::At;
using testing::kDec15;
using testing::TempDir;
using testing::TimeZone;
using testing::UnixServer;

TEST(SyslogDestination, UserFacilityPrefixAsTagSeverityByLevel) {
  TempDir dir;
  TimeZone tz("UTC0");
  const std::string path = dir / "dev-log";
  UnixServer server(path, SOCK_DGRAM);
  Logger logger("Ostrel", true);
  ASSERT_FALSE(logger.AddDestination("default", NewSyslogDestination(path)));
  const std::string pid = std::to_string(::getpid());

  struct Case {
    Level level;
    std::time_t when;
    std::string message;
    std::string want;
  };

  // The user facility is 1, so PRI is 8 + severity. Info 6 gives 14, Error 3 gives 11, Warning 4
  // gives 12, Debug 7 gives 15 and Notice 5 gives 13. A single-digit day is padded with a space
  // ("Dec  5"), there is no year, and a trailing line feed is dropped.
  const Case cases[] = {
      {Level::Info,
       kDec15,
       "main: started",
       "<14>Dec 15 07:00:00 Ostrel[" + pid + "]: main: started"},
      {Level::Error, kDec15, "a\n\tb\n", "<11>Dec 15 07:00:00 Ostrel[" + pid + "]: a\n\tb"},
      {Level::Warning, kDec15 - 10 * 86400, "w", "<12>Dec  5 07:00:00 Ostrel[" + pid + "]: w"},
      {Level::Debug, 0, "d", "<15>Jan  1 00:00:00 Ostrel[" + pid + "]: d"},
      {Level::Notice, kDec15, "n", "<13>Dec 15 07:00:00 Ostrel[" + pid + "]: n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The clock captures `c` by reference, which holds because the clock is used by the `Log` call
    // in this same iteration.
    logger.SetClock([&] { return At(c.when); });
    logger.Log(c.level, c.message);
    EXPECT_EQ(server.Receive().value_or("<nothing>"), c.want);
  }
}

// The log daemon restarts: its socket is replaced, and the next message must reach the new one.
TEST(SyslogDestination, ReconnectsAfterTheDaemonRestarts) {
  TempDir dir;
  const std::string path = dir / "dev-log";
  Logger logger("Ostrel", false);
  {
    UnixServer first(path, SOCK_DGRAM);
    ASSERT_FALSE(logger.AddDestination("default", NewSyslogDestination(path)));
    logger.Info("one");
    EXPECT_TRUE(first.Receive().value_or("").ends_with(": one"));
  }
  // The first server closed its descriptor but left the socket file behind. The file is removed so
  // the second server can bind the same path.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  UnixServer second(path, SOCK_DGRAM);
  logger.Info("two");
  EXPECT_TRUE(second.Receive().value_or("").ends_with(": two"));
}

TEST(SyslogDestination, StreamSocketsGetNulTerminatedMessages) {
  TempDir dir;
  const std::string path = dir / "dev-log";
  UnixServer server(path, SOCK_STREAM);
  Logger logger("Ostrel", false);
  ASSERT_FALSE(logger.AddDestination("default", NewSyslogDestination(path)));
  logger.Info("one");
  logger.Warning("two");
  // Shutting down before `accept` means the queued bytes are followed by end-of-file. The read
  // loop then stops on a 0-byte read instead of waiting out the poll timeout.
  logger.Shutdown();

  int conn = ::accept(server.Fd(), nullptr, nullptr);
  ASSERT_GE(conn, 0);
  std::string got;
  char buf[512];
  while (UnixServer::readable(conn)) {
    ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(conn);
  const std::string pid = std::to_string(::getpid());
  // Exactly one NUL per message, as a terminator. The first NUL separates the two messages.
  ASSERT_EQ(std::count(got.begin(), got.end(), '\0'), 2) << got;
  const std::size_t split = got.find('\0');
  EXPECT_TRUE(got.substr(0, split).starts_with("<14>"));
  EXPECT_TRUE(got.substr(0, split).ends_with("Ostrel[" + pid + "]: one"));
  EXPECT_TRUE(got.substr(split + 1).starts_with("<12>"));
  EXPECT_TRUE(got.ends_with("Ostrel[" + pid + "]: two" + std::string(1, '\0')));
}

TEST(SyslogDestination, SetupFailsWhenNothingListens) {
  TempDir dir;
  { UnixServer gone(dir / "stale", SOCK_DGRAM); }
  // A socket file with no reader and a path with no file both make `Setup` return an error.
  EXPECT_TRUE(NewSyslogDestination(dir / "stale")->Setup());
  EXPECT_TRUE(NewSyslogDestination(dir / "missing")->Setup());
}

} // namespace
} // namespace ostrel::log
