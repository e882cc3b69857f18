// Ostrel's entry point: options, version, logger, configuration, then the service until stopped.
#include "cmd/ostrel/args.hpp"
#include "conf/config.hpp"
#include "conf/startup.hpp"
#include "lib/base/path.hpp"
#include "lib/log/destinations.hpp"
#include "lib/log/logger.hpp"
#include "lib/sync/signals.hpp"
#include "server/server.hpp"
#include "version/version.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace ostrel {
namespace {

constexpr int kExitFailure = 2;

// Ends the process after a failure: one line on standard error with the local date and time and
// the error's text, then the logger's shut-down when one was set up.
[[noreturn]] void abortWith(const Error& err, log::Logger* logger = nullptr) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = fmt::format("{} {}\n", stamp, err.Text());
  std::fflush(stdout);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  if (logger != nullptr) {
    logger->Shutdown();
  }
  std::exit(kExitFailure);
}

int run(int argc, char** argv) {
  // The start-up state every later step relies on (validator rules, site file pattern).
  if (Error err = conf::InitStartup()) {
    abortWith(err);
  }

  // 1. Options and environment. The parser has printed the help page or its error line already.
  Args args;
  const std::string program = argc > 0 ? Base(argv[0]) : "ostrel";
  flags::Parser parser(program, ArgGroups(args));
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto parsed = parser.Parse(words, flags::Io{}); !parsed) {
    if (Is(parsed.error(), flags::ErrHelp)) {
      return 0;
    }
    abortWith(parsed.error());
  }

  // 2. The build record, kept for the whole process.
  auto [build, buildErr] = version::Version();
  if (buildErr) {
    abortWith(buildErr);
  }
  version::SetCurrent(build);

  // 3. The version options answer before anything is logged or read.
  if (args.Version) {
    std::cout << build.Short() << '\n';
    return 0;
  }
  if (args.DetailVersion) {
    std::cout << build.Detail() << '\n';
    return 0;
  }

  // 4. The one logger of the process.
  log::Logger logger("Ostrel", args.DoDebug);
  auto destination =
      log::ChooseDestination({.files = {"/var/log/ostrel/ostrel.log", "~/logs/ostrel.log"}});
  if (!destination) {
    abortWith(destination.error());
  }
  if (Error err = logger.AddDestination("default", std::move(*destination))) {
    abortWith(err);
  }

  // 5.
  logger.Info("main: Ostrel version {}", build.Short());
  logger.Debug("main: Ostrel version (extended):\n{}", build.Detail());

  // 6-8. From here every way out shuts the logger down (abortWith does so too).
  const conf::ConfType fmt = conf::ConfTypeFromText(InferConfType(args));
  auto cfg = conf::NewConf(args.ConfPath, fmt, logger);
  if (!cfg) {
    abortWith(cfg.error(), &logger);
  }

  // 9-10. The service, until a stop signal or a failed set-up.
  server::Server srv(logger, std::move(*cfg));
  if (Error err = srv.Run()) {
    abortWith(err, &logger);
  }
  logger.Shutdown();
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and the server's signal
  // thread alone reads these signals.
  if (ostrel::Error err = ostrel::sync::BlockSignals(ostrel::server::kTrappedSignals)) {
    ostrel::abortWith(err);
  }
  return ostrel::run(argc, argv);
}
