// Tables of the function library's verified outputs and of Go standard-library results.
#include "lib/tmplfn/number_cast.hpp"
#include "lib/tmplfn/number_decimal.hpp"
#include "lib/tmplfn/number_range.hpp"
#include "lib/tmplfn/path_go.hpp"
#include "lib/tmplfn/regex_go.hpp"
#include "lib/tmplfn/semver_loose.hpp"
#include "lib/tmplfn/strings_case.hpp"
#include "lib/tmplfn/strings_text.hpp"
#include "lib/tmplfn/time_format.hpp"
#include "lib/tmplfn/time_funcs.hpp"
#include "lib/tmplfn/time_zone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmplfn {
namespace {

struct TextCase {
  std::string_view name;
  // A callable rather than a stored result, so the function under test runs inside runTable's
  // SCOPED_TRACE and any failure it causes carries the row's name.
  std::function<std::string()> run;
  std::string_view want;
};

// Checks every row in order. EXPECT_EQ rather than ASSERT_EQ lets one bad row fail without hiding
// the rows after it, and each SCOPED_TRACE ends with its loop iteration, so row names never pile
// up.
void runTable(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.want);
  }
}

// Feeds each input through the three converters and pins their output. The rows show they do not
// split alike: SnakeCase and KebabCase break "HTTPServer" into http and server, while CamelCase
// yields "Httpserver" and leaves "NoHTTPS" unchanged. Runs of separators survive snake and kebab
// ("ab__" stays "ab__"), but CamelCase folds the "__" inside "_complex__case_" to one underscore
// and keeps the ones at the ends.
TEST(TmplfnCase, WordSplittingMatchesTheLibrary) {
  struct Case {
    std::string_view in, snake, kebab, camel;
  };

  // Columns are the input, then the expected SnakeCase, KebabCase and CamelCase. The empty row
  // checks that no converter adds anything to empty text.
  const Case cases[] = {
      {"FirstName", "first_name", "first-name", "FirstName"},
      {"HTTPServer", "http_server", "http-server", "Httpserver"},
      {"NoHTTPS", "no_https", "no-https", "NoHTTPS"},
      {"GO PATH", "go_path", "go-path", "GoPath"},
      {"http2xx", "http_2xx", "http-2xx", "Http2xx"},
      {"HTTP20xOK", "http_20x_ok", "http-20x-ok", "Http20xOK"},
      {"Duration2m3s", "duration_2m3s", "duration-2m3s", "Duration2m3s"},
      {"Bld4Floor3rd", "bld4_floor_3rd", "bld4-floor-3rd", "Bld4Floor3rd"},
      {"fooBar.baz", "foo_bar.baz", "foo-bar.baz", "FooBar.baz"},
      {"already_snake", "already_snake", "already-snake", "AlreadySnake"},
      {"foo_bar", "foo_bar", "foo-bar", "FooBar"},
      {"some_words", "some_words", "some-words", "SomeWords"},
      {"http_server", "http_server", "http-server", "HttpServer"},
      {"_complex__case_", "_complex__case_", "-complex--case-", "_Complex_Case_"},
      {"GOLANG_IS_GREAT", "golang_is_great", "golang-is-great", "GolangIsGreat"},
      {"ab__", "ab__", "ab--", "Ab__"},
      {"", "", "", ""},
  };
  // All three checks are EXPECTs, so a mismatch in one converter still lets the other two report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SnakeCase(c.in), c.snake);
    EXPECT_EQ(KebabCase(c.in), c.kebab);
    EXPECT_EQ(CamelCase(c.in), c.camel);
  }
}

// SwapCase treats the lowercase digraph by position: at the start of a word it becomes the
// title-case form, inside a word the upper-case form, so "ǆǆ" turns into "ǅǄ".
TEST(TmplfnCase, CaseMappings) {
  // Title starts a new word after a space, an apostrophe or a hyphen, so "it's" gives "It'S" and
  // "a-b" gives "A-B", while "x_y" and "1st" keep their case. An invalid byte such as "\xff" comes
  // out as U+FFFD in Title and Upper. Initials takes one byte per word and writes it back as the
  // character with that code, so the two-byte "é" yields "Ã".
  runTable({
      {"swapcase", [] { return SwapCase("This Is A.Test"); }, "tHIS iS a.tEST"},
      {"swapcase digraph at word start takes title case", [] { return SwapCase("ǆ ǆǆ"); }, "ǅ ǅǄ"},
      // Go: strings.Title("it's o'neil x_y 1st")
      {"title", [] { return Title("it's o'neil x_y 1st"); }, "It'S O'Neil X_y 1st"},
      {"title unicode",
       [] { return Title("hello wörld ǆx \xff a-b"); },
       "Hello Wörld ǅx \uFFFD A-B"},
      {"untitle", [] { return Untitle("Hello World  FOO"); }, "hello world  fOO"},
      {"initials", [] { return Initials("First Try"); }, "FT"},
      {"initials non-ASCII byte", [] { return Initials("élan x"); }, "Ãx"},
      {"upper", [] { return Upper("aé\xff"); }, "AÉ\uFFFD"},
      {"lower", [] { return Lower("ǅA"); }, "ǆa"},
      {"lower ascii", [] { return Lower("MiXeD-1"); }, "mixed-1"},
  });
}

// Every count here is in bytes. Abbrev keeps the width minus three bytes and appends "...", so
// width 5 on "hello world" keeps "he". A width of 3 would leave only the dots, and the row shows
// the input then comes back whole. AbbrevBoth takes a left offset and a total width: (10, 8) on
// the 14-byte "abcdefghijklmn" gives "..." plus the last five bytes.
TEST(TmplfnText, ByteBasedCutting) {
  // Trunc with a negative count keeps that many bytes from the end, and a count beyond the length
  // returns the input. A positive count can cut inside a UTF-8 sequence, as "h\xc3" shows. NoSpace
  // returns its input as is when nothing is removed. Once it drops whitespace, each remaining byte
  // is written as the character with that code, so "é" becomes "Ã©".
  runTable({
      {"abbrev", [] { return Abbrev(5, "hello world"); }, "he..."},
      {"abbrev narrow", [] { return Abbrev(3, "hello world"); }, "hello world"},
      {"abbrev fits", [] { return Abbrev(11, "hello world"); }, "hello world"},
      {"abbrevboth", [] { return AbbrevBoth(5, 10, "1234 5678 9123"); }, "...5678..."},
      {"abbrevboth small left", [] { return AbbrevBoth(0, 6, "abcdefghij"); }, "abc..."},
      {"abbrevboth tail", [] { return AbbrevBoth(10, 8, "abcdefghijklmn"); }, "...jklmn"},
      {"abbrevboth narrow right",
       [] { return AbbrevBoth(5, 6, "abcdefghijklmn"); },
       "abcdefghijklmn"},
      {"trunc", [] { return Trunc(5, "hello world"); }, "hello"},
      {"trunc tail", [] { return Trunc(-5, "hello world"); }, "world"},
      {"trunc long", [] { return Trunc(-50, "hello"); }, "hello"},
      {"trunc splits a character", [] { return Trunc(2, "héllo"); }, "h\xc3"},
      {"nospace", [] { return NoSpace(" a\tb\nc "); }, "abc"},
      {"nospace re-encodes bytes", [] { return NoSpace("hé llo"); }, "hÃ©llo"},
      {"nospace keeps untouched text", [] { return NoSpace("héllo"); }, "héllo"},
  });
}

// Wrap breaks at spaces so that no line is longer than the width. A single longer word stays whole
// on its own line, and width 0 puts every word on a line. WrapWith also cuts long words at the
// width and joins the lines with its separator: "abcdefgh" at width 3 becomes "abc|def|gh".
TEST(TmplfnText, Wrapping) {
  runTable({
      {"wrap", [] { return Wrap(10, "The quick brown fox jumps"); }, "The quick\nbrown fox\njumps"},
      {"wrap long word kept", [] { return Wrap(3, "abcdefgh ij kl"); }, "abcdefgh\nij\nkl"},
      {"wrap zero width", [] { return Wrap(0, "a b"); }, "a\nb"},
      {"wrapWith", [] { return WrapWith(3, "|", "abcdefgh ij"); }, "abc|def|gh|ij"},
      {"wrapWith empty", [] { return WrapWith(3, "|", ""); }, ""},
  });
}

// Substr slices "abc" as Go would and returns either the text or an error holding Go's panic
// message. The rows fix the order of the rules. A negative start is checked first and gives
// s[:end] with end as passed, so (-1, 5) and (-1, -1) fail. Otherwise an end that is negative or
// past the length gives s[start:], so (1, 9) yields "bc" while (5, 9) fails as [5:3].
TEST(TmplfnText, SubstrAndRuntimeErrors) {
  struct Case {
    // Signed, so rows can pass the negative bounds that template code may pass.
    std::int64_t start, end;
    std::string_view want; // text or error
    // Says whether want is compared with the text or with the error's message.
    bool ok;
  };

  // Error texts from Go slicing "abc" the same way.
  const Case cases[] = {
      {1, 2, "b", true},
      {-1, 2, "ab", true},
      {1, -1, "bc", true},
      {1, 9, "bc", true},
      {2, 2, "", true},
      {3, 1, "runtime error: slice bounds out of range [3:1]", false},
      {-1, 5, "runtime error: slice bounds out of range [:5] with length 3", false},
      {-1, -1, "runtime error: slice bounds out of range [:-1]", false},
      {5, -1, "runtime error: slice bounds out of range [5:3]", false},
      {5, 9, "runtime error: slice bounds out of range [5:3]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ":" << c.end);
    auto r = Substr(c.start, c.end, "abc");
    // ASSERT ends the row before *r or r.error() can touch the alternative that the result does
    // not hold.
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().Text(), c.want);
  }
}

