// Server set-up against the sandbox's real nginx: the socket nginx's workers reach, the route
// table, what clients see through the FastCGI socket, and a socket file left by a crashed run.
#include "conf/config.hpp"
#include "conf/startup.hpp"
#include "lib/log/memory_destination.hpp"
#include "lib/sync/signals.hpp"
#include "lib/sys/users.hpp"
#include "server/default_route.hpp"
#include "server/server.hpp"
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/unit/server/fcgi_client.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace ostrel::server {
namespace {

using log::Level;
using support::ClearDir;
using support::WriteFile;
using testing::FcgiAnswer;
using testing::FcgiRequest;

// Every tenant in these tests gets this same configuration; only the tenant names vary.
constexpr std::string_view kTenant =
    R"({"domains": ["x.test"], "ldap": {"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}})";

// A bound Unix socket at path; listening and kept open (live) or closed at once (stale).
int bindSocket(const std::string& path, bool keepOpen) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
  EXPECT_EQ(::listen(fd, 4), 0);
  // Closing without unlinking leaves the socket file with no listener; -1 tells the caller there
  // is nothing to close.
  if (!keepOpen) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts nginx once for the suite; each test then gets empty /etc/ostrel and /run/ostrel, the
// nginx directories it needs, the www-data user as the expected socket owner, and the server's log
// lines captured in mem_.
class Setup : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // As main does: the signal thread must be the only reader of these.
    ASSERT_FALSE(sync::BlockSignals(kTrappedSignals));
    ASSERT_FALSE(conf::InitStartup());
    support::ResetNginx();
    support::StartNginx();
  }

  static void TearDownTestSuite() { support::StopNginx(); }

  void SetUp() override {
    // Clearing both directories keeps one test's configuration file and socket from reaching the
    // next test.
    ClearDir("/etc/ostrel");
    ClearDir("/run/ostrel");
    std::filesystem::create_directories("/etc/nginx/conf.d/acme");
    std::filesystem::create_directories("/etc/nginx/conf.d/beta");
    std::filesystem::create_directories("/var/log/nginx/vhost");
    auto www = sys::LookupUser("www-data");
    ASSERT_TRUE(www) << www.error().Text();
    www_ = *www;
    // AddDestination returns an Error that is false on success.
    ASSERT_FALSE(logger_.AddDestination("memory", std::make_unique<log::MemoryDestination>(mem_)));
  }

  // A server for a JSON configuration whose top-level keys are top plus the given tenants.
  std::unique_ptr<Server> make(std::string_view top, std::string_view tenants) {
    // For example top "\"socket\": \"/run/x.sock\"" and one tenant build {"socket": "/run/x.sock",
    // "tenants": {"acme": {...}}}; an empty top adds no comma. A rejected configuration fails the
    // test and yields nullptr, so callers assert on the result.
    std::string text = "{";
    text += top;
    text += top.empty() ? "" : ", ";
    text += "\"tenants\": {";
    text += tenants;
    text += "}}";
    auto cfg =
        conf::NewConf(WriteFile("/etc/ostrel/ostrel.json", text), conf::ConfType::JSON, logger_);
    EXPECT_TRUE(cfg) << cfg.error().Text();
    if (!cfg) {
      return nullptr;
    }
    return std::make_unique<Server>(logger_, std::move(*cfg));
  }

  // {"acme", "beta"} becomes "\"acme\": {...}, \"beta\": {...}", with a comma only between
  // members; names are inserted without escaping.
  std::string tenants(std::initializer_list<std::string_view> names) {
    std::string s;
    for (std::string_view n : names) {
      s += s.empty() ? "" : ", ";
      s += "\"" + std::string(n) + "\": " + std::string(kTenant);
    }
    return s;
  }

  sys::User www_;
  log::MemoryDestination mem_;
  // mem_ is declared before logger_, so it is constructed first and destroyed after the logger
  // whose memory destination was built from it.
  log::Logger logger_{"Ostrel", true};
};

