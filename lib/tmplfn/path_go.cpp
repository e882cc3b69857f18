/*
 * Forwards each template path function unchanged to the helper of the same name in lib/base/path.
 */
#include "lib/tmplfn/path_go.hpp"

#include "lib/base/path.hpp"

namespace ostrel::tmplfn {

std::string PathBase(std::string_view p) {
  return Base(p);
}

std::string PathDir(std::string_view p) {
  return Dir(p);
}

std::string PathClean(std::string_view p) {
  return Clean(p);
}

std::string PathExt(std::string_view p) {
  return Ext(p);
}

bool PathIsAbs(std::string_view p) {
  return IsAbs(p);
}

} // namespace ostrel::tmplfn
