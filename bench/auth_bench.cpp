// What the request gate costs on top of the directory: authenticated GETs on a tenant's
// collection route through nginx, against a bare loop of the LDAP work a login needs (connect,
// bind, search for the user's own entry, unbind), both from 8 clients on the same slapd in the
// same run. The figure is the service's requests per second over the loop's logins per second;
// the target is 0.9.
//
// usage (as root): auth_bench [SECONDS [profile]]   (each measurement, 1 to 60, default 10)
// With "profile", a last run under perf shows where the service's own CPU goes.
// Build it in a Release build with -DOSTREL_BENCH=ON; it runs the ostrel of the same build. Runs
// inside the test sandbox, which owns /etc/nginx, /etc/ostrel, /run and the log directories.
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/run.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/service.hpp"
#include "tests/support/slapd.hpp"

#include <fmt/format.h>
#include <ldap.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace support = ostrel::support;

// The same count sets wrk's connections and the bare loop's threads, so both sides run 8
// concurrent clients.
constexpr int kClients = 8;
// Each round measures both sides once, and the figures are medians over the rounds; with two
// rounds the median is the mean of the two values.
constexpr int kRounds = 2;
// The target is only printed beside the ratio; the exit status never depends on it.
constexpr double kTarget = 0.9;
constexpr int kPort = 18100;
// nginx's fastcgi_pass and the service's "socket" setting both take this path, so the two always
// meet on the same socket.
constexpr const char* kSock = "/var/run/ostrel/ostrel_fcgi.sock";
constexpr const char* kConf = "/etc/ostrel/ostrel.json";
constexpr const char* kParams = "/etc/nginx/ostrel_fastcgi_params";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw-alice";
constexpr const char* kBasic = "Basic YWxpY2U6cHctYWxpY2U="; // alice:pw-alice

// These parameters go to the service with each request; run writes them to kParams, and nginx's
// only location includes that file.
constexpr const char* kFastcgiParams = R"(fastcgi_param REQUEST_METHOD $request_method;
fastcgi_param REQUEST_URI $request_uri;
fastcgi_param QUERY_STRING $query_string;
fastcgi_param CONTENT_TYPE $content_type;
fastcgi_param CONTENT_LENGTH $content_length;
fastcgi_param SERVER_PROTOCOL $server_protocol;
fastcgi_param REMOTE_ADDR $remote_addr;
fastcgi_param REMOTE_PORT $remote_port;
)";

// One nginx worker and nginx's default of one upstream connection per request, as deployed.
std::string nginxMain() {
  // Doubled braces are literal braces for fmt; the three single {} fields take the port, the
  // socket and the parameters file, in that order.
  return fmt::format(R"(user www-data;
worker_processes 1;
pid /run/nginx.pid;
error_log /var/log/nginx/error.log warn;
events {{ worker_connections 1024; }}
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

// One tenant, Acme, whose users sit under kPeople and bind as uid=<user> there; members of the
// admins group may read and list, and run puts alice in admins so her requests pass the gate.
std::string serviceConfig(const std::string& ldapUri) {
  return fmt::format(
      R"({{"socket": "{}", "uri_root": "/api", "tenants": {{"Acme": {{"domains": ["acme.test"],
  "ldap": {{"uri": "{}", "starttls": false, "user_ou": "{}", "user_attr": "uid",
    "bindfmt": "uid=%s,{}",
    "groups": {{"{}": {{"read": true, "list": true}}}}}}}}}}}})",
      kSock,
      ldapUri,
      support::Slapd::kPeople,
      support::Slapd::kPeople,
      support::Slapd::GroupDn("admins"));
}

