// The function library's value conversions over template values: numbers, texts, lists of texts
// and the "empty" test, with the library's rules on every kind of value.
#pragma once

#include "lib/tmpl/value.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::tmplfn {

// The library's integer cast: signed and unsigned integers as their value (uint64 wraps), floats
// truncated toward zero, bool as 0/1, text by TextToInt64 ("0x1F" -> 31, "010" -> 8, junk -> 0),
// nil and every other kind -> 0. Named types give 0 too (time.Duration, a tenant's own int
// type), except time.Month and time.Weekday, which count as their number.
std::int64_t ToInt64(const tmpl::Value& v);

// Go's int is 64 bits wide here, so int and int64 share one rule.
inline std::int64_t ToInt(const tmpl::Value& v) {
  return ToInt64(v);
}

// The library's float cast: numbers as their value, bool as 0/1, text by TextToFloat64, nil and
// named types -> 0 (with the same exceptions as ToInt64).
double ToFloat64(const tmpl::Value& v);

// toString: a string as it is, []byte as text, an error's or Stringer's text, anything else as
// fmt's %v prints it (nil -> "<nil>").
std::string ToString(const tmpl::Value& v);

// toStrings: each element of a slice or array through ToString with nil elements dropped; nil ->
// empty; any other value -> [ToString(v)].
std::vector<std::string> ToStrings(const tmpl::Value& v);

// The library's empty test: invalid/nil, false, numeric zero, "", empty slice/array/map, nil
// pointer/func; records (structs, non-nil pointers) are never empty.
bool IsEmpty(const tmpl::Value& v);

// Whether v is a Go nil (the invalid value, or a nil pointer, slice, map, interface or func).
bool IsNilValue(const tmpl::Value& v);

} // namespace ostrel::tmplfn
