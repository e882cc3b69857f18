#include "server/server.hpp"

#include "lib/base/path.hpp"
#include "lib/base/strings.hpp"
#include "lib/http/request.hpp"
#include "lib/http/response.hpp"
#include "nginx/ngx_instance.hpp"
#include "server/default_route.hpp"
#include "server/notify.hpp"
#include "server/socket_file.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ostrel::server {

const Error ErrNoListener = NewError("no listener to serve on: set-up did not create one");

// Sync-triggered reloading needs the Syncthing client, which this build does not have yet; set-up
// takes the road of a client that could not be made.
static const Error ErrNoSyncClient = NewError("no Syncthing API client available in this build");

Server::Server(log::Logger& logger, std::shared_ptr<conf::Config> config)
    : log(logger), systemd(HostRunsSystemd()), cfg(std::move(config)) {}

Server::~Server() {
  // The signal thread runs traps that touch this object: it goes first.
  if (signals) {
    signals->Stop();
  }
  std::vector<std::jthread> left;
  {
    std::lock_guard lock(threadsMu);
    left.swap(threads);
  }
  left.clear(); // joins
}

std::shared_ptr<const conf::Config> Server::Config() const {
  std::lock_guard lock(mu);
  return cfg;
}

std::shared_ptr<const http::Router> Server::Router() const {
  std::lock_guard lock(mu);
  return router;
}

std::vector<std::string> Server::FolderIDs() const {
  std::lock_guard lock(mu);
  return folderIDs;
}

std::shared_ptr<Server::trap> Server::armTrap(std::span<const int> sigs) {
  auto t = std::make_shared<trap>();
  if (signals) {
    for (int signo : sigs) {
      // Every stop trap also marks the server-wide stop request, so the stop task need not follow
      // the traps that later set-ups arm.
      const bool stopSignal = signo != SIGHUP;
      signals->SetTrap(signo, [this, t, stopSignal](int) {
        t->fired.Set();
        if (stopSignal) {
          stopRequested.Set();
        }
      });
    }
  }
  return t;
}

void Server::releaseTrap(std::shared_ptr<trap>& t, std::span<const int> sigs) {
  if (!t) {
    return;
  }
  if (signals) {
    for (int signo : sigs) {
      signals->ClearTrap(signo);
    }
  }
  t->fired.Set();
}

void Server::spawn(std::function<void()> task) {
  std::lock_guard lock(threadsMu);
  threads.emplace_back(std::move(task));
}

fcgi::Handler Server::fcgiHandler(std::shared_ptr<const http::Router> r) const {
  return [r = std::move(r), this](fcgi::Request& fr, fcgi::ResponseStream& out) {
    http::Params params;
    params.reserve(fr.params.size());
    for (fcgi::Pair& p : fr.params) {
      params.emplace_back(std::move(p.name), std::move(p.value));
    }
    http::BufferedResponseWriter w;
    if (Result<http::Request> req = http::RequestFromParams(params, std::move(fr.body))) {
      r->ServeHTTP(w, *req);
    } else {
      log.Debug("server.Server.start: Refusing a request the web server passed malformed: {}",
                req.error().Text());
      w.WriteHeader(http::StatusBadRequest);
      w.Write("400 Bad Request");
    }
    (void)out.Write(w.Bytes());
  };
}

// ---------------------------------------------------------------------------------------------

