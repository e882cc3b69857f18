/*
 * Splits text into strict UTF-8 sequences, for deciding whether a string must be quoted and for
 * counting code points and sequence lengths. Every invalid byte counts as a sequence of its own,
 * one byte long.
 */
#include "lib/flags/detail.hpp"

#include "lib/base/quote.hpp"

#include <fmt/format.h>

namespace ostrel::flags::detail {

namespace {

constexpr char32_t kInvalid = 0xFFFD;

struct Rune {
  char32_t value = 0;
  std::size_t size = 0;
  bool valid = false;
};

// Strict decoding: overlong forms, surrogates and values above U+10FFFF are single invalid
// bytes, so every text splits into sequences the same way whatever follows.
Rune decode(std::string_view s) {
  // An empty input gives size 0, so SequenceLength("") is 0.
  if (s.empty()) {
    return {};
  }
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  std::size_t n = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1, false};
  }
  // A sequence cut off at the end of the input is invalid, so "\xE2\x82" splits into two one-byte
  // invalid sequences.
  if (s.size() < n) {
    return {kInvalid, 1, false};
  }
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      return {kInvalid, 1, false};
    }
    r = (r << 6) | (b & 0x3F);
  }
  // The min check rejects overlong forms: 0xC0 0xAF decodes to 0x2F, below 0x80, so it becomes a
  // single invalid byte and CodePoints counts 2.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    return {kInvalid, 1, false};
  }
  return {r, n, true};
}

} // namespace

std::string OptionName(const Option& o) {
  if (o.shortName != 0 && !o.longName.empty()) {
    return fmt::format("-{}, --{}", o.shortName, o.longName);
  }
  if (o.shortName != 0) {
    return fmt::format("-{}", o.shortName);
  }
  return "--" + o.longName;
}

bool NeedsQuote(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decode(s);
    // Any invalid byte, or any rune that GoIsPrint rejects, means the string needs quoting.
    if (!r.valid || !GoIsPrint(r.value)) {
      return true;
    }
    s.remove_prefix(r.size);
  }
  return false;
}

std::size_t SequenceLength(std::string_view s) {
  return decode(s).size;
}

std::size_t CodePoints(std::string_view s) {
  std::size_t n = 0;
  for (; !s.empty(); ++n) {
    // An invalid sequence has size 1 and an empty string ends the loop, so every pass moves
    // forward.
    s.remove_prefix(decode(s).size);
  }
  return n;
}

} // namespace ostrel::flags::detail
