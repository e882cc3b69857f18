/*
 * Parses and prints a log destination's URL text and derives the file path it stands for.
 * UnmarshalText runs derivePath on a copy with no tenant bound, so a URL whose path cannot be
 * canonicalised is refused before this destination changes. derivePath can be called again once a
 * tenant is bound, with an optional site name.
 */
#include "conf/logs.hpp"

#include "conf/config.hpp"
#include "lib/base/path.hpp"
#include "lib/base/strings.hpp"

#include <fmt/format.h>

namespace ostrel::conf {

Error CommonLog::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    u.reset();
    tplPath.clear();
    return {};
  }
  auto parsed = url::Parse(text);
  if (!parsed) {
    return parsed.error();
  }
  // Checked on a destination that has no tenant yet, so a bad path is refused at load time.
  CommonLog probe(*this);
  probe.u = std::move(*parsed);
  probe.t = nullptr;
  auto path = probe.derivePath();
  if (!path) {
    return path.error();
  }
  u = std::move(probe.u);
  tplPath = std::move(*path);
  return {};
}

std::string CommonLog::MarshalText() const {
  return u ? u->String() : std::string();
}

Result<std::string> CommonLog::derivePath(const std::string* siteName) const {
  if (!u) {
    return std::string();
  }
  const std::string scheme = ToLower(u->Scheme);
  if (scheme == "syslog" && !u->Host.empty()) {
    return std::string();
  }
  std::string path = u->Path;
  if (scheme == "file") {
    if (path.empty()) {
      path = "/";
    }
    // A file URL with no path, or just "/", becomes the tenant's directory. For example, tenant
    // acme and site www give "acme/www/", which then becomes "acme/www/access.log" for an access
    // log.
    if (path == "/") {
      if (t != nullptr) {
        path = t->name;
        if (siteName != nullptr) {
          path = Join({path, *siteName});
        }
      }
      path += "/";
    }
    if (path.ends_with('/')) {
      const std::string file =
          logType.empty() ? std::string("combined.log") : fmt::format("{}.log", logType);
      path = Join({path, file});
    }
    // Host "_" prefixes the configuration's log base directory. That directory is reachable only
    // through a bound tenant that has a configuration.
    if (u->Host == "_" && t != nullptr && t->cfg != nullptr) {
      path = Join({t->cfg->LogBaseDir, path});
    }
  } else if (scheme == "memory" || scheme == "stderr") {
    return std::string();
  }
  if (Error err = Canonize(path)) {
    return Fail(err);
  }
  return path;
}

} // namespace ostrel::conf