Error Server::Run() {
  ErrorCollection taskErrs;
  log.Debug("server.Server.Run: Starting main Run process.");

  if (Error err = setup()) {
    log.Error("server.Server.Run: Received error when running setup: {}", err.Text());
    return err;
  }

  // Serving, stop, reload and the poll-error reader. The Syncthing poller would be the fifth, but
  // without a client sync-triggered reloading is disabled and it is not started.
  wg.Add(4);

  spawn([this, &taskErrs, gen = currentGeneration()] {
    if (Error err = serve(gen)) {
      log.Error("server.Server.Run: Received error when performing initial start: {}", err.Text());
      taskErrs.Add(err);
    }
    wg.Done();
  });

  spawn([this, &taskErrs] {
    stopRequested.Wait();
    if (Error err = stop()) {
      log.Error("server.Server.Run: Received error when stopping: {}", err.Text());
      taskErrs.Add(err);
    }
    wg.Done();
  });

  spawn([this, &taskErrs] {
    if (Error err = reload()) {
      log.Error("server.Server.Run: Received error when reloading: {}", err.Text());
      taskErrs.Add(err);
    }
    wg.Done();
  });

  std::shared_ptr<sync::Chan<Error>> errChan;
  {
    std::lock_guard lock(mu);
    errChan = pollErrChan;
  }
  spawn([this, errChan] {
    log.Debug("server.Server.Run: Starting Syncthing poller error handler.");
    while (std::optional<Error> err = errChan->Recv()) {
      log.Error("server.Server.Run: Received error when polling Syncthing: {}", err->Text());
    }
    log.Debug("server.Server.Run: Syncthing poller error handler closing.");
    wg.Done();
  });

  log.Debug("server.Server.Run: Server prepared; blocking on signal traps...");
  wg.Wait();
  log.Debug("server.Server.Run: Server end signal trap (or fatal error) encountered, shutting "
            "down.");

  // Every counted task has ended; their threads only remain to be joined.
  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(threadsMu);
    ended.swap(threads);
  }
  ended.clear();

  if (Error err = taskErrs.ToError()) {
    return err;
  }
  log.Debug("server.Server.Run: Server shut down.");
  return Error();
}

// ---------------------------------------------------------------------------------------------

Error Server::reload() {
  log.Debug("server.Server.reload: Starting blocking server reload loop.");
  Error result;

  while (true) {
    std::shared_ptr<trap> fired;
    {
      std::lock_guard lock(mu);
      if (stopping) {
        break;
      }
      fired = reloadCtx;
    }
    const std::optional<std::size_t> which =
        sync::WaitAny({&stopRequested, fired ? &fired->fired : nullptr});
    std::lock_guard pass(lifecycleMu);
    {
      std::lock_guard lock(mu);
      if (stopping || !which || *which == 0) {
        break;
      }
    }

    if (systemd) {
      NotifyResult n = Notify("RELOADING=1");
      if (n.err) {
        log.Error("server.Server.reload: Error encountered when notifying systemd of changestate "
                  "to RELOADING (supported: {}): {}",
                  n.supported,
                  n.err.Text());
      } else {
        log.Debug("server.Server.reload: Successfully notified systemd of changestate to "
                  "RELOADING (supported: {}).",
                  n.supported);
      }
    }

    std::shared_ptr<conf::Config> current;
    std::shared_ptr<fcgi::Listener> oldSock;
    std::shared_ptr<sync::Ticker> oldTicker;
    {
      std::lock_guard lock(mu);
      current = cfg;
      oldSock = sock;
      oldTicker = poller;
    }

    Result<std::shared_ptr<conf::Config>> next =
        conf::NewConf(current->Path(), current->FmtType(), log);
    if (!next) {
      log.Error("server.Server.reload: Received error when parsing new configuration; skipping "
                "reload: {}",
                next.error().Text());
      result = next.error();
      std::lock_guard lock(mu);
      reloadCtx = armTrap(kReloadSignals);
      continue;
    }

    result = Error();
    {
      std::lock_guard lock(mu);
      cfg = std::move(*next);
    }
    if (oldTicker) {
      oldTicker->Stop();
    }

    // The old listener keeps serving while set-up makes the new one and renames it over the
    // socket path; closed only then, it serves what was already queued on it and ends. nginx so
    // always finds a socket that answers, at every moment of the reload.
    if (Error err = setup()) {
      log.Error("server.Server.reload: Received error when setting up server: {}", err.Text());
    }
    if (oldSock) {
      if (Error err = oldSock->Close()) {
        log.Error("server.Server.reload: Received error when closing old socket: {}", err.Text());
      }
    }

    log.Debug("server.Server.reload: Starting new listening blocker.");
    wg.Add(1);
    spawn([this, gen = currentGeneration()] {
      if (Error err = serve(gen)) {
        log.Error("server.Server.reload: Received error when starting new server: {}", err.Text());
      }
      wg.Done();
    });

    {
      // A set-up that failed before arming fresh traps leaves the fired one in place.
      std::lock_guard lock(mu);
      if (reloadCtx == fired) {
        reloadCtx = armTrap(kReloadSignals);
      }
    }
    log.Debug("server.Server.reload: Completed reload; starting new reload listen loop.");
  }

  log.Debug("server.Server.reload: Stopping server reload loop.");
  {
    std::lock_guard lock(mu);
    releaseTrap(reloadCtx, kReloadSignals);
  }
  log.Debug("server.Server.reload: Closed reload listening loop.");
  return result;
}

