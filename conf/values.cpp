/*
 * Reads ConfTime, ConfUrl and LdapUri from text. Each assigns its members only after the text has
 * parsed and passed its check, so a failed read leaves the object as it was.
 */
#include "conf/values.hpp"

#include "errs/errs.hpp"
#include "lib/base/strings.hpp"

namespace ostrel::conf {

Error ConfTime::UnmarshalText(std::string_view text) {
  if (text.empty()) {
    d_ = kDefaultTimeout;
    return {};
  }
  auto d = Duration::Parse(text);
  if (!d) {
    return d.error();
  }
  d_ = *d;
  return {};
}

Error ConfUrl::UnmarshalText(std::string_view text) {
  auto parsed = url::Parse(text);
  if (!parsed) {
    return parsed.error();
  }
  parsed->Scheme = ToLower(parsed->Scheme);
  if (parsed->Scheme != "http" && parsed->Scheme != "https") {
    return errs::ErrBadScheme;
  }
  u_ = std::move(*parsed);
  return {};
}

Error LdapUri::UnmarshalText(std::string_view text) {
  auto parsed = url::Parse(text);
  if (!parsed) {
    return parsed.error();
  }
  parsed->Scheme = ToLower(parsed->Scheme);
  if (parsed->Scheme != "ldap" && parsed->Scheme != "ldaps" && parsed->Scheme != "ldapi") {
    return errs::ErrBadUriScheme;
  }
  u = std::move(*parsed);
  // A new URL resets the host name and the probe result, so an earlier probe's state does not
  // carry over.
  name.clear();
  canConnect = false;
  return {};
}

} // namespace ostrel::conf
