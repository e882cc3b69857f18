// fromJson, toJson, toPrettyJson, toRawJson: template values to and from JSON text, byte for byte
// as Go's encoding/json reads and writes them.
#pragma once

#include "lib/base/error.hpp"
#include "lib/tmpl/value.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

enum class JsonStyle {
  Compact, // json.Marshal: HTML-safe
  Pretty,  // json.MarshalIndent(v, "", "  "): HTML-safe
  Raw,     // an Encoder with HTML escaping off, without the trailing newline
};

// The JSON text of v. Maps come out with sorted keys, records as objects of their exported
// fields, times in RFC 3339 form, []byte as base64. Values JSON cannot hold fail with Go's texts
// ("json: unsupported value: NaN", "json: unsupported type: func() string"); so does a container
// that holds itself, and output longer than maxBytes ("text too long").
Result<std::string> EncodeJson(const tmpl::Value& v, JsonStyle style, std::size_t maxBytes);

// The value of a JSON text as Go decodes it into an interface {}: float64 numbers, strings,
// bools, nil, []interface {} and map[string]interface {}. Syntax errors carry Go's texts
// ("invalid character 'b' looking for beginning of value", "unexpected end of JSON input").
// A number out of float64's range is an error too, but the rest is decoded: `partial` (when
// given) receives the value with that number as nil, as Go leaves it.
Result<tmpl::Value> DecodeJson(std::string_view text, tmpl::Value* partial = nullptr);

} // namespace ostrel::tmplfn