// Takes a copy so that sorting leaves the caller's vector alone; {3,1,2} gives 2, and {4,1} gives
// (1+4)/2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The gate's login as bare library calls: a new connection, a simple bind, the subtree search
// for the user's own entry with the attributes the gate asks for, an unbind.
bool bareLogin(const std::string& uri) {
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) {
    return false;
  }
  const int version = LDAP_VERSION3;
  // LDAPv3 is set before the bind, as the simple bind through ldap_sasl_bind_s expects.
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // With referrals off, a referral answer ends the operation instead of being followed to another
  // server.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  const std::string dn = support::Slapd::UserDn(kUser);
  const std::string base(support::Slapd::kPeople);
  // berval's value pointer is non-const, hence the cast from the constant password.
  berval cred{std::strlen(kPassword), const_cast<char*>(kPassword)};
  bool ok = false;
  if (ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr)
      == LDAP_SUCCESS) {
    // The attribute list parameter is char**, so the names live in writable arrays.
    char dnAttr[] = "dn";
    char memberOf[] = "memberOf";
    char uid[] = "uid";
    char objectClass[] = "objectClass";
    char* attrs[] = {dnAttr, memberOf, uid, objectClass, nullptr};
    LDAPMessage* res = nullptr;
    // attrsonly 0 returns the values too; no controls, no timeout and a size limit of 0 leave the
    // server's defaults.
    if (ldap_search_ext_s(ld,
                          base.c_str(),
                          LDAP_SCOPE_SUBTREE,
                          "(uid=alice)",
                          attrs,
                          0,
                          nullptr,
                          nullptr,
                          nullptr,
                          0,
                          &res)
        == LDAP_SUCCESS) {
      // The login counts as done only when the search finds exactly one entry.
      ok = ldap_count_entries(ld, res) == 1;
    }
    // The result is freed whenever the library set it, even when the search reported an error.
    if (res != nullptr) {
      ldap_msgfree(res);
    }
  }
  // Unbind runs on every path once initialize succeeded, whether or not the bind worked, and
  // releases the handle.
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return ok;
}

struct LoopResult {
  double perSecond = 0;
  long failed = 0;
};

// Each thread logs in repeatedly until stop is set; only successes enter the rate, and failures
// are counted separately.
LoopResult bareLoop(const std::string& uri, int seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> ok{0};
  std::atomic<long> failed{0};
  const auto start = std::chrono::steady_clock::now();
  {
    // Leaving this scope destroys the jthreads, which joins them, so the logins still in flight
    // finish before the clock stops.
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) {
          (bareLogin(uri) ? ok : failed).fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
  }
  // The time includes the wait for those last logins: for example, 20,000 successes in 10.005 s
  // give about 1,999 logins per second.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {static_cast<double>(ok.load()) / took.count(), failed.load()};
}

struct WrkResult {
  double perSecond = 0;
  long requests = 0;
  long unexpected = 0; // answers other than the read handler's
  // stdout and stderr together, so the patterns below find wrk's figures on either stream.
  std::string out;
};

// wrk's figures: requests per second, and the answers that were not what an authenticated GET on
// the collection route gets in this build (the read handler's 500 until site reading exists).
WrkResult wrkRun(int seconds) {
  // Two wrk threads share kClients connections on the tenant's collection route, each request
  // carrying the Basic header, with status.lua counting statuses; the command gets 60 s beyond its
  // own duration.
  const support::RunResult r =
      support::RunProgram({"/usr/bin/wrk",
                           "-t2",
                           fmt::format("-c{}", kClients),
                           fmt::format("-d{}s", seconds),
                           "-H",
                           fmt::format("Authorization: {}", kBasic),
                           "-s",
                           "/run/authbench/status.lua",
                           fmt::format("http://127.0.0.1:{}/api/acme/", kPort)},
                          {},
                          true,
                          std::chrono::seconds(seconds + 60));
  WrkResult w;
  w.out = r.out + r.err;
  std::smatch m;
  // When no figure is found, perSecond stays 0, which run reports as a failed round.
  if (std::regex_search(w.out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    w.perSecond = std::atof(m[1].str().c_str());
  }
  if (std::regex_search(w.out, m, std::regex(R"((\d+) requests in)"))) {
    w.requests = std::atol(m[1].str().c_str());
  }
  // Matches the " status=count" pairs printed by status.lua; for example, " 500=9000 401=3" adds 3
  // to unexpected.
  const std::regex count(R"( (\d+)=(\d+))");
  for (std::sregex_iterator it(w.out.begin(), w.out.end(), count), end; it != end; ++it) {
    if ((*it)[1] != "500") {
      w.unexpected += std::atol((*it)[2].str().c_str());
    }
  }
  return w;
}

// wrk runs each thread's script in its own state, so setup keeps the thread objects, init gives
// each one its counts table, and done, after the run, sums every thread's table through t:get.
constexpr const char* kStatusLua = R"(local threads = {}
function setup(thread)
  table.insert(threads, thread)
end
function init(args)
  counts = {}
end
function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
end
function done(summary, latency, requests)
  local total = {}
  for _, t in ipairs(threads) do
    for k, v in pairs(t:get("counts")) do total[k] = (total[k] or 0) + v end
  end
  local s = "status counts:"
  for k, v in pairs(total) do s = s .. " " .. k .. "=" .. v end
  print(s)
end
)";

