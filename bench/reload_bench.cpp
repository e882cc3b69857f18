// The guarded write against the bare commands it wraps: changing a site through ReloadWithWrite
// must cost little more than writing the file and running "nginx -t" and "nginx -s reload".
//
// Runs inside the test sandbox, which owns /etc/nginx, /run and nginx's log and state
// directories. Writes a main configuration and 1,000 one-server site files in 100 tenant
// directories, starts nginx, then times rounds of each way of changing one site file (the
// number of rounds is the first argument, 10 by default). The figure is the difference of the
// two medians against the median of the bare commands.
#include "lib/sys/command.hpp"
#include "nginx/ngx_instance.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/sandbox.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace nginx = ostrel::nginx;
namespace support = ostrel::support;
namespace sys = ostrel::sys;

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;
constexpr int kTenants = 100;
constexpr int kDefaultRounds = 10;
constexpr double kLimitPercent = 5;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kConfD = "/etc/nginx/conf.d";
// The site every round rewrites; its server name lets the bench ask nginx which version is live.
constexpr const char* kCanary = "/etc/nginx/conf.d/t0/51_site0.conf";
constexpr const char* kCanaryHost = "site0.t0.example.test";
constexpr int kPort = 8081;

// Upper bounds, so that a wedged nginx ends the run instead of hanging it. A command at 1,000
// sites takes about a tenth of a second; a reload is live within about half a second.
constexpr auto kCommandTimeout = std::chrono::seconds(60);
constexpr auto kSettleTimeout = std::chrono::seconds(30);
constexpr unsigned kStepAlarmSeconds = 120;

std::string siteFile(int site, int tenant) {
  return fmt::format("server {{\n"
                     "    listen 127.0.0.1:{};\n"
                     "    server_name site{}.t{}.example.test;\n"
                     "    location / {{\n"
                     "        proxy_pass http://127.0.0.1:9000;\n"
                     "    }}\n"
                     "}}\n",
                     kPort,
                     site,
                     tenant);
}

// The canary in the same shape, answering with a text of its own so that the bench can tell when
// nginx serves the new version.
std::string canaryFile(std::string_view body) {
  return fmt::format("server {{\n"
                     "    listen 127.0.0.1:{};\n"
                     "    server_name {};\n"
                     "    location / {{\n"
                     "        return 200 '{}';\n"
                     "    }}\n"
                     "}}\n",
                     kPort,
                     kCanaryHost,
                     body);
}

// The ReloadWithWrite inside sys::Command calls has no time limit of its own: an alarm bounds
// every step instead, and ending the process ends the sandbox and the nginx in it.
void onAlarm(int) {
  constexpr char msg[] = "reload_bench: a step took too long, giving up\n";
  (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
  ::_exit(3);
}

class StepAlarm {
public:
  StepAlarm() { ::alarm(kStepAlarmSeconds); }

  ~StepAlarm() { ::alarm(0); }

  StepAlarm(const StepAlarm&) = delete;
  StepAlarm& operator=(const StepAlarm&) = delete;
};

bool writeFile(const std::string& path, std::string_view content, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    fmt::print(stderr, "open {}: {}\n", path, std::strerror(errno));
    return false;
  }
  bool ok = true;
  while (ok && !content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    if (ok) {
      content.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    fmt::print(stderr, "write {}: {}\n", path, std::strerror(errno));
  }
  return ok;
}

bool writeSites() {
  if (!writeFile("/etc/nginx/nginx.conf", support::kNginxMain)) {
    return false;
  }
  ::mkdir(kConfD, 0755);
  for (int t = 0; t < kTenants; ++t) {
    const std::string dir = fmt::format("{}/t{}", kConfD, t);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      fmt::print(stderr, "mkdir {}: {}\n", dir, std::strerror(errno));
      return false;
    }
  }
  for (int i = 0; i < kFiles; ++i) {
    const int t = i % kTenants;
    if (!writeFile(fmt::format("{}/t{}/51_site{}.conf", kConfD, t, i), siteFile(i, t))) {
      return false;
    }
  }
  return true;
}

// Runs nginx with args (bounded); prints what it said when it fails.
bool runNginx(std::vector<std::string> args) {
  sys::Command cmd;
  cmd.path = kNginx;
  cmd.args = std::move(args);
  cmd.timeout = kCommandTimeout;
  if (ostrel::Error err = cmd.Run()) {
    fmt::print(stderr, "{} {}: {}\n{}", kNginx, fmt::join(cmd.args, " "), err.Text(), cmd.err);
    return false;
  }
  return true;
}

