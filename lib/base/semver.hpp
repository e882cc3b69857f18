// Strict "v"-prefixed semantic versions (v1, v1.2, v1.2.3-pre+build): validity, parts, ordering.
//
// A version is "v" and one to three dot-separated numbers without leading zeros; only the full
// three-number form may carry a pre-release ("-" and dot-separated [0-9A-Za-z-] identifiers,
// numeric ones without leading zeros) and build metadata ("+" and such identifiers, leading zeros
// allowed). Every query on an invalid version gives "".
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

bool SemverIsValid(std::string_view v);

// The canonical form: missing minor and patch filled with 0, pre-release kept, build dropped
// ("v1.2" -> "v1.2.0", "v1.2.3-rc.1+meta" -> "v1.2.3-rc.1").
std::string SemverCanonical(std::string_view v);

// "v1.2.3" -> "v1".
std::string SemverMajor(std::string_view v);

// "v1.2.3" -> "v1.2"; "v1" -> "v1.0".
std::string SemverMajorMinor(std::string_view v);

// The pre-release with its "-" ("v1.2.3-rc.1+meta" -> "-rc.1").
std::string SemverPrerelease(std::string_view v);

// The build metadata with its "+" ("v1.2.3+meta" -> "+meta").
std::string SemverBuild(std::string_view v);

// -1, 0 or +1 as v is below, equal to or above w in precedence. Build metadata is ignored, an
// invalid version is below every valid one, and two invalid versions are equal.
int SemverCompare(std::string_view v, std::string_view w);

} // namespace ostrel
