/*
 * Parses URL text into a URL's scheme, opaque part, userinfo, host, path (with its raw form),
 * query and fragment, and writes it back out; it also handles query-string values and escaping
 * helpers. Parse cuts the fragment at the first '#' and passes the rest to parse. parse rejects
 * control bytes and splits off the scheme and query, then either stores an opaque part or parses
 * an authority through parseAuthority and parseHost before setPath; urlError wraps each failure.
 * URL::String and RequestURI reverse the process, preferring the raw path and fragment while those
 * still decode to the stored values.
 */
#include "lib/url/url.hpp"

#include "lib/base/quote.hpp"
#include "lib/url/escape.hpp"

#include <algorithm>

namespace ostrel::url {
namespace {

// Lowers ASCII letters only; all other bytes are copied unchanged.
std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// Control bytes are refused anywhere in a URL: they could split a request line or a header.
bool containsCtlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7F;
  });
}

// "" or ":" followed only by digits.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) {
    return true;
  }
  if (port[0] != ':') {
    return false;
  }
  // ":" alone counts as valid and gives an empty port.
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Userinfo as the RFC allows it raw: unreserved, sub-delimiters, ':' and escapes. '@' is accepted
// too, as the authority was split at its last '@'.
bool validUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@':
      return true;
    default:
      return false;
    }
  });
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// Splits a leading "scheme:". Text that cannot start with a scheme is all rest; only a ':' as
// the very first byte is an error.
Result<SchemeSplit> getScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) {
        return SchemeSplit{"", raw};
      }
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        return Fail(NewError("missing protocol scheme"));
      }
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{"", raw};
  }
  return SchemeSplit{"", raw};
}

Error invalidPort(std::string_view colonPort) {
  return NewError("invalid port " + GoQuote(colonPort) + " after host");
}

Result<std::string> parseHost(std::string_view host) {
  if (startsWith(host, "[")) {
    // An IP literal, "[fe80::1]", "[fe80::1%25en0]" or "[fe80::1]:80". The contents are not
    // checked to be an IPv6 address.
    const std::size_t i = host.rfind(']');
    if (i == std::string_view::npos) {
      return Fail(NewError("missing ']' in host"));
    }
    // The port check starts after the last ']', so any text there must be empty or ":digits".
    const std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) {
      return Fail(invalidPort(colonPort));
    }
    // "%25" starts the zone, which may escape more than the address part may.
    const std::size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      // For "[fe80::1%25en0]:80" the three pieces are "[fe80::1", "%25en0" and "]:80"; each is
      // unescaped under its own rules and joined back, brackets and port included.
      auto host1 = unescape(host.substr(0, zone), Encoding::host);
      if (!host1) {
        return host1;
      }
      auto host2 = unescape(host.substr(zone, i - zone), Encoding::zone);
      if (!host2) {
        return host2;
      }
      auto host3 = unescape(host.substr(i), Encoding::host);
      if (!host3) {
        return host3;
      }
      return *host1 + *host2 + *host3;
    }
  } else if (const std::size_t i = host.rfind(':'); i != std::string_view::npos) {
    // Without brackets, the text after the last ':' must be a port, so "host:abc" fails with
    // `invalid port ":abc" after host`.
    const std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) {
      return Fail(invalidPort(colonPort));
    }
  }
  // Returns the whole host, port included, decoded under host rules.
  return unescape(host, Encoding::host);
}

Error parseAuthority(std::string_view authority, URL& u) {
  // Splitting at the last '@' lets the userinfo itself contain '@'.
  const std::size_t at = authority.rfind('@');
  // The host is checked first so that its error wins over a userinfo error.
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) {
    return host.error();
  }
  if (at == std::string_view::npos) {
    u.Host = std::move(*host);
    return Error();
  }
  const std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) {
    return NewError("net/url: invalid userinfo");
  }
  Userinfo user;
  // The first ':' separates the user from the password, so "u:p:q@h" gives user "u" and password
  // "p:q". passwordSet records a password that is present but possibly empty.
  const std::size_t colon = userinfo.find(':');
  auto username = unescape(userinfo.substr(0, colon), Encoding::userPassword);
  if (!username) {
    return username.error();
  }
  user.username = std::move(*username);
  if (colon != std::string_view::npos) {
    auto password = unescape(userinfo.substr(colon + 1), Encoding::userPassword);
    if (!password) {
      return password.error();
    }
    user.password = std::move(*password);
    user.passwordSet = true;
  }
  u.User = std::move(user);
  u.Host = std::move(*host);
  return Error();
}

// Sets Path from its encoded form, keeping RawPath only when the default encoding would not give
// the same text back (so that "/a%2Fb" keeps its escaped slash).
Error setPath(URL& u, std::string_view p) {
  auto path = unescape(p, Encoding::path);
  if (!path) {
    return path.error();
  }
  u.Path = std::move(*path);
  // For "/a%2Fb", Path becomes "/a/b", which re-escapes to "/a/b", so the raw text is kept. For
  // "/a%20b", re-escaping gives the same text back and RawPath stays empty.
  if (escape(u.Path, Encoding::path) == p) {
    u.RawPath.clear();
  } else {
    u.RawPath = p;
  }
  return Error();
}