template <class Pred>
bool waitFor(Pred&& pred) {
  const auto until = Clock::now() + kSettleTimeout;
  while (!pred()) {
    if (Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// "nginx -s reload" returns before the master has re-read its configuration. Timing the next
// round while the master still parses, and old workers still exit, would charge that work to
// whichever variant comes next; so each round starts once the new version answers and only one
// worker is left.
bool settle(std::string_view body) {
  if (!waitFor([&] { return support::HttpGet(kPort, kCanaryHost) == body; })) {
    fmt::print(stderr, "nginx did not serve '{}' within {} s\n", body, kSettleTimeout.count());
    return false;
  }
  if (!waitFor([] { return support::NginxWorkerCount() == 1; })) {
    fmt::print(stderr, "old nginx workers still running after {} s\n", kSettleTimeout.count());
    return false;
  }
  return true;
}

bool startNginx() {
  // nginx puts itself in the background; the master outlives the command.
  if (!runNginx({})) {
    return false;
  }
  if (!waitFor([] { return support::NginxMasterPid() != 0; })
      || !waitFor([] { return support::NginxWorkerCount() == 1; })) {
    fmt::print(stderr, "nginx did not come up within {} s\n", kSettleTimeout.count());
    return false;
  }
  return true;
}

void stopNginx() {
  const int pid = support::NginxMasterPid();
  if (pid == 0) {
    return;
  }
  ::kill(pid, SIGQUIT);
  if (!waitFor([pid] { return ::kill(pid, 0) != 0; })) {
    ::kill(pid, SIGKILL);
  }
}

// Processor time, which the load of other programs on the machine hardly changes: ours, and that
// of the commands we ran and waited for.
struct Cpu {
  double self = 0; // milliseconds
  double children = 0;
};

double ms(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

Cpu cpuNow() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {ms(self.ru_utime) + ms(self.ru_stime), ms(children.ru_utime) + ms(children.ru_stime)};
}

struct Timings {
  std::vector<double> total; // milliseconds
  std::vector<double> selfCpu;
  std::vector<double> childCpu;
  std::vector<double> write;
  std::vector<double> check;
  std::vector<double> reload;
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Write, check and reload by hand, as a script would.
bool bareRound(std::string_view body, Timings& t) {
  const StepAlarm alarm;
  const std::string content = canaryFile(body);
  const Cpu cpuStart = cpuNow();
  const auto start = Clock::now();
  if (!writeFile(kCanary, content, 0640)) {
    return false;
  }
  const auto written = Clock::now();
  if (!runNginx({"-t"})) {
    return false;
  }
  const auto checked = Clock::now();
  if (!runNginx({"-s", "reload"})) {
    return false;
  }
  const auto end = Clock::now();
  const Cpu cpuEnd = cpuNow();
  t.total.push_back(ms(end - start));
  t.selfCpu.push_back(cpuEnd.self - cpuStart.self);
  t.childCpu.push_back(cpuEnd.children - cpuStart.children);
  t.write.push_back(ms(written - start));
  t.check.push_back(ms(checked - written));
  t.reload.push_back(ms(end - checked));
  return true;
}

bool guardedRound(nginx::NgxInstance& inst, std::string_view body, Timings& t) {
  const StepAlarm alarm;
  const std::string content = canaryFile(body);
  const Cpu cpuStart = cpuNow();
  const auto start = Clock::now();
  nginx::NgxInstance::WriteResult r = inst.ReloadWithWrite(kCanary, {}, content, 0750, 0640);
  const auto end = Clock::now();
  const Cpu cpuEnd = cpuNow();
  if (r.err || !r.reloadOk) {
    fmt::print(stderr,
               "ReloadWithWrite: {} (config ok {}, running {}, reload ok {})\n{}",
               r.err ? r.err.Text() : "no error",
               r.configOk,
               r.isRunning,
               r.reloadOk,
               r.cmdChk ? r.cmdChk->err : "");
    return false;
  }
  t.total.push_back(ms(end - start));
  t.selfCpu.push_back(cpuEnd.self - cpuStart.self);
  t.childCpu.push_back(cpuEnd.children - cpuStart.children);
  return true;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string summary(const std::vector<double>& v) {
  return fmt::format(
      "{:8.2f} ms  ({:.2f} - {:.2f})", median(v), std::ranges::min(v), std::ranges::max(v));
}

std::optional<int> parseRounds(int argc, char** argv) {
  if (argc < 2) {
    return kDefaultRounds;
  }
  char* end = nullptr;
  const long n = std::strtol(argv[1], &end, 10);
  if (argc > 2 || *end != '\0' || n < 1 || n > 10000) {
    return std::nullopt;
  }
  return static_cast<int>(n);
}

int run(int rounds) {
  // Site files and the main configuration, then nginx with them.
  {
    const StepAlarm alarm;
    if (!writeSites() || !startNginx()) {
      return 1;
    }
  }

  // Discovery once, outside the timing, as the service does at start-up.
  nginx::NgxInstance inst;
  {
    const StepAlarm alarm;
    nginx::NgxInstance::SetupResult setup = inst.Setup(true);
    if (setup.err) {
      fmt::print(stderr, "Setup: {}\n", setup.err.Text());
      return 1;
    }
    if (inst.BinPath() != kNginx) {
      fmt::print(stderr, "Setup found {}, the bench runs {}\n", inst.BinPath(), kNginx);
      return 1;
    }
  }

  // One untimed round of each warms the page cache, the dynamic loader and our own code.
  Timings bare;
  Timings ours;
  if (!bareRound("warm-a", bare) || !settle("warm-a") || !guardedRound(inst, "warm-b", ours)
      || !settle("warm-b")) {
    return 1;
  }
  bare = {};
  ours = {};

  // A B B A ...: each variant goes first in half of the rounds, so drift and a slowly building
  // load weigh on both alike.
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool bareNow = (i % 2 == 0) == (k == 0);
      const std::string body = fmt::format("{}{}", bareNow ? 'a' : 'b', i);
      if (!(bareNow ? bareRound(body, bare) : guardedRound(inst, body, ours)) || !settle(body)) {
        return 1;
      }
    }
  }

  // What the guarded write adds besides the two commands is mostly one walk of the process table
  // (is nginx running?); timed alone it shows the floor of the overhead, which the medians above,
  // taken under a varying load, cannot resolve.
  std::vector<double> scans;
  {
    const StepAlarm alarm;
    for (int i = 0; i < 50; ++i) {
      const auto start = Clock::now();
      const nginx::PidResult pid = nginx::getNgxPid();
      scans.push_back(ms(Clock::now() - start));
      if (!pid.found) {
        fmt::print(stderr, "getNgxPid did not find nginx\n");
        return 1;
      }
    }
  }

  // Rounds of the two variants ran back to back, so their differences see the same load.
  std::vector<double> diffs;
  for (std::size_t i = 0; i < bare.total.size(); ++i) {
    diffs.push_back(ours.total[i] - bare.total[i]);
  }

  const double a = median(bare.total);
  const double b = median(ours.total);
  fmt::print("{} site files in {} tenant directories; {} rounds\n", kFiles, kTenants, rounds);
  fmt::print("bare  write + nginx -t + nginx -s reload: {}\n", summary(bare.total));
  fmt::print("        write:                            {}\n", summary(bare.write));
  fmt::print("        nginx -t:                         {}\n", summary(bare.check));
  fmt::print("        nginx -s reload:                  {}\n", summary(bare.reload));
  fmt::print("        CPU, bench process:               {}\n", summary(bare.selfCpu));
  fmt::print("        CPU, the two commands:            {}\n", summary(bare.childCpu));
  fmt::print("ours  ReloadWithWrite:                    {}\n", summary(ours.total));
  fmt::print("        CPU, bench process:               {}\n", summary(ours.selfCpu));
  fmt::print("        CPU, the two commands:            {}\n", summary(ours.childCpu));
  fmt::print("      getNgxPid alone:                    {}\n", summary(scans));
  fmt::print("paired difference (ours - bare):          {}  = {:.1f}% of bare\n",
             summary(diffs),
             median(diffs) / a * 100);
  fmt::print("ReloadWithWrite overhead: {:.1f}% (limit {:g}%)\n", (b - a) / a * 100, kLimitPercent);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = support::EnterSandbox()) {
    return *status;
  }
  const std::optional<int> rounds = parseRounds(argc, argv);
  if (!rounds) {
    fmt::print(stderr, "usage: reload_bench [ROUNDS]  (1 to 10000, default {})\n", kDefaultRounds);
    return 2;
  }

  struct sigaction sa {};

  sa.sa_handler = onAlarm;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGALRM, &sa, nullptr);

  const int status = run(*rounds);
  {
    const StepAlarm alarm;
    stopNginx();
  }
  return status;
}
