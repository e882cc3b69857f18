#include "lib/base/strings.hpp"
#include "lib/url/url.hpp"
#include "lib/validate/validator.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace ostrel::validate {

namespace {

// stat(2) on a text that may hold a NUL byte: such a path cannot be named to the kernel, and
// passing it on would silently examine the prefix before the NUL instead.
int statPath(std::string_view path, struct stat& st) {
  if (path.find('\0') != std::string_view::npos) {
    return EINVAL;
  }
  const std::string p(path);
  return stat(p.c_str(), &st) == 0 ? 0 : errno;
}

bool isBlank(std::string_view s) {
  return TrimSpace(s).empty();
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool HasValue(const Value& value) {
  if (!value.present) {
    return false;
  }
  if (value.pointer) {
    return true;
  }
  switch (value.kind) {
  case Value::Kind::Text:
    return !value.text.empty();
  case Value::Kind::Int:
  case Value::Kind::Duration:
    return value.number != 0;
  case Value::Kind::Uint:
    return value.unumber != 0;
  case Value::Kind::Float:
    return value.real != 0;
  case Value::Kind::Bool:
    return value.flag;
  case Value::Kind::List:
  case Value::Kind::Map:
  case Value::Kind::Record:
    return true;
  }
  return false;
}

bool IsDir(std::string_view path) {
  struct stat st {};

  return statPath(path, st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(std::string_view path) {
  struct stat st {};

  return statPath(path, st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDirPath(std::string_view path) {
  if (IsDir(path)) {
    return true;
  }
  if (isBlank(path)) {
    return false;
  }

  // Whether missing, not a directory or not examinable, only the text can say it means a
  // directory; "invalid argument" means the text cannot name a path at all.
  struct stat st {};

  if (statPath(path, st) == EINVAL) {
    return false;
  }
  return path.ends_with('/');
}

bool IsFilePath(std::string_view path) {
  if (IsFile(path)) {
    return true;
  }
  if (isBlank(path) || path.ends_with('/')) {
    return false;
  }

  struct stat st {};

  const int err = statPath(path, st);
  // Existing (so a directory, given IsFile failed) or unnamable: not a file path. Any other
  // failure (missing, permission denied) leaves a plausible path.
  return err != 0 && err != EINVAL;
}

bool IsURL(std::string_view text) {
  const std::string lower = ToLowerUnicode(text);
  if (lower.empty()) {
    return false;
  }
  auto parsed = url::Parse(lower);
  if (!parsed || parsed->Scheme.empty()) {
    return false;
  }
  if (parsed->Scheme == "file") {
    return !parsed->Path.empty() && parsed->Path != "/";
  }
  return !parsed->Host.empty() || !parsed->Fragment.empty() || !parsed->Opaque.empty();
}

bool IsLowercase(std::string_view text) {
  return !text.empty() && ToLowerUnicode(text) == text;
}

bool IsHostnameRFC1123(std::string_view text) {
  // Dot-separated labels of 1 to 63 letters, digits and hyphens, each starting with a letter
  // or digit; no empty label, so no leading, trailing or doubled dot.
  if (text.empty()) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('.', start);
    const std::string_view label =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (label.empty() || label.size() > 63 || !isAlnum(label[0])) {
      return false;
    }
    for (char c : label) {
      if (!isAlnum(c) && c != '-') {
        return false;
      }
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
}

} // namespace ostrel::validate
