/*
 * Discovers the running nginx and drives it through its own command-line tool. getNgxPid finds the
 * master from systemd's unit list or, without systemd, from the process table. setupLocked then
 * takes a worker (or the master), reads its executable and first user and group ids, and falls
 * back to the configuration's user directive. check and reload build commands from binPath_ and
 * expect lock_ to be held already, which Setup, Reload and the locked half of ReloadWithWrite
 * take. ReloadWithWrite keeps a backup of the target file so a rejected change is rolled back.
 */
#include "nginx/ngx_instance.hpp"

#include "errs/errs.hpp"
#include "lib/base/file.hpp"
#include "lib/base/path.hpp"
#include "lib/base/strings.hpp"
#include "lib/ngxconf/parser.hpp"
#include "lib/sys/dbus.hpp"
#include "lib/sys/lookpath.hpp"
#include "lib/sys/users.hpp"

#include <re2/re2.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace ostrel::nginx {

// Glob patterns used twice: as the filter for systemd's unit listing and, with fnmatch, to pick
// one unit from that list.
const std::vector<std::string> ngxScvPtrns = {"nginx-*.service", "nginx.service"};

namespace {

// nginx commands run under the instance lock, so one that hangs would stop every site change and
// reload; this bound is far above a check of tens of thousands of sites.
constexpr std::chrono::seconds kCommandTimeout{120};

// The master shows either its retitled command line ("nginx: master process ...") or the way it
// was started ("/usr/sbin/nginx -c ..."); workers always show their title.
const re2::RE2& masterPattern() {
  // Both anchors are inside the pattern, so PartialMatch only accepts a whole line; (?i) ignores
  // case and (?U) makes repetitions lazy.
  static const re2::RE2 re(
      R"((?iU)^\s*(nginx:\s+master\s+process(\s+.+)?|(/([^/]+/)*)?)?nginx(\s+.+)?$)");
  return re;
}

const re2::RE2& workerPattern() {
  static const re2::RE2 re(R"((?i)^\s*nginx:\s+worker\s+process\s*$)");
  return re;
}

// The result is cached in the static, so a systemd that appears later is not noticed.
bool isSystemd() {
  static const bool value = [] {
    struct stat st {};
    return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }();
  return value;
}

PidResult pidFromSystemd() {
  // A failed listing is returned as an error with found left false.
  auto units = sys::ListUnitsByPatterns({"loaded", "active", "running"}, ngxScvPtrns);
  if (!units) {
    return {std::nullopt, false, units.error()};
  }
  const sys::UnitStatus* chosen = nullptr;
  for (const sys::UnitStatus& u : *units) {
    for (const std::string& p : ngxScvPtrns) {
      if (::fnmatch(p.c_str(), u.name.c_str(), 0) == 0) {
        chosen = &u; // the last match wins
        break;
      }
    }
  }
  if (chosen == nullptr) {
    return {};
  }
  auto props = sys::GetUnitProperties(sys::UnitObjectPath(chosen->name), "");
  if (!props) {
    return {std::nullopt, false, props.error()};
  }
  auto it = props->find("ExecMainPID");
  if (it == props->end()) {
    return {};
  }
  std::optional<std::uint32_t> pid = it->second.Uint32();
  if (!pid) {
    return {};
  }
  // ExecMainPID is unsigned; read as signed, anything from 2^31 up (0xFFFFFFFF becomes -1) counts
  // as no nginx, with found already true.
  if (static_cast<std::int32_t>(*pid) < 0) {
    return {std::nullopt, true, errs::ErrNoNginx};
  }
  auto proc = sys::NewProcess(static_cast<int>(*pid));
  if (!proc) {
    return {std::nullopt, true, proc.error()};
  }
  return {*proc, true, {}};
}

PidResult pidFromProcessTable() {
  auto procs = sys::Processes();
  if (!procs) {
    return {std::nullopt, false, procs.error()};
  }
  // The first process named "nginx..." in any case whose command line looks like a master wins;
  // unreadable names or command lines are skipped.
  for (const sys::Process& p : *procs) {
    auto name = sys::Name(p);
    if (!name || !ToLower(*name).starts_with("nginx")) {
      continue;
    }
    auto cmdline = sys::Cmdline(p);
    if (cmdline && IsMasterCmdline(*cmdline)) {
      return {p, true, {}};
    }
  }
  return {};
}

Error chownPath(const std::string& path, std::int64_t uid, std::int64_t gid) {
  if (::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    return NewPathError("chown", path, errno);
  }
  return {};
}

Error chmodPath(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    return NewPathError("chmod", path, errno);
  }
  return {};
}

