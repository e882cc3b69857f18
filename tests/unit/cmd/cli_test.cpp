// The built ostrel binary, run the way an operator runs it: exit statuses, standard output and
// error, and its own log file, inside a sandbox that owns /etc and /var/log paths.
#include "tests/support/files.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/run.hpp"
#include "version/version.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>
#include <thread>

namespace ostrel {
namespace {

using support::ClearDir;
using support::ReadFile;
using support::RunProgram;
using support::RunResult;
using support::WriteFile;

// Fixed path of the service's own log. Tests check that it is absent after runs that must not log,
// and serve() reads it to tell when set-up has finished.
constexpr const char* kLog = "/var/log/ostrel/ostrel.log";

// Minimal TOML configuration, a tenant base directory and an empty tenant table, which is enough
// for a load to succeed and the service to start.
const std::string kToml = R"(TenantBaseDir = "conf.d"
[Tenants]
)";
// The same empty tenant table in JSON, used where the format must come from the path or from an
// explicit type.
const std::string kJson = R"({"tenants": {}})";

// The pid of the running ostrel binary in the sandbox's process table; 0 when there is none.
pid_t ostrelPid() {
  // Errors from listing /proc go into ec instead of throwing, so a failed listing ends the scan
  // and returns 0.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only all-digit names are process entries; other names such as self are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // The exe link is compared with the built binary's path. A process that exits mid-scan makes
    // read_symlink fail and return an empty path, which does not match. The first match is
    // returned, so if several copies are running only one is found.
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == OSTREL_BINARY) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

class Cli : public ::testing::Test {
protected:
  // A configuration that loads starts the service, whose set-up needs a running nginx.
  static void SetUpTestSuite() {
    // Nginx is reset and started once for the whole suite and stopped after the last test.
    support::ResetNginx();
    support::StartNginx();
  }

  static void TearDownTestSuite() { support::StopNginx(); }

  // Each test starts with empty ostrel log and config directories, so a log or config left by an
  // earlier run cannot affect it. create_directories leaves the nginx directories alone if they
  // already exist.
  void SetUp() override {
    ClearDir("/var/log/ostrel");
    ClearDir("/etc/ostrel");
    std::filesystem::create_directories("/etc/nginx/conf.d");
    std::filesystem::create_directories("/var/log/nginx/vhost");
  }

  // The binary path becomes argv[0]. HOME and ASAN_OPTIONS are added with emplace, so a value the
  // caller already passed for either one wins.
  RunResult ostrel(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), OSTREL_BINARY);
    env.emplace("HOME", "/tmp/ostrel-sandbox/home");
    env.emplace("ASAN_OPTIONS", "detect_leaks=1");
    return RunProgram(args, env);
  }

  // Runs ostrel as the service: once it has set up, it is stopped with SIGTERM, as an operator
  // would; a run that ends by itself (a failed load or set-up) is returned as it is.
  RunResult serve(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // The run happens on another thread so this one can poll. The lambda captures args and env by
    // reference; that stays valid because every way out of the function calls run.get() first.
    auto run = std::async(std::launch::async, [&] { return ostrel(args, env); });
    // Bounded: a service that never sets up fails the test instead of hanging it.
    for (int i = 0; i < 600; ++i) {
      // A run that has already ended, from a failed load or set-up, is returned at once.
      if (run.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
        return run.get();
      }
      // The set-up line in the log means the service is up. SIGTERM is sent only once the pid is
      // found; until then polling continues.
      if (log().find("server.Server.setup: Server setup completed successfully.")
          != std::string::npos) {
        if (pid_t pid = ostrelPid(); pid > 0) {
          ::kill(pid, SIGTERM);
          break;
        }
      }
    }
    // After the loop, either the signal was sent or the polls ran out; get() waits for the run to
    // finish either way.
    return run.get();
  }

  // Returns empty while the service has not yet created its log, so polling before start-up does
  // not fail.
  static std::string log() { return support::Exists(kLog) ? ReadFile(kLog) : ""; }
};

// "2026/12/15 07:00:00 text"
::testing::AssertionResult isAbortLine(const std::string& line, const std::string& text) {
  // The stamp "YYYY/MM/DD HH:MM:SS " is 20 characters long, so substr(20) is the message after it,
  // and that message must equal text exactly.
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  if (!std::regex_search(line, stamp) || line.substr(20) != text) {
    return ::testing::AssertionFailure() << "not an abort line for '" << text << "': " << line;
  }
  return ::testing::AssertionSuccess();
}

