/*
 * Tests the FastCGI listener and server over a real Unix socket created in a fresh temporary
 * directory. Each test starts Serve on a jthread, drives clients through the helpers below, and
 * then calls Close, which makes Serve return an ErrNetClosing error. The `served` error is written
 * on the serving thread and read only after that thread is joined. The last two tests cover
 * ListenStaged and Publish, which hand the socket path from an old listener to a new one.
 */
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
  // Connect failure is only a non-fatal expectation, so the descriptor is still returned and later
  // reads on it report the error.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
  return fd;
}

// send may accept fewer bytes than asked, so the loop drops what was sent and retries.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, which would kill
// the test process.
void SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // ASSERT in a void helper only returns from SendAll; the calling test goes on.
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until FCGI_END_REQUEST or end of stream.
Answer ReadAnswer(int fd) {
  // The raw bytes are kept for Decode, and the reader is fed in parallel only to spot
  // FCGI_END_REQUEST. Stopping there matters on kept connections, where the server never closes
  // and the next read would block.
  std::string bytes;
  RecordReader reader;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of 0 means end of stream and a negative value means an error; both end the loop with
    // whatever arrived so far.
    if (n <= 0) {
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
    reader.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    bool ended = false;
    while (true) {
      auto r = reader.Next();
      // An error or a not-yet-complete record ends the scan of this chunk; the partial record
      // stays buffered in the reader for the next read.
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
  // Blocks until one byte or end of stream arrives. Only a clean end of stream (read returns 0)
  // gives true; a byte or a read error gives false.
  return ::read(fd, &c, 1) == 0;
}

std::string GetRequest(std::uint16_t id, std::string_view uri) {
  // A full responder request without the keep-conn flag and with an empty stdin, so the server
  // answers and then closes the connection.
  return Begin(id) + Params(id, {{"REQUEST_METHOD", "GET"}, {"REQUEST_URI", std::string(uri)}})
         + Stdin(id, "");
}

void Hello(const Request& r, ResponseStream& w) {
  (void)w.Write("Status: 200 OK\r\n\r\nhello " + std::string(r.Lookup("REQUEST_URI").value_or("")));
}

ServeOptions Workers(std::size_t n) {
  ServeOptions o;
  o.workers = n;
  return o;
}

class ServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp gives each test its own directory, so socket paths never collide; TearDown removes
    // the directory and everything in it.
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
  // Serve blocks until the listener is closed, so it runs on its own thread while this thread
  // plays the client.
  std::jthread serving([&] { served = Serve(**l, Hello, {}); });

  const int fd = Connect(path);
  SendAll(fd, GetRequest(1, "/acme/site1"));
  Answer a = ReadAnswer(fd);
  EXPECT_EQ(a.stdoutText, "Status: 200 OK\r\n\r\nhello /acme/site1");
  EXPECT_EQ(a.protocolStatus, kRequestComplete);
  // Reading again after the answer shows that the server has closed its side.
  EXPECT_TRUE(AtEof(fd)) << "the connection ends after a request without keep-conn";
  ::close(fd);

  // A kept connection waiting for its next request must not hold Serve open.
  const int idle = Connect(path);
  // Begin(1) and the keep-conn Begin both have an 8-byte body (3 bytes of role and flags plus 5
  // zero bytes), so replacing the first Begin(1).size() bytes swaps exactly the begin record.
  SendAll(idle,
          GetRequest(1, "/a").replace(0, Begin(1).size(), Begin(1, kRoleResponder, kFlagKeepConn)));
  EXPECT_EQ(ReadAnswer(idle).stdoutText, "Status: 200 OK\r\n\r\nhello /a");

  // Close runs from another thread while Serve is blocked in accept. A falsy Error means success.
  std::jthread closer([&] { EXPECT_FALSE((*l)->Close()); });
  closer.join();
  serving.join();
  EXPECT_EQ(served.Text(), "accept unix " + path + ": use of closed network connection");
  EXPECT_TRUE(Is(served, ErrNetClosing));
  const OpError* op = As<OpError>(served);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->op, "accept");
  // Close removed the socket file it created.
  EXPECT_FALSE(fs::exists(path));
  // The idle kept connection was closed by the server rather than left waiting for a next request.
  EXPECT_TRUE(AtEof(idle));
  ::close(idle);

  // Closing twice is reported as ErrNetClosing rather than succeeding silently.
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
      // i is captured by value so each client writes its own element of bodies; distinct elements
      // need no lock.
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

  // `good` sends its begin and params but holds back stdin, so its request is still open while the
  // malformed bytes arrive on `bad`.
  const int bad = Connect(path);
  const int good = Connect(path);
  SendAll(good, Begin(1) + Params(1, {{"REQUEST_URI", "/ok"}}));
  SendAll(bad, "GET / HTTP/1.1\r\n\r\n");
  // The bad stream's first byte is not a valid FastCGI version, so only that connection is closed.
  EXPECT_TRUE(AtEof(bad));
  SendAll(good, Stdin(1, ""));
  EXPECT_EQ(ReadAnswer(good).stdoutText, "Status: 200 OK\r\n\r\nhello /ok");
  ::close(bad);
  ::close(good);
  EXPECT_FALSE((*l)->Close());
  serving.join();
  // Exactly one connection error is expected, the one from `bad`; the good connection finished
  // without error.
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
  // Without stdin the only worker stays busy on `first`, so `second` is accepted only after
  // `first` is answered.
  SendAll(first, Begin(1) + Params(1, {{"REQUEST_URI", "/first"}}));
  const int second = Connect(path); // queued in the backlog behind the only worker
  SendAll(second, GetRequest(1, "/second"));
  SendAll(first, Stdin(1, ""));
  EXPECT_EQ(ReadAnswer(first).stdoutText, "Status: 200 OK\r\n\r\nhello /first");
  // This read blocks until the single worker finishes `first` and picks up the queued connection.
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
  // The path already holds a live socket, and Listen fails rather than replacing it.
  auto second = Listen(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "listen unix " + path + ": bind: address already in use");
  ASSERT_NE(As<OpError>(second.error()), nullptr);
  EXPECT_EQ(As<OpError>(second.error())->op, "listen");

  // The directory plus 120 characters is longer than sun_path can hold, so bind rejects the
  // address.
  const std::string tooLong = dir + "/" + std::string(120, 's');
  auto third = Listen(tooLong);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().Text(), "listen unix " + tooLong + ": bind: invalid argument");
}