// ---------------------------------------------------------------------------------------------

Error Server::stop() {
  std::lock_guard pass(lifecycleMu);
  ErrorCollection errs;
  log.Debug("server.Server.stop: Received stop signal; stopping server.");

  std::shared_ptr<fcgi::Listener> l;
  std::shared_ptr<sync::Ticker> ticker;
  {
    std::lock_guard lock(mu);
    stopping = true;
    l = sock;
    ticker = poller;
  }

  if (systemd) {
    NotifyResult n = Notify("STOPPING=1");
    if (n.err) {
      log.Error("server.Server.stop: Error encountered when notifying systemd of changestate to "
                "STOPPING (supported: {}): {}",
                n.supported,
                n.err.Text());
      errs.Add(n.err);
    } else {
      log.Debug("server.Server.stop: Successfully notified systemd of changestate to STOPPING "
                "(supported: {}).",
                n.supported);
    }
  }

  // A listener a reload already closed (its set-up then failed) is where stop wants it: only a
  // real failure to close is one.
  if (l) {
    if (Error err = l->Close(); err && !Is(err, fcgi::ErrNetClosing)) {
      log.Error("server.Server.stop: Received error when closing socket: {}", err.Text());
      errs.Add(err);
    }
  }
  if (ticker) {
    ticker->Stop();
  }

  {
    // The reload trap first: with stopping set, the reload loop takes its release for the end.
    std::lock_guard lock(mu);
    releaseTrap(reloadCtx, kReloadSignals);
    releaseTrap(stopCtx, kStopSignals);
    // No poller runs without a Syncthing client, so nothing can still send on the channel.
    if (pollErrChan) {
      pollErrChan->Close();
    }
  }

  if (Error err = errs.ToError()) {
    return err;
  }
  log.Debug("server.Server.stop: Server stopped.");
  return Error();
}

// ---------------------------------------------------------------------------------------------

Server::generation Server::currentGeneration() const {
  std::lock_guard lock(mu);
  return {sock, router};
}

Error Server::start() {
  return serve(currentGeneration());
}

Error Server::serve(const generation& gen) {
  log.Debug("server.Server.start: Starting server.");
  if (systemd) {
    NotifyResult n = Notify("READY=1");
    if (n.err) {
      log.Error("server.Server.start: Error encountered when notifying systemd of changestate to "
                "READY (supported: {}): {}",
                n.supported,
                n.err.Text());
    } else {
      log.Debug("server.Server.start: Successfully notified systemd of changestate to READY "
                "(supported: {}).",
                n.supported);
    }
  }

  if (!gen.sock) {
    return ErrNoListener;
  }

  log.Debug("server.Server.start: Holding open blocking listener.");
  Error err = fcgi::Serve(*gen.sock, fcgiHandler(gen.router), {});
  if (!err) {
    return Error();
  }
  if (const fcgi::OpError* op = As<fcgi::OpError>(err)) {
    if (op->op == "accept") {
      log.Debug("server.Server.start: Server socket is closed; ignoring FastCGI error.");
      return Error();
    }
    return err;
  }
  log.Error("server.Server.start: Received error when starting FastCGI listener: {}", err.Text());
  return err;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Makes dir and its missing ancestors with mode; existing directories keep theirs.
Error mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st {};

  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return Error();
    }
    return NewPathError("mkdir", dir, ENOTDIR);
  }
  const std::string parent = Dir(dir);
  if (parent != dir) {
    if (Error err = mkdirAll(parent, mode)) {
      return err;
    }
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int err = errno;
    // Made by someone else meanwhile: fine as long as it is a directory.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Error();
    }
    return NewPathError("mkdir", dir, err);
  }
  return Error();
}

