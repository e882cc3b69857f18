/*
 * Integer sequences for until, untilStep and seq. UntilStep builds the list, Until and Seq only
 * choose its start, stop and step, and Seq joins the numbers into text. The caller's limit caps
 * the element count, and going past it is ErrSequenceTooLong.
 */
#include "lib/tmplfn/number_range.hpp"

#include <fmt/format.h>

namespace ostrel::tmplfn {

const Error ErrSequenceTooLong = NewError("list too long");

namespace {

// Go's int arithmetic wraps around; the library's "end + 1" relies on it at the extremes.
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  // The sum is taken modulo 2^64 and converted back, so INT64_MAX + 1 gives INT64_MIN instead of
  // undefined behaviour.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

} // namespace

Result<std::vector<std::int64_t>>
UntilStep(std::int64_t start, std::int64_t stop, std::int64_t step, std::size_t limit) {
  std::vector<std::int64_t> out;
  const bool down = stop < start;
  // A step of 0, or one pointing away from stop, gives an empty list. start == stop counts as
  // upward, so the loop below then runs zero times.
  if ((down && step >= 0) || (!down && step <= 0)) {
    return out;
  }
  for (std::int64_t i = start; down ? i > stop : i < stop;) {
    // The check comes before the push, so exactly limit numbers succeed and one more fails.
    if (out.size() >= limit) {
      return Fail(ErrSequenceTooLong);
    }
    out.push_back(i);
    // When adding step would leave the int64 range, the list ends with its current last value.
    if (__builtin_add_overflow(i, step, &i)) {
      break;
    }
  }
  return out;
}

Result<std::vector<std::int64_t>> Until(std::int64_t n, std::size_t limit) {
  return UntilStep(0, n, n < 0 ? -1 : 1, limit);
}

Result<std::string> Seq(const std::vector<std::int64_t>& params, std::size_t limit) {
  std::int64_t start = 1;
  std::int64_t stop = 0;
  std::int64_t step = 1;
  switch (params.size()) {
  case 1:
    stop = params[0];
    // seq 3 gives start 1, step 1 and stop 4, so "1 2 3"; seq -1 gives step -1 and stop -2, so "1
    // 0 -1".
    step = stop < start ? -1 : 1;
    stop = wrapAdd(stop, step);
    break;
  case 2:
    start = params[0];
    step = params[1] < start ? -1 : 1;
    stop = wrapAdd(params[1], step);
    break;
  case 3: {
    start = params[0];
    step = params[1];
    const std::int64_t increment = params[2] < start ? -1 : 1;
    // seq 1 2 6 gives stop 7, so "1 3 5". A negative step with a higher LAST is left to UntilStep,
    // which returns an empty list.
    if (increment < 0 && step > 0) {
      return std::string();
    }
    stop = wrapAdd(params[2], increment);
    break;
  }
  default:
    return std::string();
  }
  auto numbers = UntilStep(start, stop, step, limit);
  if (!numbers) {
    return Fail(numbers.error());
  }
  return fmt::format("{}", fmt::join(*numbers, " "));
}

} // namespace ostrel::tmplfn
