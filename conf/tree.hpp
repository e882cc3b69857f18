// A format-neutral tree of a configuration file, made by the JSON, TOML and YAML adapters.
//
// Each adapter is the only place its (throwing) library is called. Decoding the tree into the
// configuration records is decode.cpp's job, so the three formats share one field table.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::conf {

struct Node {
  enum class Kind { Null, Bool, Int, Float, String, List, Map, Other };
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;
  // The value as written: a JSON number literal, a YAML scalar, a TOML date; the text of a String.
  std::string text;
  // YAML only: the resolved tag of a scalar or collection ("!!str", "!!int", "!!map", ...).
  std::string tag;
  bool overflow = false;         // an integer literal outside the signed 64-bit range
  int line = 0;                  // 1-based; 0 when the format does not say
  std::vector<std::string> keys; // Map: keys[n] names items[n], in file order
  std::vector<Node> items;       // List elements or Map values
};

Result<Node> ParseJson(std::string_view text);
Result<Node> ParseToml(std::string_view text);
Result<Node> ParseYaml(std::string_view text);

} // namespace ostrel::conf