TEST_F(ServerTest, CloseLeavesAFileThatReplacedTheSocket) {
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value());
  // The socket file is swapped for a regular file at the same path.
  fs::remove(path);
  std::ofstream(path) << "not ours";
  EXPECT_FALSE((*l)->Close());
  // Close removes the path only while it is still its own socket; the regular file that replaced
  // it is left.
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(ServerTest, ConnectionsQueuedBeforeCloseAreServed) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false; // guarded by mu
  bool release = false; // guarded by mu
  // The first request holds the only worker, so the others wait in the backlog while Close runs.
  auto handler = [&](const Request& r, ResponseStream& w) {
    // Only "/first" blocks, holding the single worker until the test sets release.
    if (r.Lookup("REQUEST_URI") == "/first") {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    Hello(r, w);
  };
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value());
  Error served;
  std::jthread serving([&] { served = Serve(**l, handler, Workers(1)); });

  const int first = Connect(path);
  SendAll(first, GetRequest(1, "/first"));
  {
    std::unique_lock lock(mu);
    // Waiting until the handler is entered guarantees the worker is busy before the other clients
    // connect, so they queue in the backlog.
    cv.wait(lock, [&] { return entered; });
  }
  const int queued = Connect(path);
  SendAll(queued, GetRequest(1, "/queued"));
  // Connected before Close, its request not yet written: still owed an answer.
  const int late = Connect(path);
  EXPECT_FALSE((*l)->Close());
  EXPECT_FALSE(fs::exists(path)) << "no new connection can reach a closed listener";
  SendAll(late, GetRequest(1, "/late"));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  // Releasing the first handler lets the single worker drain the queued connections even though
  // the listener is already closed.
  cv.notify_all();
  EXPECT_EQ(ReadAnswer(first).stdoutText, "Status: 200 OK\r\n\r\nhello /first");
  EXPECT_EQ(ReadAnswer(queued).stdoutText, "Status: 200 OK\r\n\r\nhello /queued");
  EXPECT_EQ(ReadAnswer(late).stdoutText, "Status: 200 OK\r\n\r\nhello /late");
  // Serve returns only after the queued connections have been answered.
  serving.join();
  EXPECT_TRUE(Is(served, ErrNetClosing));
  for (int fd : {first, queued, late}) {
    ::close(fd);
  }
}

TEST_F(ServerTest, AWorkerForgetsABrokenConnectionBeforeTheNext) {
  auto l = Listen(path);
  ASSERT_TRUE(l.has_value());
  Error served;
  std::jthread serving([&] { served = Serve(**l, Hello, Workers(1)); });
  // Half a record, then gone: the same worker serves the next connection from a clean state.
  const int broken = Connect(path);
  const std::string req = GetRequest(1, "/broken");
  // Sends the 8-byte begin record plus 5 bytes of the params header, so the stream breaks off
  // mid-header before the close.
  SendAll(broken, std::string_view(req).substr(0, Begin(1).size() + 5));
  ::close(broken);
  const int next = Connect(path);
  // A different request id on the next connection shows that nothing from the broken stream is
  // carried over.
  SendAll(next, GetRequest(2, "/next"));
  Answer a = ReadAnswer(next);
  EXPECT_EQ(a.stdoutText, "Status: 200 OK\r\n\r\nhello /next");
  EXPECT_EQ(a.protocolStatus, kRequestComplete);
  ::close(next);
  EXPECT_FALSE((*l)->Close());
}

