/*
 * Header names are canonicalised here and stored under that form. Every Header accessor passes its
 * key through CanonicalHeaderKey first, so "content-type" and "CONTENT-TYPE" reach the same entry
 * of m. Wire turns the map into a message's header block.
 */
#include "lib/http/header.hpp"

namespace ostrel::http {

namespace {

// The token characters of RFC 7230, which are the bytes a header name may hold.
bool validHeaderFieldByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') {
    return true;
  }
  if (c >= 'A' && c <= 'Z') {
    return true;
  }
  if (c >= '0' && c <= '9') {
    return true;
  }
  switch (c) {
  case '!':
  case '#':
  case '$':
  case '%':
  case '&':
  case '\'':
  case '*':
  case '+':
  case '-':
  case '.':
  case '^':
  case '_':
  case '`':
  case '|':
  case '~':
    return true;
  default:
    return false;
  }
}

bool isHeaderSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

bool ValidHeaderFieldName(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (unsigned char c : s) {
    if (!validHeaderFieldByte(c)) {
      return false;
    }
  }
  return true;
}

// All bytes are checked before any is changed, so an invalid name comes back as an unchanged copy.
// For "x-2FA", 'x' is raised and '2' follows '-' but is no letter, so "FA" is lowered, giving
// "X-2fa".
std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  for (unsigned char c : key) {
    if (!validHeaderFieldByte(c)) {
      return out;
    }
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Set from the byte just written, so only the byte directly after a '-' can be raised.
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view key) const {
  auto it = m.find(CanonicalHeaderKey(key));
  // A key present with an empty vector, possible only through m directly, also yields "".
  if (it == m.end() || it->second.empty()) {
    return "";
  }
  return it->second.front();
}

void Header::Set(std::string_view key, std::string value) {
  // Replaces the whole vector, dropping every earlier value.
  m.insert_or_assign(CanonicalHeaderKey(key), std::vector<std::string>{std::move(value)});
}

void Header::Add(std::string_view key, std::string value) {
  // operator[] creates the empty vector on first use of the key.
  m[CanonicalHeaderKey(key)].push_back(std::move(value));
}

void Header::Del(std::string_view key) {
  m.erase(CanonicalHeaderKey(key));
}

bool Header::Has(std::string_view key) const {
  return m.contains(CanonicalHeaderKey(key));
}

std::vector<std::string> Header::Values(std::string_view key) const {
  auto it = m.find(CanonicalHeaderKey(key));
  if (it == m.end()) {
    return {};
  }
  return it->second;
}

std::string Header::Wire() const {
  std::string out;
  for (const auto& [key, values] : m) {
    // Only entries put into m directly can hold such names.
    if (!ValidHeaderFieldName(key)) {
      continue;
    }
    for (const auto& value : values) {
      std::string v = value;
      // Line breaks become spaces before trimming, so "a\r\nb" is sent as "a  b" and a trailing
      // "\r\n" is trimmed away.
      for (char& c : v) {
        if (c == '\r' || c == '\n') {
          c = ' ';
        }
      }
      size_t b = 0;
      size_t e = v.size();
      while (b < e && isHeaderSpace(v[b])) {
        ++b;
      }
      while (e > b && isHeaderSpace(v[e - 1])) {
        --e;
      }
      out += key;
      out += ": ";
      out.append(v, b, e - b);
      out += "\r\n";
    }
  }
  return out;
}

} // namespace ostrel::http
