// semver, semverCompare: the library's loose semantic versions ("v" optional, minor and patch
// optional) and its constraint language.
//
// Constraints: OR-groups separated by "||"; inside a group, constraints separated by spaces or
// commas must all hold. Each is an operator (none, =, !=, >, <, >=, =>, <=, =<, ~, ~>, ^) and a
// version whose parts may be wildcards (x, X, *) or missing ("1.2" is "1.2.x"); "A - B" is
// ">= A, <= B". A version with a pre-release satisfies a constraint only when the constraint
// names a pre-release too.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmplfn {

// "Invalid Semantic Version"
extern const Error ErrInvalidSemVer;
// "Version segment starts with 0": a numeric pre-release identifier with a leading zero.
extern const Error ErrSegmentStartsZero;

class LooseVersion {
public:
  // "1.2" -> 1.2.0, "v2" -> 2.0.0, "1.2.3-rc.1+build"; leading zeros in the numbers are accepted.
  static Result<LooseVersion> Parse(std::string_view text);

  std::uint64_t Major() const { return major_; }

  std::uint64_t Minor() const { return minor_; }

  std::uint64_t Patch() const { return patch_; }

  const std::string& Prerelease() const { return pre_; }

  const std::string& Metadata() const { return metadata_; }

  const std::string& Original() const { return original_; }

  // "MAJOR.MINOR.PATCH[-pre][+meta]".
  std::string String() const;

  // -1, 0 or 1; metadata is ignored and a pre-release sorts before its release.
  int Compare(const LooseVersion& o) const;

  bool LessThan(const LooseVersion& o) const { return Compare(o) < 0; }

  bool GreaterThan(const LooseVersion& o) const { return Compare(o) > 0; }

  bool Equal(const LooseVersion& o) const { return Compare(o) == 0; }

private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t patch_ = 0;
  std::string pre_;
  std::string metadata_;
  std::string original_;
};

class Constraints {
public:
  // Errors: "improper constraint: <group as written>".
  static Result<Constraints> Parse(std::string_view text);

  bool Check(const LooseVersion& v) const;

  struct Constraint {
    std::string op;
    LooseVersion con;
    bool minorDirty = false;
    bool patchDirty = false;
    bool dirty = false;
  };

private:
  std::vector<std::vector<Constraint>> groups_;
};

// semverCompare: whether version satisfies constraint; parse errors of either come back.
Result<bool> SemverCompare(std::string_view constraint, std::string_view version);

} // namespace ostrel::tmplfn