// Indent puts the pad at the start and after every newline, so a trailing newline leaves a
// trailing pad: "a\nb\n" with 2 gives "  a\n  b\n  ". NIndent gives the same text behind a leading
// "\n", and with "\r\n" the pad goes after the "\n". A negative count fails with Go's Repeat
// message.
TEST(TmplfnText, IndentRepeatReplace) {
  EXPECT_EQ(*Indent(2, "a\nb\n"), "  a\n  b\n  ");
  EXPECT_EQ(*NIndent(2, "a\r\nb"), "\n  a\r\n  b");
  EXPECT_EQ(Indent(-1, "a").error().Text(), "strings: negative Repeat count");
  EXPECT_EQ(*Repeat(3, "ab"), "ababab");
  EXPECT_EQ(Repeat(-1, "ab").error().Text(), "strings: negative Repeat count");
  // Three bytes times INT64_MAX / 2 does not fit in int64, so the count is refused with Go's
  // overflow message.
  EXPECT_EQ(Repeat(INT64_MAX / 2, "abc").error().Text(), "strings: Repeat count causes overflow");
  // A caller's limit on the size of the result.
  EXPECT_EQ(Repeat(3, "ab", 6)->size(), 6u);
  EXPECT_TRUE(Is(Repeat(4, "ab", 6).error(), ErrTextTooLong));
  // A count whose result could never fit under the cap reports the cap error, not an overflow.
  EXPECT_TRUE(Is(Repeat(INT64_MAX / 8, "ab", 1 << 20).error(), ErrTextTooLong));
  // "  a\n  b" is 7 bytes, so a cap of 7 passes, while a pad of 3 makes 9 bytes and fails.
  EXPECT_EQ(Indent(2, "a\nb", 7)->size(), 7u);
  EXPECT_TRUE(Is(Indent(3, "a\nb", 7).error(), ErrTextTooLong));
  // A pad count of a trillion bytes far exceeds the cap and returns the cap error.
  EXPECT_TRUE(Is(Indent(1'000'000'000'000, "a", 1 << 20).error(), ErrTextTooLong));
  // NIndent's leading newline counts against the cap: "\n  a\n  b" is 8 bytes.
  EXPECT_EQ(NIndent(2, "a\nb", 8)->size(), 8u);
  EXPECT_TRUE(Is(NIndent(2, "a\nb", 7).error(), ErrTextTooLong));
  // Replace takes the old text, then the new text, then the source. An empty old text puts the new
  // one before each character and at the end, counting characters, so the two-byte "é" gets one
  // insert on each side. Matches do not overlap and run left to right: "aa" is replaced twice in
  // "aaaaa" and the last "a" stays.
  EXPECT_EQ(Replace("", "-", "abc"), "-a-b-c-");
  EXPECT_EQ(Replace("", "-", "é"), "-é-");
  EXPECT_EQ(Replace("aa", "b", "aaaaa"), "bba");
  // Plural picks the first form only for a count of exactly 1. A count of 0 takes the plural form.
  EXPECT_EQ(Plural("one", "many", 1), "one");
  EXPECT_EQ(Plural("one", "many", 0), "many");
}

// Trim removes Unicode white space, including the ideographic space U+3000 at the front of the
// first row. TrimAll reads its first argument as a set of characters and strips any of them from
// both ends, so "ab" removes every leading and trailing a or b from "abxba". An invalid byte in
// the set matches the same byte in the text. TrimPrefix and TrimSuffix remove a single copy only.
TEST(TmplfnText, TrimmingAndTests) {
  runTable({
      {"trim", [] { return Trim("\u3000 a b\n"); }, "a b"},
      {"trimAll is a set", [] { return TrimAll("$", "$$5.00$"); }, "5.00"},
      {"trimAll several", [] { return TrimAll("ab", "abxba"); }, "x"},
      {"trimAll unicode", [] { return TrimAll("é", "éxé"); }, "x"},
      {"trimAll invalid bytes",
       [] {
         // The literal is split so that 'a' and 'b' are not read as more digits of the "\xff"
         // escape, since a C++ hex escape takes every hex digit that follows it.
         return TrimAll("\xff",
                        "\xff"
                        "ab\xff");
       },
       "ab"},
      {"trimPrefix once", [] { return TrimPrefix("a", "aab"); }, "ab"},
      {"trimSuffix once", [] { return TrimSuffix("b", "abb"); }, "ab"},
  });
  // The substring comes first and the text second. An empty substring is found in any text.
  EXPECT_TRUE(Contains("", "abc"));
  EXPECT_TRUE(Contains("bc", "abc"));
  EXPECT_FALSE(Contains("cb", "abc"));
  EXPECT_TRUE(HasPrefix("ab", "abc"));
  // HasSuffix is false because "abc" ends in "bc", not "ab".
  EXPECT_FALSE(HasSuffix("ab", "abc"));
}

// SplitList takes the separator first, while SplitN takes the text first. Empty text gives one
// empty piece, and a trailing separator gives an empty last piece. An empty separator splits by
// character, and an invalid byte becomes U+FFFD. A limit of 0 gives no pieces, and a limit of 2
// leaves the rest unsplit.
TEST(TmplfnText, Splitting) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitList(",", ""), V{""});
  EXPECT_EQ(SplitList(",", "a,b,"), (V{"a", "b", ""}));
  EXPECT_EQ(SplitList("", "ab"), (V{"a", "b"}));
  // Go 1.19 strings.SplitN("a\xffb", "", -1)
  EXPECT_EQ(SplitList("",
                      "a\xff"
                      "b"),
            (V{"a", "\uFFFD", "b"}));
  EXPECT_EQ(SplitN("a,b,c", ",", 2), (V{"a", "b,c"}));
  EXPECT_EQ(SplitN("a,b,c", ",", 0), V{});
  EXPECT_EQ(SplitN("abc", "", 2), (V{"a", "bc"}));
  // Split returns pieces keyed by position, and the second piece's key is "_1". SplitNKeyed does
  // the same under a limit, so its last piece keeps the unsplit rest "b$c".
  const KeyedPieces split = Split("$", "a$b");
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[1], (std::pair<std::string, std::string>{"_1", "b"}));
  const KeyedPieces splitn = SplitNKeyed("$", 2, "a$b$c");
  ASSERT_EQ(splitn.size(), 2u);
  EXPECT_EQ(splitn[1].second, "b$c");
}

// Quote wraps each item in double quotes with Go-style escapes, writing an invalid byte as \xff
// and a newline as \n, and joins the items with spaces. An empty list gives "". SQuote adds single
// quotes without escaping the ones inside. SortAlpha compares bytes, so "10" sorts before "9" and
// digits before letters.
TEST(TmplfnText, QuotingAndLists) {
  EXPECT_EQ(Quote({"a", "1", "b\"c"}), R"("a" "1" "b\"c")");
  EXPECT_EQ(Quote({"\xff\n"}), R"("\xff\n")");
  EXPECT_EQ(Quote({}), "");
  EXPECT_EQ(SQuote({"it's", "b"}), "'it's' 'b'");
  EXPECT_EQ(SortAlpha({"b", "a", "10", "9"}), (std::vector<std::string>{"10", "9", "a", "b"}));
  EXPECT_EQ(Cat({"a", "1", "b"}), "a 1 b");
}

// Expected values: Go's strconv.ParseInt after the library's ".0" trimming, and ParseInt(s, 8, 64).
TEST(TmplfnNumber, TextToIntegers) {
  // Each input is checked twice: asInt for TextToInt64 and asOctal for ToDecimal. 0 marks a failed
  // parse.
  struct Case {
    std::string_view in;
    std::int64_t asInt, asOctal;
  };

  // TextToInt64 reads the prefixes 0x, 0b and 0o, and a bare leading 0 as octal, so "010" is 8 and
  // "08" fails. Underscores are allowed only between digits or right after a prefix: "0_1" and
  // "0x_1F" pass, "1__0" and "_1" fail. Of the inputs with a point, only "1.00" passes. Spaces,
  // exponents and values past the int64 range fail. ToDecimal takes octal digits with an optional
  // sign, and no prefix or underscore.
  const Case cases[] = {
      {"0x1F", 31, 0},
      {"010", 8, 8},
      {"0b101", 5, 0},
      {"1_000", 1000, 0},
      {"08", 0, 0},
      {"1.5", 0, 0},
      {" 5", 0, 0},
      {"1.00", 1, 0},
      {"1.", 0, 0},
      {".0", 0, 0},
      {"-0x10", -16, 0},
      {"0o17", 15, 0},
      {"0777", 511, 511},
      {"9223372036854775807", INT64_MAX, 0},
      {"9223372036854775808", 0, 0},
      {"-9223372036854775808", INT64_MIN, 0},
      {"0_1", 1, 0},
      {"1__0", 0, 0},
      {"_1", 0, 0},
      {"0x_1F", 31, 0},
      {"+7", 7, 7},
      {"", 0, 0},
      {"abc", 0, 0},
      {"1e3", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TextToInt64(c.in), c.asInt);
    EXPECT_EQ(ToDecimal(c.in), c.asOctal);
  }
}

// Expected values: Go's strconv.ParseFloat(s, 64), 0 on error.
TEST(TmplfnNumber, TextToFloat) {
  const double inf = std::numeric_limits<double>::infinity();

  // want is 0 for every input Go rejects, so a parse error and a real zero look the same here.
  struct Case {
    std::string_view in;
    double want;
  };

  // A hex float needs a "p" exponent: "0x1" fails, while "0x1p-2" is 0.25. "Inf" and "-infinity"
  // are read, but a signed NaN and a partial word like "infin" fail. Values too large for a double
  // give 0 rather than infinity, and so does "1e-400". Underscores follow the integer rules, so
  // "1_.5" fails while "1e+2_0" passes.
  const Case cases[] = {
      {"1e3", 1000},    {"abc", 0},          {"1_000.5", 1000.5}, {"0x1p-2", 0.25}, {"0x1", 0},
      {"Inf", inf},     {"-infinity", -inf}, {"+nan", 0},         {"1e400", 0},     {".5", 0.5},
      {"5.", 5},        {"1e", 0},           {"0x_1p0", 1},       {"1__0", 0},      {"1_.5", 0},
      {"1e+2_0", 1e20}, {"0X1.8P1", 3},      {"infin", 0},        {"", 0},          {"1e-400", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TextToFloat64(c.in), c.want);
  }
  // NaN never compares equal, so it is checked with isnan outside the table.
  EXPECT_TRUE(std::isnan(TextToFloat64("NaN")));
  // -0 equals 0 under EXPECT_EQ, so only signbit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(TextToFloat64("-0")));
  // The conversion truncates toward zero. Values outside int64, such as 1e19, and NaN both come
  // back as INT64_MIN.
  EXPECT_EQ(FloatToInt64(-2.9), -2);
  EXPECT_EQ(FloatToInt64(1e19), INT64_MIN);
  EXPECT_EQ(FloatToInt64(std::nan("")), INT64_MIN);
}

