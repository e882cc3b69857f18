// The built service behind the sandbox's own nginx: HTTP requests go to nginx over TCP, nginx
// forwards them over FastCGI to the service's socket, and the answers show which route served
// them. That the requests come through at all proves nginx's workers may use the socket.
#include "server/default_route.hpp"
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/run.hpp"
#include "tests/support/service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel {
namespace {

using support::ReadFile;
using support::RunResult;
using support::WriteFile;

constexpr int kPort = 18080;
constexpr const char* kHost = "api.test";
constexpr const char* kConf = "/etc/ostrel/ostrel.json";
constexpr const char* kSockDir = "/var/run/ostrel";
constexpr const char* kSock = "/var/run/ostrel/ostrel_fcgi.sock";
constexpr const char* kLog = "/var/log/ostrel/ostrel.log";
constexpr const char* kNotify = "/run/test-notify.sock";
constexpr const char* kParams = "/etc/nginx/ostrel_fastcgi_params";

// The parameters a FastCGI application expects from the web server. REQUEST_URI is nginx's
// untouched request line target: the service must see the path exactly as the client sent it, or
// its own path cleaning could never be observed.
constexpr const char* kFastcgiParams = R"(fastcgi_param REQUEST_METHOD $request_method;
fastcgi_param REQUEST_URI $request_uri;
fastcgi_param QUERY_STRING $query_string;
fastcgi_param CONTENT_TYPE $content_type;
fastcgi_param CONTENT_LENGTH $content_length;
fastcgi_param SCRIPT_NAME $fastcgi_script_name;
fastcgi_param SERVER_PROTOCOL $server_protocol;
fastcgi_param REMOTE_ADDR $remote_addr;
fastcgi_param REMOTE_PORT $remote_port;
fastcgi_param SERVER_NAME $server_name;
fastcgi_param SERVER_PORT $server_port;
fastcgi_param HTTPS $https if_not_empty;
)";