Error setFragment(URL& u, std::string_view f) {
  auto frag = unescape(f, Encoding::fragment);
  if (!frag) {
    return frag.error();
  }
  u.Fragment = std::move(*frag);
  // Same rule as setPath, applied to the fragment.
  if (escape(u.Fragment, Encoding::fragment) == f) {
    u.RawFragment.clear();
  } else {
    u.RawFragment = f;
  }
  return Error();
}

enum class Via { reference, request };

// The steps run in a fixed order: control bytes, emptiness (an error only for requests), the "*"
// target, scheme, query, opaque part, authority, path. The query is cut off before the authority
// is looked for, so a '?' ends what would otherwise be the host.
Result<URL> parse(std::string_view raw, Via via) {
  if (containsCtlByte(raw)) {
    return Fail(NewError("net/url: invalid control character in URL"));
  }
  if (raw.empty() && via == Via::request) {
    return Fail(NewError("empty url"));
  }
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto split = getScheme(raw);
  if (!split) {
    return Fail(split.error());
  }
  u.Scheme = toLower(split->scheme);
  std::string_view rest = split->rest;

  // A single trailing '?' sets ForceQuery with an empty query. Otherwise everything after the
  // first '?' is RawQuery: "/p?a?" gives RawQuery "a?".
  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!startsWith(rest, "/")) {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme is opaque: "mailto:x", "name:8080".
      u.Opaque = rest;
      return u;
    }
    if (via == Via::request) {
      return Fail(NewError("invalid URI for request"));
    }
    // A colon in the first segment of a relative reference would read as a scheme (and may be a
    // malformed one, like "cache_object:foo/bar"), so it is refused.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail(NewError("first path segment in URL cannot contain colon"));
    }
  }

  if ((!u.Scheme.empty() || (via != Via::request && !startsWith(rest, "///")))
      && startsWith(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = parseAuthority(authority, u)) {
      return Fail(err);
    }
  } else if (!u.Scheme.empty() && startsWith(rest, "/")) {
    // A scheme followed by a single-slash path, such as "file:/x", has no authority; OmitHost lets
    // String write it back without "//".
    u.OmitHost = true;
  }
  if (Error err = setPath(u, rest)) {
    return Fail(err);
  }
  return u;
}

Error urlError(std::string_view raw, const Error& cause) {
  // The message quotes the text that failed and appends the cause's text. The typed payload
  // carries the operation and that text, and the cause is attached.
  return NewTypedError(
      "parse " + GoQuote(raw) + ": " + cause.Text(), UrlError{"parse", std::string(raw)}, cause);
}

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// A port is split off only when the text after the last ':' is digits; then one pair of
// surrounding brackets is removed. "[::1]:80" gives host "::1" and port "80", while "h:x" stays
// whole as the host.
HostPort splitHostPort(std::string_view hostPort) {
  HostPort hp{hostPort, {}};
  const std::size_t colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(hostPort.substr(colon))) {
    hp.host = hostPort.substr(0, colon);
    hp.port = hostPort.substr(colon + 1);
  }
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

} // namespace

std::string Userinfo::String() const {
  // userPassword mode escapes '@', '/', '?' and ':' among others, so the output parses back into
  // the same user and password.
  std::string s = escape(username, Encoding::userPassword);
  if (passwordSet) {
    s += ':';
    s += escape(password, Encoding::userPassword);
  }
  return s;
}

std::string Values::Get(std::string_view key) const {
  const auto it = m.find(key);
  // A key with an empty value list reads as "", the same as a missing key; Has tells the two
  // apart.
  if (it == m.end() || it->second.empty()) {
    return "";
  }
  return it->second.front();
}

bool Values::Has(std::string_view key) const {
  return m.find(key) != m.end();
}

const std::vector<std::string>* Values::All(std::string_view key) const {
  const auto it = m.find(key);
  // Null when the key is absent; otherwise it points at the value list stored in the map.
  return it == m.end() ? nullptr : &it->second;
}

void Values::Add(std::string key, std::string value) {
  m[std::move(key)].push_back(std::move(value));
}

void Values::Set(std::string key, std::string value) {
  // Replaces all existing values with the single new one.
  m[std::move(key)] = std::vector<std::string>{std::move(value)};
}

void Values::Del(std::string_view key) {
  if (const auto it = m.find(key); it != m.end()) {
    m.erase(it);
  }
}

