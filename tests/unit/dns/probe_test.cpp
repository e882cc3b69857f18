/*
 * Checks ProbeTCP against two loopback sockets that the test makes: one listening and one bound
 * but not listening, so a connection to the second one's port is refused. Errors must read as dial
 * tcp host:port followed by the cause, and a negative time-out must fail at once with a time-out
 * error that also matches ErrTimeout.
 */
#include "lib/dns/lookup.hpp"
#include "lib/dns/probe.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace ostrel::dns {
namespace {

// A TCP socket on 127.0.0.1 with an ephemeral port, listening or only bound (so that connections
// to its port are refused while it lives).
class LocalSocket {
public:
  // sin_port is zero after value-initialisation, so the kernel picks a free port, which
  // getsockname then reads back.
  explicit LocalSocket(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(listen(fd_, 8), 0);
    }
  }

  // The bound but idle socket holds its port while it lives, so nothing else can start listening
  // there during the test.
  ~LocalSocket() { close(fd_); }

  std::uint16_t Port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ProbeTCP, ReportsLikeADialer) {
  LocalSocket open(true);
  LocalSocket shut(false);
  const std::string shutAddr = "127.0.0.1:" + std::to_string(shut.Port());

  struct Case {
    std::string what;
    std::uint16_t port;
    Duration timeout;
    std::string err;
  };

  // A default Duration leaves the limit to the system; a negative one leaves no time to connect.
  const Case cases[] = {
      {"accepting", open.Port(), Second, ""},
      {"accepting, the system's own time-out", open.Port(), Duration(), ""},
      {"refusing", shut.Port(), Second, "dial tcp " + shutAddr + ": connect: connection refused"},
      {"no time at all", shut.Port(), -Second, "dial tcp " + shutAddr + ": i/o timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProbeTCP("127.0.0.1", c.port, c.timeout).Text(), c.err);
  }
  EXPECT_TRUE(Is(ProbeTCP("127.0.0.1", shut.Port(), -Second), ErrTimeout));
}

} // namespace
} // namespace ostrel::dns
