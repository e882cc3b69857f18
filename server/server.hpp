// Server: the service object. Run sets it up, serves FastCGI on a Unix socket, re-reads its
// configuration on SIGHUP and stops on SIGINT, SIGTERM or SIGQUIT.
//
// The process must block kReloadSignals and kStopSignals in main before any thread starts
// (sync::BlockSignals); set-up then reads them on a signal thread of its own.
#pragma once

#include "conf/config.hpp"
#include "lib/base/error.hpp"
#include "lib/fcgi/server.hpp"
#include "lib/http/router.hpp"
#include "lib/log/logger.hpp"
#include "lib/sync/chan.hpp"
#include "lib/sync/event.hpp"
#include "lib/sync/signals.hpp"
#include "lib/sync/ticker.hpp"
#include "lib/sync/wait_group.hpp"

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::server {

inline constexpr std::array<int, 1> kReloadSignals = {SIGHUP};
inline constexpr std::array<int, 3> kStopSignals = {SIGQUIT, SIGINT, SIGTERM};

// Every signal the server traps: what main blocks first thing.
inline constexpr std::array<int, 4> kTrappedSignals = {SIGHUP, SIGQUIT, SIGINT, SIGTERM};

// The error start returns when set-up never made a listener.
extern const Error ErrNoListener;

class Server {
public:
  // logger must outlive the server; cfg is the configuration loaded by the entry point.
  Server(log::Logger& logger, std::shared_ptr<conf::Config> cfg);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Sets up, serves until a stop signal, and returns once every task has ended: no error, the
  // set-up error, or the collected errors of the serving, stop and reload tasks.
  Error Run();

  // The steps Run is made of; callable on their own by tests.

  // Builds router, traps, listener and folder list from the current configuration.
  Error setup();
  // Notifies readiness and serves on the current listener until it is closed.
  Error start();
  // The reload loop: one pass per reload signal, until the server stops.
  Error reload();
  // Closes the listener, releases the traps and the channels; reload and serving then end.
  Error stop();

  // Read-only views for tests and logs.
  std::shared_ptr<const conf::Config> Config() const;
  std::shared_ptr<const http::Router> Router() const;
  std::vector<std::string> FolderIDs() const;

private:
  // The one-shot trap of a set of signals: fired by a signal, or by its release.
  struct trap {
    sync::Event fired;
  };

  // The listener and router of one set-up.
  struct generation {
    std::shared_ptr<fcgi::Listener> sock;
    std::shared_ptr<const http::Router> router;
  };

  // The current listener and router, as a serving task takes them when it is made: taken later,
  // a task could pick up the listener of a newer set-up and leave its own unserved.
  generation currentGeneration() const;
  // start, for the given set-up's listener and router.
  Error serve(const generation& gen);

  std::shared_ptr<trap> armTrap(std::span<const int> signals);
  void releaseTrap(std::shared_ptr<trap>& t, std::span<const int> signals);
  void spawn(std::function<void()> task);
  fcgi::Handler fcgiHandler(std::shared_ptr<const http::Router> router) const;

  log::Logger& log;
  const bool systemd; // the host runs systemd: notifications are sent

  mutable std::mutex mu; // guards the fields below up to wg
  std::shared_ptr<const http::Router> router;
  std::shared_ptr<conf::Config> cfg;
  std::shared_ptr<trap> reloadCtx;
  std::shared_ptr<trap> stopCtx;
  std::shared_ptr<sync::Chan<Error>> pollErrChan; // made once, closed by stop
  std::shared_ptr<sync::Ticker> poller;
  std::vector<std::string> folderIDs;
  std::shared_ptr<fcgi::Listener> sock;
  bool stopping = false;

  // Set by every stop trap (and never reset): what the stop task and the reload loop wait on,
  // whichever generation of traps caught the signal.
  sync::Event stopRequested;

  sync::WaitGroup wg;
  std::mutex lifecycleMu; // held through a reload pass and through stop: they never overlap

  std::mutex threadsMu;
  std::vector<std::jthread> threads; // guarded by threadsMu: every task, joined by Run

  std::unique_ptr<sync::SignalWaiter> signals; // made by the first set-up
};

} // namespace ostrel::server
