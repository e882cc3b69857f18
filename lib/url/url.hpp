// URL parsing and printing with the exact behaviour of Go's net/url (Go 1.19): the same fields,
// the same accepted forms (`name:8080`, `file://_/`, `memory:?size=64m`) and the same error texts.
#pragma once

#include "lib/base/error.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::url {

// The payload of every Parse and ParseRequestURI error (found with As<UrlError>). The error's text
// is `parse "<url>": <reason>` and it wraps an error whose text is the reason alone.
struct UrlError {
  std::string op;  // "parse"
  std::string url; // the input, without the fragment when the failure is not in the fragment
};

// The user name and optional password of a URL, decoded.
struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;

  // "name" or "name:password", each part escaped so that the text parses back to the same parts.
  std::string String() const;

  bool operator==(const Userinfo&) const = default;
};

// Query parameters: each key holds its values in the order they were given.
class Values {
public:
  // The first value of key, or "" when there is none.
  std::string Get(std::string_view key) const;

  bool Has(std::string_view key) const;

  // All values of key; nullptr when key is absent.
  const std::vector<std::string>* All(std::string_view key) const;

  void Add(std::string key, std::string value);

  // Replaces all values of key with the one value.
  void Set(std::string key, std::string value);

  void Del(std::string_view key);

  // "k=v&k=v2&x=y": keys sorted bytewise, values in order, both query-escaped.
  std::string Encode() const;

  bool operator==(const Values&) const = default;

  std::map<std::string, std::vector<std::string>, std::less<>> m;
};

// A parsed URL: [scheme:][//[userinfo@]host][/]path[?query][#fragment], or scheme:opaque[?query]
// [#fragment]. Path and Fragment are decoded; RawPath and RawFragment keep the original encoding
// only when the default encoding would differ from it. RawQuery is kept as written.
struct URL {
  std::string Scheme;
  std::string Opaque; // encoded opaque data
  std::optional<Userinfo> User;
  std::string Host; // host or host:port, decoded (an IPv6 zone appears as "%zone")
  std::string Path;
  std::string RawPath;
  bool OmitHost = false;   // "scheme:/path": prints without the empty "//" authority
  bool ForceQuery = false; // a trailing "?" with no query
  std::string RawQuery;
  std::string Fragment;
  std::string RawFragment;

  // The URL re-assembled in its valid encoded form.
  std::string String() const;

  // Host without the port and without the brackets around an IPv6 literal.
  std::string Hostname() const;

  // The port digits of Host; "" when there is no valid port.
  std::string Port() const;

  // The encoded path: RawPath when it is a valid encoding of Path, else Path escaped.
  std::string EscapedPath() const;

  // The encoded fragment: RawFragment when it is a valid encoding of Fragment, else escaped.
  std::string EscapedFragment() const;

  // The encoded path?query (or opaque?query) that an HTTP request line would carry.
  std::string RequestURI() const;

  // The parsed RawQuery; malformed pairs are dropped silently.
  Values Query() const;

  bool IsAbs() const { return !Scheme.empty(); }

  bool operator==(const URL&) const = default;
};

// Parses an absolute or relative URL with an optional fragment.
Result<URL> Parse(std::string_view raw);

// Parses an absolute URL or absolute path as received in an HTTP request: no fragment is split off,
// and empty or relative input is refused.
Result<URL> ParseRequestURI(std::string_view raw);

// Parses "k=v&k2=v2" with "+" as space. Pairs with a ";" or bad escapes make it fail.
Result<Values> ParseQuery(std::string_view query);

// Like ParseQuery, but adds the pairs that did parse to out even when some did not, and returns
// the error ParseQuery would give (as Query() needs).
Error ParseQueryInto(std::string_view query, Values& out);

// Escapes for a query key or value (space as "+"), and the reverse.
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

// Escapes for one path segment ("/" escaped too), and the reverse ("+" stays "+").
std::string PathEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);

// "host:port", or "[host]:port" when host contains a colon (an IPv6 literal).
std::string JoinHostPort(std::string_view host, std::string_view port);

} // namespace ostrel::url
