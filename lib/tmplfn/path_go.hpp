// base, dir, clean, ext, isAbs (Go's path) and osBase, osDir, osClean, osExt, osIsAbs (Go's
// path/filepath, which on Linux behaves the same): lexical path handling.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// The last element, trailing "/" ignored: "" -> ".", "/" -> "/", "a/b/" -> "b".
std::string PathBase(std::string_view p);

// Everything but the last element, cleaned: "/a/b.txt" -> "/a", "b" -> ".", "/a/b/" -> "/a/b".
std::string PathDir(std::string_view p);

// The shortest equivalent path: "a//b/../c/." -> "a/c", "" -> ".", "a/../../b" -> "../b".
std::string PathClean(std::string_view p);

// The suffix of the last element from its last ".": "a/b.tar.gz" -> ".gz", "a.b/c" -> "".
std::string PathExt(std::string_view p);

bool PathIsAbs(std::string_view p);

inline std::string OsBase(std::string_view p) {
  return PathBase(p);
}

inline std::string OsDir(std::string_view p) {
  return PathDir(p);
}

inline std::string OsClean(std::string_view p) {
  return PathClean(p);
}

inline std::string OsExt(std::string_view p) {
  return PathExt(p);
}

inline bool OsIsAbs(std::string_view p) {
  return PathIsAbs(p);
}

} // namespace ostrel::tmplfn
