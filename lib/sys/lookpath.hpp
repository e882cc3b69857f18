// Finding an executable the way a shell does: a name with "/" as it is, others along $PATH.
#pragma once

#include "lib/base/error.hpp"

#include <string>
#include <string_view>

namespace ostrel::sys {

// "executable file not found in $PATH": no element of $PATH holds the name.
extern const Error ErrNotFound;

// "cannot run executable found relative to current directory": the match lies under a relative
// element of $PATH ("" and "." included), so what runs would depend on the working directory.
extern const Error ErrDot;

// The path of the executable "file". A name containing "/" is checked as it is; any other name
// is joined to each element of $PATH in turn (an empty element means "."), and the first
// candidate that is not a directory and has an execute bit set wins. Errors read
// `exec: "NAME": REASON`, where REASON is ErrNotFound, ErrDot, "permission denied" (not
// executable) or the stat error ("stat /x: no such file or directory"); Is sees the sentinels.
Result<std::string> LookPath(std::string_view file);

} // namespace ostrel::sys
