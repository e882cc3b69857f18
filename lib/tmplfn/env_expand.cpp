#include "lib/tmplfn/env_expand.hpp"

#include <cstdlib>

namespace ostrel::tmplfn {

namespace {

bool isShellSpecial(char c) {
  switch (c) {
  case '*':
  case '#':
  case '$':
  case '@':
  case '!':
  case '?':
  case '-':
    return true;
  default:
    return c >= '0' && c <= '9';
  }
}

bool isNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct ShellName {
  std::string_view name;
  std::size_t width = 0; // bytes consumed after the "$"
};

// s is the text after a "$" and is not empty.
ShellName shellName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && isShellSpecial(s[1]) && s[2] == '}') {
      return {s.substr(1, 1), 3};
    }
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) {
          return {{}, 2}; // "${}": bad syntax, swallowed
        }
        return {s.substr(1, i - 1), i + 1};
      }
    }
    return {{}, 1}; // unclosed "${": the "{" is swallowed
  }
  if (isShellSpecial(s[0])) {
    return {s.substr(0, 1), 1};
  }
  std::size_t i = 0;
  while (i < s.size() && isNameChar(s[i])) {
    ++i;
  }
  return {s.substr(0, i), i};
}

} // namespace

std::string Env(std::string_view name) {
  // getenv would match "A=B" against an entry "A=B=C"; Go's lookup would not.
  if (name.empty() || name.find('=') != std::string_view::npos
      || name.find('\0') != std::string_view::npos) {
    return "";
  }
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

std::string Expand(std::string_view s,
                   const std::function<std::string(std::string_view)>& mapping) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t j = 0; j < s.size(); ++j) {
    if (s[j] != '$' || j + 1 >= s.size()) {
      continue;
    }
    out.append(s.substr(i, j - i));
    ShellName sn = shellName(s.substr(j + 1));
    if (sn.name.empty() && sn.width == 0) {
      out.push_back('$'); // a "$" followed by no name stays as it is
    } else if (!sn.name.empty()) {
      out.append(mapping(sn.name));
    }
    j += sn.width;
    i = j + 1;
  }
  out.append(s.substr(i < s.size() ? i : s.size()));
  return out;
}

std::string ExpandEnv(std::string_view s) {
  return Expand(s, [](std::string_view name) { return Env(name); });
}

} // namespace ostrel::tmplfn
