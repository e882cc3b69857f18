/*
 * Decodes and encodes UTF-8 one code point at a time and builds the Go-matching text helpers on
 * that. DecodeRune is the single decoder: DecodeLastRune, ToLowerUnicode, TrimSpace, Split and
 * EqualFold all step through text with it, so an invalid byte is consumed alone as U+FFFD
 * everywhere. Case mapping looks a code point up by binary search in a sorted range table.
 * SimpleFold combines a sorted table of extra links with those mappings to step through a fold
 * class, and EqualFold relies on that walk rising until it wraps. Both tables are read-only
 * constants.
 */
#include "lib/base/strings.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ostrel {

namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The listed code points plus the range 0x2000 through 0x200A; anything else, including U+FFFD
// from an invalid byte, is not space, so TrimSpace stops there.
bool isSpaceRune(char32_t r) {
  switch (r) {
  case '\t':
  case '\n':
  case '\v':
  case '\f':
  case '\r':
  case ' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return r >= 0x2000 && r <= 0x200A;
  }
}

// Simple case mappings as ranges: a delta per direction (upper, lower), or kPair for runs that
// alternate upper and lower case letter by letter. Unicode 13.0, sorted by lo.
constexpr std::int32_t kPair = 0x110000;

// Covers lo through hi inclusive; delta[0] is added to map to upper case and delta[1] to map to
// lower case, and 0 leaves the code point as it is in that direction.
struct CaseRange {
  char32_t lo;
  char32_t hi;
  std::int32_t delta[2];
};

