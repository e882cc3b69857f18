#include "lib/sys/users.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::sys {

namespace {

// Entries beyond this (a group with a huge member list) are reported as a lookup failure
// instead of growing the buffer without end.
constexpr std::size_t kMaxBuffer = std::size_t{32} << 20;

std::size_t initialBuffer(int which) {
  const long size = sysconf(which);
  return size > 0 ? static_cast<std::size_t>(size) : 1024;
}

// glibc answers "no such entry" with 0 and no result, but the interface allows these codes for
// it as well, depending on the database behind it.
bool meansNotFound(int rc) {
  return rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM;
}

// What one lookup found: the call's error code, and the entry copied out of the buffer.
template <class Out>
struct Found {
  int rc = 0;
  std::optional<Out> value;
};

// Runs one reentrant lookup, growing its buffer while it reports ERANGE; convert copies the
// entry out while the buffer its strings point into still lives.
template <class Entry, class Call, class Convert>
auto lookup(int sizeHint, Call call, Convert convert) {
  using Out = decltype(convert(std::declval<const Entry&>()));
  std::vector<char> buf(initialBuffer(sizeHint));
  Entry entry{};
  for (;;) {
    Entry* found = nullptr;
    const int rc = call(&entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < kMaxBuffer) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr) {
      return Found<Out>{0, convert(*found)};
    }
    return Found<Out>{rc, std::nullopt};
  }
}

User fromPasswd(const passwd& pw) {
  return User{pw.pw_uid,
              pw.pw_gid,
              pw.pw_name != nullptr ? pw.pw_name : "",
              pw.pw_dir != nullptr ? pw.pw_dir : ""};
}

Group fromGroup(const group& gr) {
  return Group{gr.gr_gid, gr.gr_name != nullptr ? gr.gr_name : ""};
}

// A name with a NUL byte cannot be in any database, and passing it on would look up a prefix.
bool hasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

} // namespace

Result<User> LookupUser(std::string_view name) {
  const std::string key(name);
  if (hasNul(key)) {
    return Fail(NewError("user: unknown user " + key));
  }
  auto [rc, user] = lookup<passwd>(
      _SC_GETPW_R_SIZE_MAX,
      [&](passwd* e, char* b, std::size_t n, passwd** r) {
        return getpwnam_r(key.c_str(), e, b, n, r);
      },
      fromPasswd);
  if (!meansNotFound(rc)) {
    return Fail(NewError("user: lookup username " + key + ": " + ErrnoText(rc)));
  }
  if (!user) {
    return Fail(NewError("user: unknown user " + key));
  }
  return std::move(*user);
}

Result<User> LookupUserId(std::uint32_t uid) {
  auto [rc, user] = lookup<passwd>(
      _SC_GETPW_R_SIZE_MAX,
      [&](passwd* e, char* b, std::size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); },
      fromPasswd);
  if (!meansNotFound(rc)) {
    return Fail(NewError("user: lookup userid " + std::to_string(uid) + ": " + ErrnoText(rc)));
  }
  if (!user) {
    return Fail(NewError("user: unknown userid " + std::to_string(uid)));
  }
  return std::move(*user);
}

Result<Group> LookupGroup(std::string_view name) {
  const std::string key(name);
  if (hasNul(key)) {
    return Fail(NewError("group: unknown group " + key));
  }
  auto [rc, grp] = lookup<group>(
      _SC_GETGR_R_SIZE_MAX,
      [&](group* e, char* b, std::size_t n, group** r) {
        return getgrnam_r(key.c_str(), e, b, n, r);
      },
      fromGroup);
  if (!meansNotFound(rc)) {
    return Fail(NewError("user: lookup groupname " + key + ": " + ErrnoText(rc)));
  }
  if (!grp) {
    return Fail(NewError("group: unknown group " + key));
  }
  return std::move(*grp);
}

Result<Group> LookupGroupId(std::uint32_t gid) {
  auto [rc, grp] = lookup<group>(
      _SC_GETGR_R_SIZE_MAX,
      [&](group* e, char* b, std::size_t n, group** r) { return getgrgid_r(gid, e, b, n, r); },
      fromGroup);
  if (!meansNotFound(rc)) {
    return Fail(NewError("user: lookup groupid " + std::to_string(gid) + ": " + ErrnoText(rc)));
  }
  if (!grp) {
    return Fail(NewError("group: unknown groupid " + std::to_string(gid)));
  }
  return std::move(*grp);
}

} // namespace ostrel::sys
