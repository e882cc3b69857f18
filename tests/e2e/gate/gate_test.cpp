// The request gate as a client meets it: the built service behind the sandbox's nginx, logging
// in against a throwaway slapd. Every answer is checked for the identifier and version headers,
// and the service's own log (debug on) is searched for the passwords after every test.
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/run.hpp"
#include "tests/support/service.hpp"
#include "tests/support/slapd.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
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
using support::WriteFile;

constexpr int kPort = 18090;
constexpr const char* kConf = "/etc/ostrel/ostrel.json";
constexpr const char* kSock = "/var/run/ostrel/ostrel_fcgi.sock";
constexpr const char* kLog = "/var/log/ostrel/ostrel.log";
constexpr const char* kParams = "/etc/nginx/ostrel_fastcgi_params";

// The passwords (and their Basic encodings) that must never appear in the service's log.
struct User {
  const char* name;
  const char* password;
  const char* basic; // "Basic " + base64("name:password")
};

constexpr User kAlice{"alice", "pw-alice-7Qx", "Basic YWxpY2U6cHctYWxpY2UtN1F4"}; // every right
constexpr User kBob{"bob", "pw-bob-3Kz", "Basic Ym9iOnB3LWJvYi0zS3o="};           // list only
constexpr User kCarol{"carol", "pw-carol-9Wm", "Basic Y2Fyb2w6cHctY2Fyb2wtOVdt"}; // no right
constexpr User kWrong{"alice", "not-her-pw-5Jd", "Basic YWxpY2U6bm90LWhlci1wdy01SmQ="};
constexpr User kNobody{"mallory", "pw-mallory-2Vb", "Basic bWFsbG9yeTpwdy1tYWxsb3J5LTJWYg=="};

constexpr const char* kChallenge =
    R"(Basic realm="Acme", type=1, title="Authentication Required for Acme")";

constexpr const char* kFastcgiParams = R"(fastcgi_param REQUEST_METHOD $request_method;
fastcgi_param REQUEST_URI $request_uri;
fastcgi_param QUERY_STRING $query_string;
fastcgi_param CONTENT_TYPE $content_type;
fastcgi_param CONTENT_LENGTH $content_length;
fastcgi_param SERVER_PROTOCOL $server_protocol;
fastcgi_param REMOTE_ADDR $remote_addr;
fastcgi_param REMOTE_PORT $remote_port;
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
}}
)",
                     kPort,
                     kSock,
                     kParams);
}

// One tenant whose directory is the test's slapd: alice's group grants everything, bob's only
// listing, carol is in no group and there is no default set.
std::string serviceConfig(const std::string& ldapUri) {
  return fmt::format(
      R"({{"socket": "{}", "uri_root": "/api", "tenants": {{"Acme": {{"domains": ["acme.test"],
  "ldap": {{"uri": "{}", "starttls": false, "user_ou": "{}", "user_attr": "uid",
    "bindfmt": "uid=%s,{}",
    "groups": {{
      "{}": {{"create": true, "read": true, "update": true, "delete": true, "list": true}},
      "{}": {{"list": true}}}}}}}}}}}})",
      kSock,
      ldapUri,
      support::Slapd::kPeople,
      support::Slapd::kPeople,
      support::Slapd::GroupDn("admins"),
      support::Slapd::GroupDn("listers"));
}

std::string serviceLog() {
  return support::Exists(kLog) ? ReadFile(kLog) : "";
}

