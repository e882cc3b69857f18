// Small configuration values that read and write themselves as text: ConfTime, ConfUrl, LdapUri.
#pragma once

#include "lib/base/duration.hpp"
#include "lib/base/error.hpp"
#include "lib/url/url.hpp"

#include <string>
#include <string_view>

namespace ostrel::conf {

// The duration every ConfTime read from empty text gets, and the LDAP probe timeout of a tenant
// whose configuration leaves it out.
inline constexpr Duration kDefaultTimeout{5'000'000'000};

// A duration read and written as text ("300ms", "1m30s").
class ConfTime {
public:
  ConfTime() = default;

  explicit ConfTime(Duration d) : d_(d) {}

  // Empty text gives the shared 5-second default; anything else must be a duration text.
  Error UnmarshalText(std::string_view text);

  std::string MarshalText() const { return d_.String(); }

  Duration Value() const { return d_; }

  std::string String() const { return d_.String(); }

  double Hours() const { return d_.Hours(); }

  double Minutes() const { return d_.Minutes(); }

  double Seconds() const { return d_.Seconds(); }

  std::int64_t Milliseconds() const { return d_.Milliseconds(); }

  std::int64_t Microseconds() const { return d_.Microseconds(); }

  std::int64_t Nanoseconds() const { return d_.Nanoseconds(); }

  ConfTime Abs() const { return ConfTime(d_.Abs()); }

  ConfTime Round(Duration m) const { return ConfTime(d_.Round(m)); }

  ConfTime Truncate(Duration m) const { return ConfTime(d_.Truncate(m)); }

private:
  Duration d_;
};

// An http or https URL read and written as text (a site's proxy target).
class ConfUrl {
public:
  // Parses the text, lower-cases the scheme and accepts only http and https (ErrBadScheme).
  Error UnmarshalText(std::string_view text);

  std::string MarshalText() const { return u_.String(); }

  const url::URL& URL() const { return u_; }

  std::string String() const { return u_.String(); }

  std::string Hostname() const { return u_.Hostname(); }

  std::string Port() const { return u_.Port(); }

private:
  url::URL u_;
};

// One LDAP directory endpoint: the URL, the host name it stands for, and whether a probe reached
// it.
struct LdapUri {
  url::URL u;
  std::string name;        // the SRV target or configured host it came from; empty when configured
  bool canConnect = false; // set once a reachability probe succeeded

  // Parses the text, lower-cases the scheme and accepts only ldap, ldaps and ldapi
  // (ErrBadUriScheme); on success the URL is replaced and the endpoint state reset.
  Error UnmarshalText(std::string_view text);

  std::string MarshalText() const { return u.String(); }

  std::string String() const { return u.String(); }
};

} // namespace ostrel::conf
