// Log destinations of sites: access and error logs written as URL texts in the configuration.
#pragma once

#include "lib/base/error.hpp"
#include "lib/url/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::conf {

struct Tenant;

inline constexpr std::string_view kAccessLog = "access";
inline constexpr std::string_view kErrorLog = "error";

// The shared part of an access- or error-log destination.
class CommonLog {
public:
  // Empty text leaves the destination without URL. Otherwise the text must parse as a URL whose
  // path can be derived (no tenant, site or type is bound yet).
  Error UnmarshalText(std::string_view text);
  // The URL text, or empty text for a destination without URL.
  std::string MarshalText() const;

  const std::optional<url::URL>& URL() const { return u; }

  const Tenant* BoundTenant() const { return t; }

  const std::string& LogType() const { return logType; }

  const std::string& TplPath() const { return tplPath; }

  // Binds the destination to its tenant (done once, when the tenant is prepared).
  void bindTenant(const Tenant* tenant) { t = tenant; }

  // The path a file or local-syslog destination stands for, from the bound tenant and site.
  // No path (empty text, no error) for syslog servers, memory and stderr.
  Result<std::string> derivePath(const std::string* siteName = nullptr) const;

protected:
  explicit CommonLog(std::string_view type) : logType(type) {}

  std::optional<url::URL> u;
  const Tenant* t = nullptr; // the owning tenant; tenants outlive their destinations
  std::string logType;       // kAccessLog or kErrorLog; empty for an untyped destination
  std::string tplPath;       // the path last derived
};

// An access-log destination.
class ALog : public CommonLog {
public:
  ALog() : CommonLog(kAccessLog) {}
};

// An error-log destination.
class ELog : public CommonLog {
public:
  ELog() : CommonLog(kErrorLog) {}
};

} // namespace ostrel::conf