// clang-format off
constexpr CaseRange kCaseRanges[] = {
    {0x41, 0x5A, 0, 32}, {0x61, 0x7A, -32, 0}, {0xB5, 0xB5, 743, 0}, {0xC0, 0xD6, 0, 32},
    {0xD8, 0xDE, 0, 32}, {0xE0, 0xF6, -32, 0}, {0xF8, 0xFE, -32, 0}, {0xFF, 0xFF, 121, 0},
    {0x100, 0x12F, kPair, kPair}, {0x130, 0x130, 0, -199}, {0x131, 0x131, -232, 0},
    {0x132, 0x137, kPair, kPair}, {0x139, 0x148, kPair, kPair}, {0x14A, 0x177, kPair, kPair},
    {0x178, 0x178, 0, -121}, {0x179, 0x17E, kPair, kPair}, {0x17F, 0x17F, -300, 0},
    {0x180, 0x180, 195, 0}, {0x181, 0x181, 0, 210}, {0x182, 0x185, kPair, kPair},
    {0x186, 0x186, 0, 206}, {0x187, 0x188, kPair, kPair}, {0x189, 0x18A, 0, 205},
    {0x18B, 0x18C, kPair, kPair}, {0x18E, 0x18E, 0, 79}, {0x18F, 0x18F, 0, 202},
    {0x190, 0x190, 0, 203}, {0x191, 0x192, kPair, kPair}, {0x193, 0x193, 0, 205},
    {0x194, 0x194, 0, 207}, {0x195, 0x195, 97, 0}, {0x196, 0x196, 0, 211}, {0x197, 0x197, 0, 209},
    {0x198, 0x199, kPair, kPair}, {0x19A, 0x19A, 163, 0}, {0x19C, 0x19C, 0, 211},
    {0x19D, 0x19D, 0, 213}, {0x19E, 0x19E, 130, 0}, {0x19F, 0x19F, 0, 214},
    {0x1A0, 0x1A5, kPair, kPair}, {0x1A6, 0x1A6, 0, 218}, {0x1A7, 0x1A8, kPair, kPair},
    {0x1A9, 0x1A9, 0, 218}, {0x1AC, 0x1AD, kPair, kPair}, {0x1AE, 0x1AE, 0, 218},
    {0x1AF, 0x1B0, kPair, kPair}, {0x1B1, 0x1B2, 0, 217}, {0x1B3, 0x1B6, kPair, kPair},
    {0x1B7, 0x1B7, 0, 219}, {0x1B8, 0x1B9, kPair, kPair}, {0x1BC, 0x1BD, kPair, kPair},
    {0x1BF, 0x1BF, 56, 0}, {0x1C4, 0x1C4, 0, 2}, {0x1C5, 0x1C5, -1, 1}, {0x1C6, 0x1C6, -2, 0},
    {0x1C7, 0x1C7, 0, 2}, {0x1C8, 0x1C8, -1, 1}, {0x1C9, 0x1C9, -2, 0}, {0x1CA, 0x1CA, 0, 2},
    {0x1CB, 0x1CB, -1, 1}, {0x1CC, 0x1CC, -2, 0}, {0x1CD, 0x1DC, kPair, kPair},
    {0x1DD, 0x1DD, -79, 0}, {0x1DE, 0x1EF, kPair, kPair}, {0x1F1, 0x1F1, 0, 2},
    {0x1F2, 0x1F2, -1, 1}, {0x1F3, 0x1F3, -2, 0}, {0x1F4, 0x1F5, kPair, kPair},
    {0x1F6, 0x1F6, 0, -97}, {0x1F7, 0x1F7, 0, -56}, {0x1F8, 0x21F, kPair, kPair},
    {0x220, 0x220, 0, -130}, {0x222, 0x233, kPair, kPair}, {0x23A, 0x23A, 0, 10795},
    {0x23B, 0x23C, kPair, kPair}, {0x23D, 0x23D, 0, -163}, {0x23E, 0x23E, 0, 10792},
    {0x23F, 0x240, 10815, 0}, {0x241, 0x242, kPair, kPair}, {0x243, 0x243, 0, -195},
    {0x244, 0x244, 0, 69}, {0x245, 0x245, 0, 71}, {0x246, 0x24F, kPair, kPair},
    {0x250, 0x250, 10783, 0}, {0x251, 0x251, 10780, 0}, {0x252, 0x252, 10782, 0},
    {0x253, 0x253, -210, 0}, {0x254, 0x254, -206, 0}, {0x256, 0x257, -205, 0},
    {0x259, 0x259, -202, 0}, {0x25B, 0x25B, -203, 0}, {0x25C, 0x25C, 42319, 0},
    {0x260, 0x260, -205, 0}, {0x261, 0x261, 42315, 0}, {0x263, 0x263, -207, 0},
    {0x265, 0x265, 42280, 0}, {0x266, 0x266, 42308, 0}, {0x268, 0x268, -209, 0},
    {0x269, 0x269, -211, 0}, {0x26A, 0x26A, 42308, 0}, {0x26B, 0x26B, 10743, 0},
    {0x26C, 0x26C, 42305, 0}, {0x26F, 0x26F, -211, 0}, {0x271, 0x271, 10749, 0},
    {0x272, 0x272, -213, 0}, {0x275, 0x275, -214, 0}, {0x27D, 0x27D, 10727, 0},
    {0x280, 0x280, -218, 0}, {0x282, 0x282, 42307, 0}, {0x283, 0x283, -218, 0},
    {0x287, 0x287, 42282, 0}, {0x288, 0x288, -218, 0}, {0x289, 0x289, -69, 0},
    {0x28A, 0x28B, -217, 0}, {0x28C, 0x28C, -71, 0}, {0x292, 0x292, -219, 0},
    {0x29D, 0x29D, 42261, 0}, {0x29E, 0x29E, 42258, 0}, {0x345, 0x345, 84, 0},
    {0x370, 0x373, kPair, kPair}, {0x376, 0x377, kPair, kPair}, {0x37B, 0x37D, 130, 0},
    {0x37F, 0x37F, 0, 116}, {0x386, 0x386, 0, 38}, {0x388, 0x38A, 0, 37}, {0x38C, 0x38C, 0, 64},
    {0x38E, 0x38F, 0, 63}, {0x391, 0x3A1, 0, 32}, {0x3A3, 0x3AB, 0, 32}, {0x3AC, 0x3AC, -38, 0},
    {0x3AD, 0x3AF, -37, 0}, {0x3B1, 0x3C1, -32, 0}, {0x3C2, 0x3C2, -31, 0}, {0x3C3, 0x3CB, -32, 0},
    {0x3CC, 0x3CC, -64, 0}, {0x3CD, 0x3CE, -63, 0}, {0x3CF, 0x3CF, 0, 8}, {0x3D0, 0x3D0, -62, 0},
    {0x3D1, 0x3D1, -57, 0}, {0x3D5, 0x3D5, -47, 0}, {0x3D6, 0x3D6, -54, 0}, {0x3D7, 0x3D7, -8, 0},
    {0x3D8, 0x3EF, kPair, kPair}, {0x3F0, 0x3F0, -86, 0}, {0x3F1, 0x3F1, -80, 0},
    {0x3F2, 0x3F2, 7, 0}, {0x3F3, 0x3F3, -116, 0}, {0x3F4, 0x3F4, 0, -60}, {0x3F5, 0x3F5, -96, 0},
    {0x3F7, 0x3F8, kPair, kPair}, {0x3F9, 0x3F9, 0, -7}, {0x3FA, 0x3FB, kPair, kPair},
    {0x3FD, 0x3FF, 0, -130}, {0x400, 0x40F, 0, 80}, {0x410, 0x42F, 0, 32}, {0x430, 0x44F, -32, 0},
    {0x450, 0x45F, -80, 0}, {0x460, 0x481, kPair, kPair}, {0x48A, 0x4BF, kPair, kPair},
    {0x4C0, 0x4C0, 0, 15}, {0x4C1, 0x4CE, kPair, kPair}, {0x4CF, 0x4CF, -15, 0},
    {0x4D0, 0x52F, kPair, kPair}, {0x531, 0x556, 0, 48}, {0x561, 0x586, -48, 0},
    {0x10A0, 0x10C5, 0, 7264}, {0x10C7, 0x10C7, 0, 7264}, {0x10CD, 0x10CD, 0, 7264},
    {0x10D0, 0x10FA, 3008, 0}, {0x10FD, 0x10FF, 3008, 0}, {0x13A0, 0x13EF, 0, 38864},
    {0x13F0, 0x13F5, 0, 8}, {0x13F8, 0x13FD, -8, 0}, {0x1C80, 0x1C80, -6254, 0},
    {0x1C81, 0x1C81, -6253, 0}, {0x1C82, 0x1C82, -6244, 0}, {0x1C83, 0x1C84, -6242, 0},
    {0x1C85, 0x1C85, -6243, 0}, {0x1C86, 0x1C86, -6236, 0}, {0x1C87, 0x1C87, -6181, 0},
    {0x1C88, 0x1C88, 35266, 0}, {0x1C90, 0x1CBA, 0, -3008}, {0x1CBD, 0x1CBF, 0, -3008},
    {0x1D79, 0x1D79, 35332, 0}, {0x1D7D, 0x1D7D, 3814, 0}, {0x1D8E, 0x1D8E, 35384, 0},
    {0x1E00, 0x1E95, kPair, kPair}, {0x1E9B, 0x1E9B, -59, 0}, {0x1E9E, 0x1E9E, 0, -7615},
    {0x1EA0, 0x1EFF, kPair, kPair}, {0x1F00, 0x1F07, 8, 0}, {0x1F08, 0x1F0F, 0, -8},
    {0x1F10, 0x1F15, 8, 0}, {0x1F18, 0x1F1D, 0, -8}, {0x1F20, 0x1F27, 8, 0},
    {0x1F28, 0x1F2F, 0, -8}, {0x1F30, 0x1F37, 8, 0}, {0x1F38, 0x1F3F, 0, -8},
    {0x1F40, 0x1F45, 8, 0}, {0x1F48, 0x1F4D, 0, -8}, {0x1F51, 0x1F51, 8, 0},
    {0x1F53, 0x1F53, 8, 0}, {0x1F55, 0x1F55, 8, 0}, {0x1F57, 0x1F57, 8, 0},
    {0x1F59, 0x1F59, 0, -8}, {0x1F5B, 0x1F5B, 0, -8}, {0x1F5D, 0x1F5D, 0, -8},
    {0x1F5F, 0x1F5F, 0, -8}, {0x1F60, 0x1F67, 8, 0}, {0x1F68, 0x1F6F, 0, -8},
    {0x1F70, 0x1F71, 74, 0}, {0x1F72, 0x1F75, 86, 0}, {0x1F76, 0x1F77, 100, 0},
    {0x1F78, 0x1F79, 128, 0}, {0x1F7A, 0x1F7B, 112, 0}, {0x1F7C, 0x1F7D, 126, 0},
    {0x1F80, 0x1F87, 8, 0}, {0x1F88, 0x1F8F, 0, -8}, {0x1F90, 0x1F97, 8, 0},
    {0x1F98, 0x1F9F, 0, -8}, {0x1FA0, 0x1FA7, 8, 0}, {0x1FA8, 0x1FAF, 0, -8},
    {0x1FB0, 0x1FB1, 8, 0}, {0x1FB3, 0x1FB3, 9, 0}, {0x1FB8, 0x1FB9, 0, -8},
    {0x1FBA, 0x1FBB, 0, -74}, {0x1FBC, 0x1FBC, 0, -9}, {0x1FBE, 0x1FBE, -7205, 0},
    {0x1FC3, 0x1FC3, 9, 0}, {0x1FC8, 0x1FCB, 0, -86}, {0x1FCC, 0x1FCC, 0, -9},
    {0x1FD0, 0x1FD1, 8, 0}, {0x1FD8, 0x1FD9, 0, -8}, {0x1FDA, 0x1FDB, 0, -100},
    {0x1FE0, 0x1FE1, 8, 0}, {0x1FE5, 0x1FE5, 7, 0}, {0x1FE8, 0x1FE9, 0, -8},
    {0x1FEA, 0x1FEB, 0, -112}, {0x1FEC, 0x1FEC, 0, -7}, {0x1FF3, 0x1FF3, 9, 0},
    {0x1FF8, 0x1FF9, 0, -128}, {0x1FFA, 0x1FFB, 0, -126}, {0x1FFC, 0x1FFC, 0, -9},
    {0x2126, 0x2126, 0, -7517}, {0x212A, 0x212A, 0, -8383}, {0x212B, 0x212B, 0, -8262},
    {0x2132, 0x2132, 0, 28}, {0x214E, 0x214E, -28, 0}, {0x2160, 0x216F, 0, 16},
    {0x2170, 0x217F, -16, 0}, {0x2183, 0x2184, kPair, kPair}, {0x24B6, 0x24CF, 0, 26},
    {0x24D0, 0x24E9, -26, 0}, {0x2C00, 0x2C2E, 0, 48}, {0x2C30, 0x2C5E, -48, 0},
    {0x2C60, 0x2C61, kPair, kPair}, {0x2C62, 0x2C62, 0, -10743}, {0x2C63, 0x2C63, 0, -3814},
    {0x2C64, 0x2C64, 0, -10727}, {0x2C65, 0x2C65, -10795, 0}, {0x2C66, 0x2C66, -10792, 0},
    {0x2C67, 0x2C6C, kPair, kPair}, {0x2C6D, 0x2C6D, 0, -10780}, {0x2C6E, 0x2C6E, 0, -10749},
    {0x2C6F, 0x2C6F, 0, -10783}, {0x2C70, 0x2C70, 0, -10782}, {0x2C72, 0x2C73, kPair, kPair},
    {0x2C75, 0x2C76, kPair, kPair}, {0x2C7E, 0x2C7F, 0, -10815}, {0x2C80, 0x2CE3, kPair, kPair},
    {0x2CEB, 0x2CEE, kPair, kPair}, {0x2CF2, 0x2CF3, kPair, kPair}, {0x2D00, 0x2D25, -7264, 0},
    {0x2D27, 0x2D27, -7264, 0}, {0x2D2D, 0x2D2D, -7264, 0}, {0xA640, 0xA66D, kPair, kPair},
    {0xA680, 0xA69B, kPair, kPair}, {0xA722, 0xA72F, kPair, kPair}, {0xA732, 0xA76F, kPair, kPair},
    {0xA779, 0xA77C, kPair, kPair}, {0xA77D, 0xA77D, 0, -35332}, {0xA77E, 0xA787, kPair, kPair},
    {0xA78B, 0xA78C, kPair, kPair}, {0xA78D, 0xA78D, 0, -42280}, {0xA790, 0xA793, kPair, kPair},
    {0xA794, 0xA794, 48, 0}, {0xA796, 0xA7A9, kPair, kPair}, {0xA7AA, 0xA7AA, 0, -42308},
    {0xA7AB, 0xA7AB, 0, -42319}, {0xA7AC, 0xA7AC, 0, -42315}, {0xA7AD, 0xA7AD, 0, -42305},
    {0xA7AE, 0xA7AE, 0, -42308}, {0xA7B0, 0xA7B0, 0, -42258}, {0xA7B1, 0xA7B1, 0, -42282},
    {0xA7B2, 0xA7B2, 0, -42261}, {0xA7B3, 0xA7B3, 0, 928}, {0xA7B4, 0xA7BF, kPair, kPair},
    {0xA7C2, 0xA7C3, kPair, kPair}, {0xA7C4, 0xA7C4, 0, -48}, {0xA7C5, 0xA7C5, 0, -42307},
    {0xA7C6, 0xA7C6, 0, -35384}, {0xA7C7, 0xA7CA, kPair, kPair}, {0xA7F5, 0xA7F6, kPair, kPair},
    {0xAB53, 0xAB53, -928, 0}, {0xAB70, 0xABBF, -38864, 0}, {0xFF21, 0xFF3A, 0, 32},
    {0xFF41, 0xFF5A, -32, 0}, {0x10400, 0x10427, 0, 40}, {0x10428, 0x1044F, -40, 0},
    {0x104B0, 0x104D3, 0, 40}, {0x104D8, 0x104FB, -40, 0}, {0x10C80, 0x10CB2, 0, 64},
    {0x10CC0, 0x10CF2, -64, 0}, {0x118A0, 0x118BF, 0, 32}, {0x118C0, 0x118DF, -32, 0},
    {0x16E40, 0x16E5F, 0, 32}, {0x16E60, 0x16E7F, -32, 0}, {0x1E900, 0x1E921, 0, 34},
    {0x1E922, 0x1E943, -34, 0},
};

