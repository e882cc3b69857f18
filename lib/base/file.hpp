// Reading a whole file into memory.
#pragma once

#include "lib/base/error.hpp"

#include <string>

namespace ostrel {

// The whole content of path. Errors are path errors: "open PATH: ..." or "read PATH: ...".
Result<std::string> ReadFile(const std::string& path);

} // namespace ostrel
