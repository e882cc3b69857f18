/*
 * Table-driven checks of the ostrel string helpers: UTF-8 decoding from the front and from the
 * back, rune encoding, ASCII and Unicode case mapping, case-insensitive comparison, whitespace
 * trimming, and splitting and joining. Each test feeds fixed inputs and compares the results
 * exactly. Decoding is the base the other tests lean on: AppendRune output is verified by decoding
 * it again, and the Unicode-aware helpers are expected to replace invalid bytes with the error
 * rune. No state is shared between tests.
 */
#include "lib/base/strings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(Utf8, DecodesLikeGo) {
  // One input, with the rune and byte width expected when decoding from its start and from its
  // end; for a one-rune input both pairs are the same.
  struct Case {
    std::string_view s;
    char32_t first;
    std::size_t firstSize;
    char32_t last;
    std::size_t lastSize;
  };

  // Every invalid sequence expects the error rune with width 1, so a caller can skip one byte and
  // carry on. Only the empty input yields width 0. A genuinely encoded error rune is told apart
  // from a failure by its width of 3.
  const Case cases[] = {
      {"", kRuneError, 0, kRuneError, 0},
      {"a", 'a', 1, 'a', 1},
      {"\xc3\xa9", 0xE9, 2, 0xE9, 2},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, 0x1F600, 4},
      {"\xef\xbf\xbd", kRuneError, 3, kRuneError, 3}, // a real U+FFFD is three bytes
      {"\xc3", kRuneError, 1, kRuneError, 1},         // truncated
      {"\xe2\x82", kRuneError, 1, kRuneError, 1},
      {"\x80", kRuneError, 1, kRuneError, 1},             // lone continuation byte
      {"\xc0\x80", kRuneError, 1, kRuneError, 1},         // overlong NUL
      {"\xe0\x80\xaf", kRuneError, 1, kRuneError, 1},     // overlong '/'
      {"\xed\xa0\x80", kRuneError, 1, kRuneError, 1},     // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1, kRuneError, 1}, // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", kRuneError, 1, kRuneError, 1},
      {"x\xc3\xa9", 'x', 1, 0xE9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.s)));
    DecodedRune first = DecodeRune(c.s);
    EXPECT_EQ(first.rune, c.first);
    EXPECT_EQ(first.size, c.firstSize);
    // The final row, 'x' followed by a two-byte rune, is the only one where front and back differ.
    // It shows that DecodeLastRune walks back over continuation bytes and does not return just the
    // last byte.
    DecodedRune last = DecodeLastRune(c.s);
    EXPECT_EQ(last.rune, c.last);
    EXPECT_EQ(last.size, c.lastSize);
  }
}

