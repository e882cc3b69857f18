// HTTP header fields keyed by their canonical MIME form, each key holding several values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::http {

// The canonical form of a header name: the first letter and every letter after "-" upper case,
// the rest lower case ("x-correlation-id" -> "X-Correlation-Id"). A name holding a byte that may
// not appear in a header name (a space, ":", control bytes, non-ASCII) is returned unchanged, so
// that malformed names are never merged with well-formed ones.
std::string CanonicalHeaderKey(std::string_view key);

// Whether s may be used as a header field name (a non-empty token).
bool ValidHeaderFieldName(std::string_view s);

class Header {
public:
  // The first value of key (canonicalised), or "" when there is none.
  std::string Get(std::string_view key) const;

  // Replaces every value of key with value.
  void Set(std::string_view key, std::string value);

  // Appends value to the values of key.
  void Add(std::string_view key, std::string value);

  void Del(std::string_view key);

  bool Has(std::string_view key) const;

  // Every value of key, in the order added; empty when key is absent.
  std::vector<std::string> Values(std::string_view key) const;

  // The header block of a message: "Key: value\r\n" per value, keys sorted bytewise. Line breaks
  // inside values become spaces and surrounding white space is trimmed, so a value can never
  // start a header of its own; keys that are not valid header names are left out.
  std::string Wire() const;

  // Keyed by canonical name (entries added directly are taken as they are).
  std::map<std::string, std::vector<std::string>, std::less<>> m;
};

} // namespace ostrel::http
