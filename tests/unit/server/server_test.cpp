// The server's pieces that need no nginx: the catch-all route, service-manager notifications and
// the stale socket check.
#include "lib/http/response.hpp"
#include "server/default_route.hpp"
#include "server/notify.hpp"
#include "server/socket_file.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ostrel::server {
namespace {

using support::ScopedEnv;
using support::TempDir;

// Binds a Unix socket of the given type at path and listens only for a stream socket with
// listening set; bind and listen failures fail the test but the descriptor is still returned for
// the caller to close.
int unixSocket(const std::string& path, int type, bool listening) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  if (type == SOCK_STREAM && listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

TEST(DefaultRoute, RedirectsToTheDocumentationWithoutBody) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    auto req = http::RequestFromParams({{"REQUEST_METHOD", method},
                                        {"SERVER_PROTOCOL", "HTTP/1.1"},
                                        {"REQUEST_URI", "/nowhere?x=1"}},
                                       "");
    ASSERT_TRUE(req) << req.error().Text();
    http::BufferedResponseWriter w;
    DefaultRoute{}.ServeHTTP(w, *req);
    EXPECT_EQ(w.Status(), 302);
    EXPECT_EQ(w.Header().Get("Location"), kApiDocsUrl);
    EXPECT_EQ(w.Body(), "");
  }
}

TEST(Notify, SendsOneDatagramOnlyWhenASocketIsNamed) {
  TempDir dir;
  const std::string path = dir / "notify.sock";
  const int fd = unixSocket(path, SOCK_DGRAM, false);

  {
    // With NOTIFY_SOCKET unset, or empty below, Notify reports unsupported and no error.
    ScopedEnv unset("NOTIFY_SOCKET", std::nullopt);
    NotifyResult r = Notify("READY=1");
    EXPECT_FALSE(r.supported);
    EXPECT_FALSE(r.err);
  }
  {
    ScopedEnv empty("NOTIFY_SOCKET", "");
    EXPECT_FALSE(Notify("READY=1").supported);
  }
  {
    ScopedEnv named("NOTIFY_SOCKET", path);
    NotifyResult r = Notify("RELOADING=1");
    EXPECT_TRUE(r.supported);
    EXPECT_FALSE(r.err) << r.err.Text();
    char buf[64];
    // MSG_DONTWAIT makes a missing datagram fail the comparison instead of blocking the test; a
    // non-positive n compares as an empty string.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "RELOADING=1");
    // Notify leaves the variable in the environment.
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), path);
  }
  {
    // A named socket that does not exist counts as unsupported, and the error carries the socket
    // path.
    ScopedEnv gone("NOTIFY_SOCKET", dir / "missing.sock");
    NotifyResult r = Notify("READY=1");
    EXPECT_FALSE(r.supported);
    EXPECT_EQ(r.err.Text(),
              "write unixgram " + (dir / "missing.sock") + ": no such file or directory");
  }
  ::close(fd);
}

TEST(RemoveStaleSocket, OnlyASocketNobodyAcceptsOnIsRemoved) {
  TempDir dir;
  const std::string stale = dir / "stale.sock";
  ::close(unixSocket(stale, SOCK_STREAM, true));
  const std::string live = dir / "live.sock";
  const int liveFd = unixSocket(live, SOCK_STREAM, true);
  const std::string plain = support::WriteFile(dir / "plain", "data");
  // The link points at the stale socket, so following it would remove the stale socket's file.
  ASSERT_EQ(::symlink(stale.c_str(), (dir / "link").c_str()), 0);

  struct Case {
    std::string path;
    bool removed;
  };

  const Case cases[] = {
      {dir / "link", false}, // not followed: only a socket itself is ever removed
      {stale, true},
      {live, false},
      {plain, false},
      {dir / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RemoveStaleSocket(c.path), c.removed);
    // A removed path must be gone; every kept path except the one that never existed must still be
    // there.
    EXPECT_EQ(support::Exists(c.path), !c.removed && c.path != dir / "missing");
  }
  ::close(liveFd);
}

} // namespace
} // namespace ostrel::server