// A handler that names the listener serving it, so a test can tell old from new.
Handler Named(std::string name) {
  // name is captured by value, so the handler outlives the argument it was built from.
  return [name](const Request&, ResponseStream& w) { (void)w.Write(name); };
}

std::string Fetch(const std::string& path) {
  // With a Named handler the stdout text is only the listener's name, which tells which listener
  // answered.
  const int fd = Connect(path);
  SendAll(fd, GetRequest(1, "/"));
  std::string text = ReadAnswer(fd).stdoutText;
  ::close(fd);
  return text;
}

TEST_F(ServerTest, AStagedListenerTakesOverThePathInOneStep) {
  auto old = Listen(path);
  ASSERT_TRUE(old.has_value());
  Error oldServed;
  std::jthread oldServing([&] { oldServed = Serve(**old, Named("old"), Workers(2)); });

  // The staged listener binds a separate file beside the path, and the old listener keeps the path
  // until Publish.
  auto next = ListenStaged(path, old->get());
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  const std::string staged = (*next)->FilePath();
  EXPECT_NE(staged, path);
  EXPECT_EQ(fs::path(staged).parent_path(), fs::path(path).parent_path());
  EXPECT_TRUE(fs::is_socket(staged));
  EXPECT_TRUE((*old)->HoldsPath());
  EXPECT_FALSE((*next)->HoldsPath());
  Error nextServed;
  std::jthread nextServing([&] { nextServed = Serve(**next, Named("new"), Workers(2)); });
  EXPECT_EQ(Fetch(path), "old") << "the path stays with the old listener until Publish";

  // Publish moves the staged socket onto the path. Afterwards the staged file is gone, FilePath
  // reports the path, and ownership passes from old to next.
  ASSERT_FALSE((*next)->Publish());
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ((*next)->FilePath(), path);
  EXPECT_TRUE((*next)->HoldsPath());
  EXPECT_FALSE((*old)->HoldsPath());
  EXPECT_EQ(Fetch(path), "new");

  // Closing the replaced listener leaves the new socket file in place.
  EXPECT_FALSE((*old)->Close());
  oldServing.join();
  EXPECT_TRUE(Is(oldServed, ErrNetClosing));
  EXPECT_EQ(Fetch(path), "new");
  EXPECT_FALSE((*next)->Publish()) << "a second Publish does nothing";
  EXPECT_FALSE((*next)->Close());
  nextServing.join();
  // Only the listener that holds the path removes it, and the directory ends up empty.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir)) << "no staged file is left behind";
}

TEST_F(ServerTest, StagingRefusesAPathThatIsNotThePredecessors) {
  // A live listener on another path serves as a predecessor that does not own `path`.
  auto other = Listen(dir + "/other.sock");
  ASSERT_TRUE(other.has_value());
  enum class There { file, foreignSocket };
  for (There there : {There::file, There::foreignSocket}) {
    // Four cases in all: a regular file or a foreign live socket at the path, combined with no
    // predecessor or the unrelated one. Each must be refused with the same bind error.
    for (const Listener* predecessor : {static_cast<Listener*>(nullptr), other->get()}) {
      SCOPED_TRACE(::testing::Message() << (there == There::file ? "a regular file" : "a socket")
                                        << (predecessor ? ", another predecessor" : ""));
      std::unique_ptr<Listener> foreign;
      if (there == There::file) {
        std::ofstream(path) << "x";
      } else {
        auto live = Listen(path);
        ASSERT_TRUE(live.has_value());
        foreign = std::move(*live);
      }
      auto staged = ListenStaged(path, predecessor);
      ASSERT_FALSE(staged.has_value());
      EXPECT_EQ(staged.error().Text(), "listen unix " + path + ": bind: address already in use");
      // Closing the foreign listener and removing the path resets the state for the next case.
      foreign.reset();
      fs::remove(path);
    }
  }

  // A file that appears between staging and Publish is not overwritten either.
  auto staged = ListenStaged(path, nullptr);
  ASSERT_TRUE(staged.has_value());
  std::ofstream(path) << "came meanwhile";
  // Publish does not overwrite a file created after staging, and reports the same bind error as
  // Listen.
  Error e = (*staged)->Publish();
  EXPECT_EQ(e.Text(), "listen unix " + path + ": bind: address already in use");
  EXPECT_TRUE(fs::is_regular_file(path));
  const std::string file = (*staged)->FilePath();
  // Close still succeeds on an unpublished listener and removes its staged file.
  EXPECT_FALSE((*staged)->Close());
  EXPECT_FALSE(fs::exists(file)) << "Close removes an unpublished staged file";
}

} // namespace
} // namespace ostrel::fcgi
