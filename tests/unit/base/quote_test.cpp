/*
 * Checks three Go-compatible helpers. GoQuote keeps printable runes and escapes the rest.
 * GoTimeQuote escapes byte by byte. GoIsPrint is a printability test for single runes.
 */
#include "lib/base/quote.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace ostrel {
namespace {

TEST(GoQuote, MatchesStrconvQuote) {
  struct Case {
    std::string_view in, out;
  };

  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"q\" \\", R"("\"q\" \\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
      {"\xff\xC3", R"("\xff\xc3")"},                           // invalid and truncated UTF-8
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                   // an encoded surrogate is invalid
      {"\xC0\xAF", R"("\xc0\xaf")"},                           // overlong form
      {"\xC2\x85\xC2\xA0\xC2\xAD", R"("\u0085\u00a0\u00ad")"}, // C1 control, NBSP, soft hyphen
      {"\xE2\x80\xA8\xEF\xBB\xBF", R"("\u2028\ufeff")"},
      {"\xEE\x80\x80", R"("\ue000")"}, // private use
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
      {"\xCD\xB8", R"("\u0378")"}, // unassigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(GoQuote(c.in), c.out);
  }
}

TEST(GoTimeQuote, EscapesEveryNonAsciiByte) {
  // Unlike GoQuote, this escapes bytes at or above 0x80 and control bytes one by one as \xNN, even
  // when they form valid UTF-8; DEL passes through.
  EXPECT_EQ(GoTimeQuote("1h"), R"("1h")");
  EXPECT_EQ(GoTimeQuote("\xC3\xB1\t"), R"("\xc3\xb1\x09")");
  EXPECT_EQ(GoTimeQuote("\"\\\x7f"), "\"\\\"\\\\\x7f\""); // DEL is left as is
}

TEST(GoIsPrint, FollowsGoTables) {
  // The ordinary space is printable while U+00A0 and U+3000 are not. 0x10FFFF and the out-of-range
  // 0x110000 are both false.
  EXPECT_TRUE(GoIsPrint(U' '));
  EXPECT_FALSE(GoIsPrint(U'\u00A0'));
  EXPECT_TRUE(GoIsPrint(U'\u00A1'));
  EXPECT_TRUE(GoIsPrint(U'\u4E2D'));
  EXPECT_FALSE(GoIsPrint(U'\u3000'));
  EXPECT_FALSE(GoIsPrint(0x10FFFF));
  EXPECT_FALSE(GoIsPrint(0x110000));
}

} // namespace
} // namespace ostrel