// clang-format on

// Letters whose fold class has more than two members (or that fold alone): each points at the
// next member, wrapping around, so that following the links visits the whole class.
struct CaseOrbit {
  // Entries must stay sorted by from, since SimpleFold finds them with lower_bound.
  char32_t from;
  // An entry pointing at itself makes the letter fold with nothing, even though the range table
  // would map its case.
  char32_t to;
};

// clang-format off
constexpr CaseOrbit kCaseOrbit[] = {
    {0xDF, 0x1E9E}, {0xE5, 0x212B}, {0x130, 0x130}, {0x131, 0x131}, {0x1C4, 0x1C5}, {0x1C7, 0x1C8},
    {0x1CA, 0x1CB}, {0x1F1, 0x1F2}, {0x3A3, 0x3C2}, {0x3B2, 0x3D0}, {0x3B5, 0x3F5}, {0x3B8, 0x3D1},
    {0x3B9, 0x1FBE}, {0x3BA, 0x3F0}, {0x3BC, 0xB5}, {0x3C0, 0x3D6}, {0x3C1, 0x3F1}, {0x3C2, 0x3C3},
    {0x3C6, 0x3D5}, {0x3C9, 0x2126}, {0x3D1, 0x3F4}, {0x3F4, 0x398}, {0x432, 0x1C80},
    {0x434, 0x1C81}, {0x43E, 0x1C82}, {0x441, 0x1C83}, {0x442, 0x1C84}, {0x44A, 0x1C86},
    {0x463, 0x1C87}, {0x1C84, 0x1C85}, {0x1E61, 0x1E9B}, {0x1FBE, 0x345}, {0x2126, 0x3A9},
    {0x212A, 0x4B}, {0x212B, 0xC5}, {0xA64B, 0x1C88},
};