// Splits on newlines. A trailing newline produces no empty last line, an empty line in the middle
// is kept, and an empty string produces no lines.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string::npos) {
      end = s.size();
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST_F(Cli, HelpGoesToStandardOutputAndCreatesNoLog) {
  // '-dh' checks that help bundled with debug still prints help and exits 0 without touching the
  // log.
  for (const char* flag : {"-h", "--help", "-dh"}) {
    SCOPED_TRACE(flag);
    RunResult r = ostrel({flag});
    EXPECT_EQ(r.exitCode, 0) << r.Status();
    EXPECT_TRUE(r.out.starts_with("Usage:\n  ostrel [OPTIONS]\n\nApplication Options:\n")) << r.out;
    EXPECT_NE(r.out.find("-t, --conf-type=[auto|json|toml|yaml]"), std::string::npos);
    EXPECT_NE(r.out.find("(default: /etc/ostrel/ostrel.conf)"), std::string::npos);
    EXPECT_NE(r.out.find("[$OSTREL_CONF]"), std::string::npos);
    EXPECT_NE(r.out.find("\nHelp Options:\n  -h, --help"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(support::Exists(kLog));
    // The log directory was emptied in SetUp and stays empty, so no other file was created there
    // either.
    EXPECT_TRUE(std::filesystem::is_empty("/var/log/ostrel"));
  }
}

TEST_F(Cli, VersionOptions) {
  // The test builds the same version information the binary reports, so the expected text follows
  // the build.
  auto [build, err] = version::Version();
  ASSERT_FALSE(err);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };

  // When both version options are given, the short form wins in either order. Arguments after '--'
  // are not parsed, so '-x' is not an unknown flag there.
  const Case cases[] = {
      {{"-v"}, build.Short() + "\n"},
      {{"--version"}, build.Short() + "\n"},
      {{"-V"}, build.Detail() + "\n"},
      {{"-v", "-V"}, build.Short() + "\n"},
      {{"-Vv"}, build.Short() + "\n"},
      {{"-dV", "--", "-x"}, build.Detail() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = ostrel(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.Status() << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // The detailed text ends in its own newline, so the output ends with a blank line.
  EXPECT_TRUE(ostrel({"-V"}).out.ends_with("\n\n"));
  EXPECT_FALSE(support::Exists(kLog));
}

TEST_F(Cli, OptionErrorsPrintTheParserLineThenAbort) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string line;
  };

  // Errors from flags and from environment values take the same path: the parser's message is
  // printed alone, then repeated after a timestamp on an abort line, with exit status 2 and no log
  // file.
  const Case cases[] = {
      {{"-x"}, {}, "unknown flag `x'"},
      {{"--nope=1"}, {}, "unknown flag `nope'"},
      {{"-t"}, {}, "expected argument for flag `-t, --conf-type'"},
      {{"-t", "--"}, {}, "expected argument for flag `-t, --conf-type', but got double dash `--'"},
      {{"-t", "xml"},
       {},
       "Invalid value `xml' for option `-t, --conf-type'. Allowed values are: auto, json, toml or "
       "yaml"},
      {{"--conf-type=JSON"},
       {},
       "Invalid value `JSON' for option `-t, --conf-type'. Allowed values are: auto, json, toml or "
       "yaml"},
      {{},
       {{"OSTREL_CONFTYPE", "xml"}},
       "Invalid value `xml' for option `-t, --conf-type'. Allowed values are: auto, json, toml or "
       "yaml"},
      {{"--debug=x"}, {}, "bool flag `-d, --debug' cannot have an argument"},
      {{},
       {{"OSTREL_DEBUG", "no"}},
       "invalid argument for flag `-d, --debug' (expected bool): strconv.ParseBool: parsing "
       "\"no\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = ostrel(c.args, c.env);
    EXPECT_EQ(r.exitCode, 2) << r.Status();
    EXPECT_EQ(r.out, "");
    auto errLines = lines(r.err);
    // Exactly two lines: the parser message, then the abort line.
    ASSERT_EQ(errLines.size(), 2u) << r.err;
    EXPECT_EQ(errLines[0], c.line);
    EXPECT_TRUE(isAbortLine(errLines[1], c.line));
    EXPECT_FALSE(support::Exists(kLog));
  }
}

TEST_F(Cli, FormatAndPathSelection) {
  // The default path holds TOML. x.yaml holds JSON, so it loads only when the type is forced to
  // json.
  WriteFile("/etc/ostrel/ostrel.conf", kToml);
  WriteFile("/etc/x.json", kJson);
  WriteFile("/etc/x.yaml", kJson); // JSON text under a YAML name

  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string readPath; // the file the log says was read
  };

  // Each row names the file the service should read. The rows that use the YAML name rely on the
  // json type coming from a flag or from OSTREL_CONFTYPE.
  const Case cases[] = {
      {{}, {}, "/etc/ostrel/ostrel.conf"},
      {{"-c", "/etc/x.json"}, {}, "/etc/ostrel/ostrel.conf"}, // a separate word is no value
      {{"-c/etc/x.json"}, {}, "/etc/x.json"},
      {{"--config=/etc/x.json"}, {}, "/etc/x.json"},
      {{"-c"}, {{"OSTREL_CONF", "/etc/x.json"}}, "/etc/x.json"},
      {{"--conf-type=json", "-c/etc/x.yaml"}, {}, "/etc/x.yaml"},
      {{"-c/etc/x.yaml"}, {{"OSTREL_CONFTYPE", "json"}}, "/etc/x.yaml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each run gets a fresh log directory, so the read-path line it finds belongs to this run
    // only.
    ClearDir("/var/log/ostrel");
    std::map<std::string, std::string> env = c.env;
    // Debug is forced on through the environment because the read-path line is logged at debug
    // level.
    env["OSTREL_DEBUG"] = "1";
    RunResult r = serve(c.args, env);
    EXPECT_EQ(r.exitCode, 0) << r.Status() << r.err << log();
    EXPECT_EQ(r.err, "");
    const std::string l = log();
    EXPECT_NE(
        l.find("Ostrel [DEBUG] conf.NewConf: Reading configuration file '" + c.readPath + "'."),
        std::string::npos)
        << l;
    EXPECT_NE(l.find("Ostrel [INFO] conf.NewConf: Configuration parsing and processing/setup "
                     "complete.\n"),
              std::string::npos);
  }
}

TEST_F(Cli, LoadFailuresAbortWithTheLoadersError) {
  WriteFile("/etc/ostrel/settings", kJson);
  WriteFile("/etc/ostrel/bad.json", R"({"st_poll": "1s", "tenants": {}})");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };

  // Each of these fails at load time, before the service starts, so ostrel() is used instead of
  // serve(). The loader's error reaches stderr on an abort line with status 2, and the log records
  // it as an error.
  const Case cases[] = {
      {{"--config="}, "empty path"},
      {{"-c/etc/ostrel/settings"}, "unknown config file format"},
      {{"-c/etc/ostrel/none.json"}, "open /etc/ostrel/none.json: no such file or directory"},
      {{"-c/etc/ostrel/bad.json"},
       "json: cannot unmarshal string into Go struct field Config.st_poll of type time.Duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult r = ostrel(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.Status();
    auto errLines = lines(r.err);
    // Unlike option errors, only the abort line is printed, with no separate message line before
    // it.
    ASSERT_EQ(errLines.size(), 1u) << r.err;
    EXPECT_TRUE(isAbortLine(errLines[0], c.error));
    EXPECT_NE(log().find("Ostrel [ERROR] conf.NewConf: Received error"), std::string::npos);
  }
}

TEST_F(Cli, LogLinesWithAndWithoutDebug) {
  WriteFile("/etc/ostrel/ostrel.conf", kToml);
  // Without -d, the first log line has no source location, no debug lines appear, and the log file
  // is readable and writable by its owner only.
  RunResult plain = serve({});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::regex info(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Ostrel \[INFO\] main: Ostrel version )");
  std::string first = lines(log()).at(0);
  EXPECT_TRUE(std::regex_search(first, info)) << first;
  EXPECT_EQ(log().find("[DEBUG]"), std::string::npos);
  // Masking with perms::all drops the special bits, so only the nine permission bits are compared.
  EXPECT_EQ(std::filesystem::status(kLog).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Cleared so that the debug run writes a new log whose first line is its own.
  ClearDir("/var/log/ostrel");
  RunResult debug = serve({"-d"});
  ASSERT_EQ(debug.exitCode, 0) << debug.err;
  // With -d, each line carries the source file path and line number before the logger name, and an
  // extended version block is logged at debug level.
  const std::regex located(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} /\S+/main\.cpp:\d+: Ostrel \[INFO\] main: Ostrel version )");
  first = lines(log()).at(0);
  EXPECT_TRUE(std::regex_search(first, located)) << first;
  EXPECT_NE(log().find("Ostrel [DEBUG] main: Ostrel version (extended):\n"), std::string::npos);
}

} // namespace
} // namespace ostrel