std::string Values::Encode() const {
  std::string out;
  // Pairs come out in m's iteration order, one "key=value" per value, with the key escaped once. A
  // key with no values writes nothing.
  for (const auto& [key, values] : m) {
    const std::string keyEscaped = QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) {
        out += '&';
      }
      out += keyEscaped;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

std::string URL::EscapedPath() const {
  // RawPath is used only if it is a valid encoding that still decodes to Path, so a RawPath left
  // over after Path changes is ignored.
  if (!RawPath.empty() && validEncoded(RawPath, Encoding::path)) {
    if (auto p = unescape(RawPath, Encoding::path); p && *p == Path) {
      return RawPath;
    }
  }
  // "*" is the whole request target of "OPTIONS *" and must not become "%2A".
  if (Path == "*") {
    return "*";
  }
  return escape(Path, Encoding::path);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Encoding::fragment)) {
    if (auto f = unescape(RawFragment, Encoding::fragment); f && *f == Fragment) {
      return RawFragment;
    }
  }
  return escape(Fragment, Encoding::fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf += ':';
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      // "file:/x", parsed with OmitHost and no host or user, prints without "//".
      if (!(OmitHost && Host.empty() && !User)) {
        // "//" is written only when a host, path or user follows, so "http:" stays "http:".
        if (!Host.empty() || !Path.empty() || User) {
          buf += "//";
        }
        if (User) {
          buf += User->String();
          buf += '@';
        }
        if (!Host.empty()) {
          buf += escape(Host, Encoding::host);
        }
      }
    }
    const std::string path = EscapedPath();
    // A relative path after a host gets a '/' so it cannot run into the host name.
    if (!path.empty() && path[0] != '/' && !Host.empty()) {
      buf += '/';
    }
    // A relative path whose first segment has a colon would read back as a scheme.
    if (buf.empty()) {
      const std::string_view firstSegment = std::string_view(path).substr(0, path.find('/'));
      if (firstSegment.find(':') != std::string_view::npos) {
        // Nothing precedes the path here, so a Path of "a:b" is written as "./a:b".
        buf += "./";
      }
    }
    buf += path;
  }
  // ForceQuery keeps a lone "?" even when RawQuery is empty.
  if (ForceQuery || !RawQuery.empty()) {
    buf += '?';
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Hostname() const {
  return std::string(splitHostPort(Host).host);
}

std::string URL::Port() const {
  return std::string(splitHostPort(Host).port);
}

std::string URL::RequestURI() const {
  // An opaque part is used as it is, but one starting with "//" gets the scheme in front so it is
  // not read as an authority. An empty path becomes "/".
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) {
      result = "/";
    }
  } else if (startsWith(result, "//")) {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) {
    result += '?';
    result += RawQuery;
  }
  return result;
}

Values URL::Query() const {
  Values v;
  (void)ParseQueryInto(RawQuery, v);
  return v;
}

Result<URL> Parse(std::string_view raw) {
  // The fragment is cut at the first '#'. An error in the URL part quotes only that part, while an
  // error in the fragment quotes all of raw.
  const std::size_t hash = raw.find('#');
  const std::string_view u = raw.substr(0, hash);
  auto parsed = parse(u, Via::reference);
  if (!parsed) {
    return Fail(urlError(u, parsed.error()));
  }
  if (hash == std::string_view::npos) {
    return parsed;
  }
  if (Error err = setFragment(*parsed, raw.substr(hash + 1))) {
    return Fail(urlError(raw, err));
  }
  return parsed;
}

Result<URL> ParseRequestURI(std::string_view raw) {
  auto parsed = parse(raw, Via::request);
  if (!parsed) {
    return Fail(urlError(raw, parsed.error()));
  }
  return parsed;
}

Error ParseQueryInto(std::string_view query, Values& out) {
  // Parsing goes on past bad pairs, and each valid pair is added. err keeps the first decode
  // error, but a semicolon error replaces whatever err held. "a=1&b=%zz&c" adds a="1" and c="" and
  // reports the "%zz" escape. Empty segments, such as those in "&&", are skipped.
  Error err;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view key = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // ";" used to separate pairs too; treating it either way lets proxies and backends disagree
    // about the parameters, so such a pair is dropped and reported.
    if (key.find(';') != std::string_view::npos) {
      err = NewError("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) {
      continue;
    }
    std::string_view value;
    if (const std::size_t eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (!err) {
        err = k.error();
      }
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!err) {
        err = v.error();
      }
      continue;
    }
    out.Add(std::move(*k), std::move(*v));
  }
  return err;
}

Result<Values> ParseQuery(std::string_view query) {
  Values v;
  // On any error, the values filled in so far are discarded.
  if (Error err = ParseQueryInto(query, v)) {
    return Fail(err);
  }
  return v;
}

std::string QueryEscape(std::string_view s) {
  return escape(s, Encoding::queryComponent);
}

Result<std::string> QueryUnescape(std::string_view s) {
  return unescape(s, Encoding::queryComponent);
}

std::string PathEscape(std::string_view s) {
  return escape(s, Encoding::pathSegment);
}

Result<std::string> PathUnescape(std::string_view s) {
  return unescape(s, Encoding::pathSegment);
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  // A host containing ':' gets brackets: ("::1", "80") gives "[::1]:80", and ("h", "80") gives
  // "h:80".
  if (host.find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += "]:";
  } else {
    out += host;
    out += ':';
  }
  out += port;
  return out;
}

} // namespace ostrel::url