// clang-format on

// dir 0 maps to upper case, 1 to lower case.
char32_t mapCase(char32_t r, int dir) {
  // upper_bound finds the first range starting above r, so only the range before it can hold r;
  // below the first lo or past that range's hi, r is in a gap and comes back unchanged.
  const auto* end = std::end(kCaseRanges);
  const auto* it = std::upper_bound(
      std::begin(kCaseRanges), end, r, [](char32_t x, const CaseRange& c) { return x < c.lo; });
  if (it == std::begin(kCaseRanges) || r > (it - 1)->hi) {
    return r;
  }
  const CaseRange& c = *(it - 1);
  const std::int32_t delta = c.delta[dir];
  // Clearing the low bit of the offset and setting it to dir picks the pair member: with lo 0x100,
  // r 0x103 and dir 0 the offset 3 becomes 2, giving 0x102; with dir 1 it stays 0x103.
  if (delta == kPair) {
    // Runs start with an upper-case letter: even offsets are upper case, odd ones lower case.
    return c.lo + (((r - c.lo) & ~char32_t{1}) | static_cast<char32_t>(dir));
  }
  // For example 0x62 falls in the range starting at 0x61 with deltas -32 and 0, so upper case
  // gives 0x42 and lower case returns 0x62.
  return static_cast<char32_t>(static_cast<std::int32_t>(r) + delta);
}

} // namespace

