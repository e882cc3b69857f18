// Percent-encoding of URL components, with the per-component rules of Go's net/url.
#pragma once

#include "lib/base/error.hpp"

#include <string>
#include <string_view>

namespace ostrel::url {

// Which part of a URL a text is escaped for or unescaped from; each allows other bytes raw.
enum class Encoding {
  path,           // a whole path: "/" kept
  pathSegment,    // one path segment: "/" escaped
  host,           // a host name, with "%XX" only for non-ASCII bytes
  zone,           // an IPv6 zone identifier
  userPassword,   // a user name or password
  queryComponent, // a query key or value: space as "+"
  fragment,
};

// Whether byte c must be written %XX in the given part.
bool shouldEscape(unsigned char c, Encoding mode);

// s with every byte that shouldEscape written as upper-case %XX (space as "+" in a query).
std::string escape(std::string_view s, Encoding mode);

// s with %XX decoded (and "+" as space in a query). Fails on malformed escapes with `invalid URL
// escape "%zz"`, and for hosts on raw bytes not allowed there with `invalid character " " in host
// name`.
Result<std::string> unescape(std::string_view s, Encoding mode);

// Whether s uses only bytes that may appear raw or as %XX in the given part (path or fragment).
bool validEncoded(std::string_view s, Encoding mode);

} // namespace ostrel::url
