// Small text helpers with the same results as Go's strings and unicode/utf8 packages.
//
// Texts are UTF-8 byte strings that may be invalid: an invalid byte decodes as U+FFFD of size
// one, so every helper is total. Case mapping and folding use the simple (one letter to one
// letter) mappings of Unicode 13.0, the version Go 1.19 carries, so results match it exactly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune = kRuneError;
  std::size_t size = 0; // bytes consumed: 0 for "", 1 for an invalid byte
};

// The first code point of s, as Go's utf8.DecodeRuneInString: overlong forms, surrogates and
// values above U+10FFFF are invalid.
DecodedRune DecodeRune(std::string_view s);

// The last code point of s, with the same rules.
DecodedRune DecodeLastRune(std::string_view s);

// Appends the UTF-8 form of r; surrogates and values above U+10FFFF append U+FFFD.
void AppendRune(std::string& out, char32_t r);

// ASCII letters only; every other byte is kept.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Simple case mapping of one code point; letters without a mapping are returned unchanged.
char32_t LowerRune(char32_t r);
char32_t UpperRune(char32_t r);

// The next member of r's case-folding class, wrapping from the largest to the smallest
// ("k" -> KELVIN SIGN -> "K" -> "k"); r itself when it folds with nothing.
char32_t SimpleFold(char32_t r);

// Lower-cases every code point with LowerRune, as Go's strings.ToLower; a text that is not
// pure ASCII has each invalid byte replaced by U+FFFD.
std::string ToLowerUnicode(std::string_view s);

// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// The pieces of s between the separators: "" gives {""}, "a,b," gives {"a","b",""}; an empty
// separator splits after each UTF-8 sequence.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

// The pieces with sep between them.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Equal under simple case folding ("Straße" and "STRASSE" differ; "ſ" and "S" are equal).
bool EqualFold(std::string_view a, std::string_view b);

} // namespace ostrel