DecodedRune DecodeRune(std::string_view s) {
  // Empty input consumes nothing, so a loop stepping by size must test for empty first, as every
  // loop here does.
  if (s.empty()) {
    return {kRuneError, 0};
  }
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  std::size_t need = 0;
  char32_t r = 0;
  // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // The masks keep the payload bits of the lead byte: for "\xC3\xA9", r starts at 3 and becomes 3
  // << 6 | 0x29 = 0xE9 with size 2. Leads 0xC0, 0xC1, 0xF5 and above, and stray continuation
  // bytes, take the else branch and fail at once.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED) {
      hi = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return {kRuneError, 1};
  }
  // A truncated sequence, like any bad later byte, consumes only the lead byte, so the caller
  // resumes at the next byte and may still find a valid sequence there.
  if (s.size() < need + 1) {
    return {kRuneError, 1};
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) {
    return {kRuneError, 1};
  }
  r = r << 6 | (b1 & 0x3F);
  for (std::size_t i = 2; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) {
      return {kRuneError, 1};
    }
    r = r << 6 | (b & 0x3F);
  }
  return {r, need + 1};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) {
    return {kRuneError, 0};
  }
  const std::size_t end = s.size();
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) {
    return {static_cast<unsigned char>(s[end - 1]), 1};
  }
  // Steps back over at most three continuation bytes, enough for a four-byte sequence, and never
  // before index 0.
  const std::size_t lim = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lim && isContinuation(static_cast<unsigned char>(s[start]))) {
    --start;
  }
  DecodedRune d = DecodeRune(s.substr(start));
  // The decoded sequence must end exactly at the end of s, otherwise the last byte counts alone as
  // invalid: for "a\x80" the scan reaches index 0, decodes 'a' of size 1, and 0 + 1 != 2.
  if (start + d.size != end) {
    return {kRuneError, 1};
  }
  return d;
}

