// 128-bit identifiers: random version-4 UUIDs and their canonical 36-character text.
#pragma once

#include "lib/base/error.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

class Uuid {
public:
  // A random version-4 UUID (RFC 4122 variant) from the kernel's random source.
  static Uuid NewV4();

  // All zeros; stands for "no identifier".
  static Uuid Nil() { return Uuid(); }

  // The 8-4-4-4-12 hexadecimal form, either letter case; nothing else is accepted.
  static Result<Uuid> Parse(std::string_view text);

  // The 8-4-4-4-12 form in lower case.
  std::string String() const;

  bool IsNil() const;

  auto operator<=>(const Uuid&) const = default;

  std::array<std::uint8_t, 16> bytes{};
};

} // namespace ostrel