// shown: the path named in the error, when the file is reached under another name.
Error chownRetry(const std::string& path,
                 std::uint32_t uid,
                 std::uint32_t gid,
                 const std::string& shown = {}) {
  int rc = 0;
  do {
    rc = ::chown(path.c_str(), uid, gid);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? Error() : NewPathError("chown", shown.empty() ? path : shown, errno);
}

} // namespace

Error Server::setup() {
  std::shared_ptr<conf::Config> c;
  {
    std::lock_guard lock(mu);
    c = cfg;
  }

  // 1. Poller pacing and channels.
  log.Debug("server.Server.setup: Setting up signal traps.");
  {
    // The loader refuses a non-positive period; the default keeps a hand-built one usable.
    const std::int64_t ns = c->SyncPoll.Nanoseconds() > 0 ? c->SyncPoll.Nanoseconds()
                                                          : conf::kDefaultSyncPoll.Nanoseconds();
    auto ticker = std::make_shared<sync::Ticker>(std::chrono::nanoseconds(ns));
    std::lock_guard lock(mu);
    poller = std::move(ticker);
    if (!pollErrChan) {
      pollErrChan = std::make_shared<sync::Chan<Error>>();
    }
  }
  log.Debug("server.Server.setup: Signal traps configured.");

  // 2-4. Routes: two per tenant, then the catch-all.
  log.Debug("server.Server.setup: Initializing HTTP responder.");
  auto r = std::make_shared<http::Router>(http::StrictSlash::yes);
  log.Debug("server.Server.setup: HTTP responder initialized.");

  log.Debug("server.Server.setup: Adding route handlers for tenants...");
  if (c->Tenants) {
    for (auto& [key, tenant] : *c->Tenants) {
      if (!tenant) {
        continue; // refused by the loader; never in a loaded configuration
      }
      const std::string lower = ToLowerUnicode(key);
      log.Debug("server.Server.setup: Adding route for tenant prefix '{}'.", lower);
      // A login changes the tenant's endpoint state, so the entry points take it non-const.
      conf::Tenant* t = &*tenant;
      // The handlers hold the configuration so that requests still being served after a reload
      // keep the tenant they started with.
      Error err = r->HandleFunc(
          fmt::format("{}/{}/{{vhostNm}}", c->UriRoot, lower),
          [c, t](http::ResponseWriter& w, http::Request& req) { t->ServeHTTPVHost(w, req); });
      if (!err) {
        err = r->PathPrefix(
            fmt::format("{}/{}/", c->UriRoot, lower),
            [c, t](http::ResponseWriter& w, http::Request& req) { t->ServeHTTP(w, req); });
      }
      if (err) {
        log.Error("server.Server.setup: Received error when adding route for tenant prefix "
                  "'{}': {}",
                  lower,
                  err.Text());
        return err;
      }
    }
  }
  r->NotFoundHandler([d = DefaultRoute{&log}](http::ResponseWriter& w, http::Request& req) {
    d.ServeHTTP(w, req);
  });

  // 5. The route table, for debugging.
  log.Debug("server.Server.setup: Paths/Prefixes:");
  for (const http::RouteInfo& info : r->Routes()) {
    log.Debug("\tRoute: {}", info.pathTemplate);
    log.Debug("\tRegex: {}", info.pathRegexp);
    log.Debug("\t--");
  }
  log.Debug("server.Server.setup: Tenant routing initialized.");
  {
    std::lock_guard lock(mu);
    router = r;
  }

  // 6. Signal traps: the thread that reads the signals is made once, the traps on every set-up.
  if (!signals) {
    auto waiter = sync::SignalWaiter::Start(kTrappedSignals);
    if (!waiter) {
      log.Error("server.Server.setup: Received error when starting the signal thread: {}",
                waiter.error().Text());
      return waiter.error();
    }
    signals = std::move(*waiter);
  }
  {
    std::lock_guard lock(mu);
    reloadCtx = armTrap(kReloadSignals);
    stopCtx = armTrap(kStopSignals);
  }
  log.Debug("server.Server.setup: Signal traps initialized.");

  // 7. The socket path, "~" expanded and made absolute.
  if (Error err = Canonize(c->SocketPath)) {
    log.Error("server.Server.setup: Received error when canonizing socket path '{}': {}",
              c->SocketPath,
              err.Text());
    return err;
  }

  // 8. nginx's workers must be able to reach the socket: they run as its user and group.
  Result<nginx::NgxInstance*> ngx =
      nginx::GetNgx(c->CustomNginxDirectives.value_or(std::vector<std::string>{}));
  if (!ngx) {
    log.Error("server.Server.setup: Received error when getting Nginx handler: {}",
              ngx.error().Text());
    return ngx.error();
  }
  const std::uint32_t uid = (*ngx)->UID();
  const std::uint32_t gid = (*ngx)->GID();
  log.Debug("server.Server.setup: Fetched UID and GID for Nginx: {}/{}", uid, gid);

  // 9-10. The socket's directory: searchable by nginx's group, nobody else.
  const std::string dir = Dir(c->SocketPath);
  if (Error err = mkdirAll(dir, 0710)) {
    log.Error("server.Server.setup: Failed to ensure existence of socket parent directory '{}': "
              "{}",
              dir,
              err.Text());
    return err;
  }
  if (Error err = chownRetry(dir, uid, gid)) {
    log.Error("server.Server.setup: Failed to ensure ownership of socket parent directory '{}': "
              "{}",
              dir,
              err.Text());
    return err;
  }

  // 11. The listener, made under a temporary name beside the path and moved over it once its
  // owner and mode are right: the path never lacks a socket, and never names one nginx may not
  // use. The listener it replaces (a reload) keeps the path until then. A socket file a crashed
  // run left behind would otherwise block the path forever.
  std::shared_ptr<fcgi::Listener> prev;
  {
    std::lock_guard lock(mu);
    prev = sock;
  }
  if (!prev || !prev->HoldsPath() || prev->Path() != c->SocketPath) {
    RemoveStaleSocket(c->SocketPath);
  }
  Result<std::unique_ptr<fcgi::Listener>> staged = fcgi::ListenStaged(c->SocketPath, prev.get());
  if (!staged) {
    log.Error("server.Server.setup: Failed to start/create socket file '{}': {}",
              c->SocketPath,
              staged.error().Text());
    return staged.error();
  }
  std::shared_ptr<fcgi::Listener> l(std::move(*staged));
  {
    std::lock_guard lock(mu);
    sock = l;
  }

  // 12-13. The socket file: nginx's user and group may connect, nobody else.
  if (Error err = chownRetry(l->FilePath(), uid, gid, c->SocketPath)) {
    log.Error("server.Server.setup: Failed to change ownership of socket file '{}': {}",
              c->SocketPath,
              err.Text());
    return err;
  }
  if (::chmod(l->FilePath().c_str(), 0770) != 0) {
    Error err = NewPathError("chmod", c->SocketPath, errno);
    log.Error("server.Server.setup: Failed to change permission mode of socket file '{}': {}",
              c->SocketPath,
              err.Text());
    return err;
  }
  if (Error err = l->Publish()) {
    log.Error("server.Server.setup: Failed to start/create socket file '{}': {}",
              c->SocketPath,
              err.Text());
    return err;
  }

  // 14. The Syncthing client.
  log.Error("server.Server.setup: Failed to set up Syncthing API client for URL '{}'; "
            "SYNC-TRIGGERED RELOADING DISABLED: {}",
            c->SyncUri.value_or("<nil>"),
            ErrNoSyncClient.Text());

  // 15. Folders to watch: the configured ones; finding them needs the client.
  {
    std::vector<std::string> ids;
    if (c->SnycFolderIDs && !c->SnycFolderIDs->empty()) {
      ids = *c->SnycFolderIDs;
    }
    std::lock_guard lock(mu);
    folderIDs = std::move(ids);
  }

  log.Info("server.Server.setup: Server setup completed successfully.");
  return Error();
}

} // namespace ostrel::server
