// addf, add1f, subf, mulf, divf, round, floor, ceil, max/biggest, min, maxf, minf: the library's
// arithmetic on already converted numbers.
//
// The "f" operations work in exact decimal: each operand is taken as the shortest decimal that
// reads back as the same float64 (0.1 is exactly one tenth), the operation is exact (division
// is rounded half away from zero to 16 decimal places) and only the result is rounded to
// float64. So addf 0.1 0.2 is 0.3, not 0.30000000000000004.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <vector>

namespace ostrel::tmplfn {

// The sum of the operands (0 for none).
Result<double> AddF(const std::vector<double>& operands);

// first + 1.
Result<double> Add1F(double first);

// first minus each of rest in turn.
Result<double> SubF(double first, const std::vector<double>& rest);

// first times each of rest.
Result<double> MulF(double first, const std::vector<double>& rest);

// first divided by each of rest; "decimal division by 0" for a zero divisor.
Result<double> DivF(double first, const std::vector<double>& rest);

// round: x scaled by 10^places, raised when its fractional part reaches roundOn and lowered
// otherwise (so negative values always go down: -2.5 -> -3), then scaled back.
double Round(double x, std::int64_t places, double roundOn = 0.5);

double Floor(double x);
double Ceil(double x);

// max/biggest and min: integer comparison of a first value and the rest.
std::int64_t MaxInt(std::int64_t first, const std::vector<std::int64_t>& rest);
std::int64_t MinInt(std::int64_t first, const std::vector<std::int64_t>& rest);

// maxf and minf with Go's math.Max/Min rules: infinities win, then NaN, and +0 beats -0 for max.
double MaxF(double first, const std::vector<double>& rest);
double MinF(double first, const std::vector<double>& rest);

} // namespace ostrel::tmplfn