// mkdir -p: every missing directory gets mode (before the umask, as Go's MkdirAll).
Error mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st {};

  // Recursion stops at the first existing ancestor; an existing non-directory on the path fails
  // with ENOTDIR.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return NewPathError("mkdir", dir, ENOTDIR);
  }
  const std::string parent = Dir(dir);
  if (parent != dir) {
    if (Error err = mkdirAll(parent, mode)) {
      return err;
    }
  }
  // EEXIST is tolerated so that a concurrent creation between stat and mkdir does not fail the
  // call.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return NewPathError("mkdir", dir, errno);
  }
  return {};
}

// Creates or truncates path with mode (for a new file) and writes data completely.
Error writeWhole(const std::string& path, std::string_view data, mode_t mode) {
  // mode only applies when the file is created; an existing file keeps its permissions, so
  // ReloadWithWrite chmods afterwards.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return NewPathError("open", path, errno);
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // Partial writes are consumed and the rest retried; an interrupted call is retried without
    // counting.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return NewPathError("write", path, err);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) {
    return NewPathError("close", path, errno);
  }
  return {};
}

Error prepareLog(const LogSpec& spec) {
  // The directory gets its owner before the file is made inside it.
  if (Error err = mkdirAll(spec.Dir, spec.DMode)) {
    return err;
  }
  if (Error err = chownPath(spec.Dir, spec.DUID, spec.DGID)) {
    return err;
  }
  if (!spec.CreateFile) {
    return {};
  }
  // No O_TRUNC: an existing log keeps its contents and only gets its owner and modification time
  // reset; FMode applies only to a new file.
  int fd = ::open(spec.File.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, spec.FMode);
  if (fd < 0) {
    return NewPathError("open", spec.File, errno);
  }
  ::close(fd);
  if (Error err = chownPath(spec.File, spec.FUID, spec.FGID)) {
    return err;
  }
  // Modification time to now, access time as it was.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::utimensat(AT_FDCWD, spec.File.c_str(), times, 0) != 0) {
    return NewPathError("chtimes", spec.File, errno);
  }
  return {};
}

std::uint32_t idOrZero(const std::optional<std::int64_t>& id) {
  // Unknown, negative or over-32-bit ids map to 0: -1 and 4294967296 both give 0, while 33 stays
  // 33.
  if (!id || *id < 0 || *id > 0xFFFFFFFFLL) {
    return 0;
  }
  return static_cast<std::uint32_t>(*id);
}

} // namespace

bool IsMasterCmdline(std::string_view cmdline) {
  return re2::RE2::PartialMatch(cmdline, masterPattern());
}

bool IsWorkerCmdline(std::string_view cmdline) {
  return re2::RE2::PartialMatch(cmdline, workerPattern());
}

PidResult getNgxPid() {
  return isSystemd() ? pidFromSystemd() : pidFromProcessTable();
}

std::uint32_t NgxInstance::UID() const {
  return idOrZero(uid_);
}

std::uint32_t NgxInstance::GID() const {
  return idOrZero(gid_);
}

std::string NgxInstance::BinPath() const {
  return binPath_;
}

NgxInstance::SetupResult NgxInstance::Setup(bool refresh) {
  std::lock_guard guard(lock_);
  return setupLocked(refresh);
}

