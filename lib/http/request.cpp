/*
 * Builds a Request from CGI parameters and reads path variables and Basic credentials back out of
 * it. RequestFromParams fails unless there is a method and a valid protocol version. It turns each
 * HTTP_* parameter into a header and puts the URL together from the host and the request URI.
 * DecodeBase64 uses the standard alphabet with strict padding and serves BasicAuth.
 */
#include "lib/http/request.hpp"

#include "lib/base/strings.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace ostrel::http {

namespace {

struct version {
  int major = 0;
  int minor = 0;
};

// Only "HTTP/X.Y" with one digit each is a version, as the HTTP/1 grammar allows.
std::optional<version> parseHTTPVersion(std::string_view v) {
  if (v == "HTTP/1.1") {
    return version{1, 1};
  }
  if (v == "HTTP/1.0") {
    return version{1, 0};
  }
  // A length of exactly 8 allows one digit on each side, so "HTTP/2.0" gives {2, 0} and
  // "HTTP/10.0" fails.
  if (v.size() != 8 || !v.starts_with("HTTP/") || v[6] != '.') {
    return std::nullopt;
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(v[5]) || !digit(v[7])) {
    return std::nullopt;
  }
  return version{v[5] - '0', v[7] - '0'};
}

// A decimal integer with an optional sign, refusing overflow.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool neg = false;
  // Removed by hand because from_chars into an unsigned type accepts neither sign.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone "+" or "-" ends here.
  if (s.empty()) {
    return std::nullopt;
  }
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || p != s.data() + s.size()) {
    return std::nullopt;
  }
  // A negative value may reach one past the positive maximum. "-9223372036854775808" gives n ==
  // limit and maps straight to min, because negating it as int64 would overflow.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  if (n > limit) {
    return std::nullopt;
  }
  if (neg) {
    return n == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  }
  return static_cast<int64_t>(n);
}

// A decimal port number as Atoi reads it; anything else counts as 0.
int parsePort(std::string_view s) {
  auto n = parseInt64(s);
  // Empty, malformed and out-of-range text all give 0.
  if (!n || *n > std::numeric_limits<int>::max() || *n < std::numeric_limits<int>::min()) {
    return 0;
  }
  return static_cast<int>(*n);
}

} // namespace

std::optional<std::string> DecodeBase64(std::string_view in) {
  std::string s;
  s.reserve(in.size());
  // CR and LF are dropped so that line-wrapped input decodes. Any other white space fails the
  // alphabet check.
  for (char c : in) {
    if (c != '\r' && c != '\n') {
      s += c;
    }
  }
  // Empty input passes and decodes to "".
  if (s.size() % 4 != 0) {
    return std::nullopt;
  }
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') {
      return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
      return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
      return c - '0' + 52;
    }
    if (c == '+') {
      return 62;
    }
    if (c == '/') {
      return 63;
    }
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    std::array<int, 4> v{};
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = s[i + j];
      if (c == '=') {
        // Padding only closes the final quantum, and only its last one or two places.
        if (!last || j < 2) {
          return std::nullopt;
        }
        ++pad;
        v[j] = 0;
        continue;
      }
      // A data character after '=' is refused, as in "ab=c".
      if (pad > 0) {
        return std::nullopt;
      }
      v[j] = value(c);
      if (v[j] < 0) {
        return std::nullopt;
      }
    }
    // The four 6-bit values fill 24 bits. "TWE=" gives 19, 22, 4 and a padding 0, and with pad 1
    // only the two bytes "Ma" are kept.
    const uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12)
                       | (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    out += static_cast<char>((n >> 16) & 0xff);
    if (pad < 2) {
      out += static_cast<char>((n >> 8) & 0xff);
    }
    if (pad < 1) {
      out += static_cast<char>(n & 0xff);
    }
  }
  return out;
}

std::string Request::Var(std::string_view name) const {
  auto it = vars.find(name);
  return it == vars.end() ? "" : it->second;
}