// User plus system CPU time the process has used so far.
double cpuSeconds(pid_t pid) {
  const std::string stat = support::ReadFile(fmt::format("/proc/{}/stat", pid));
  // Fields after the command name (which may hold spaces): state is field 3, utime 14, stime 15.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  // f[0] is field 3 (state), so field n is f[n-3]: utime is f[11] and stime is f[12], both in
  // clock ticks.
  std::vector<std::string> f{std::istream_iterator<std::string>(in), {}};
  // A short or unreadable stat counts as no CPU at all.
  if (f.size() < 13) {
    return 0;
  }
  return static_cast<double>(std::atol(f[11].c_str()) + std::atol(f[12].c_str()))
         / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Where the service's CPU goes under the same load: a flat profile of its own process.
void profile(pid_t pid, int seconds) {
  const std::string data = "/run/authbench/perf.data";
  // perf samples the service for the same seconds that wrk loads it; the lambda holds data by
  // reference, and the join below keeps data alive until the thread is done.
  std::jthread rec([&] {
    const support::RunResult r = support::RunProgram({"/usr/bin/perf",
                                                      "record",
                                                      "-F",
                                                      "999",
                                                      "-g",
                                                      "-o",
                                                      data,
                                                      "-p",
                                                      std::to_string(pid),
                                                      "--",
                                                      "sleep",
                                                      std::to_string(seconds)},
                                                     {},
                                                     true,
                                                     std::chrono::seconds(seconds + 60));
    if (r.exitCode != 0) {
      fmt::print("profile: perf record: {}\n{}", r.Status(), r.err);
    }
  });
  const WrkResult w = wrkRun(seconds);
  rec.join();
  fmt::print("profile: {:.0f} req/s under perf\n", w.perSecond);
  // There are two reports, one by shared object and one by object and symbol; entries under 1% are
  // cut, and perf's '#' header lines are dropped.
  for (const char* sort : {"dso", "dso,sym"}) {
    const support::RunResult r = support::RunProgram({"/usr/bin/perf",
                                                      "report",
                                                      "-i",
                                                      data,
                                                      "--stdio",
                                                      "--no-children",
                                                      "-g",
                                                      "none",
                                                      "--percent-limit",
                                                      "1",
                                                      "--sort",
                                                      sort},
                                                     {},
                                                     true);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '#') {
        fmt::print("profile: {}\n", line);
      }
    }
  }
}