NgxInstance::SetupResult NgxInstance::setupLocked(bool refresh) {
  SetupResult r;
  // Discovery runs on the first call or on refresh; otherwise the cached master, ids and path are
  // kept and only the path fallbacks below run.
  if (!master_ || refresh) {
    PidResult pid = getNgxPid();
    master_ = pid.proc;
    // A lookup error is only a warning: set-up continues with whatever master_ came back, possibly
    // none.
    if (pid.err) {
      r.warnings.push_back(pid.err);
    } else if (pid.found && master_) {
      auto children = sys::Children(*master_);
      if (!children) {
        r.warnings.push_back(children.error());
      } else {
        // The first child with a worker title is taken; without one the master stands in, so its
        // executable and ids are used.
        for (const sys::Process& child : *children) {
          auto cmdline = sys::Cmdline(child);
          if (!cmdline) {
            r.warnings.push_back(cmdline.error());
            continue;
          }
          if (IsWorkerCmdline(*cmdline)) {
            worker_ = child;
            break;
          }
        }
      }
      if (!worker_) {
        worker_ = master_;
      }
      // Unlike the warnings above, failing to read the executable or ids here ends set-up with
      // that error.
      auto exe = sys::Exe(*worker_);
      if (!exe) {
        r.err = exe.error();
        return r;
      }
      binPath_ = *exe;
      auto uids = sys::Uids(*worker_);
      if (!uids) {
        r.err = uids.error();
        return r;
      }
      auto gids = sys::Gids(*worker_);
      if (!gids) {
        r.err = gids.error();
        return r;
      }
      // Only the first entry of each list is kept; an empty list leaves the value for the
      // configuration lookup below.
      if (!uids->empty()) {
        uid_ = (*uids)[0];
      }
      if (!gids->empty()) {
        gid_ = (*gids)[0];
      }
    } else if (!pid.found) {
      master_.reset();
    }
  }

  // binPath_ fallbacks in order: the master's executable, nginx found on PATH, then the bare name
  // "nginx"; each failure is a warning.
  if (binPath_.empty() && master_) {
    auto exe = sys::Exe(*master_);
    if (exe) {
      binPath_ = *exe;
    } else {
      r.warnings.push_back(exe.error());
    }
  }
  if (binPath_.empty()) {
    auto found = sys::LookPath("nginx");
    if (found) {
      binPath_ = *found;
    } else {
      r.warnings.push_back(found.error());
      binPath_ = "nginx";
    }
  }
  // A relative path is resolved against the master's working directory: "sbin/nginx" with cwd
  // "/usr" becomes "/usr/sbin/nginx".
  if (!binPath_.starts_with('/') && master_) {
    auto cwd = sys::Cwd(*master_);
    if (cwd) {
      binPath_ = Join({*cwd, binPath_});
    } else {
      r.warnings.push_back(cwd.error());
    }
  }
  if (Error err = Canonize(binPath_)) {
    r.err = err;
    return r;
  }
  if (binPath_.empty() || !binPath_.starts_with('/')) {
    r.err = errs::ErrNoNginx;
    return r;
  }

  ngxconf::Options opts;
  opts.followIncludes = true;
  opts.extraDirectives = custCfg_;
  // Includes are followed, and custCfg_ is passed as extra directive names for the parser.
  auto cfg = ngxconf::ParseFile(std::string(NgxMainCfg), opts);
  if (!cfg) {
    r.err = cfg.error();
    return r;
  }
  // Used only when no process gave a uid. Each user directive overwrites uid_, so the last wins,
  // while gid_ comes from the first naming a group: "user www www-data;" sets both, "user www;"
  // leaves gid_ for the lookup below.
  if (!uid_) {
    for (const ngxconf::Directive* d : cfg->FindAll("user")) {
      if (d->args.empty()) {
        continue;
      }
      auto user = sys::LookupUser(d->args[0]);
      if (!user) {
        r.err = user.error();
        return r;
      }
      uid_ = user->uid;
      if (!gid_ && d->args.size() > 1) {
        auto group = sys::LookupGroup(d->args[1]);
        if (!group) {
          r.err = group.error();
          return r;
        }
        gid_ = group->gid;
      }
    }
  }
  if (uid_ && !gid_) {
    auto user = sys::LookupUserId(static_cast<std::uint32_t>(*uid_));
    if (!user) {
      r.err = user.error();
      return r;
    }
    gid_ = user->gid;
  }
  // Missing ids give ErrNoUser, but binPath_ and the rest of the discovery stay in place.
  if (!uid_ || !gid_) {
    r.err = errs::ErrNoUser;
  }
  return r;
}

NgxInstance::CheckResult NgxInstance::check() {
  CheckResult r;
  r.cmd.path = binPath_;
  r.cmd.args = {"-t"};
  r.cmd.timeout = kCommandTimeout;
  r.err = r.cmd.Run();
  r.ok = !r.err;
  return r;
}

NgxInstance::ReloadCmdResult NgxInstance::reload() {
  ReloadCmdResult r;
  r.cmd.path = binPath_;
  r.cmd.args = {"-s", "reload"};
  // Only whether nginx runs matters here; a failed lookup counts as not running.
  if (!getNgxPid().found) {
    // Not running: cmd holds the reload command unrun, isRunning and reloadOk stay false and err
    // stays empty.
    return r;
  }
  r.isRunning = true;
  r.cmd.timeout = kCommandTimeout;
  r.err = r.cmd.Run();
  r.reloadOk = !r.err;
  return r;
}

