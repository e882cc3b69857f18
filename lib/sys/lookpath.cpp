#include "lib/sys/lookpath.hpp"

#include "lib/base/path.hpp"
#include "lib/base/quote.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace ostrel::sys {

const Error ErrNotFound = NewError("executable file not found in $PATH");
const Error ErrDot = NewError("cannot run executable found relative to current directory");

namespace {

// The permission error of a candidate that exists but cannot be run.
const Error errNotExecutable = NewError("permission denied");

// Empty when the file can be executed by someone; otherwise why not.
Error findExecutable(const std::string& file) {
  if (file.find('\0') != std::string::npos) {
    return NewPathError("stat", file, EINVAL);
  }

  struct stat st {};

  if (stat(file.c_str(), &st) != 0) {
    return NewPathError("stat", file, errno);
  }
  // Any execute bit is enough: whether this user may run it is the kernel's call at exec time.
  if (!S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0) {
    return Error();
  }
  return errNotExecutable;
}

Error lookError(std::string_view file, const Error& cause) {
  return WrapText("exec: " + GoQuote(file) + ": " + cause.Text(), cause);
}

} // namespace

Result<std::string> LookPath(std::string_view file) {
  const std::string name(file);
  if (name.find('/') != std::string::npos) {
    if (Error e = findExecutable(name); e) {
      return Fail(lookError(file, e));
    }
    return name;
  }
  const char* env = std::getenv("PATH");
  const std::string_view path = env != nullptr ? env : "";
  // An unset or empty $PATH has no elements at all (not one empty element meaning ".").
  if (path.empty()) {
    return Fail(lookError(file, ErrNotFound));
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string_view dir =
        path.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (dir.empty()) {
      dir = ".";
    }
    const std::string candidate = Join({dir, file});
    if (!findExecutable(candidate)) {
      if (!IsAbs(candidate)) {
        return Fail(lookError(file, ErrDot));
      }
      return candidate;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    start = colon + 1;
  }
  return Fail(lookError(file, ErrNotFound));
}

} // namespace ostrel::sys
