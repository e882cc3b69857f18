// int, int64, float64, toDecimal: the library's conversions of text to numbers.
//
// Text that does not convert gives 0, never an error, as in the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::tmplfn {

// Go's strconv.ParseInt(s, base, 64): base 0 reads the prefixes 0x, 0o, 0b and a leading 0
// (octal) and allows "_" between digits; nothing on syntax errors or out-of-range values.
std::optional<std::int64_t> ParseGoInt(std::string_view s, int base);

// Go's strconv.ParseFloat(s, 64): decimal and hexadecimal (0x1.8p3) forms, "_" between digits,
// "inf"/"infinity"/"nan" in any case; nothing on syntax errors or overflow to infinity.
std::optional<double> ParseGoFloat(std::string_view s);

// The text rule of int and int64: a trailing "." followed only by zeros is dropped ("1.00" ->
// "1"), then ParseGoInt with base 0; anything else gives 0 ("0x1F" -> 31, "010" -> 8, "08" -> 0,
// "1.5" -> 0, " 5" -> 0).
std::int64_t TextToInt64(std::string_view s);

// The text rule of float64: ParseGoFloat, anything else gives 0.
double TextToFloat64(std::string_view s);

// Go's int64(f) on amd64: truncation toward zero; NaN and values out of range give the most
// negative int64.
std::int64_t FloatToInt64(double f);

// toDecimal of a value printed as text: the text read as an octal number ("0777" -> 511), 0 when
// it is not one.
std::int64_t ToDecimal(std::string_view text);

} // namespace ostrel::tmplfn