// The operations work in decimal and convert back, so results that are exact in decimal stay
// exact: 0.1 + 0.2 gives 0.3, not the binary double sum. Division keeps 16 decimal places and
// rounds half away from zero, so 2/3 and -2/3 both end in 7. A quotient too large for a double
// becomes infinity.
TEST(TmplfnNumber, DecimalArithmetic) {
  struct Case {
    std::string_view name;
    // Holds the call's result, made when the array is built. Every call therefore runs before the
    // loop starts and outside any trace.
    Result<double> got;
    double want;
  };

  // SubF, MulF and DivF take a first operand and a list applied in turn, so 10 / 4 / 2 = 1.25. An
  // empty list leaves the first operand, and AddF of nothing is 0.
  const Case cases[] = {
      {"addf 0.1 0.2", AddF({0.1, 0.2}), 0.3},
      {"addf", AddF({}), 0},
      {"add1f 1.5", Add1F(1.5), 2.5},
      {"subf 1.5 0.5 0.25", SubF(1.5, {0.5, 0.25}), 0.75},
      {"subf 0.3 0.1", SubF(0.3, {0.1}), 0.2},
      {"mulf 0.1 0.2", MulF(0.1, {0.2}), 0.02},
      {"mulf 1.1 1.1 1.1", MulF(1.1, {1.1, 1.1}), 1.331},
      {"divf 1 3", DivF(1, {3}), 0.3333333333333333},
      {"divf 2 3 rounds the last place up", DivF(2, {3}), 0.6666666666666667},
      {"divf -2 3 rounds away from zero", DivF(-2, {3}), -0.6666666666666667},
      {"divf 1 300 keeps 16 places", DivF(1, {300}), 0.0033333333333333},
      {"divf 1e300 1e-300", DivF(1e300, {1e-300}), std::numeric_limits<double>::infinity()},
      {"divf 10 4 2", DivF(10, {4, 2}), 1.25},
      {"addf 1e300 1e-300", AddF({1e300, 1e-300}), 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT keeps *c.got from running on an error result.
    ASSERT_TRUE(c.got.has_value());
    EXPECT_EQ(*c.got, c.want);
  }
  // Errors carry the decimal texts. Any NaN or infinite operand fails, even when it is the only
  // value and there is nothing to combine.
  EXPECT_EQ(DivF(1, {0}).error().Text(), "decimal division by 0");
  EXPECT_EQ(AddF({std::nan("")}).error().Text(), "Cannot create a Decimal from NaN");
  EXPECT_EQ(MulF(-std::numeric_limits<double>::infinity(), {}).error().Text(),
            "Cannot create a Decimal from -Inf");
}

TEST(TmplfnNumber, RoundingAndExtremes) {
  struct Case {
    double x;
    // Number of decimal places kept. A negative value rounds to tens, hundreds and so on.
    std::int64_t places;
    // roundOn is the fraction at or above which the value rounds up.
    double roundOn, want;
  };

  const Case cases[] = {
      {2.5, 0, 0.5, 3},
      {2.4, 0, 0.5, 2},
      {-2.1, 0, 0.5, -3},
      {-2.5, 0, 0.5, -3},
      {1.005, 2, 0.5, 1},
      {3.14159, 2, 0.5, 3.14},
      {2.3, 0, 0.3, 2},
      {2.3, 0, 0.2, 3},
      {1234, -2, 0.5, 1200},
      // Scaling back is a float division: 2 / 1e30 in Go gives this.
      {1.5e-30, 30, 0.5, 1.9999999999999998e-30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.places << " " << c.roundOn);
    EXPECT_EQ(Round(c.x, c.places, c.roundOn), c.want);
  }
  EXPECT_TRUE(std::isnan(Round(123.456, 400))); // Inf / Inf, as in Go
  // Floor moves -1.2 down to -2, away from zero.
  EXPECT_EQ(Floor(-1.2), -2);
  EXPECT_EQ(Ceil(2.1), 3);
  // MaxInt and MinInt take a first value and a list, and the answer may come from either.
  EXPECT_EQ(MaxInt(0, {-1, 5, 3}), 5);
  EXPECT_EQ(MinInt(0, {-1, 5, 3}), -1);
  // Go: math.Max(-0, 0) = 0, math.Min(0, -0) = -0, math.Max(NaN, +Inf) = +Inf.
  EXPECT_FALSE(std::signbit(MaxF(-0.0, {0.0})));
  EXPECT_TRUE(std::signbit(MinF(0.0, {-0.0})));
  EXPECT_EQ(MaxF(std::nan(""), {std::numeric_limits<double>::infinity()}),
            std::numeric_limits<double>::infinity());
  // A NaN among finite values makes MaxF's result NaN. Only +Inf wins over it, as the row above
  // shows.
  EXPECT_TRUE(std::isnan(MaxF(1, {std::nan("")})));
  EXPECT_EQ(MinF(3, {1.5, 2}), 1.5);
}

// Seq follows the shell command. One value counts from 1 to it in either direction, so 0 gives "1
// 0". Two values count from the first to the second. Three are start, step and end, and a step of
// 0 or one pointing away from the end gives nothing. No values, or four, give an empty string.
TEST(TmplfnNumber, Sequences) {
  struct Case {
    std::vector<std::int64_t> params;
    std::string_view want;
  };

  const Case cases[] = {
      {{3}, "1 2 3"},
      {{0}, "1 0"},
      {{-3}, "1 0 -1 -2 -3"},
      {{2, 5}, "2 3 4 5"},
      {{5, 2}, "5 4 3 2"},
      {{0, 2, 7}, "0 2 4 6"},
      {{7, -2, 0}, "7 5 3 1"},
      {{7, 2, 0}, ""},
      {{0, -2, 7}, ""},
      {{1, 0, 5}, ""},
      {{}, ""},
      {{1, 2, 3, 4}, ""},
      {{INT64_MAX}, ""}, // end + 1 wraps around, as in Go
      {{INT64_MAX - 1, 5, INT64_MAX}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params.size() << " params: " << c.want);
    // Seq returns a result, and the * relies on every row here succeeding.
    EXPECT_EQ(*Seq(c.params), c.want);
  }
  using V = std::vector<std::int64_t>;
  // Until counts from 0 toward n and stops before n, going down for a negative n. UntilStep takes
  // a start, a stop and a step, and gives nothing when the step is 0 or points away from the stop.
  EXPECT_EQ(*Until(3), (V{0, 1, 2}));
  EXPECT_EQ(*Until(-3), (V{0, -1, -2}));
  EXPECT_EQ(*Until(0), V{});
  EXPECT_EQ(*UntilStep(0, 10, 4), (V{0, 4, 8}));
  EXPECT_EQ(*UntilStep(10, 0, -4), (V{10, 6, 2}));
  EXPECT_EQ(*UntilStep(0, 10, -1), V{});
  EXPECT_EQ(*UntilStep(0, 10, 0), V{});
  // Go would wrap around and never stop; the sequence ends at the edge of the range instead.
  EXPECT_EQ(*UntilStep(INT64_MAX - 1, INT64_MAX, 5), V{INT64_MAX - 1});
  EXPECT_EQ(*UntilStep(INT64_MIN + 1, INT64_MIN, -5), V{INT64_MIN + 1});
  // The second argument caps the number of items. Until(1000, 1000) shows the cap is inclusive,
  // and counts beyond it fail with ErrSequenceTooLong.
  EXPECT_TRUE(Is(Until(1'000'000'000'000, 1000).error(), ErrSequenceTooLong));
  EXPECT_TRUE(Is(Seq({1'000'000'000}, 1000).error(), ErrSequenceTooLong));
  EXPECT_EQ(Until(1000, 1000)->size(), 1000u);
}

// Expected values from Go's regexp package.
TEST(TmplfnRegex, FindAllFollowsGoEmptyMatchRules) {
  using V = std::vector<std::string>;

  // n works as in Go: a negative value means all matches, 0 means none, and a positive value means
  // at most that many.
  struct Case {
    std::string_view re, s;
    std::int64_t n;
    V want;
  };

  // An empty match that starts where the previous match ended is skipped. "a*" on "baaab" gives ""
  // at 0, "aaa" at 1, nothing at 4 because "aaa" ended there, and "" at the end. Positions step by
  // character, so "x*" on the five-letter "héllo" gives six empty matches, one per position
  // between characters rather than per byte. A match over an invalid byte returns the raw byte,
  // not U+FFFD.
  const Case cases[] = {
      {"a*", "baaab", -1, {"", "aaa", ""}},
      {"", "abc", -1, {"", "", "", ""}},
      {"a|", "aab", -1, {"a", "a", ""}},
      {"x*", "héllo", -1, {"", "", "", "", "", ""}},
      {"[0-9]+", "a1b22c333", 2, {"1", "22"}},
      {"[0-9]+", "a1b22c333", 0, {}},
      {"\\b", "ab cd", -1, {"", "", "", ""}},
      {"^", "ab", -1, {""}},
      {"(?i)AB", "xabAB", -1, {"ab", "AB"}},
      // Go reads an invalid byte as U+FFFD: "." and negated classes match it.
      {".",
       "a\xff"
       "b",
       -1,
       {"a", "\xff", "b"}},
      {"[^a]", "\xff", -1, {"\xff"}},
      {"\\x{FFFD}+", "\xfe\xff", -1, {"\xfe\xff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.re << " on " << c.s);
    EXPECT_EQ(*RegexFindAll(c.re, c.s, c.n), c.want);
  }
  // "." does not match a newline, so "a\nc" is passed over in favour of "abc". No match gives "",
  // not an error.
  EXPECT_EQ(*RegexFind("a.c", "xa\nc abc"), "abc");
  EXPECT_EQ(*RegexFind("z", "abc"), "");
  EXPECT_TRUE(RegexMatch("b+", "abbc"));
  EXPECT_FALSE(RegexMatch("^b", "abbc"));
  // An invalid pattern makes RegexMatch return false rather than an error. The Must forms below
  // report the error.
  EXPECT_FALSE(RegexMatch("(", "("));
}

// RegexReplaceAll expands $name and ${name} as Go does, while RegexReplaceAllLiteral inserts repl
// untouched. A name runs over letters, digits and underscores, so "$1W" refers to an unknown group
// "1W" and expands to nothing. "$01" also expands to nothing, even in the second match where group
// 1 is "xx", so a leading zero stops a name from being a group number. "$$" writes "$", and a lone
// "$" or an unclosed "${" is copied as is.
TEST(TmplfnRegex, ReplaceExpandsLikeGo) {
  struct Case {
    std::string_view re, s, repl, expanded, literal;
  };

  // Columns are the pattern, the input, the replacement, the expanded result and the literal
  // result. The "a|(b)" row shows that a group which took no part in a match expands to "". The
  // last row shows that a match over an invalid byte puts back that byte.
  const Case cases[] = {
      {"a(x*)b", "-ab-axxb-", "${1}W", "-W-xxW-", "-${1}W-${1}W-"},
      {"a(x*)b", "-ab-axxb-", "$1W", "---", "-$1W-$1W-"},
      {"a(?P<mid>x*)b", "-ab-axxb-", "[$mid]", "-[]-[xx]-", "-[$mid]-[$mid]-"},
      {"a(?P<mid>x*)b",
       "-ab-axxb-",
       "$$ $ ${mid $2 $01 $00x $0",
       "-$ $ ${mid    ab-$ $ ${mid    axxb-",
       "-$$ $ ${mid $2 $01 $00x $0-$$ $ ${mid $2 $01 $00x $0-"},
      {"a*", "baaac", "X", "XbXcX", "XbXcX"},
      {"x*", "héllo", "-", "-h-é-l-l-o-", "-h-é-l-l-o-"},
      {"(?P<n>b)", "abc", "<$n>", "a<b>c", "a<$n>c"},
      {"a|(b)", "ab", "[$1]", "[][b]", "[$1][$1]"},
      {"", "", "X", "X", "X"},
      {"b(.)",
       "ab\xff"
       "c",
       "<$1>",
       "a<\xff>c",
       "a<$1>c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.re << " / " << c.repl);
    EXPECT_EQ(*RegexReplaceAll(c.re, c.s, c.repl), c.expanded);
    EXPECT_EQ(*RegexReplaceAllLiteral(c.re, c.s, c.repl), c.literal);
  }
}

// The pieces are the text between matches, and n limits their number as in FindAll, with the last
// piece holding the rest. An empty pattern on empty text gives no pieces, while "," on empty text
// gives one empty piece. Empty matches split between characters, so "x*" on "axbc" gives a, b and
// c, and "a" on "aaa" gives four empty pieces.
TEST(TmplfnRegex, SplitFollowsGo) {
  using V = std::vector<std::string>;

  struct Case {
    std::string_view re, s;
    std::int64_t n;
    V want;
  };

  const Case cases[] = {
      {",", "a,b,c", -1, {"a", "b", "c"}},
      {",", "a,b,c", 2, {"a", "b,c"}},
      {",", "a,", -1, {"a", ""}},
      {",", "", -1, {""}},
      {"", "", -1, {}},
      {"x*", "axbc", -1, {"a", "b", "c"}},
      {"", "abc", -1, {"a", "b", "c"}},
      {"a", "aaa", -1, {"", "", "", ""}},
      {",", "a,b", 0, {}},
      {",", "a,b", 1, {"a,b"}},
      {"z*", "abc", 2, {"a", "bc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.re << " on " << c.s << " n=" << c.n);
    EXPECT_EQ(*RegexSplit(c.re, c.s, c.n), c.want);
  }
}

// Go's texts for regexp.Compile errors on the same patterns.
TEST(TmplfnRegex, CompileErrorsReadLikeGo) {
  // want is the text after Go's "error parsing regexp: " prefix, which the loop adds.
  struct Case {
    std::string_view re, want;
  };

  // Go's parser rejects a repeat count of 1001, the escapes "\8" and "\C", named groups with an
  // empty name or with "é" in it, and the "(?<" group form. An unknown Unicode class is reported
  // as a bad class range.
  const Case cases[] = {
      {"(a", "missing closing ): `(a`"},
      {"[", "missing closing ]: `[`"},
      {"a)", "unexpected ): `a)`"},
      {"a**", "invalid nested repetition operator: `**`"},
      {"+a", "missing argument to repetition operator: `+`"},
      {"a{1001}", "invalid repeat count: `{1001}`"},
      {"\\8", "invalid escape sequence: `\\8`"},
      {"\\C", "invalid escape sequence: `\\C`"},
      {"a\\", "trailing backslash at end of expression: ``"},
      {"[z-a]", "invalid character class range: `z-a`"},
      {"(?P<>x)", "invalid named capture: `(?P<>`"},
      {"(?P<é>b)", "invalid named capture: `(?P<é>`"},
      {"(?i", "invalid or unsupported Perl syntax: `(?i`"},
      {"(?<n>a)", "invalid or unsupported Perl syntax: `(?<`"},
      {"\\p{Foo}", "invalid character class range: `\\p{Foo}`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.re);
    // MustRegexMatch is used because it returns the parse error, where RegexMatch would only give
    // false.
    const Result<bool> r = MustRegexMatch(c.re, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "error parsing regexp: " + std::string(c.want));
  }
  // "\Q...\E" quotes its contents, so "\C" inside it is a literal backslash followed by C. Inside
  // a bracket class, "(?P<é>" is just a set of characters.
  EXPECT_TRUE(*MustRegexMatch("\\Q\\C\\E", "\\C"));
  EXPECT_TRUE(*MustRegexMatch("[(?P<é>]", "é"));
  // The non-Must forms wrap the error in "regexp: Compile(...)". The pattern appears in backticks,
  // or in a double-quoted escaped form when it holds a newline, as the next check shows. The inner
  // message keeps the raw newline.
  EXPECT_EQ(RegexFind("[", "").error().Text(),
            "regexp: Compile(`[`): error parsing regexp: missing closing ]: `[`");
  EXPECT_EQ(RegexSplit("a\n(", "", -1).error().Text(),
            "regexp: Compile(\"a\\n(\"): error parsing regexp: missing closing ): `a\n(`");
  // The Must forms give the bare parse error, without the Compile wrapper.
  EXPECT_EQ(MustRegexFindAll("(", "", -1).error().Text(),
            "error parsing regexp: missing closing ): `(`");
  EXPECT_EQ(MustRegexReplaceAll("(", "", "").error().Text(),
            "error parsing regexp: missing closing ): `(`");
  // Each metacharacter, the backslash included, gains a backslash, and other characters pass
  // through.
  EXPECT_EQ(RegexQuoteMeta(R"(1.5+x\[]{}^$|?*())"), R"(1\.5\+x\\\[\]\{\}\^\$\|\?\*\(\))");
  EXPECT_EQ(RegexEscape("a.b"), "a\\.b");
}

// Loads a zone for the tables and records a non-fatal failure naming it. It then falls back to UTC
// so the test goes on, and the rows that use that zone fail on their values.
LocationPtr zone(std::string_view name) {
  auto loc = LoadLocation(name);
  EXPECT_TRUE(loc.has_value()) << name;
  return loc ? *loc : UTC();
}

// Returns one of the fixed times that the format and string tables name. The map is rebuilt on
// each call, so the zones are loaded again every time. An unknown name makes at() throw
// std::out_of_range, which gtest reports as a test failure. The fixed zone has an empty name and
// an offset of minus 5 h 30 min 15 s, so layouts with seconds show -053015 while the others drop
// the seconds.
GoTime namedTime(std::string_view name) {
  const std::map<std::string_view, GoTime> times = {
      {"utc", GoTime::Date(2024, 3, 5, 7, 8, 9, 123456789, UTC())},
      {"ny", GoTime::Date(2024, 3, 5, 7, 8, 9, 120000000, zone("America/New_York"))},
      {"nysummer2050", GoTime::Date(2050, 7, 4, 23, 59, 1, 0, zone("America/New_York"))},
      {"sydney2060jan", GoTime::Date(2060, 1, 10, 12, 0, 0, 0, zone("Australia/Sydney"))},
      {"sydney2060jul", GoTime::Date(2060, 7, 10, 12, 0, 0, 0, zone("Australia/Sydney"))},
      {"kolkata", GoTime::Date(2024, 12, 31, 0, 5, 0, 1, zone("Asia/Kolkata"))},
      {"fixed", GoTime::Date(1999, 1, 2, 13, 4, 5, 0, FixedZone("", -(5 * 3600 + 30 * 60 + 15)))},
      {"neg", GoTime::Date(-5, 2, 28, 0, 0, 0, 0, UTC())},
      {"zero", GoTime{}},
      // 02:30 does not exist on that day (clocks jump forward); 01:30 happens twice.
      {"nygap", GoTime::Date(2024, 3, 10, 2, 30, 0, 0, zone("America/New_York"))},
      {"nyfold", GoTime::Date(2024, 11, 3, 1, 30, 0, 0, zone("America/New_York"))},
  };
  return times.at(name);
}

// Indexed by FormatRow::layout, so the rows depend on this order. "Janet" stays literal because
// "Jan" followed by a lowercase letter is not read as a month, while "Mondays" gives the weekday
// plus "s". "_2006" gives an underscore and the year. "__2" and "002" give the day of the year,
// padded to three with spaces and zeros. The Z forms print Z at offset zero, and the -07 forms
// always print digits.
constexpr std::string_view kLayouts[] = {
    "2006-01-02 15:04:05.999999999 -0700 MST",
    "Mon Jan _2 15:04:05 MST 2006",
    "Monday, 02-Jan-06 03:04:05PM pm Z07:00 Z0700 Z07 Z070000 Z07:00:00 -07 -070000 -07:00:00",
    "January 2 1 3 4 5 __2 002 .000 ,99 .9 .000000000 _2006 Janet Mondays",
    "2006-01-02T15:04:05Z07:00",
    "20060102 150405 .0000000000",
    "",
    "no elements",
};

// One Format check: a namedTime key, an index into kLayouts and the exact expected output.
struct FormatRow {
  std::string_view time;
  int layout;
  std::string_view want;
};

// One String check for a named time: the printed form and the value its sec field must hold, the
// same count that UnixEpoch prints.
struct StringRow {
  std::string_view time;
  std::string_view want;
  std::int64_t unix;
};

// Parsed with Go's time.Parse (Local being UTC) and ParseInLocation(America/New_York); the
// result printed with String, or "ERR " and the error.
struct ParseRow {
  // The error rows repeat one text in both columns because the message does not depend on the
  // location.
  std::string_view layout, value, utc, inNewYork;
};

// Output of Go 1.19's time package for the same times and layouts.
const FormatRow kFormatRows[] = {
    {"utc", 0, "2024-03-05 07:08:09.123456789 +0000 UTC"},
    {"utc", 1, "Tue Mar  5 07:08:09 UTC 2024"},
    {"utc", 2, "Tuesday, 05-Mar-24 07:08:09AM am Z Z Z Z Z +00 +000000 +00:00:00"},
    {"utc", 3, "March 5 3 7 8 9  65 065 .123 ,12 .1 .123456789 _2024 Janet Tuesdays"},
    {"utc", 4, "2024-03-05T07:08:09Z"},
    {"utc", 5, "20240305 070809 .123456789"},
    {"utc", 6, ""},
    {"utc", 7, "no elements"},
    {"ny", 0, "2024-03-05 07:08:09.12 -0500 EST"},
    {"ny", 1, "Tue Mar  5 07:08:09 EST 2024"},
    {"ny",
     2,
     "Tuesday, 05-Mar-24 07:08:09AM am -05:00 -0500 -05 -050000 -05:00:00 -05 -050000 -05:00:00"},
    {"ny", 3, "March 5 3 7 8 9  65 065 .120 ,12 .1 .120000000 _2024 Janet Tuesdays"},
    {"ny", 4, "2024-03-05T07:08:09-05:00"},
    {"ny", 5, "20240305 070809 .120000000"},
    {"ny", 6, ""},
    {"ny", 7, "no elements"},
    {"nysummer2050", 0, "2050-07-04 23:59:01 -0400 EDT"},
    {"nysummer2050", 1, "Mon Jul  4 23:59:01 EDT 2050"},
    {"nysummer2050",
     2,
     "Monday, 04-Jul-50 11:59:01PM pm -04:00 -0400 -04 -040000 -04:00:00 -04 -040000 -04:00:00"},
    {"nysummer2050", 3, "July 4 7 11 59 1 185 185 .000   .000000000 _2050 Janet Mondays"},
    {"nysummer2050", 4, "2050-07-04T23:59:01-04:00"},
    {"nysummer2050", 5, "20500704 235901 .000000000"},
    {"nysummer2050", 6, ""},
    {"nysummer2050", 7, "no elements"},
    {"sydney2060jan", 0, "2060-01-10 12:00:00 +1100 AEDT"},
    {"sydney2060jan", 1, "Sat Jan 10 12:00:00 AEDT 2060"},
    {"sydney2060jan",
     2,
     "Saturday, 10-Jan-60 12:00:00PM pm +11:00 +1100 +11 +110000 +11:00:00 +11 +110000 +11:00:00"},
    {"sydney2060jan", 3, "January 10 1 12 0 0  10 010 .000   .000000000 _2060 Janet Saturdays"},
    {"sydney2060jan", 4, "2060-01-10T12:00:00+11:00"},
    {"sydney2060jan", 5, "20600110 120000 .000000000"},
    {"sydney2060jan", 6, ""},
    {"sydney2060jan", 7, "no elements"},
    {"sydney2060jul", 0, "2060-07-10 12:00:00 +1000 AEST"},
    {"sydney2060jul", 1, "Sat Jul 10 12:00:00 AEST 2060"},
    {"sydney2060jul",
     2,
     "Saturday, 10-Jul-60 12:00:00PM pm +10:00 +1000 +10 +100000 +10:00:00 +10 +100000 +10:00:00"},
    {"sydney2060jul", 3, "July 10 7 12 0 0 192 192 .000   .000000000 _2060 Janet Saturdays"},
    {"sydney2060jul", 4, "2060-07-10T12:00:00+10:00"},
    {"sydney2060jul", 5, "20600710 120000 .000000000"},
    {"sydney2060jul", 6, ""},
    {"sydney2060jul", 7, "no elements"},
    {"kolkata", 0, "2024-12-31 00:05:00.000000001 +0530 IST"},
    {"kolkata", 1, "Tue Dec 31 00:05:00 IST 2024"},
    {"kolkata",
     2,
     "Tuesday, 31-Dec-24 12:05:00AM am +05:30 +0530 +05 +053000 +05:30:00 +05 +053000 +05:30:00"},
    {"kolkata", 3, "December 31 12 12 5 0 366 366 .000   .000000001 _2024 Janet Tuesdays"},
    {"kolkata", 4, "2024-12-31T00:05:00+05:30"},
    {"kolkata", 5, "20241231 000500 .000000001"},
    {"kolkata", 6, ""},
    {"kolkata", 7, "no elements"},
    {"fixed", 0, "1999-01-02 13:04:05 -0530 -0530"},
    {"fixed", 1, "Sat Jan  2 13:04:05 -0530 1999"},
    {"fixed",
     2,
     "Saturday, 02-Jan-99 01:04:05PM pm -05:30 -0530 -05 -053015 -05:30:15 -05 -053015 -05:30:15"},
    {"fixed", 3, "January 2 1 1 4 5   2 002 .000   .000000000 _1999 Janet Saturdays"},
    {"fixed", 4, "1999-01-02T13:04:05-05:30"},
    {"fixed", 5, "19990102 130405 .000000000"},
    {"fixed", 6, ""},
    {"fixed", 7, "no elements"},
    {"neg", 0, "-0005-02-28 00:00:00 +0000 UTC"},
    {"neg", 1, "Tue Feb 28 00:00:00 UTC -0005"},
    {"neg", 2, "Tuesday, 28-Feb-05 12:00:00AM am Z Z Z Z Z +00 +000000 +00:00:00"},
    {"neg", 3, "February 28 2 12 0 0  59 059 .000   .000000000 _-0005 Janet Tuesdays"},
    {"neg", 4, "-0005-02-28T00:00:00Z"},
    {"neg", 5, "-00050228 000000 .000000000"},
    {"neg", 6, ""},
    {"neg", 7, "no elements"},
    {"zero", 0, "0001-01-01 00:00:00 +0000 UTC"},
    {"zero", 1, "Mon Jan  1 00:00:00 UTC 0001"},
    {"zero", 2, "Monday, 01-Jan-01 12:00:00AM am Z Z Z Z Z +00 +000000 +00:00:00"},
    {"zero", 3, "January 1 1 12 0 0   1 001 .000   .000000000 _0001 Janet Mondays"},
    {"zero", 4, "0001-01-01T00:00:00Z"},
    {"zero", 5, "00010101 000000 .000000000"},
    {"zero", 6, ""},
    {"zero", 7, "no elements"},
    {"nygap", 0, "2024-03-10 01:30:00 -0500 EST"},
    {"nygap", 1, "Sun Mar 10 01:30:00 EST 2024"},
    {"nygap",
     2,
     "Sunday, 10-Mar-24 01:30:00AM am -05:00 -0500 -05 -050000 -05:00:00 -05 -050000 -05:00:00"},
    {"nygap", 3, "March 10 3 1 30 0  70 070 .000   .000000000 _2024 Janet Sundays"},
    {"nygap", 4, "2024-03-10T01:30:00-05:00"},
    {"nygap", 5, "20240310 013000 .000000000"},
    {"nygap", 6, ""},
    {"nygap", 7, "no elements"},
    {"nyfold", 0, "2024-11-03 01:30:00 -0400 EDT"},
    {"nyfold", 1, "Sun Nov  3 01:30:00 EDT 2024"},
    {"nyfold",
     2,
     "Sunday, 03-Nov-24 01:30:00AM am -04:00 -0400 -04 -040000 -04:00:00 -04 -040000 -04:00:00"},
    {"nyfold", 3, "November 3 11 1 30 0 308 308 .000   .000000000 _2024 Janet Sundays"},
    {"nyfold", 4, "2024-11-03T01:30:00-04:00"},
    {"nyfold", 5, "20241103 013000 .000000000"},
    {"nyfold", 6, ""},
    {"nyfold", 7, "no elements"},
};
// The nygap time was built at a nonexistent 02:30, and Date moves it back to 01:30 EST. The
// repeated 01:30 of nyfold takes the earlier, EDT reading.
const StringRow kStringRows[] = {
    {"utc", "2024-03-05 07:08:09.123456789 +0000 UTC", 1709622489},
    {"ny", "2024-03-05 07:08:09.12 -0500 EST", 1709640489},
    {"nysummer2050", "2050-07-04 23:59:01 -0400 EDT", 2540606341},
    {"sydney2060jan", "2060-01-10 12:00:00 +1100 AEDT", 2840922000},
    {"sydney2060jul", "2060-07-10 12:00:00 +1000 AEST", 2856650400},
    {"kolkata", "2024-12-31 00:05:00.000000001 +0530 IST", 1735583700},
    {"fixed", "1999-01-02 13:04:05 -0530 -0530", 915302060},
    {"neg", "-0005-02-28 00:00:00 +0000 UTC", -62319974400},
    {"zero", "0001-01-01 00:00:00 +0000 UTC", -62135596800},
    {"nygap", "2024-03-10 01:30:00 -0500 EST", 1710052200},
    {"nyfold", "2024-11-03 01:30:00 -0400 EDT", 1730611800},
};
// With the UTC location, a zone abbreviation keeps offset 0 whatever it names. In New York, "EST"
// in July fixes the clock at -0500, and the instant is shown under the zone's rule as 08:08:09
// EDT. "GMT+3" sets +0300 in both columns. The two-digit year 69 reads as 1969 and 68 as 2068.
// ".000" demands exactly three digits, while ".999" and ",999" take fewer or none.
const ParseRow kParseRows[] = {
    {"2006-01-02",
     "bad",
     "ERR parsing time \"bad\" as \"2006-01-02\": cannot parse \"bad\" as \"2006\"",
     "ERR parsing time \"bad\" as \"2006-01-02\": cannot parse \"bad\" as \"2006\""},
    {"2006-01-02", "2024-03-05", "2024-03-05 00:00:00 +0000 UTC", "2024-03-05 00:00:00 -0500 EST"},
    {"2006-01-02 15:04:05",
     "2024-03-05 07:08:09.5",
     "2024-03-05 07:08:09.5 +0000 UTC",
     "2024-03-05 07:08:09.5 -0500 EST"},
    {"2006-01-02 15:04:05 MST",
     "2024-07-05 07:08:09 EDT",
     "2024-07-05 07:08:09 +0000 EDT",
     "2024-07-05 07:08:09 -0400 EDT"},
    {"2006-01-02 15:04:05 MST",
     "2024-07-05 07:08:09 EST",
     "2024-07-05 07:08:09 +0000 EST",
     "2024-07-05 08:08:09 -0400 EDT"},
    {"2006-01-02 15:04:05 MST",
     "2024-07-05 07:08:09 XYZ",
     "2024-07-05 07:08:09 +0000 XYZ",
     "2024-07-05 07:08:09 +0000 XYZ"},
    {"2006-01-02 15:04:05 MST",
     "2024-07-05 07:08:09 GMT+3",
     "2024-07-05 10:08:09 +0300 GMT+3",
     "2024-07-05 10:08:09 +0300 GMT+3"},
    {"2006-01-02 15:04:05 MST",
     "2024-07-05 07:08:09 UTC",
     "2024-07-05 07:08:09 +0000 UTC",
     "2024-07-05 07:08:09 +0000 UTC"},
    {"2006-01-02 15:04:05 -0700",
     "2024-07-05 07:08:09 -0400",
     "2024-07-05 07:08:09 -0400 -0400",
     "2024-07-05 07:08:09 -0400 EDT"},
    {"2006-01-02 15:04:05 -0700",
     "2024-07-05 07:08:09 +0530",
     "2024-07-05 07:08:09 +0530 +0530",
     "2024-07-05 07:08:09 +0530 +0530"},
    {"2006-01-02T15:04:05Z07:00",
     "2024-07-05T07:08:09Z",
     "2024-07-05 07:08:09 +0000 UTC",
     "2024-07-05 07:08:09 +0000 UTC"},
    {"2006-01-02T15:04:05Z07:00",
     "2024-07-05T07:08:09+01:00",
     "2024-07-05 07:08:09 +0100 +0100",
     "2024-07-05 07:08:09 +0100 +0100"},
    {"2006-01-02",
     "2024-02-30",
     "ERR parsing time \"2024-02-30\": day out of range",
     "ERR parsing time \"2024-02-30\": day out of range"},
    {"2006-01-02",
     "2024-13-01",
     "ERR parsing time \"2024-13-01\": month out of range",
     "ERR parsing time \"2024-13-01\": month out of range"},
    {"2006-01-02 15:04",
     "2024-01-01 24:00",
     "ERR parsing time \"2024-01-01 24:00\": hour out of range",
     "ERR parsing time \"2024-01-01 24:00\": hour out of range"},
    {"2006-01-02",
     "2024-01-01 extra",
     "ERR parsing time \"2024-01-01 extra\": extra text: \" extra\"",
     "ERR parsing time \"2024-01-01 extra\": extra text: \" extra\""},
    {"Jan 2, 2006 at 3:04pm (MST)",
     "Feb 3, 2013 at 7:54pm (PST)",
     "2013-02-03 19:54:00 +0000 PST",
     "2013-02-03 19:54:00 +0000 PST"},
    {"Jan _2 2006",
     "jan  3 2013",
     "2013-01-03 00:00:00 +0000 UTC",
     "2013-01-03 00:00:00 -0500 EST"},
    {"3:04PM", "12:30AM", "0000-01-01 00:30:00 +0000 UTC", "0000-01-01 00:30:00 -0456 LMT"},
    {"3:04PM",
     "12:30XM",
     "ERR parsing time \"12:30XM\" as \"3:04PM\": cannot parse \"\" as \"PM\"",
     "ERR parsing time \"12:30XM\" as \"3:04PM\": cannot parse \"\" as \"PM\""},
    {"2006 002", "2024 060", "2024-02-29 00:00:00 +0000 UTC", "2024-02-29 00:00:00 -0500 EST"},
    {"2006 __2", "2023  60", "2023-03-01 00:00:00 +0000 UTC", "2023-03-01 00:00:00 -0500 EST"},
    {"2006 002",
     "2023 366",
     "ERR parsing time \"2023 366\": day-of-year out of range",
     "ERR parsing time \"2023 366\": day-of-year out of range"},
    {"2006-01 002",
     "2024-02 061",
     "ERR parsing time \"2024-02 061\": day-of-year does not match month",
     "ERR parsing time \"2024-02 061\": day-of-year does not match month"},
    {"15:04:05.000",
     "10:00:00.12",
     "ERR parsing time \"10:00:00.12\" as \"15:04:05.000\": cannot parse \".12\" as \".000\"",
     "ERR parsing time \"10:00:00.12\" as \"15:04:05.000\": cannot parse \".12\" as \".000\""},
    {"15:04:05.000",
     "10:00:00.123",
     "0000-01-01 10:00:00.123 +0000 UTC",
     "0000-01-01 10:00:00.123 -0456 LMT"},
    {"15:04:05,999",
     "10:00:00,5",
     "0000-01-01 10:00:00.5 +0000 UTC",
     "0000-01-01 10:00:00.5 -0456 LMT"},
    {"15:04:05.999", "10:00:00", "0000-01-01 10:00:00 +0000 UTC", "0000-01-01 10:00:00 -0456 LMT"},
    {"06-01-02", "69-01-02", "1969-01-02 00:00:00 +0000 UTC", "1969-01-02 00:00:00 -0500 EST"},
    {"06-01-02", "68-01-02", "2068-01-02 00:00:00 +0000 UTC", "2068-01-02 00:00:00 -0500 EST"},
    {"2006",
     "20x6",
     "ERR parsing time \"20x6\" as \"2006\": cannot parse \"\" as \"2006\"",
     "ERR parsing time \"20x6\" as \"2006\": cannot parse \"\" as \"2006\""},
    {"Z07:00",
     "+0100",
     "ERR parsing time \"+0100\" as \"Z07:00\": cannot parse \"+0100\" as \"Z07:00\"",
     "ERR parsing time \"+0100\" as \"Z07:00\": cannot parse \"+0100\" as \"Z07:00\""},
    {"-07:00:00",
     "+01:02:03",
     "0000-01-01 00:00:00 +0102 +0102",
     "0000-01-01 00:00:00 +0102 +0102"},
    {"Monday",
     "Funday",
     "ERR parsing time \"Funday\" as \"Monday\": cannot parse \"Funday\" as \"Monday\"",
     "ERR parsing time \"Funday\" as \"Monday\": cannot parse \"Funday\" as \"Monday\""},
    {"2006-01-02 MST",
     "2024-01-01 ChST",
     "2024-01-01 00:00:00 +0000 ChST",
     "2024-01-01 00:00:00 +0000 ChST"},
    {"2006-01-02 MST",
     "2024-01-01 AB",
     "ERR parsing time \"2024-01-01 AB\" as \"2006-01-02 MST\": cannot parse \"AB\" as \"MST\"",
     "ERR parsing time \"2024-01-01 AB\" as \"2006-01-02 MST\": cannot parse \"AB\" as \"MST\""},
    {"01/02 2006",
     "1/2 2006",
     "ERR parsing time \"1/2 2006\" as \"01/02 2006\": cannot parse \"1/2 2006\" as \"01\"",
     "ERR parsing time \"1/2 2006\" as \"01/02 2006\": cannot parse \"1/2 2006\" as \"01\""},
    {"2006-01-02  15",
     "2024-01-01 3",
     "2024-01-01 03:00:00 +0000 UTC",
     "2024-01-01 03:00:00 -0500 EST"},
    {"2006-01-02 15:04:05",
     "2024-03-10 02:30:00",
     "2024-03-10 02:30:00 +0000 UTC",
     "2024-03-10 01:30:00 -0500 EST"},
    {"2006-01-02 15:04:05",
     "2024-11-03 01:30:00",
     "2024-11-03 01:30:00 +0000 UTC",
     "2024-11-03 01:30:00 -0400 EDT"},
    {"15:04:05.000000000000",
     "10:00:00.123456789012",
     "0000-01-01 10:00:00.123456789 +0000 UTC",
     "0000-01-01 10:00:00.123456789 -0456 LMT"},
    {"", "", "0000-01-01 00:00:00 +0000 UTC", "0000-01-01 00:00:00 -0456 LMT"},
    {"",
     "x",
     "ERR parsing time \"x\": extra text: \"x\"",
     "ERR parsing time \"x\": extra text: \"x\""},
};

// Each FormatRow pairs a time from namedTime with a layout chosen by index. Each StringRow then
// checks String and the raw seconds.
TEST(TmplfnTime, FormatsLikeGo) {
  for (const auto& r : kFormatRows) {
    SCOPED_TRACE(testing::Message() << r.time << " / " << kLayouts[r.layout]);
    EXPECT_EQ(namedTime(r.time).Format(kLayouts[r.layout]), r.want);
  }
  for (const auto& r : kStringRows) {
    SCOPED_TRACE(r.time);
    EXPECT_EQ(namedTime(r.time).String(), r.want);
    EXPECT_EQ(namedTime(r.time).sec, r.unix);
  }
}

// Every row is parsed against UTC and against New York. A numeric offset that equals the
// location's offset at that instant takes the zone's name (-0400 EDT); otherwise it forms a
// nameless fixed zone printed as its offset (+0530 +0530). Times with no date land in year 0,
// where New York is on local mean time, -0456.
TEST(TmplfnTime, ParsesLikeGo) {
  // Turns a result into one string, either the printed time or "ERR " plus the error text, so
  // success and failure rows share a column.
  auto show = [](const Result<GoTime>& t) { return t ? t->String() : "ERR " + t.error().Text(); };
  const LocationPtr newYork = zone("America/New_York");
  for (const auto& r : kParseRows) {
    SCOPED_TRACE(testing::Message() << r.layout << " / " << r.value);
    EXPECT_EQ(show(ParseInLocation(r.layout, r.value, UTC())), r.utc);
    EXPECT_EQ(show(ParseInLocation(r.layout, r.value, newYork)), r.inNewYork);
  }
}

// Names containing ".." and absolute paths are refused with a single message, and other failures
// carry Go's file-level texts. "" gives UTC, and "Local" gives whatever Local() is.
TEST(TmplfnTime, LoadsZones) {
  EXPECT_EQ(LoadLocation("Mars/Olympus").error().Text(), "unknown time zone Mars/Olympus");
  EXPECT_EQ(LoadLocation("../etc/passwd").error().Text(), "time: invalid location name");
  EXPECT_EQ(LoadLocation("/etc/localtime").error().Text(), "time: invalid location name");
  // Go's texts for a directory, a path through a file, and a file that is not a zone.
  EXPECT_EQ(LoadLocation("America").error().Text(), "is a directory");
  EXPECT_EQ(LoadLocation("America/New_York/x").error().Text(), "not a directory");
  EXPECT_EQ(LoadLocation("zone.tab").error().Text(), "malformed time zone information");
  EXPECT_EQ((*LoadLocation("EST5EDT"))->Name(), "EST5EDT");
  EXPECT_EQ((*LoadLocation(""))->Name(), "UTC");
  EXPECT_EQ((*LoadLocation("Local"))->Name(), Local()->Name());
  // A zone file without transitions.
  const GoTime t = GoTime::Unix(0, 0, zone("Etc/GMT+5"));
  EXPECT_EQ(t.String(), "1969-12-31 19:00:00 -0500 -05");
  // A bare header with nothing after it fails to load. Only the non-TZif text has its message
  // checked.
  EXPECT_FALSE(LoadLocationFromTZData("x", "TZif2").has_value());
  EXPECT_EQ(LoadLocationFromTZData("x", "nope").error().Text(), "malformed time zone information");
}

// Sets the process's TZ for each row and puts the old value back at the end. LocalFromEnvironment
// is called after each setenv, and the differing results show that it reads TZ when called. A
// leading ':' is dropped from the name, an absolute path is kept as the name, and an empty or
// unknown value gives UTC.
TEST(TmplfnTime, LocalFollowsTZ) {
  const char* saved = std::getenv("TZ");
  // Copied because the pointer that getenv returns may not survive the setenv calls below.
  const std::string savedValue = saved ? saved : "";

  struct Case {
    const char* tz; // nullptr: unset
    std::string_view name, printed;
  };

  const Case cases[] = {
      {"America/New_York", "America/New_York", "1970-01-01 00:00:00 +0000 UTC"},
      {":Asia/Kolkata", "Asia/Kolkata", "1970-01-01 05:30:00 +0530 IST"},
      {"/usr/share/zoneinfo/Asia/Kolkata",
       "/usr/share/zoneinfo/Asia/Kolkata",
       "1970-01-01 05:30:00 +0530 IST"},
      {"", "UTC", "1970-01-01 00:00:00 +0000 UTC"},
      {"No/Such_Zone", "UTC", "1970-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    const LocationPtr local = LocalFromEnvironment();
    EXPECT_EQ(local->Name(), c.name);
    // The New York row is checked against its own literal, because at the epoch New York is on the
    // previous evening, at -0500 EST.
    if (c.name != "America/New_York") {
      EXPECT_EQ(GoTime::Unix(0, 0, local).String(), c.printed);
    } else {
      EXPECT_EQ(GoTime::Unix(0, 0, local).String(), "1969-12-31 19:00:00 -0500 EST");
    }
  }
  // Restores TZ so later tests see the environment they started with. Every check above is an
  // EXPECT, so this point is always reached.
  if (saved) {
    setenv("TZ", savedValue.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// DateInZone formats a time in a named zone and falls back to UTC when the name does not load. The
// same instant gives different calendar days in New York and Tokyo. ToDate turns a parse failure
// into the zero time, and MustToDate into an error. DateModify adds a Go duration, fractional
// hours included, so "-1.5h" moves 07:08:09 to 05:38:09. On a bad duration it returns the time
// unchanged.
TEST(TmplfnTime, DateFunctions) {
  const GoTime when = GoTime::Date(2024, 3, 5, 7, 8, 9, 0, UTC());
  EXPECT_EQ(DateInZone("2006-01-02 15:04 MST", when, "Asia/Kolkata"), "2024-03-05 12:38 IST");
  EXPECT_EQ(DateInZone("15:04 MST", when, "Nowhere/Land"), "07:08 UTC");
  EXPECT_EQ(HtmlDateInZone(GoTime::Unix(1709676000), "America/New_York"), "2024-03-05");
  EXPECT_EQ(HtmlDateInZone(GoTime::Unix(1709676000), "Asia/Tokyo"), "2024-03-06");
  // The "2006" layout yields the year, which is the first four bytes of HtmlDate's output.
  EXPECT_EQ(Date("2006", when), HtmlDate(when).substr(0, 4));

  EXPECT_EQ(ToDate("2006-01-02", "bad").String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(MustToDate("2006-01-02", "bad").error().Text(),
            "parsing time \"bad\" as \"2006-01-02\": cannot parse \"bad\" as \"2006\"");

  EXPECT_EQ(DateModify("-1.5h", when).String(), "2024-03-05 05:38:09 +0000 UTC");
  EXPECT_EQ(DateModify("+90m", when).String(), "2024-03-05 08:38:09 +0000 UTC");
  EXPECT_EQ(DateModify("bad", when).String(), when.String());
  EXPECT_EQ(MustDateModify("bad", when).error().Text(), "time: invalid duration \"bad\"");
  EXPECT_EQ(UnixEpoch(when), "1709622489");
  EXPECT_EQ(UnixEpoch(GoTime{}), "-62135596800");
}

// DurationOfSecondsText reads whole seconds and prints them as a Go duration. Text that is not an
// integer, "1.5" included, gives 0s.
TEST(TmplfnTime, Durations) {
  struct Case {
    std::string_view in, want;
  };

  const Case seconds[] = {
      {"95", "1m35s"},
      {"0", "0s"},
      {"-3600", "-1h0m0s"},
      {"x", "0s"},
      {"1.5", "0s"},
      {"", "0s"},
      // Out of range: the value sticks at the int64 limit, then the multiplication wraps.
      {"99999999999999999999", "-1s"},
  };
  for (const auto& c : seconds) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DurationOfSecondsText(c.in), c.want);
  }
  EXPECT_EQ(DurationOfSeconds(95), "1m35s");
  // DurationRoundText keeps only the largest unit, truncated and without sign. 400h is 16 days and
  // a bit more, so "16d"; 900h gives "1mo" and 9000h "1y". Exactly 24h stays "24h" while 25h
  // becomes "1d", and "1s" prints as "0s".
  const Case rounded[] = {
      {"2h10m", "2h"},
      {"24h", "24h"},
      {"400h", "16d"},
      {"900h", "1mo"},
      {"9000h", "1y"},
      {"61s", "1m"},
      {"1s", "0s"},
      {"-3h5m", "3h"},
      {"bad", "0s"},
      {"25h", "1d"},
  };
  for (const auto& c : rounded) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DurationRoundText(c.in), c.want);
  }
  // now carries 0.6 s so that the rounding in Ago shows. From 06:00:00 the gap is 1h8m9.6s,
  // printed as 1h8m10s; a time 51m50.4s ahead prints as -51m50s.
  const GoTime now = GoTime::Date(2024, 3, 5, 7, 8, 9, 600'000'000, UTC());
  EXPECT_EQ(Ago(GoTime::Date(2024, 3, 5, 6, 0, 0, 0, UTC()), now), "1h8m10s");
  EXPECT_EQ(Ago(now, now), "0s");
  EXPECT_EQ(Ago(GoTime::Date(2024, 3, 5, 8, 0, 0, 0, UTC()), now), "-51m50s");
  EXPECT_EQ(DurationRoundSince(GoTime::Date(2024, 1, 1, 0, 0, 0, 0, UTC()), now), "2mo");
  // The difference saturates like Go's Time.Sub.
  EXPECT_EQ(Ago(GoTime{}, now), "2562047h47m16.854775807s");
}

// The loose grammar fills a missing minor or patch with 0, drops a leading v, and accepts leading
// zeros in the core numbers, so "01" prints as 1. A numeric prerelease part may not start with 0,
// though "0a" may. An empty prerelease part, a fourth number and a leading space are all rejected.
// A number past the unsigned range reports Go's ParseUint error.
TEST(TmplfnSemver, ParsesTheLooseGrammar) {
  struct Case {
    std::string_view in;
    std::string_view printed; // or the error
    bool ok;
  };

  const Case cases[] = {
      {"1.2", "1.2.0", true},
      {"v2", "2.0.0", true},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5", true},
      {"01.2.3", "1.2.3", true},
      {"1.2.3-0a", "1.2.3-0a", true},
      {"1.2.3.4", "Invalid Semantic Version", false},
      {"", "Invalid Semantic Version", false},
      {"v", "Invalid Semantic Version", false},
      {"1.2.3-", "Invalid Semantic Version", false},
      {"1.2.3-a..b", "Invalid Semantic Version", false},
      {" 1.2.3", "Invalid Semantic Version", false},
      {"1.2.3-01", "Version segment starts with 0", false},
      {"99999999999999999999",
       "Error parsing version segment: strconv.ParseUint: parsing \"99999999999999999999\": value "
       "out of range",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = LooseVersion::Parse(c.in);
    // ASSERT keeps v-> and v.error() on the alternative the result holds.
    ASSERT_EQ(v.has_value(), c.ok);
    EXPECT_EQ(c.ok ? v->String() : v.error().Text(), c.printed);
  }
  // Original keeps the input as written, v included, while the parts drop it.
  const LooseVersion v = *LooseVersion::Parse("v1.2.3-beta.2+meta");
  EXPECT_EQ(v.Major(), 1u);
  EXPECT_EQ(v.Minor(), 2u);
  EXPECT_EQ(v.Patch(), 3u);
  EXPECT_EQ(v.Prerelease(), "beta.2");
  EXPECT_EQ(v.Metadata(), "meta");
  EXPECT_EQ(v.Original(), "v1.2.3-beta.2+meta");
}

// These rows show the precedence rules. A prerelease is below its release. Numeric parts compare
// as numbers (beta.2 before beta.11) and sort before alphanumeric ones (alpha.1 before
// alpha.beta). When the shorter list is a prefix of the longer, the longer one wins.
TEST(TmplfnSemver, OrdersVersions) {
  // Each is below the next.
  const std::string_view ordered[] = {"1.0.0-alpha",
                                      "1.0.0-alpha.1",
                                      "1.0.0-alpha.beta",
                                      "1.0.0-beta",
                                      "1.0.0-beta.2",
                                      "1.0.0-beta.11",
                                      "1.0.0-rc.1",
                                      "1.0.0",
                                      "1.0.1",
                                      "1.1.0",
                                      "2.0.0"};
  // Only neighbours are compared. Writing i + 1 < size instead of i < size - 1 keeps the bound
  // from wrapping if the array were empty.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i]);
    const LooseVersion a = *LooseVersion::Parse(ordered[i]);
    const LooseVersion b = *LooseVersion::Parse(ordered[i + 1]);
    EXPECT_TRUE(a.LessThan(b));
    EXPECT_TRUE(b.GreaterThan(a));
  }
  // Build metadata plays no part in equality, and a partial version equals its zero-filled form.
  EXPECT_TRUE(LooseVersion::Parse("1.0.0+a")->Equal(*LooseVersion::Parse("1.0.0+b")));
  EXPECT_TRUE(LooseVersion::Parse("1.2")->Equal(*LooseVersion::Parse("v1.2.0")));
}

// Missing parts widen a bound. "1.2" alone matches any 1.2.x and "!=1.2" excludes them all; ">1.2"
// starts at 1.3.0 and "<=1.2" admits 1.2.9. Spaces and commas join terms with AND, and "||" joins
// them with OR. The upper end of a hyphen range may be partial. A caret on major 0 pins the minor,
// and on 0.0.z the patch. A prerelease version fails any bound without a prerelease, and
// ">=1.0.0-0" admits it.
TEST(TmplfnSemver, ConstraintsMatchTheLibrary) {
  struct Case {
    std::string_view constraint, version;
    bool want;
  };

  const Case cases[] = {
      {"^1.2", "1.9.9", true},
      {"~1.2.3", "1.3.0", false},
      {">1.0 <2.0", "1.5.0", true},
      {">=1.0, <2.0", "2.0.0", false},
      {"<1 || >=3", "3.1.0", true},
      {"1.1 - 1.3", "1.3.9", true},
      {"v1.2.3", "1.2.3", true},
      {">=1.2,<2", "1.5.0", true},
      {"1.2.3", "1.2.3+build", true},
      {"=1.2.3", "1.2.4", false},
      {"1.2", "1.2.9", true},
      {"1.2.x", "1.3.0", false},
      {"1", "1.9.0", true},
      {"1.x", "2.0.0", false},
      {"*", "7.8.9", true},
      {"x", "0.0.1", true},
      {"!=1.2.3", "1.2.4", true},
      {"!=1.2", "1.2.7", false},
      {"!=1.2", "1.3.0", true},
      {">1.2.3", "1.2.4", true},
      {">1.2", "1.2.5", false},
      {">1.2", "1.3.0", true},
      {">1", "1.9.0", false},
      {">1", "2.0.0", true},
      {">=1.2", "1.2.0", true},
      {"<1.2", "1.1.9", true},
      {"<1.2", "1.2.0", false},
      {"<=1.2", "1.2.9", true},
      {"<=1.2.3", "1.2.4", false},
      {"=<1.2.3", "1.2.3", true},
      {"=>1.2.3", "1.2.3", true},
      {"~1.2", "1.2.0", true},
      {"~1", "1.99.0", true},
      {"~>1.2.3", "1.2.9", true},
      {"^1.2.3", "2.0.0", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0", "0.9.0", true},
      {"^0", "1.0.0", false},
      {"^0.0", "0.0.9", true},
      {"^0.0", "0.1.0", false},
      {"1.2.3 - 1.4.0", "1.4.1", false},
      {"1.2.3 - 1.4", "1.4.1", true},
      {">=1.0.0", "1.1.0-beta", false},
      {">=1.0.0-0", "1.1.0-beta", true},
      {">=1.2.3-alpha, <2", "1.5.0-rc1", false},
      {"~1.2.3-beta", "1.2.3-beta.2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.constraint << " vs " << c.version);
    auto r = SemverCompare(c.constraint, c.version);
    // The streamed error text is evaluated only when the assertion fails, so r.error() runs only
    // when there is an error.
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
  }
  // Error texts quote the offending term. In "1.2.3 || bad" the term keeps the space after "||",
  // hence the two spaces.
  EXPECT_EQ(SemverCompare("bogus", "1.0.0").error().Text(), "improper constraint: bogus");
  EXPECT_EQ(SemverCompare("1.2.3 || bad", "1.0.0").error().Text(), "improper constraint:  bad");
  EXPECT_EQ(SemverCompare("", "1.0.0").error().Text(), "improper constraint: ");
  // A valid constraint with a bad version fails with the version parser's message.
  EXPECT_EQ(SemverCompare(">1", "1.2.3.4").error().Text(), "Invalid Semantic Version");
}

// Expected values: Go's path.Base, Dir, Clean, Ext, IsAbs (path/filepath agrees on all of them).
TEST(TmplfnPath, MatchesGoPath) {
  struct Case {
    std::string_view in, base, dir, clean, ext;
    bool abs;
  };

  // Base drops trailing slashes and gives "." for empty text. Dir is Clean of everything before
  // the last slash, so "a//b/../c/." has the dir "a/c" and the base ".". Ext starts at the last
  // dot of the final element, so "a.b/c" has none and ".bashrc" is all extension. Clean keeps a
  // leading ".." in relative paths and drops it after the root.
  const Case cases[] = {
      {"", ".", ".", ".", "", false},
      {"/", "/", "/", "/", "", true},
      {"//", "/", "/", "/", "", true},
      {"a/b/", "b", "a/b", "a/b", "", false},
      {"/a/b.txt", "b.txt", "/a", "/a/b.txt", ".txt", true},
      {"b", "b", ".", "b", "", false},
      {"a//b/../c/.", ".", "a/c", "a/c", ".", false},
      {"a/../../b", "b", "..", "../b", "", false},
      {"/../a", "a", "/", "/a", "", true},
      {"a/b.tar.gz", "b.tar.gz", "a", "a/b.tar.gz", ".gz", false},
      {"a.b/c", "c", "a.b", "a.b/c", "", false},
      {".bashrc", ".bashrc", ".", ".bashrc", ".bashrc", false},
      {"a/..", "..", "a", ".", ".", false},
      {"/a/b/..", "..", "/a/b", "/a", ".", true},
      {"abc/./../def/", "def", "def", "def", "", false},
      {"a/b/../../..", "..", ".", "..", ".", false},
      {"/a//", "a", "/a", "/a", "", true},
      {"a\\b.c", "a\\b.c", ".", "a\\b.c", ".c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathBase(c.in), c.base);
    EXPECT_EQ(PathDir(c.in), c.dir);
    EXPECT_EQ(PathClean(c.in), c.clean);
    EXPECT_EQ(PathExt(c.in), c.ext);
    EXPECT_EQ(PathIsAbs(c.in), c.abs);
    // The Os forms must give the same answers as the path forms. The backslash row shows that '\'
    // is an ordinary character for both.
    EXPECT_EQ(OsBase(c.in), c.base);
    EXPECT_EQ(OsDir(c.in), c.dir);
    EXPECT_EQ(OsClean(c.in), c.clean);
    EXPECT_EQ(OsExt(c.in), c.ext);
    EXPECT_EQ(OsIsAbs(c.in), c.abs);
  }
}

} // namespace
} // namespace ostrel::tmplfn
