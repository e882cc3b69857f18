/*
 * Implements lexical path helpers on "/"-separated strings and turns user-given paths into
 * absolute, cleaned ones. Clean does the core work: Join and Dir pass their results through it,
 * and Canonize ends with it after expanding "~" through HomeDir or UserHomeDir and prefixing the
 * working directory. Both home lookups use the reentrant password-database calls with a buffer
 * that doubles on ERANGE. CanonizeExists follows Canonize with stat, then lstat, to tell a missing
 * path from a dangling link.
 */
#include "lib/base/path.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ostrel {

// A sentinel made once, so callers can test for it with Is.
const Error ErrEmptyPath = NewError("empty path");

std::string Clean(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  // r is the read index into path; out is rebuilt element by element.
  std::size_t r = 0;
  // out[0, dotdot) may not be removed by a later "..": the root, or leading ".." elements.
  std::size_t dotdot = 0;
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Cuts back to the last '/' after dotdot: "a/b" becomes "a", "a" shrinks to "", and rooted
      // "/a" stops at dotdot 1 and becomes "/".
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') {
          --w;
        }
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) {
          out += '/';
        }
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes in unless out is empty or only the root.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) {
        out += '/';
      }
      for (; r < n && path[r] != '/'; ++r) {
        out += path[r];
      }
    }
  }
  if (out.empty()) {
    return ".";
  }
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    // Empty elements are skipped; when every one is empty the result is "" rather than Clean's
    // ".".
    if (e.empty()) {
      continue;
    }
    if (any) {
      joined += '/';
    }
    joined += e;
    any = true;
  }
  if (!any) {
    return "";
  }
  return Clean(joined);
}

std::string Base(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return "/";
  }
  // Trailing slashes were already trimmed, so the last element is whatever follows the final '/':
  // "a/b/" gives "b".
  if (std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

std::string Dir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  return Clean(dir);
}

std::string Ext(std::string_view path) {
  // The scan runs backward and stops at a '/', so "a.b/c" has no extension and "x.tar.gz" gives
  // ".gz".
  for (std::size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') {
      return std::string(path.substr(i - 1));
    }
  }
  return "";
}

bool IsAbs(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

namespace {

// Buffer size for the reentrant password-database calls; they say ERANGE when it is too small.
std::size_t pwBufferSize() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, hence the fallback size.
  return size > 0 ? static_cast<std::size_t>(size) : 1024;
}

} // namespace

Result<std::string> HomeDir() {
  const uid_t uid = geteuid();
  std::vector<char> buf(pwBufferSize());
  passwd pw{};
  passwd* found = nullptr;
  int rc = 0;
  // Each ERANGE doubles the buffer and retries the call.
  while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  // Only an entry with a non-empty directory is used; otherwise $HOME is tried.
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  // Containers often run under a uid the password database does not know.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::string(home);
  }
  // A lookup failure is reported only when $HOME is also unusable; rc 0 with no entry means the
  // uid is unknown.
  if (rc != 0) {
    return Fail(NewError("user: lookup userid " + std::to_string(uid) + ": " + ErrnoText(rc)));
  }
  return Fail(NewError("user: unknown userid " + std::to_string(uid)));
}

Result<std::string> UserHomeDir(std::string_view user) {
  const std::string name(user);
  std::vector<char> buf(pwBufferSize());
  passwd pw{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  // glibc reports "no such entry" as success with no result, though some sources say ENOENT.
  if (rc != 0 && rc != ENOENT && rc != ESRCH) {
    return Fail(NewError("user: lookup username " + name + ": " + ErrnoText(rc)));
  }
  if (found == nullptr) {
    return Fail(NewError("user: unknown user " + name));
  }
  // A found entry without a directory gives an empty string, not an error.
  return std::string(found->pw_dir != nullptr ? found->pw_dir : "");
}

Error Canonize(std::string& path) {
  if (path.empty()) {
    return ErrEmptyPath;
  }
  std::string expanded;
  if (path[0] == '~') {
    const std::size_t slash = path.find('/');
    const std::string_view first = std::string_view(path).substr(0, slash);
    // "~" alone or "~/..." means the current user; otherwise the name runs from after "~" to the
    // first '/', so "~name/x" looks up "name".
    Result<std::string> home = first.size() == 1 ? HomeDir() : UserHomeDir(first.substr(1));
    if (!home) {
      return home.error();
    }
    expanded = std::move(*home);
    if (slash != std::string::npos) {
      // Appends from the slash to the end, so "~name/x" becomes the home directory followed by
      // "/x".
      expanded.append(path, slash);
    }
  } else {
    expanded = path;
  }
  if (!IsAbs(expanded)) {
    // getcwd with a null buffer allocates the result, which free releases.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) {
      return NewSysError("getwd", errno);
    }
    expanded = std::string(cwd.get()) + "/" + expanded;
  }
  // path is assigned only here, so every earlier error return leaves it unchanged.
  path = Clean(expanded);
  return {};
}

Result<bool> CanonizeExists(std::string& path) {
  if (Error err = Canonize(path)) {
    return Fail(err);
  }

  struct stat st {};

  if (stat(path.c_str(), &st) == 0) {
    return true;
  }
  const int statErr = errno;
  // A dangling symbolic link fails stat with ENOENT while lstat on the link succeeds, so it counts
  // as existing.
  if (statErr == ENOENT && lstat(path.c_str(), &st) == 0) {
    return true;
  }
  // ENOTDIR means an earlier component is not a directory, so the path cannot exist.
  if (statErr == ENOENT || statErr == ENOTDIR) {
    return false;
  }
  return Fail(NewPathError("stat", path, statErr));
}

} // namespace ostrel
