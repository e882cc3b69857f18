#include "lib/url/escape.hpp"

#include "lib/base/quote.hpp"

namespace ostrel::url {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned char>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned char>(c - 'a' + 10);
  }
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

Error escapeError(std::string_view s) {
  return NewError("invalid URL escape " + GoQuote(s));
}

} // namespace

bool shouldEscape(unsigned char c, Encoding mode) {
  if (isAlnum(c)) {
    return false;
  }
  if (mode == Encoding::host || mode == Encoding::zone) {
    // Sub-delimiters and the brackets of IP literals stay raw in hosts, and so do '<', '>' and
    // '"', which parsing accepts raw there, so that such hosts print as they were written.
    switch (c) {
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
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return false;
    default:
      break;
    }
  }
  switch (c) {
  case '-':
  case '_':
  case '.':
  case '~':
    return false;
  case '$':
  case '&':
  case '+':
  case ',':
  case '/':
  case ':':
  case ';':
  case '=':
  case '?':
  case '@':
    // Reserved characters: which of them keep their meaning raw depends on the part.
    switch (mode) {
    case Encoding::path:
      return c == '?';
    case Encoding::pathSegment:
      return c == '/' || c == ';' || c == ',' || c == '?';
    case Encoding::userPassword:
      return c == '@' || c == '/' || c == '?' || c == ':';
    case Encoding::queryComponent:
      return true;
    case Encoding::fragment:
      return false;
    case Encoding::host:
    case Encoding::zone:
      break;
    }
    break;
  default:
    break;
  }
  if (mode == Encoding::fragment) {
    switch (c) {
    case '!':
    case '(':
    case ')':
    case '*':
      return false;
    default:
      break;
    }
  }
  return true;
}

std::string escape(std::string_view s, Encoding mode) {
  static constexpr char upperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!shouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Encoding::queryComponent) {
      out += '+';
    } else {
      out += '%';
      out += upperHex[c >> 4];
      out += upperHex[c & 0xF];
    }
  }
  return out;
}

Result<std::string> unescape(std::string_view s, Encoding mode) {
  // Validate everything before decoding, so that the error names the first bad escape.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Fail(escapeError(s.substr(i, 3)));
      }
      const std::string_view esc = s.substr(i, 3);
      const auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      // In a host, %XX may only stand for non-ASCII bytes, except "%25" which introduces the
      // zone of an IPv6 literal.
      if (mode == Encoding::host && v < 0x80 && esc != "%25") {
        return Fail(escapeError(esc));
      }
      // A zone may escape only what could be written raw in a host (and the space some
      // platforms put in zone names), so escapes cannot smuggle in control bytes.
      if (mode == Encoding::zone && esc != "%25" && v != ' ' && shouldEscape(v, Encoding::host)) {
        return Fail(escapeError(esc));
      }
      i += 3;
      continue;
    }
    if ((mode == Encoding::host || mode == Encoding::zone) && c < 0x80 && shouldEscape(c, mode)) {
      return Fail(NewError("invalid character " + GoQuote(s.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == Encoding::queryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool validEncoded(std::string_view s, Encoding mode) {
  for (const char ch : s) {
    switch (ch) {
    // Sub-delimiters, ':' and '@' may stay raw, and so may '[' and ']', which browsers leave
    // alone; '%' starts an escape that unescape checks.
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
    case ':':
    case '@':
    case '[':
    case ']':
    case '%':
      break;
    default:
      if (shouldEscape(static_cast<unsigned char>(ch), mode)) {
        return false;
      }
    }
  }
  return true;
}

} // namespace ostrel::url
