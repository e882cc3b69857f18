// seq, until, untilStep: the library's integer sequences.
#pragma once

#include "lib/base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ostrel::tmplfn {

// "list too long": a sequence would hold more than the caller's limit. A template can ask for
// billions of numbers; the limit keeps that from exhausting memory.
extern const Error ErrSequenceTooLong;

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// start, start+step, ... up to but not including stop (down to, for a negative step); empty when
// step is 0 or points away from stop. Stops before the int64 range would wrap around.
Result<std::vector<std::int64_t>>
UntilStep(std::int64_t start, std::int64_t stop, std::int64_t step, std::size_t limit = kUnlimited);

// 0 .. n-1, or 0 down to n+1 for a negative n.
Result<std::vector<std::int64_t>> Until(std::int64_t n, std::size_t limit = kUnlimited);

// The sequence as seq prints it, numbers separated by single spaces:
//   seq LAST          1 up (or down) to LAST
//   seq FIRST LAST    step +1 or -1
//   seq FIRST STEP LAST
// "" for no or more than three parameters, or a step that leads away from LAST.
Result<std::string> Seq(const std::vector<std::int64_t>& params, std::size_t limit = kUnlimited);

} // namespace ostrel::tmplfn