std::optional<BasicCredentials> Request::BasicAuth() const {
  constexpr std::string_view prefix = "Basic ";
  // The scheme check is done through EqualFold and needs exactly one space after "Basic".
  const std::string auth = Header.Get("Authorization");
  if (auth.size() < prefix.size()
      || !EqualFold(std::string_view(auth).substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  auto decoded = DecodeBase64(std::string_view(auth).substr(prefix.size()));
  if (!decoded) {
    return std::nullopt;
  }
  // The split is at the first colon, so the password may hold colons but the user name cannot.
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

Result<Request> RequestFromParams(const Params& params, std::string body) {
  std::map<std::string, std::string, std::less<>> env;
  for (const auto& [k, v] : params) {
    // When a name repeats in params, the later value wins.
    env.insert_or_assign(k, v);
  }
  auto param = [&env](std::string_view name) -> std::string {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
  };

  Request r;
  r.Method = param("REQUEST_METHOD");
  if (r.Method.empty()) {
    return Fail(NewError("cgi: no REQUEST_METHOD in environment"));
  }
  r.Proto = param("SERVER_PROTOCOL");
  // An empty or missing SERVER_PROTOCOL fails here too.
  auto vers = parseHTTPVersion(r.Proto);
  if (!vers) {
    return Fail(NewError("cgi: invalid SERVER_PROTOCOL version"));
  }
  r.ProtoMajor = vers->major;
  r.ProtoMinor = vers->minor;
  r.Host = param("HTTP_HOST");

  // An absent or empty CONTENT_LENGTH leaves ContentLength untouched.
  if (std::string len = param("CONTENT_LENGTH"); !len.empty()) {
    auto n = parseInt64(len);
    if (!n) {
      return Fail(NewError("cgi: bad CONTENT_LENGTH in environment: " + len));
    }
    r.ContentLength = *n;
  }
  if (std::string ct = param("CONTENT_TYPE"); !ct.empty()) {
    r.Header.Set("Content-Type", ct);
  }
  // HTTP_HOST is skipped because it is already kept in Host. The sorted map adds headers in name
  // order, and Add canonicalises names, so HTTP_X_FORWARDED_FOR becomes "X-Forwarded-For".
  for (const auto& [k, v] : env) {
    if (k == "HTTP_HOST" || !k.starts_with("HTTP_")) {
      continue;
    }
    std::string name = k.substr(5);
    for (char& c : name) {
      if (c == '_') {
        c = '-';
      }
    }
    r.Header.Add(name, v);
  }

  // Without REQUEST_URI the path is rebuilt from SCRIPT_NAME and PATH_INFO, plus "?" and
  // QUERY_STRING when there is a query.
  std::string uri = param("REQUEST_URI");
  if (uri.empty()) {
    uri = param("SCRIPT_NAME") + param("PATH_INFO");
    if (std::string q = param("QUERY_STRING"); !q.empty()) {
      uri += "?" + q;
    }
  }
  // Only "on", "ON" and "1" select https.
  if (std::string s = param("HTTPS"); s == "on" || s == "ON" || s == "1") {
    r.TLS = true;
  }
  // With a host the URL is absolute. Without one, only the request URI is parsed.
  if (!r.Host.empty()) {
    std::string raw = (r.TLS ? "https://" : "http://") + r.Host + uri;
    auto u = url::Parse(raw);
    if (!u) {
      return Fail(NewError("cgi: failed to parse host and REQUEST_URI into a URL: " + raw));
    }
    r.URL = std::move(*u);
  } else {
    auto u = url::Parse(uri);
    if (!u) {
      return Fail(NewError("cgi: failed to parse REQUEST_URI into a URL: " + uri));
    }
    r.URL = std::move(*u);
  }

  // A missing or unreadable REMOTE_PORT ends up as port "0".
  r.RemoteAddr =
      url::JoinHostPort(param("REMOTE_ADDR"), std::to_string(parsePort(param("REMOTE_PORT"))));
  r.Body = std::move(body);
  return r;
}

} // namespace ostrel::http