TEST_F(Setup, SocketAndItsDirectoryBelongToNginxWorkers) {
  const std::string sock = "/run/ostrel/deep/er/api.sock";
  // The ".." in the configured path must be resolved: SocketPath is the clean path, and both
  // missing levels deep and er are created.
  auto srv = make(R"("socket": "/run/ostrel/deep/er/../er/api.sock")", tenants({"acme"}));
  ASSERT_TRUE(srv);
  ASSERT_FALSE(srv->setup());
  EXPECT_EQ(srv->Config()->SocketPath, sock);

  for (const std::string dir : {"/run/ostrel/deep", "/run/ostrel/deep/er"}) {
    SCOPED_TRACE(dir);

    struct stat st {};

    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Created with 0710 before the umask: at most that, and nginx's group may search it.
    EXPECT_EQ(st.st_mode & 07777 & ~0710u, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(st.st_mode & 0010, 0010u);
  }

  struct stat st {};

  ASSERT_EQ(::stat("/run/ostrel/deep/er", &st), 0);
  EXPECT_EQ(st.st_uid, www_.uid);
  EXPECT_EQ(st.st_gid, www_.gid);

  // lstat checks the socket file itself rather than anything it might point to.
  ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  EXPECT_EQ(st.st_uid, www_.uid);
  EXPECT_EQ(st.st_gid, www_.gid);

  EXPECT_TRUE(mem_.Has(Level::Debug,
                       fmt::format("server.Server.setup: Fetched UID and GID for Nginx: {}/{}",
                                   www_.uid,
                                   www_.gid)));
  // This build has no Syncthing client, so setup logs an error yet still succeeds.
  EXPECT_TRUE(mem_.Has(Level::Error,
                       "server.Server.setup: Failed to set up Syncthing API client for URL "
                       "'<nil>'; SYNC-TRIGGERED RELOADING DISABLED: no Syncthing API client "
                       "available in this build"));
  EXPECT_TRUE(mem_.Has(Level::Info, "server.Server.setup: Server setup completed successfully."));
  EXPECT_TRUE(srv->FolderIDs().empty());

  // Closing the listener (here: the server going away) removes the socket file.
  srv.reset();
  EXPECT_FALSE(support::Exists(sock));
}

TEST_F(Setup, ExistingSocketDirectoryKeepsItsModeButChangesOwner) {
  std::filesystem::create_directories("/run/ostrel/kept");
  ::chmod("/run/ostrel/kept", 0755);
  auto srv = make(R"("socket": "/run/ostrel/kept/api.sock", "st_dir_ids": ["abcd-1234"])",
                  tenants({"acme"}));
  ASSERT_TRUE(srv);
  ASSERT_FALSE(srv->setup());

  struct stat st {};

  ASSERT_EQ(::stat("/run/ostrel/kept", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, www_.uid);
  EXPECT_EQ(srv->FolderIDs(), std::vector<std::string>{"abcd-1234"});
}

TEST_F(Setup, RouteTableTwoRoutesPerTenantUnderTheUriRoot) {
  // The tenant "Acme" must appear lowercased in the route templates.
  auto srv =
      make(R"("socket": "/run/ostrel/api.sock", "uri_root": "/api")", tenants({"Acme", "beta"}));
  ASSERT_TRUE(srv);
  ASSERT_FALSE(srv->setup());
  std::vector<std::string> templates;
  for (const http::RouteInfo& r : srv->Router()->Routes()) {
    templates.push_back(r.pathTemplate);
    EXPECT_TRUE(mem_.Has(Level::Debug, "\tRoute: " + r.pathTemplate));
    EXPECT_TRUE(mem_.Has(Level::Debug, "\tRegex: " + r.pathRegexp));
  }
  const std::vector<std::string> want = {
      "/api/acme/{vhostNm}", "/api/acme/", "/api/beta/{vhostNm}", "/api/beta/"};
  EXPECT_EQ(templates, want);
  EXPECT_TRUE(
      mem_.Has(Level::Debug, "server.Server.setup: Adding route for tenant prefix 'acme'."));
  // One "\t--" debug line is expected per route: two tenants with two routes each.
  EXPECT_EQ(mem_.Count(Level::Debug, "\t--"), 4u);
}

TEST_F(Setup, RequestsThroughTheSocketReachTheirRoutes) {
  const std::string sock = "/run/ostrel/api.sock";
  auto srv = make(R"("socket": "/run/ostrel/api.sock")", tenants({"Acme"}));
  ASSERT_TRUE(srv);
  ASSERT_FALSE(srv->setup());
  Error served;
  // start blocks while serving until stop is called, so it runs on its own thread; served is read
  // only after join.
  std::thread serving([&] { served = srv->start(); });

  enum class Route { item, collection, fallback, redirect };

  struct Case {
    std::string uri;
    Route route;
    std::string location; // redirects: the end of the Location header
  };

  // Tenant prefixes are case-sensitive, trailing slashes and "//" or "." segments redirect to the
  // clean path keeping the query, deeper paths go to the collection route, and "/api" falls back
  // since no uri_root is set here.
  const Case cases[] = {
      {"/acme/site1", Route::item, ""},
      {"/acme/site-2.x", Route::item, ""},
      {"/Acme/site1", Route::fallback, ""},
      {"/acme/site1/", Route::redirect, "/acme/site1"},
      {"/acme/site1/?q=1", Route::redirect, "/acme/site1?q=1"},
      {"/acme//site1", Route::redirect, "/acme/site1"},
      {"/acme/./site1", Route::redirect, "/acme/site1"},
      {"/acme/", Route::collection, ""},
      {"/acme/a/b", Route::collection, ""},
      {"/acme", Route::fallback, ""},
      {"/", Route::fallback, ""},
      {"/api/acme/site1", Route::fallback, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    // Clearing per case makes the log checks below see only this request's lines.
    mem_.Clear();
    FcgiAnswer a = FcgiRequest(sock, "GET", c.uri);
    ASSERT_FALSE(a.err) << a.err.Text();
    EXPECT_TRUE(a.headers.contains("Date"));
    switch (c.route) {
    case Route::item:
    case Route::collection: {
      // The tenant's gate: no credentials, so a challenge naming the tenant.
      EXPECT_EQ(a.status, 401);
      EXPECT_NE(a.body.find(R"("error_short":"invalid credentials or no authentication was )"
                            R"(provided")"),
                std::string::npos)
          << a.body;
      // The correlation id header must match the body's req_id and the id in the tenant's debug
      // line.
      const std::string id = a.headers["X-Correlation-Id"];
      EXPECT_NE(a.body.find(R"("req_id":")" + id + '"'), std::string::npos) << a.body;
      EXPECT_EQ(a.headers["Www-Authenticate"],
                R"(Basic realm="Acme", type=1, title="Authentication Required for Acme")");
      const std::string entry = c.route == Route::item ? "ServeHTTPVHost" : "ServeHTTP";
      EXPECT_TRUE(mem_.Has(Level::Debug,
                           "conf.Tenant." + entry + ": Preventing further processing for request "
                               + id + "."));
      break;
    }
    case Route::fallback:
      EXPECT_EQ(a.status, 302);
      EXPECT_EQ(a.headers["Location"], kApiDocsUrl);
      EXPECT_EQ(a.body, "");
      // The host and client in the log line come from the HTTP_HOST, REMOTE_ADDR and REMOTE_PORT
      // that FcgiRequest sends.
      EXPECT_TRUE(mem_.Contains(Level::Debug,
                                "server.DefaultRoute.ServeHTTP: No existing path '"
                                "http://api.test"
                                    + c.uri
                                    + "' (client 192.0.2.7:4711); "
                                      "redirecting to '"
                                    + std::string(kApiDocsUrl) + "'"));
      break;
    case Route::redirect:
      EXPECT_EQ(a.status, 301);
      EXPECT_TRUE(a.headers["Location"].ends_with(c.location)) << a.headers["Location"];
      // A redirect is answered before the tenant logs anything at Info for "httpParse".
      EXPECT_FALSE(mem_.Contains(Level::Info, "conf.Tenant.httpParse: "));
      break;
    }
  }

  // stop must come before join, or join would wait on a start that never returns; the closed
  // socket's FastCGI error is logged and ignored, and the socket file is removed.
  ASSERT_FALSE(srv->stop());
  serving.join();
  EXPECT_FALSE(served) << served.Text();
  EXPECT_TRUE(mem_.Has(Level::Debug,
                       "server.Server.start: Server socket is closed; ignoring FastCGI error."));
  EXPECT_FALSE(support::Exists(sock));
}

TEST_F(Setup, StaleSocketFileIsReplacedLiveOrForeignFilesAreNot) {
  const std::string sock = "/run/ostrel/api.sock";
  std::filesystem::create_directories("/run/ostrel");

  // A crashed run's socket: nothing accepts on it any more.
  bindSocket(sock, false);
  {
    auto srv = make(R"("socket": "/run/ostrel/api.sock")", tenants({"acme"}));
    ASSERT_TRUE(srv);
    ASSERT_FALSE(srv->setup());
    std::thread serving([&] { (void)srv->start(); });
    // The stale file was replaced by a working listener, so a request reaches the tenant's gate.
    EXPECT_EQ(FcgiRequest(sock, "GET", "/acme/x").status, 401);
    ASSERT_FALSE(srv->stop());
    serving.join();
  }

  const std::string line = "server.Server.setup: Failed to start/create socket file "
                           "'/run/ostrel/api.sock': listen unix /run/ostrel/api.sock: bind: "
                           "address already in use";

  struct Case {
    std::string name;
    std::function<int()> place; // puts something at the socket path; a descriptor to close
  };

  const Case cases[] = {
      {"live socket", [&] { return bindSocket(sock, true); }},
      {"regular file",
       [&] {
         WriteFile(sock, "keep me");
         return -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps the previous case's file from sitting at the socket path.
    ClearDir("/run/ostrel");
    mem_.Clear();
    const int fd = c.place();

    struct stat before {};

    ASSERT_EQ(::lstat(sock.c_str(), &before), 0);
    auto srv = make(R"("socket": "/run/ostrel/api.sock")", tenants({"acme"}));
    ASSERT_TRUE(srv);
    Error err = srv->setup();
    EXPECT_EQ(err.Text(), "listen unix /run/ostrel/api.sock: bind: address already in use");
    EXPECT_TRUE(mem_.Has(Level::Error, line));

    struct stat after {};

    ASSERT_EQ(::lstat(sock.c_str(), &after), 0);
    // An unchanged inode shows setup neither removed nor replaced what was already at the path.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // After a failed setup, start reports that there is no listener instead of serving.
    EXPECT_TRUE(Is(srv->start(), ErrNoListener));
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // The regular file, placed by the last case, still holds its original content.
  EXPECT_EQ(support::ReadFile(sock), "keep me");
}

TEST_F(Setup, SocketDirectoryFailuresAreLoggedAndReturned) {
  // A regular file where a directory component is expected makes creating the socket's parent
  // directory fail.
  WriteFile("/run/ostrel/file", "");
  auto srv = make(R"("socket": "/run/ostrel/file/api.sock")", tenants({"acme"}));
  ASSERT_TRUE(srv);
  Error err = srv->setup();
  EXPECT_EQ(err.Text(), "mkdir /run/ostrel/file: not a directory");
  EXPECT_TRUE(mem_.Has(Level::Error,
                       "server.Server.setup: Failed to ensure existence of socket parent "
                       "directory '/run/ostrel/file': mkdir /run/ostrel/file: not a directory"));
  // The steps before it stay done: the routes are in place.
  ASSERT_TRUE(srv->Router());
  // Two routes for the single tenant.
  EXPECT_EQ(srv->Router()->Routes().size(), 2u);
}

} // namespace
} // namespace ostrel::server
