// Lexical path handling (clean, join, split) and canonicalisation with "~" expansion.
//
// Clean, Join, Base, Dir and Ext never touch the file system and treat "/" as the only
// separator. Canonize expands a leading "~" or "~user", makes the path absolute against the
// working directory and cleans it; symbolic links are left alone and the path need not exist.
#pragma once

#include "lib/base/error.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrel {

// "empty path": Canonize was given "".
extern const Error ErrEmptyPath;

// Expands "~" / "~user", makes path absolute and cleans it, in place. On error path is unchanged.
Error Canonize(std::string& path);

// Canonize, then report whether the result exists. A dangling symbolic link exists; a missing
// path (or one under a non-directory) is false, not an error. Any other failure to examine the
// path is returned as "stat PATH: reason" (path is canonical by then).
Result<bool> CanonizeExists(std::string& path);

// The shortest lexically equivalent path: repeated "/" collapsed, "." dropped, ".." resolved
// against the preceding element (and dropped right after the root), no trailing "/" except for
// "/" itself; "" becomes ".".
std::string Clean(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when every element is empty.
std::string Join(std::initializer_list<std::string_view> elems);

// The last element, trailing "/" ignored: "" gives ".", "/" (or "///") gives "/".
std::string Base(std::string_view path);

// Everything but the last element, cleaned: "a/b/" gives "a/b", "b" gives ".".
std::string Dir(std::string_view path);

// The suffix of the last element from its last "." on; "" when there is none.
std::string Ext(std::string_view path);

bool IsAbs(std::string_view path);

// The home directory of the effective user: the password database first, $HOME when the
// database has no entry.
Result<std::string> HomeDir();

// The home directory of the named user; "user: unknown user NAME" when there is no such user.
Result<std::string> UserHomeDir(std::string_view user);

} // namespace ostrel
