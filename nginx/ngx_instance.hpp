// The one handle on the running nginx: discovery, configuration check, reload and the guarded
// write that puts the previous state back when nginx refuses a change.
#pragma once

#include "lib/base/error.hpp"
#include "lib/sys/command.hpp"
#include "lib/sys/process.hpp"

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::nginx {

// nginx's main configuration. Fixed: it does not follow the configured nginx directory.
inline constexpr std::string_view NgxMainCfg = "/etc/nginx/nginx.conf";

// The systemd units nginx may run as, in the order they are asked for.
extern const std::vector<std::string> ngxScvPtrns;

// Command lines of an nginx master and of a worker.
bool IsMasterCmdline(std::string_view cmdline);
bool IsWorkerCmdline(std::string_view cmdline);

// One log location that must exist before a site file naming it is written.
struct LogSpec {
  std::string U; // the destination's URL text
  std::string Dir;
  std::string File;
  std::int64_t FUID = 0;
  std::int64_t FGID = 0;
  std::uint32_t FMode = 0640;
  std::int64_t DUID = 0;
  std::int64_t DGID = 0;
  std::uint32_t DMode = 0750;
  bool CreateFile = false;

  bool operator==(const LogSpec&) const = default;
};

// Where the nginx master is, as far as the service manager or the process table tell.
struct PidResult {
  std::optional<sys::Process> proc;
  bool found = false;
  Error err;
};

// Asks systemd (when the host runs it) or the process table for the nginx master.
PidResult getNgxPid();

class NgxInstance {
public:
  struct SetupResult {
    std::vector<Error> warnings; // problems that still leave a usable instance
    Error err;
  };

  struct CheckResult {
    sys::Command cmd;
    bool ok = false;
    Error err;
  };

  struct ReloadCmdResult {
    sys::Command cmd;
    bool isRunning = false;
    bool reloadOk = false;
    Error err;
  };

  struct ReloadResult {
    bool configOk = false;
    bool isRunning = false;
    std::optional<sys::Command> cmdChk;
    std::optional<sys::Command> cmdReload;
    Error err;
  };

  struct WriteResult {
    bool fileExisted = false;
    bool configOk = false;
    bool isRunning = false;
    bool reloadOk = false;
    std::optional<sys::Command> cmdChk;    // none when the check never ran
    std::optional<sys::Command> cmdReload; // none when the reload was never reached
    Error restoreErr;
    Error err;
  };

  explicit NgxInstance(std::vector<std::string> custCfg = {}) : custCfg_(std::move(custCfg)) {}

  NgxInstance(const NgxInstance&) = delete;
  NgxInstance& operator=(const NgxInstance&) = delete;

  // Finds the master, a worker, the executable and the workers' user and group.
  SetupResult Setup(bool refresh);

  // The workers' ids; 0 when unknown or beyond 32 bits.
  std::uint32_t UID() const;
  std::uint32_t GID() const;
  std::string BinPath() const;

  // "nginx -t" on the whole configuration. Takes no lock: callers hold it.
  CheckResult check();
  // "nginx -s reload" when nginx runs. Takes no lock: callers hold it.
  ReloadCmdResult reload();

  // Check, then reload, under the instance lock.
  ReloadResult Reload();

  // Writes b to fpath (relative paths are under /etc/nginx) after preparing its directory and the
  // log locations, checks and reloads nginx, and restores the previous file (or removes the new
  // one) when nginx refuses it. Empty b does nothing.
  WriteResult ReloadWithWrite(std::string fpath,
                              const std::vector<LogSpec>& logDirs,
                              std::string_view b,
                              mode_t dMode,
                              mode_t fMode);

private:
  SetupResult setupLocked(bool refresh);

  std::mutex lock_; // serialises set-up, check, reload and the locked part of guarded writes
  // Discovery results; written only by Setup under lock_.
  std::optional<sys::Process> master_;
  std::optional<sys::Process> worker_;
  std::optional<std::int64_t> uid_;
  std::optional<std::int64_t> gid_;
  std::string binPath_;
  const std::vector<std::string> custCfg_;
};

// The process-wide instance, made and set up by the first call; later calls return it as it is
// (their directive names are ignored), also after a failed first set-up.
Result<NgxInstance*> GetNgx(const std::vector<std::string>& custCfg);

} // namespace ostrel::nginx
