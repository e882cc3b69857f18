// Unicode character classes as Go 1.19's unicode package defines them, for the text kernels.
#pragma once

#include "lib/base/strings.hpp"

#include <string>
#include <string_view>

namespace ostrel::tmplfn {

bool IsLetter(char32_t r);
bool IsDigit(char32_t r);  // decimal digits (Nd)
bool IsNumber(char32_t r); // any number (N)
bool IsUpper(char32_t r);
bool IsLower(char32_t r);
bool IsTitle(char32_t r);
bool IsPunct(char32_t r);
bool IsSpace(char32_t r);

// unicode.ToTitle: the upper-case mapping except for the few letters with a distinct title case.
char32_t TitleRune(char32_t r);

// Go's `for _, r := range s` step: the rune at the front of s and its size (invalid byte -> U+FFFD,
// size 1). s must not be empty.
inline DecodedRune NextRune(std::string_view s) {
  if (static_cast<unsigned char>(s[0]) < 0x80) {
    return {static_cast<char32_t>(s[0]), 1};
  }
  return DecodeRune(s);
}

} // namespace ostrel::tmplfn