// The order matters: nginx, then slapd and a bare login to prove the directory works, then the
// service's configuration and start, the measured rounds, the optional profile, and the shutdown.
int run(int seconds, bool withProfile) {
  support::ResetNginx();
  support::ClearDir("/var/log/ostrel");
  support::ClearDir("/etc/ostrel");
  // The service notifies readiness only where systemd runs.
  std::filesystem::create_directories("/run/systemd/system");
  std::filesystem::create_directories("/etc/nginx/conf.d/Acme");
  std::filesystem::create_directories("/var/log/nginx/vhost");
  support::WriteFile(kParams, kFastcgiParams);
  support::WriteFile("/etc/nginx/nginx.conf", nginxMain());
  // The script has to exist before the first wrk run, which reads it from this path.
  support::WriteFile("/run/authbench/status.lua", kStatusLua);
  support::StartNginx();

  // alice is a member of admins, the group that serviceConfig allows to read and list.
  support::Slapd slapd({.users = {{kUser, kPassword, {"admins"}}}});
  if (!slapd.Running()) {
    fmt::print(stderr, "auth_bench: slapd did not start\n");
    return 1;
  }
  // Checking the directory alone first reports a broken slapd as such, not as a failing service.
  if (!bareLogin(slapd.LdapUri())) {
    fmt::print(stderr, "auth_bench: the bare login fails against {}\n", slapd.LdapUri());
    return 1;
  }
  support::WriteFile(kConf, serviceConfig(slapd.LdapUri()));
  // The service's time limit is kRounds * (seconds + 60) + 120; at 10 s that is 2 * 70 + 120 = 260
  // s.
  support::Service svc(OSTREL_BINARY,
                       {std::string("-c") + kConf},
                       {{"HOME", "/tmp/ostrel-sandbox/home"}},
                       "/run/authbench/notify.sock",
                       std::chrono::seconds(kRounds * (seconds + 60) + 120));
  if (!svc.Expect("READY=1")) {
    const support::RunResult r = svc.Wait();
    fmt::print(stderr,
               "auth_bench: the service did not become ready ({})\n{}{}",
               r.Status(),
               r.err,
               support::Exists("/var/log/ostrel/ostrel.log")
                   ? support::ReadFile("/var/log/ostrel/ostrel.log")
                   : "");
    return 1;
  }

  std::vector<double> gate;
  std::vector<double> bare;
  int status = 0;
  for (int round = 1; round <= kRounds; ++round) {
    // The CPU delta covers only the wrk run; for example, 4.2 s over 42,000 requests is 0.10 ms
    // per request.
    const double cpu0 = cpuSeconds(svc.Pid());
    const WrkResult w = wrkRun(seconds);
    const double cpu = cpuSeconds(svc.Pid()) - cpu0;
    fmt::print("round {}: service CPU {:.2f} s for {} requests: {:.2f} ms per request\n",
               round,
               cpu,
               w.requests,
               w.requests > 0 ? cpu * 1000 / static_cast<double>(w.requests) : 0.0);
    // The bare loop runs after wrk within each round, so the two never compete for slapd.
    const LoopResult b = bareLoop(slapd.LdapUri(), seconds);
    fmt::print(
        "round {}: through nginx {:.0f} req/s; bare login loop {:.0f} logins/s ({} failed)\n",
        round,
        w.perSecond,
        b.perSecond,
        b.failed);
    // A round with no rate, any answer other than 500, or any failed bare login sets the exit
    // status, but the remaining rounds and the medians still run.
    if (w.perSecond <= 0 || w.unexpected > 0 || b.failed > 0) {
      fmt::print("round {}: unexpected answers or failures; wrk said:\n{}\n", round, w.out);
      status = 1;
    }
    gate.push_back(w.perSecond);
    bare.push_back(b.perSecond);
  }
  const double g = median(gate);
  const double b = median(bare);
  fmt::print("authenticated GET through nginx, median of {}: {:.0f} req/s\n", kRounds, g);
  fmt::print("bare connect+bind+search+unbind, median of {}: {:.0f} logins/s\n", kRounds, b);
  // The ratio prints as 0 when the bare median is 0; otherwise 900 req/s over 1,000 logins/s gives
  // 0.90, which meets the target.
  fmt::print("gate/bare ratio: {:.2f} (target >= {:.1f})\n", b > 0 ? g / b : 0.0, kTarget);

  // The profile comes after the rounds, so perf's overhead stays out of the measured figures.
  if (withProfile) {
    profile(svc.Pid(), seconds);
  }

  // STOPPING=1 is awaited only when the signal was delivered; Wait then collects the process
  // either way.
  if (svc.Signal(SIGTERM)) {
    (void)svc.Expect("STOPPING=1");
  }
  svc.Wait();
  support::StopNginx();
  return status;
}

// No argument means 10 seconds; the whole first argument must be a number from 1 to 60, so "5x"
// and "0" are rejected, and a second argument must be exactly "profile".
std::optional<int> parseSeconds(int argc, char** argv) {
  if (argc < 2) {
    return 10;
  }
  char* end = nullptr;
  const long v = std::strtol(argv[1], &end, 10);
  if (argc > 3 || *end != '\0' || v < 1 || v > 60
      || (argc == 3 && std::string_view(argv[2]) != "profile")) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

} // namespace

int main(int argc, char** argv) {
  // When EnterSandbox yields a status, main returns it instead of running the bench.
  if (std::optional<int> status = support::EnterSandbox()) {
    return *status;
  }
  const std::optional<int> seconds = parseSeconds(argc, argv);
  if (!seconds) {
    fmt::print(stderr, "usage: auth_bench [SECONDS [profile]]  (1 to 60, default 10)\n");
    return 2;
  }
  // parseSeconds has already rejected every third argument except "profile", so argc == 3 means
  // profiling.
  return run(*seconds, argc == 3);
}