struct HttpAnswer {
  int status = 0;                                  // 0 when no well-formed answer came
  std::multimap<std::string, std::string> headers; // names lower-cased
  std::string body;
  std::string raw; // for failure messages

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request to nginx on a fresh connection, with the given Authorization value (none when
// empty). Bodies are read to the end of the connection.
HttpAnswer httpRequest(std::string_view method, std::string_view target, std::string_view auth) {
  HttpAnswer a;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return a;
  }
  // A wedged nginx or service must fail the test rather than hang it.
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = fmt::format(
        "{} {} HTTP/1.1\r\nHost: api.test\r\nUser-Agent: gate-e2e\r\nConnection: close\r\n",
        method,
        target);
    if (!auth.empty()) {
      req += fmt::format("Authorization: {}\r\n", auth);
    }
    req += "\r\n";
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
  // nginx sends a body it could not size in advance in chunks.
  if (a.Header("transfer-encoding") == "chunked") {
    std::string joined;
    std::size_t pos = 0;
    for (;;) {
      const std::size_t eol = a.body.find("\r\n", pos);
      const std::size_t size =
          eol == std::string::npos ? 0 : std::strtoul(a.body.c_str() + pos, nullptr, 16);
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

// The exact body of a PublicError answer.
std::string
errorBody(const std::string& id, std::string_view text, int status, const char* reason) {
  return fmt::format(
      R"({{"error":"An error was received.\nIf opening a ticket, provide the req_id/X-Correlation-ID '{}'.\nThe error received was:\n\n'{}'","error_short":"{}","req_id":"{}","status_code":{},"status_str":"{}"}})"
      "\n",
      id,
      text,
      text,
      id,
      status,
      reason);
}

constexpr std::string_view kBadAuth = "invalid credentials or no authentication was provided";
constexpr std::string_view kBadMethod = "invalid method specified";
constexpr std::string_view kBadPerms =
    "invalid authorization for authenticated user; insufficient permissions";
constexpr std::string_view kGeneric = "an error has occurred handling your request";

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

class Gate : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    support::ResetNginx();
    support::ClearDir("/var/log/ostrel");
    support::ClearDir("/etc/ostrel");
    std::filesystem::create_directories("/run/systemd/system");
    std::filesystem::create_directories("/etc/nginx/conf.d/Acme");
    std::filesystem::create_directories("/var/log/nginx/vhost");
    WriteFile(kParams, kFastcgiParams);
    WriteFile("/etc/nginx/nginx.conf", nginxMain());
    support::StartNginx();

    slapd_ = std::make_unique<support::Slapd>(support::SlapdOptions{
        .users = {{kAlice.name, kAlice.password, {"admins"}},
                  {kBob.name, kBob.password, {"listers"}},
                  {kCarol.name, kCarol.password, {}}},
    });
    if (!slapd_->Running()) {
      ADD_FAILURE() << "slapd did not start";
      return;
    }
    WriteFile(kConf, serviceConfig(slapd_->LdapUri()));

    const support::RunResult v = support::RunProgram({OSTREL_BINARY, "-v"});
    version_ = v.out.substr(0, v.out.find('\n'));

    service_ = std::make_unique<support::Service>(
        OSTREL_BINARY,
        std::vector<std::string>{"-d", std::string("-c") + kConf},
        std::map<std::string, std::string>{{"HOME", "/tmp/ostrel-sandbox/home"},
                                           {"ASAN_OPTIONS", "detect_leaks=1"}},
        "/run/gate-notify.sock");
    ready_ = service_->Expect("READY=1");
    if (!ready_) {
      ADD_FAILURE() << "the service did not become ready\n" << serviceLog();
    }
  }

  static void TearDownTestSuite() {
    if (ready_ && service_->Signal(SIGTERM)) {
      EXPECT_TRUE(service_->Expect("STOPPING=1"));
      const support::RunResult r = service_->Wait();
      EXPECT_EQ(r.exitCode, 0) << r.Status() << r.err;
    }
    service_.reset();
    slapd_.reset();
    support::StopNginx();
  }

  void SetUp() override {
    if (!ready_) {
      GTEST_SKIP() << "the service is not running";
    }
    ASSERT_FALSE(version_.empty());
  }

  // The service logs with debug on; no line of any level may show a password or its encoding.
  void TearDown() override {
    const std::string log = serviceLog();
    for (const User& u : {kAlice, kBob, kCarol, kWrong, kNobody}) {
      SCOPED_TRACE(u.name);
      EXPECT_EQ(log.find(u.password), std::string::npos);
      EXPECT_EQ(log.find(std::string_view(u.basic).substr(6)), std::string::npos);
    }
    if (HasFailure()) {
      std::cerr << "--- service log\n" << log;
    }
  }

  // Sends the request and checks what every answer of these routes carries: an identifier of
  // its own in X-Correlation-ID, and the build's version.
  HttpAnswer send(std::string_view method, std::string_view target, std::string_view auth) {
    HttpAnswer a = httpRequest(method, target, auth);
    static const std::regex uuidV4(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string id = a.Header("x-correlation-id");
    EXPECT_TRUE(std::regex_match(id, uuidV4)) << a.raw;
    EXPECT_NE(id, lastId_);
    lastId_ = id;
    EXPECT_EQ(a.Header("x-api-version"), version_) << a.raw;
    return a;
  }

  // An error answer: status, exact body tied to the identifier, and the challenge when wanted.
  void expectRefusal(
      const HttpAnswer& a, int status, const char* reason, std::string_view text, bool challenge) {
    EXPECT_EQ(a.status, status) << a.raw;
    EXPECT_EQ(a.body, errorBody(a.Header("x-correlation-id"), text, status, reason)) << a.raw;
    EXPECT_EQ(a.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.headers.count("www-authenticate"), challenge ? 1u : 0u) << a.raw;
    if (challenge) {
      EXPECT_EQ(a.Header("www-authenticate"), kChallenge);
    }
  }

  static inline std::unique_ptr<support::Slapd> slapd_;
  static inline std::unique_ptr<support::Service> service_;
  static inline bool ready_ = false;
  static inline std::string version_;
  std::string lastId_;
};

TEST_F(Gate, CredentialsAreCheckedAgainstTheDirectory) {
  struct Case {
    const char* name;
    std::string auth;
  };

  const Case cases[] = {
      {"none", ""},
      {"not base64", "Basic %%%"},
      {"another scheme", "Bearer abc"},
      {"wrong password", kWrong.basic},
      {"unknown user", kNobody.basic},
      {"empty password", "Basic YWxpY2U6"}, // "alice:"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefusal(send("GET", "/api/acme/", c.auth), 401, "Unauthorized", kBadAuth, true);
  }
  // The directory's refusal is the notice an operator looks for.
  EXPECT_NE(logLineWith("(User 'alice', Tenant 'Acme') failed authentication; invalid "
                        "credentials."),
            "");
  EXPECT_NE(logLineWith("[NOTICE] conf.Tenant.httpParse: Request "), "");
}

TEST_F(Gate, RightsComeFromTheUsersGroups) {
  // bob may list but not read; carol may do nothing but HEAD.
  expectRefusal(send("GET", "/api/acme/", kBob.basic), 403, "Forbidden", kBadPerms, false);
  expectRefusal(
      send("GET", "/api/acme/site1?list=true", kBob.basic), 403, "Forbidden", kBadPerms, false);
  expectRefusal(send("POST", "/api/acme/", kCarol.basic), 403, "Forbidden", kBadPerms, false);
  expectRefusal(
      send("DELETE", "/api/acme/site1", kCarol.basic), 403, "Forbidden", kBadPerms, false);

  const HttpAnswer head = send("HEAD", "/api/acme/", kCarol.basic);
  EXPECT_EQ(head.status, 200) << head.raw;
  EXPECT_EQ(head.body, "");

  // bob's listing passes the gate and reaches the list handler.
  const HttpAnswer list = send("GET", "/api/acme/?list=yes", kBob.basic);
  EXPECT_NE(logLineWith(fmt::format("conf.Tenant.ServeHTTP: GET .../?list=true called from {}...",
                                    list.Header("x-correlation-id"))),
            "");
}

TEST_F(Gate, MethodsAreRefusedOnlyAfterLogin) {
  expectRefusal(send("PUT", "/api/acme/site1", ""), 401, "Unauthorized", kBadAuth, true);
  expectRefusal(send("PUT", "/api/acme/site1", kWrong.basic), 401, "Unauthorized", kBadAuth, true);
  // Unknown to the API.
  expectRefusal(
      send("PUT", "/api/acme/site1", kAlice.basic), 405, "Method Not Allowed", kBadMethod, false);
  // Known, but not served on the route.
  expectRefusal(
      send("DELETE", "/api/acme/", kAlice.basic), 405, "Method Not Allowed", kBadMethod, false);
  expectRefusal(
      send("LIST", "/api/acme/site1", kAlice.basic), 405, "Method Not Allowed", kBadMethod, false);
  // Without the right, the right is what is missing.
  expectRefusal(send("DELETE", "/api/acme/", kBob.basic), 403, "Forbidden", kBadPerms, false);
}

TEST_F(Gate, AuthenticatedRequestsReachTheirHandlers) {
  struct Case {
    const char* method;
    const char* target;
    const char* line; // "{}" is the request identifier
  };

  const Case cases[] = {
      {"GET", "/api/acme/", "conf.Tenant.ServeHTTP: GET called from {}..."},
      {"LIST", "/api/acme/", "conf.Tenant.ServeHTTP: LIST called from {}..."},
      {"POST", "/api/acme/", "conf.Tenant.ServeHTTP: POST called from {}..."},
      {"GET", "/api/acme/site1", "conf.Tenant.ServeHTTPVHost: GET called from {}..."},
      {"PATCH", "/api/acme/site1", "conf.Tenant.ServeHTTPVHost: PATCH called from {}..."},
      {"DELETE", "/api/acme/site1", "conf.Tenant.ServeHTTPVHost: DELETE called from {}..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.method, c.target));
    const HttpAnswer a = send(c.method, c.target, kAlice.basic);
    const std::string id = a.Header("x-correlation-id");
    EXPECT_NE(logLineWith(fmt::format(fmt::runtime(c.line), id)), "") << a.raw;
    // The request line, and the credentials shown only as their scheme.
    EXPECT_NE(logLineWith(fmt::format("Request {} headers:", id)), "");
    const std::string log = serviceLog();
    const std::size_t at = log.find(fmt::format("Request {} headers:", id));
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("\tAuthorization: Basic [REDACTED]\n", at), std::string::npos);
  }
}

TEST_F(Gate, DirectoryDownIsAServerError) {
  slapd_->Stop();
  const HttpAnswer a = send("GET", "/api/acme/", kAlice.basic);
  expectRefusal(a, 500, "Internal Server Error", kGeneric, false);
  const std::string id = a.Header("x-correlation-id");
  EXPECT_NE(
      logLineWith(fmt::format(
          "[ERROR] conf.Tenant.httpParse: Received error for request {} when attempting auth: ",
          id)),
      "");
  EXPECT_NE(logLineWith(fmt::format(
                "[ERROR] conf.Tenant.ServeHTTP: Received error when performing preliminary checks "
                "for {}: ",
                id)),
            "");

  // Back up, logins work again.
  ASSERT_TRUE(slapd_->Start());
  const HttpAnswer head = send("HEAD", "/api/acme/", kAlice.basic);
  EXPECT_EQ(head.status, 200) << head.raw << serviceLog();
}

} // namespace
} // namespace ostrel