std::string nginxMain() {
  return fmt::format(R"(user www-data;
worker_processes 1;
pid /run/nginx.pid;
error_log /var/log/nginx/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  server {{
    listen 127.0.0.1:{};
    location / {{
      fastcgi_pass unix:{};
      include {};
    }}
  }}
  include /etc/nginx/conf.d/*/*.conf;
}}
)",
                     kPort,
                     kSock,
                     kParams);
}

// Two tenants under the URI root /api; "Acme" is written with a capital to show that routes use
// the lower-cased name.
std::string serviceConfig() {
  constexpr const char* tenant = R"({{"domains": ["{}"],
      "ldap": {{"uri": "ldap://127.0.0.1", "user_ou": "ou=p"}}}})";
  return fmt::format(
      R"({{"socket": "{}", "uri_root": "/api", "tenants": {{"Acme": {}, "beta": {}}}}})",
      kSock,
      fmt::format(tenant, "acme.test"),
      fmt::format(tenant, "beta.test"));
}

std::string serviceLog() {
  return support::Exists(kLog) ? ReadFile(kLog) : "";
}

std::string nginxLog() {
  return support::Exists("/var/log/nginx/error.log") ? ReadFile("/var/log/nginx/error.log") : "";
}

struct HttpAnswer {
  int status = 0;                             // 0 when no well-formed answer came
  std::map<std::string, std::string> headers; // names lower-cased, first value of each
  std::string body;
  std::string raw; // for failure messages
};

// One request to nginx on a fresh connection. target goes on the request line untouched, so
// that unclean paths reach nginx as a client would send them.
HttpAnswer
httpRequest(std::string_view method, std::string_view target, std::string_view body = "") {
  HttpAnswer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return a;
  }
  // A wedged nginx or service must fail the test rather than hang it.
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req =
        fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: ostrel-e2e\r\nConnection: close\r\n",
                    method,
                    target,
                    kHost);
    if (!body.empty()) {
      req += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body.size());
    }
    req += "\r\n";
    req += body;
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        a.raw.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);

  const std::size_t end = a.raw.find("\r\n\r\n");
  if (!a.raw.starts_with("HTTP/1.1 ") || end == std::string::npos) {
    return a;
  }
  a.status = std::atoi(a.raw.c_str() + 9);
  std::size_t at = a.raw.find("\r\n") + 2;
  while (at < end) {
    const std::size_t eol = a.raw.find("\r\n", at);
    const std::string line = a.raw.substr(at, eol - at);
    if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      a.headers.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
    }
    at = eol + 2;
  }
  a.body = a.raw.substr(end + 4);
  // nginx sends a body it could not size in advance in chunks, Connection: close or not.
  if (a.headers["transfer-encoding"] == "chunked") {
    std::string joined;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t eol = a.body.find("\r\n", pos);
      if (eol == std::string::npos) {
        break;
      }
      const std::size_t size = std::strtoul(a.body.c_str() + pos, nullptr, 16);
      if (size == 0) {
        break;
      }
      joined += a.body.substr(eol + 2, size);
      pos = eol + 2 + size + 2;
    }
    a.body = std::move(joined);
  }
  return a;
}

std::string header(const HttpAnswer& a, const std::string& name) {
  auto it = a.headers.find(name);
  return it == a.headers.end() ? "" : it->second;
}

// Checks that a reached a tenant entry point: without credentials, the gate's 401 with its public
// error record tied to the X-Correlation-ID header (no body for HEAD). Returns the identifier.
std::string expectTenantAnswer(const HttpAnswer& a, bool head) {
  EXPECT_EQ(a.status, 401) << a.raw;
  const std::string id = header(a, "x-correlation-id");
  static const std::regex uuidV4(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(id, uuidV4)) << a.raw;
  EXPECT_EQ(header(a, "content-type"), "text/plain; charset=utf-8") << a.raw;
  if (head) {
    EXPECT_EQ(a.body, "") << a.raw;
  } else {
    EXPECT_TRUE(a.body.starts_with("{\"error\":")) << a.raw;
    EXPECT_NE(a.body.find(fmt::format("\"req_id\":\"{}\"", id)), std::string::npos) << a.raw;
    EXPECT_NE(a.body.find("\"status_code\":401"), std::string::npos) << a.raw;
    EXPECT_TRUE(a.body.ends_with("}\n")) << a.raw;
  }
  return id;
}

void expectDocsRedirect(const HttpAnswer& a) {
  EXPECT_EQ(a.status, 302) << a.raw;
  EXPECT_EQ(header(a, "location"), server::kApiDocsUrl) << a.raw;
  EXPECT_EQ(a.body, "") << a.raw;
  EXPECT_EQ(header(a, "x-correlation-id"), "") << a.raw;
}

// The service's log line that holds text, waiting (bounded) for it; "" when none came.
std::string logLineWith(std::string_view text) {
  for (int i = 0; i < 100; ++i) {
    const std::string log = serviceLog();
    if (const std::size_t at = log.find(text); at != std::string::npos) {
      const std::size_t begin = log.rfind('\n', at);
      const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
      return log.substr(from, log.find('\n', at) - from);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

class NginxRouting : public ::testing::Test {
protected:
  // One nginx and one service for the whole suite: starting them is the slow part, and every
  // test only sends requests.
  static void SetUpTestSuite() {
    support::ResetNginx();
    support::ClearDir("/var/log/ostrel");
    support::ClearDir("/etc/ostrel");
    // The service must make the socket directory itself: its mode and owner are under test.
    std::filesystem::remove_all(kSockDir);
    std::filesystem::create_directories("/run/systemd/system");
    std::filesystem::create_directories("/etc/nginx/conf.d/Acme");
    std::filesystem::create_directories("/etc/nginx/conf.d/beta");
    std::filesystem::create_directories("/var/log/nginx/vhost");
    WriteFile(kParams, kFastcgiParams);
    WriteFile("/etc/nginx/nginx.conf", nginxMain());
    WriteFile(kConf, serviceConfig());
    support::StartNginx();

    service_ = std::make_unique<support::Service>(
        OSTREL_BINARY,
        std::vector<std::string>{"-d", std::string("-c") + kConf},
        std::map<std::string, std::string>{{"HOME", "/tmp/ostrel-sandbox/home"},
                                           {"ASAN_OPTIONS", "detect_leaks=1"}},
        kNotify);
    ready_ = service_->Expect("READY=1");
    if (!ready_) {
      ADD_FAILURE() << "the service did not become ready\n" << serviceLog();
    }
  }

  // Stopping is part of what is checked: a clean end after serving through nginx.
  static void TearDownTestSuite() {
    if (ready_ && service_->Signal(SIGTERM)) {
      EXPECT_TRUE(service_->Expect("STOPPING=1"));
      const RunResult r = service_->Wait();
      EXPECT_EQ(r.exitCode, 0) << r.Status() << r.err << serviceLog();
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(support::Exists(kSock));
    }
    service_.reset();
    support::StopNginx();
  }

  void SetUp() override {
    if (!ready_) {
      GTEST_SKIP() << "the service is not running";
    }
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- nginx error log\n" << nginxLog() << "--- service log\n" << serviceLog();
    }
  }

  static inline std::unique_ptr<support::Service> service_;
  static inline bool ready_ = false;
};

TEST_F(NginxRouting, SocketAndItsDirectoryBelongToNginxWorkers) {
  const passwd* pw = ::getpwnam("www-data");
  ASSERT_NE(pw, nullptr);

  struct Case {
    const char* path;
    mode_t type;
    mode_t mode;
  };

  for (const Case& c : {Case{kSockDir, S_IFDIR, 0710}, Case{kSock, S_IFSOCK, 0770}}) {
    SCOPED_TRACE(c.path);

    struct stat st {};

    ASSERT_EQ(::lstat(c.path, &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    EXPECT_EQ(st.st_gid, pw->pw_gid);
  }
}

TEST_F(NginxRouting, TenantRoutesReachTheTenantEntryPoints) {
  // From outside both entry points answer alike, with the challenge of the tenant they belong to;
  // the service's log tells which entry point served.
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* entry;
    const char* tenant;
  };

  const Case cases[] = {
      {"GET", "/api/acme/site1", "", "ServeHTTPVHost", "Acme"},
      {"GET", "/api/acme/site1?x=1", "", "ServeHTTPVHost", "Acme"},
      {"GET", "/api/beta/site-2.example", "", "ServeHTTPVHost", "beta"},
      {"GET", "/api/acme/", "", "ServeHTTP", "Acme"},
      // Deeper paths fall to the collection route, with a final "/" too.
      {"GET", "/api/acme/a/b", "", "ServeHTTP", "Acme"},
      {"GET", "/api/beta/a/b/c/", "", "ServeHTTP", "beta"},
      // No route limits the method.
      {"POST", "/api/acme/", R"({"name":"s","target":"http://t"})", "ServeHTTP", "Acme"},
      {"PUT",
       "/api/beta/site1",
       R"({"name":"site1","target":"http://t"})",
       "ServeHTTPVHost",
       "beta"},
      {"DELETE", "/api/acme/site1", "", "ServeHTTPVHost", "Acme"},
  };
  std::string lastId;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    const HttpAnswer a = httpRequest(c.method, c.target, c.body);
    const std::string id = expectTenantAnswer(a, false);
    EXPECT_EQ(header(a, "www-authenticate"),
              fmt::format(R"(Basic realm="{}", type=1, title="Authentication Required for {}")",
                          c.tenant,
                          c.tenant))
        << a.raw;
    // Each request gets an identifier of its own.
    EXPECT_NE(id, lastId);
    lastId = id;
    const std::string want =
        fmt::format("conf.Tenant.{}: Preventing further processing for request {}.", c.entry, id);
    EXPECT_NE(logLineWith(want), "") << want;
  }
}

TEST_F(NginxRouting, UncleanPathsAndItemTrailingSlashesAreRedirectedPermanently) {
  struct Case {
    const char* target;
    std::string location;
  };

  const std::string base = fmt::format("http://{}", kHost);
  const Case cases[] = {
      {"/api/acme/site1/", base + "/api/acme/site1"},         // item route with a final "/"
      {"/api/acme/site1/?x=1", base + "/api/acme/site1?x=1"}, // ... query kept
      {"/api/acme//site1", base + "/api/acme/site1"},         // double slash
      {"/api/acme//site1?x=1&y=2", base + "/api/acme/site1?x=1&y=2"},
      {"/api//acme/", base + "/api/acme/"}, // cleaning keeps a final "/"
      {"//api/beta/x", base + "/api/beta/x"},
      {"/api/acme/./site1", base + "/api/acme/site1"},
      {"/api/acme/../beta/x", base + "/api/beta/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpAnswer a = httpRequest("GET", c.target);
    EXPECT_EQ(a.status, 301) << a.raw;
    EXPECT_EQ(header(a, "location"), c.location) << a.raw;
    // Redirected before any tenant sees the request.
    EXPECT_EQ(header(a, "x-correlation-id"), "") << a.raw;
  }
}

TEST_F(NginxRouting, EverythingElseGoesToTheDocumentation) {
  struct Case {
    const char* method;
    const char* target;
  };

  const Case cases[] = {
      {"GET", "/api/Acme/site1"}, // routes use the lower-cased tenant name only
      {"GET", "/api/ACME/"},
      {"GET", "/API/acme/site1"}, // the URI root is matched exactly too
      {"GET", "/api/acme"},       // the tenant name without a final "/"
      {"GET", "/api/acme?x=1"},
      {"GET", "/api/"}, // the URI root
      {"GET", "/api"},
      {"GET", "/"},
      {"GET", "/acme/site1"}, // a tenant path without the URI root
      {"GET", "/api/gamma/site1"},
      {"GET", "/api/acmex/site1"},
      {"POST", "/api/nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    expectDocsRedirect(httpRequest(c.method, c.target));
  }
}

TEST_F(NginxRouting, HeadRequestsAreRoutedLikeGets) {
  {
    SCOPED_TRACE("HEAD /api/acme/site1");
    expectTenantAnswer(httpRequest("HEAD", "/api/acme/site1"), true);
  }
  {
    SCOPED_TRACE("HEAD /api/beta/");
    expectTenantAnswer(httpRequest("HEAD", "/api/beta/"), true);
  }
  {
    SCOPED_TRACE("HEAD /api/Acme/site1");
    expectDocsRedirect(httpRequest("HEAD", "/api/Acme/site1"));
  }
  {
    SCOPED_TRACE("HEAD /api/acme//site1?x=1");
    const HttpAnswer a = httpRequest("HEAD", "/api/acme//site1?x=1");
    EXPECT_EQ(a.status, 301) << a.raw;
    EXPECT_EQ(header(a, "location"), fmt::format("http://{}/api/acme/site1?x=1", kHost));
    EXPECT_EQ(a.body, "");
  }
}

} // namespace
} // namespace ostrel
