// Looking users and groups up in the system's databases (files, LDAP, ... as nsswitch says).
//
// Safe from several threads. A name or id the database does not know is an error of its own
// wording ("user: unknown user NAME"); a database that fails to answer gives
// "user: lookup username NAME: REASON" and the like.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::sys {

struct User {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0; // primary group
  std::string name;
  std::string home;
};

struct Group {
  std::uint32_t gid = 0;
  std::string name;
};

// "user: unknown user NAME" when there is no such user.
Result<User> LookupUser(std::string_view name);

// "user: unknown userid UID" when there is no such user.
Result<User> LookupUserId(std::uint32_t uid);

// "group: unknown group NAME" when there is no such group.
Result<Group> LookupGroup(std::string_view name);

// "group: unknown groupid GID" when there is no such group.
Result<Group> LookupGroupId(std::uint32_t gid);

} // namespace ostrel::sys
