// A compact JSON writer whose output is byte for byte what Go's encoding/json produces.
//
// Strings are escaped HTML-safe ("<" as \u003c), U+2028/U+2029 escaped, invalid UTF-8 bytes
// replaced by \ufffd; floats use Go's shortest form with its switch to exponent notation.
// Keys come out in the order they are written. Commas and colons are placed automatically:
//
//   JsonWriter w;
//   w.BeginObject().Key("id").Int(7).Key("tags").BeginArray().String("a").EndArray().EndObject();
//   w.str();  // {"id":7,"tags":["a"]}
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

class JsonWriter {
public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  JsonWriter& Int(std::int64_t n);
  JsonWriter& Uint(std::uint64_t n);
  // NaN and infinities cannot be written: they come out as null and set Err.
  JsonWriter& Double(double d);
  JsonWriter& Bool(bool b);
  JsonWriter& Null();
  // An already encoded value, written as given.
  JsonWriter& Raw(std::string_view json);

  const std::string& str() const { return out_; }

  // The first value that could not be encoded ("json: unsupported value: NaN"), or no error.
  const Error& Err() const { return err_; }

private:
  void beginValue();

  std::string out_;
  bool needComma_ = false; // a value was just completed at the current level
  Error err_;
};

// s as one JSON string, quotes included.
std::string JsonQuote(std::string_view s);

// Appends s as one JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view s);

// d as Go's encoding/json writes a float64 ("1e+21", "0.000001", "-0"); NaN and infinities
// have no JSON form and give Go's "json: unsupported value: ..." error.
Result<std::string> JsonFloat(double d);

} // namespace ostrel