NgxInstance::ReloadResult NgxInstance::Reload() {
  std::lock_guard guard(lock_);
  ReloadResult r;
  sys::Command prepared;
  prepared.path = binPath_;
  prepared.args = {"-s", "reload"};
  CheckResult chk = check();
  // The reload command is returned unrun so callers still see what would have been executed.
  if (chk.err || !chk.ok) {
    r.configOk = chk.ok;
    r.cmdChk = std::move(chk.cmd);
    r.cmdReload = std::move(prepared);
    r.err = chk.err;
    return r;
  }
  ReloadCmdResult rl = reload();
  r.configOk = true;
  r.isRunning = rl.isRunning;
  r.cmdChk = std::move(chk.cmd);
  r.cmdReload = std::move(rl.cmd);
  r.err = rl.err;
  return r;
}

NgxInstance::WriteResult NgxInstance::ReloadWithWrite(std::string fpath,
                                                      const std::vector<LogSpec>& logDirs,
                                                      std::string_view b,
                                                      mode_t dMode,
                                                      mode_t fMode) {
  WriteResult r;
  // Empty content returns an all-false result before anything on disk is touched.
  if (b.empty()) {
    return r;
  }
  if (!fpath.starts_with('/')) {
    // "sites/a.conf" becomes "/etc/nginx/sites/a.conf".
    fpath = Join({Dir(NgxMainCfg), fpath});
  }
  // This check only decides whether the parent must be made; existence is checked again under the
  // lock.
  auto exists = CanonizeExists(fpath);
  if (!exists) {
    r.err = exists.error();
    return r;
  }
  if (!*exists) {
    if (Error err = mkdirAll(Dir(fpath), dMode)) {
      r.err = err;
      return r;
    }
  }
  const std::string parent = Dir(fpath);
  if (Error err = chmodPath(parent, dMode)) {
    r.err = err;
    return r;
  }
  if (Error err = chownPath(parent, UID(), GID())) {
    r.err = err;
    return r;
  }
  // Directory and log preparation run before the lock and may overlap another writer; only backup,
  // write, check, reload and restore are serialised.
  for (const LogSpec& spec : logDirs) {
    if (Error err = prepareLog(spec)) {
      r.err = err;
      return r;
    }
  }

  std::lock_guard guard(lock_);
  // The backup is taken under the lock, so it is the content the last accepted write left: two
  // writers of one file never restore content older than what the other had accepted.
  auto existsNow = CanonizeExists(fpath);
  if (!existsNow) {
    r.err = existsNow.error();
    return r;
  }
  r.fileExisted = *existsNow;
  std::string backup;
  if (r.fileExisted) {
    auto content = ReadFile(fpath);
    if (!content) {
      r.err = content.error();
      return r;
    }
    backup = std::move(*content);
  }

  // The lambda stops at the first failing step, leaving later flags false for the keep rule below;
  // a failed chown leaves configOk false, so the file is restored.
  r.err = [&]() -> Error {
    if (Error err = writeWhole(fpath, b, fMode)) {
      return err;
    }
    if (Error err = chmodPath(fpath, fMode)) {
      return err;
    }
    if (Error err = chownPath(fpath, UID(), GID())) {
      return err;
    }
    CheckResult chk = check();
    r.configOk = chk.ok;
    r.cmdChk = std::move(chk.cmd);
    if (chk.err) {
      return chk.err;
    }
    ReloadCmdResult rl = reload();
    r.isRunning = rl.isRunning;
    r.reloadOk = rl.reloadOk;
    r.cmdReload = std::move(rl.cmd);
    return rl.err;
  }();

  // Example: check passes, nginx runs, reload fails: configOk true, isRunning true, reloadOk
  // false, so the file is restored.
  const bool keep = r.configOk && (r.reloadOk || !r.isRunning);
  if (!keep) {
    if (r.fileExisted) {
      // The backup is written in place, so the file keeps the mode set above.
      r.restoreErr = writeWhole(fpath, backup, fMode);
    } else if (::unlink(fpath.c_str()) != 0 && errno != ENOENT) {
      r.restoreErr = NewPathError("remove", fpath, errno);
    }
  }
  return r;
}

namespace {
std::mutex ngxGetLck;                    // serialises GetNgx
std::unique_ptr<NgxInstance> ngxHandler; // the one instance; guarded by ngxGetLck
} // namespace

Result<NgxInstance*> GetNgx(const std::vector<std::string>& custCfg) {
  std::lock_guard guard(ngxGetLck);
  if (ngxHandler) {
    return ngxHandler.get();
  }
  ngxHandler = std::make_unique<NgxInstance>(custCfg);
  NgxInstance::SetupResult setup = ngxHandler->Setup(true);
  if (setup.err) {
    return Fail(setup.err);
  }
  return ngxHandler.get();
}

} // namespace ostrel::nginx