void AppendRune(std::string& out, char32_t r) {
  // Replacing unencodable values first means out only ever receives well-formed sequences; U+FFFD
  // then takes the three-byte branch.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) {
    r = kRuneError;
  }
  // Each branch writes a lead byte that marks the length, then six payload bits per continuation
  // byte, most significant first.
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Works byte by byte, so multi-byte sequences and invalid bytes are copied unchanged.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

char32_t LowerRune(char32_t r) {
  return mapCase(r, 1);
}

char32_t UpperRune(char32_t r) {
  return mapCase(r, 0);
}

char32_t SimpleFold(char32_t r) {
  // ASCII needs no tables; 'k' and 's' lead out of ASCII because their classes have three members,
  // giving the cycle 'S' -> 's' -> 0x17F -> 'S', the last step being UpperRune's 0x17F - 300 =
  // 0x53.
  if (r < 0x80) {
    if (r == 'k') {
      return 0x212A; // KELVIN SIGN
    }
    if (r == 's') {
      return 0x17F; // LATIN SMALL LETTER LONG S
    }
    if (r >= 'A' && r <= 'Z') {
      return r + 0x20;
    }
    return r >= 'a' && r <= 'z' ? r - 0x20 : r;
  }
  const auto* end = std::end(kCaseOrbit);
  // Orbit entries are checked before the case tables because their classes do not simply alternate
  // upper and lower case.
  const auto* it = std::lower_bound(
      std::begin(kCaseOrbit), end, r, [](const CaseOrbit& o, char32_t x) { return o.from < x; });
  if (it != end && it->from == r) {
    return it->to;
  }
  // For a two-member class this alternates: the upper-case letter yields its lower case and the
  // lower-case letter its upper case; a letter with neither mapping comes back as itself.
  if (char32_t lower = LowerRune(r); lower != r) {
    return lower;
  }
  return UpperRune(r);
}

