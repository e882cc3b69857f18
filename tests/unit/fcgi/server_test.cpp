#include "lib/fcgi/server.hpp"
#include "tests/unit/fcgi/wire.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ostrel::fcgi {
namespace {

using namespace ostrel::fcgi::testing;
namespace fs = std::filesystem;

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until FCGI_END_REQUEST or end of stream.
Answer ReadAnswer(int fd) {
  std::string bytes;
  RecordReader reader;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    bool ended = false;
    while (true) {
      auto r = reader.Next();
      if (!r || !*r) {
        break;
      }
      ended = ended || (*r)->type == kEndRequest;
    }
    if (ended) {
      break;
    }
  }
  return Decode(bytes);
}

bool AtEof(int fd) {
  char c;
  return ::read(fd, &c, 1) == 0;
}

std::string GetRequest(std::uint16_t id, std::string_view uri) {
  return Begin(id) + Params(id, {{"REQUEST_METHOD", "GET"}, {"REQUEST_URI", std::string(uri)}})
         + Stdin(id, "");
}

void Hello(const Request& r, ResponseStream& w) {
  (void)w.Write("Status: 200 OK\r\n\r\nhello " + std::string(r.Lookup("REQUEST_URI").value_or("")));
}

class ServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fcgi_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/ostrel_fcgi.sock";
  }

  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
  std::string path;
};

TEST_F(ServerTest, ServesARequestAndCloseEndsServeAndRemovesTheSocket) {
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value()) << l.error().Text();
  EXPECT_TRUE(fs::is_socket(path));
  Error served;
  std::jthread serving([&] { served = Serve(**l, Hello, {}); });

  const int fd = Connect(path);
  SendAll(fd, GetRequest(1, "/acme/site1"));
  Answer a = ReadAnswer(fd);
  EXPECT_EQ(a.stdoutText, "Status: 200 OK\r\n\r\nhello /acme/site1");
  EXPECT_EQ(a.protocolStatus, kRequestComplete);
  EXPECT_TRUE(AtEof(fd)) << "the connection ends after a request without keep-conn";
  ::close(fd);

  // A kept connection waiting for its next request must not hold Serve open.
  const int idle = Connect(path);
  SendAll(idle,
          GetRequest(1, "/a").replace(0, Begin(1).size(), Begin(1, kRoleResponder, kFlagKeepConn)));
  EXPECT_EQ(ReadAnswer(idle).stdoutText, "Status: 200 OK\r\n\r\nhello /a");

  std::jthread closer([&] { EXPECT_FALSE((*l)->Close()); });
  closer.join();
  serving.join();
  EXPECT_EQ(served.Text(), "accept unix " + path + ": use of closed network connection");
  EXPECT_TRUE(Is(served, ErrNetClosing));
  const OpError* op = As<OpError>(served);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->op, "accept");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(AtEof(idle));
  ::close(idle);

  Error again = (*l)->Close();
  EXPECT_TRUE(Is(again, ErrNetClosing));
}

TEST_F(ServerTest, SixteenConnectionsAreServedAtOnce) {
  constexpr int kConns = 16;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0; // guarded by mu
  int most = 0;   // guarded by mu
  // Each request waits until all sixteen are in the handler together; if the responder served
  // them one by one the wait would give up and "most" would stay below sixteen.
  auto handler = [&](const Request& r, ResponseStream& w) {
    {
      std::unique_lock lock(mu);
      most = std::max(most, ++inside);
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return most == kConns; });
      --inside;
    }
    Hello(r, w);
  };
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value());
  Error served;
  ServeOptions options;
  options.workers = kConns;
  std::jthread serving([&] { served = Serve(**l, handler, options); });
  std::vector<std::string> bodies(kConns);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kConns; ++i) {
      clients.emplace_back([&, i] {
        const int fd = Connect(path);
        SendAll(fd, GetRequest(1, "/" + std::to_string(i)));
        bodies[i] = ReadAnswer(fd).stdoutText;
        ::close(fd);
      });
    }
  }
  for (int i = 0; i < kConns; ++i) {
    EXPECT_EQ(bodies[i], "Status: 200 OK\r\n\r\nhello /" + std::to_string(i));
  }
  EXPECT_EQ(most, kConns);
  EXPECT_FALSE((*l)->Close());
  serving.join();
  EXPECT_TRUE(Is(served, ErrNetClosing));
}

TEST_F(ServerTest, AMalformedStreamClosesOnlyItsConnection) {
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value());
  std::vector<std::string> connErrors;
  std::mutex mu;
  ServeOptions options{.workers = 2, .limits = {}, .onConnError = [&](const Error& e) {
                         std::lock_guard lock(mu);
                         connErrors.push_back(e.Text());
                       }};
  Error served;
  std::jthread serving([&] { served = Serve(**l, Hello, options); });

  const int bad = Connect(path);
  const int good = Connect(path);
  SendAll(good, Begin(1) + Params(1, {{"REQUEST_URI", "/ok"}}));
  SendAll(bad, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(AtEof(bad));
  SendAll(good, Stdin(1, ""));
  EXPECT_EQ(ReadAnswer(good).stdoutText, "Status: 200 OK\r\n\r\nhello /ok");
  ::close(bad);
  ::close(good);
  EXPECT_FALSE((*l)->Close());
  serving.join();
  ASSERT_EQ(connErrors.size(), 1u);
  EXPECT_NE(connErrors[0].find("version"), std::string::npos) << connErrors[0];
}

TEST_F(ServerTest, WithEveryWorkerBusyTheNextConnectionWaitsItsTurn) {
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value());
  ServeOptions options;
  options.workers = 1;
  Error served;
  std::jthread serving([&] { served = Serve(**l, Hello, options); });

  const int first = Connect(path);
  SendAll(first, Begin(1) + Params(1, {{"REQUEST_URI", "/first"}}));
  const int second = Connect(path); // queued in the backlog behind the only worker
  SendAll(second, GetRequest(1, "/second"));
  SendAll(first, Stdin(1, ""));
  EXPECT_EQ(ReadAnswer(first).stdoutText, "Status: 200 OK\r\n\r\nhello /first");
  EXPECT_EQ(ReadAnswer(second).stdoutText, "Status: 200 OK\r\n\r\nhello /second");
  ::close(first);
  ::close(second);
  EXPECT_FALSE((*l)->Close());
  serving.join();
  EXPECT_TRUE(Is(served, ErrNetClosing));
}

TEST_F(ServerTest, ListenReportsFailuresLikeThePlatform) {
  auto first = Listen(path);
  ASSERT_TRUE(first.has_value());
  auto second = Listen(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "listen unix " + path + ": bind: address already in use");
  ASSERT_NE(As<OpError>(second.error()), nullptr);
  EXPECT_EQ(As<OpError>(second.error())->op, "listen");

  const std::string tooLong = dir + "/" + std::string(120, 's');
  auto third = Listen(tooLong);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().Text(), "listen unix " + tooLong + ": bind: invalid argument");
}

TEST_F(ServerTest, CloseLeavesAFileThatReplacedTheSocket) {
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value());
  fs::remove(path);
  std::ofstream(path) << "not ours";
  EXPECT_FALSE((*l)->Close());
  EXPECT_TRUE(fs::is_regular_file(path));
}

} // namespace
} // namespace ostrel::fcgi
