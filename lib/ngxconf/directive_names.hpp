// The names nginx and its common third-party modules accept as directives.
#pragma once

#include <string_view>

namespace ostrel::ngxconf {

// True when name (byte for byte, case-sensitive) is a directive of nginx or of one of the common
// third-party modules. Only the name is known: not its contexts nor its number of arguments.
bool IsKnownDirective(std::string_view name);

} // namespace ostrel::ngxconf