TEST(Utf8, AppendRuneRoundTripsAndRefusesNonScalars) {
  // The list covers each point where the encoding grows by a byte (0x7f/0x80, 0x7ff/0x800,
  // 0xffff/0x10000) and the highest scalar, so an off-by-one in choosing the length fails the size
  // check.
  for (char32_t r :
       {U'\0', U'a', U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xffff', U'\x10000', U'\x10ffff'}) {
    std::string s;
    AppendRune(s, r);
    EXPECT_EQ(DecodeRune(s).rune, r);
    EXPECT_EQ(DecodeRune(s).size, s.size());
  }
  // A surrogate and a value past the Unicode range are each written as the three-byte error rune
  // instead of being encoded, so the string ends up holding two copies of it.
  std::string s;
  AppendRune(s, 0xD800);
  AppendRune(s, 0x110000);
  EXPECT_EQ(s, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Case, AsciiHelpersLeaveOtherBytesAlone) {
  // Only A-Z and a-z change; the multibyte sequence and the 0xff byte pass through untouched, so
  // these helpers work byte by byte without decoding.
  EXPECT_EQ(ToLower("AbC-Z\xc3\x89\xff"), "abc-z\xc3\x89\xff");
  EXPECT_EQ(ToUpper("aBc-z\xc3\xa9\xff"), "ABC-Z\xc3\xa9\xff");
}

TEST(Case, RuneMappingsIncludeTheIrregularOnes) {
  struct Case {
    char32_t r, lower, upper, fold;
  };

  // SimpleFold returns the next rune in a cycle of equivalent runes, not a canonical form. A rune
  // in a cycle of one, such as 0x130 or a digit, folds to itself, and runes without case map to
  // themselves in all three columns.
  const Case cases[] = {
      {'A', 'a', 'A', 'a'},
      {'k', 'k', 'K', 0x212A}, // k -> KELVIN SIGN -> K -> k
      {0x212A, 'k', 0x212A, 'K'},
      {'s', 's', 'S', 0x17F}, // long s folds with s
      {0x17F, 0x17F, 'S', 'S'},
      {0xB5, 0xB5, 0x39C, 0x39C}, // micro sign upper-cases to Greek capital mu
      {0xDF, 0xDF, 0xDF, 0x1E9E}, // sharp s has no simple upper case
      {0xFF, 0xFF, 0x178, 0x178},
      {0x130, 'i', 0x130, 0x130}, // dotted capital I folds with nothing
      {0x131, 0x131, 'I', 0x131},
      {0x1C5, 0x1C6, 0x1C4, 0x1C6}, // title-case digraph
      {0x3C2, 0x3C2, 0x3A3, 0x3C3}, // final sigma
      {0x10400, 0x10428, 0x10400, 0x10428},
      {'1', '1', '1', '1'},
      {0x4E00, 0x4E00, 0x4E00, 0x4E00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(LowerRune(c.r), c.lower);
    EXPECT_EQ(UpperRune(c.r), c.upper);
    EXPECT_EQ(SimpleFold(c.r), c.fold);
  }
}

TEST(Case, ToLowerUnicodeMatchesGo) {
  struct Case {
    std::string_view in, want;
  };

  // The output length can differ from the input: the fourth row turns a two-byte letter into a
  // single byte, so the result is built rune by rune rather than edited in place.
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\u00dcn\u00efcode \u00c0\u00c9", "\u00fcn\u00efcode \u00e0\u00e9"},
      {"\xc7\x85", "\xc7\x86"},
      {"\xc4\xb0stanbul", "istanbul"},
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},
      // Only a text with non-ASCII bytes goes through decoding, which replaces invalid bytes.
      {"Acme\xff", "acme\xef\xbf\xbd"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(ToLowerUnicode(c.in), c.want);
  }
}

TEST(Case, EqualFoldFollowsFoldClasses) {
  // Members of one group are equal under folding; members of different groups are not.
  const std::vector<std::vector<std::string_view>> groups = {
      {""},
      {"a", "A"},
      {"k", "K", "\xe2\x84\xaa"},
      {"s", "S", "\xc5\xbf"},
      {"\xc3\x9f", "\xe1\xba\x9e"},
      {"SS"},
      {"i", "I"},
      {"\xc4\xb0"},
      {"\xc4\xb1"},
      {"\xc2\xb5", "\xce\xbc", "\xce\x9c"},
      {"\xcf\x83", "\xcf\x82", "\xce\xa3"},
      {"\xff", "\xfe"}, // both decode as U+FFFD
      {"\xc3\xa9", "\xc3\x89"},
      {"Stra\u00dfe", "STRA\u1e9eE"},
      {"STRASSE", "stra\u017fse"},
      {"\xc7\x84", "\xc7\x85", "\xc7\x86"},
      {"ab"},
  };
  // Every string of every group is compared with every string of every group, itself included, so
  // each ordered pair among the 17 groups is checked. Besides reflexivity and symmetry, this keeps
  // "SS" apart from the sharp s group, which shows that comparison folds rune by rune with no
  // multi-rune expansion.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t h = 0; h < groups.size(); ++h) {
      for (std::string_view a : groups[g]) {
        for (std::string_view b : groups[h]) {
          SCOPED_TRACE(testing::PrintToString(std::string(a)) + " vs "
                       + testing::PrintToString(std::string(b)));
          EXPECT_EQ(EqualFold(a, b), g == h);
        }
      }
    }
  }
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, want;
  };

  // Only Unicode white space is trimmed, and only at the two ends. An invalid byte or a truncated
  // sequence stops the trim at its edge, and interior spaces are kept.
  const Case cases[] = {
      {" \t\n\v\f\r a b \r\n", "a b"},
      {"\xc2\xa0\xc2\x85x\xe2\x80\xa8\xe3\x80\x80", "x"},
      {"x\xe2\x80\x80", "x"},
      {"\xffx\xff", "\xffx\xff"},
      {" \xe2\x80 ", "\xe2\x80"},
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"}, // zero-width space is not space
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(SplitJoin, BehaveLikeGo) {
  using V = std::vector<std::string>;
  // An empty input yields one empty field, not none, whereas the empty-separator case on empty
  // input below yields no fields at all.
  EXPECT_EQ(Split("", ","), V{""});
  EXPECT_EQ(Split("a,b,", ","), (V{"a", "b", ""}));
  EXPECT_EQ(Split(",", ","), (V{"", ""}));
  // Separator matches do not overlap: once '::' is consumed, ':::' leaves a single ':' attached to
  // 'c'.
  EXPECT_EQ(Split("a::b:::c", "::"), (V{"a", "b", ":c"}));
  EXPECT_EQ(Split("abc", "x"), V{"abc"});
  // With an empty separator the text is split into runes. An invalid byte followed by more text
  // becomes the error rune, yet the next row shows that a trailing invalid byte is kept raw.
  EXPECT_EQ(Split("a\xff\xc3\xa9", ""), (V{"a", "\xef\xbf\xbd", "\xc3\xa9"}));
  EXPECT_EQ(Split("a\xff", ""), (V{"a", "\xff"}));
  EXPECT_EQ(Split("", ""), V{});

  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a"}, ","), "a");
  EXPECT_EQ(Join({"a", "", "b"}, ", "), "a, , b");
  // Joining with the same separator restores the input, empty leading and trailing fields
  // included; the empty input round-trips because Split returns one empty field for it.
  for (std::string_view s : {"", "a,b,", ",,", "x"}) {
    EXPECT_EQ(Join(Split(s, ","), ","), s);
  }
}

} // namespace
} // namespace ostrel