std::string ToLowerUnicode(std::string_view s) {
  // Pure ASCII contains no invalid bytes, so the byte-wise path gives the same result without
  // re-encoding.
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    return ToLower(s);
  }
  std::string out;
  out.reserve(s.size());
  // An invalid byte decodes with size 1 and is appended as three bytes of U+FFFD, so the output
  // can outgrow s and reserve is only a starting size.
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    AppendRune(out, LowerRune(d.rune));
    s.remove_prefix(d.size);
  }
  return out;
}

// The result is a view into s and lives only as long as the caller's text; an invalid byte at
// either end stops the trim.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (!isSpaceRune(d.rune)) {
      break;
    }
    s.remove_prefix(d.size);
  }
  // DecodeLastRune lets a multi-byte space at the end be removed whole.
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (!isSpaceRune(d.rune)) {
      break;
    }
    s.remove_suffix(d.size);
  }
  return s;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  // Empty s with an empty separator gives no pieces at all, unlike the {""} that a non-empty
  // separator gives.
  if (sep.empty()) {
    // As Go: an invalid byte becomes U+FFFD, except in the last piece, which is kept as is.
    while (!s.empty()) {
      const DecodedRune d = DecodeRune(s);
      // d.size == s.size() marks the last piece, which keeps its bytes even if invalid; earlier
      // invalid bytes become the three-byte replacement.
      if (d.size == s.size() || d.rune != kRuneError) {
        parts.emplace_back(s.substr(0, d.size));
      } else {
        parts.emplace_back("\xEF\xBF\xBD");
      }
      s.remove_prefix(d.size);
    }
    return parts;
  }
  // Each search starts after the previous separator, so matches never overlap: ",,," split on ",,"
  // gives "" and ",".
  for (;;) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      parts.emplace_back(s);
      return parts;
    }
    parts.emplace_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

// For a non-empty separator this undoes Split: joining Split(s, sep) with sep gives back s.
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Both sides advance one code point per round; invalid bytes on both sides decode to the same
  // U+FFFD and count as equal.
  while (!a.empty() && !b.empty()) {
    const DecodedRune da = DecodeRune(a);
    const DecodedRune db = DecodeRune(b);
    a.remove_prefix(da.size);
    b.remove_prefix(db.size);
    char32_t ra = da.rune;
    char32_t rb = db.rune;
    if (ra == rb) {
      continue;
    }
    // Putting the smaller code point first lets the walk stop as soon as it passes the larger one.
    if (rb < ra) {
      std::swap(ra, rb);
    }
    // Walk ra's fold class upwards; the links rise until they wrap to the smallest member.
    char32_t r = SimpleFold(ra);
    // Stops on returning to ra or at the first member not below rb: for ra 'K' and rb 0x212A the
    // walk goes 'K' -> 'k' -> 0x212A and matches.
    while (r != ra && r < rb) {
      r = SimpleFold(r);
    }
    if (r != rb) {
      return false;
    }
  }
  // A different number of code points means unequal, even if one text folds to a prefix of the
  // other.
  return a.empty() && b.empty();
}

} // namespace ostrel
