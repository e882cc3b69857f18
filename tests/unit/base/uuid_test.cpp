/*
 * Checks the Uuid value type: the nil value, random version-4 generation, parsing of the
 * 36-character hyphenated text and ordering. Parse and String are tested as inverses: a generated
 * value that is printed and parsed back compares equal. Parsing accepts either case, and String
 * prints lower case.
 */
#include "lib/base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ostrel {
namespace {

TEST(Uuid, NilIsAllZeros) {
  EXPECT_TRUE(Uuid::Nil().IsNil());
  EXPECT_EQ(Uuid::Nil().String(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(Uuid(), Uuid::Nil());
}

TEST(Uuid, NewV4CarriesVersionAndVariantAndDiffers) {
  std::set<std::string> seen;
  // 64 draws must give 64 distinct texts. In each text the version digit sits at index 14 and the
  // variant digit at index 19, which must be 8, 9, a or b.
  for (int i = 0; i < 64; ++i) {
    Uuid u = Uuid::NewV4();
    std::string text = u.String();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_FALSE(u.IsNil());
    Result<Uuid> back = Uuid::Parse(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, u);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ParseAcceptsEitherCaseAndPrintsLowerCase) {
  Result<Uuid> u = Uuid::Parse("6BA7B810-9dad-11D1-80b4-00C04FD430C8");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // Bytes are stored in text order: the first hex pair lands in bytes[0] and the last in
  // bytes[15].
  EXPECT_EQ(u->bytes[0], 0x6b);
  EXPECT_EQ(u->bytes[15], 0xc8);
}

TEST(Uuid, ParseRefusesAnythingButTheCanonicalForm) {
  struct Case {
    std::string_view text;
    std::string_view err;
  };

  // Length is checked first and reported with the actual count. Only a 36-character text reaches
  // the format check, which rejects a misplaced hyphen, a non-hex digit or a hyphen in a digit
  // position.
  const Case cases[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b8109dad11d180b400c04fd430c8", "invalid UUID length: 32"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "invalid UUID length: 38"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8 ", "invalid UUID length: 37"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b81-09dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430-8", "invalid UUID format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Uuid> u = Uuid::Parse(c.text);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().Text(), c.err);
  }
}

TEST(Uuid, OrdersByBytes) {
  Uuid a = *Uuid::Parse("00000000-0000-0000-0000-000000000001");
  Uuid b = *Uuid::Parse("00000000-0000-0000-0000-000000000100");
  // Comparison starts at bytes[0], so b, which differs in byte 14, is greater than a, which
  // differs only in byte 15.
  EXPECT_LT(a, b);
  EXPECT_LT(Uuid::Nil(), a);
}

} // namespace
} // namespace ostrel
