// Templates calling the library's text, number, regex, version, path and date functions, with
// the outputs and error texts the library gives.
#include "lib/tmpl/template.hpp"
#include "lib/tmplfn/cast.hpp"
#include "lib/tmplfn/funcs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmplfn {
namespace {

using tmpl::Value;

// The data every case sees: a JSON-like map as a tenant's configuration gives it.
Value testData() {
  std::vector<Value> l = {
      Value::Int(1), Value::String("a"), Value::Nil(), Value::Float(2.5), Value::Bool(true)};
  return Value::MapOfStrings({
      {"n", Value::Float(3)},
      {"i", Value::Int(3)},
      {"s", Value::String("x")},
      {"l", Value::List(l)},
      {"d", Value::FromDuration(Duration(90'000'000'000))},
      {"b", Value::Bytes("hi")},
      {"big", Value::Uint(18446744073709551615u, tmpl::Uint64Type())},
  });
}

struct Case {
  std::string_view text;
  std::string_view want;     // the output, when err is empty
  std::string_view err = {}; // a part of the error text
};

void runCases(const std::vector<Case>& cases) {
  tmpl::FuncMap funcs = TemplateFuncs();
  Value data = testData();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tmpl::Template t = tmpl::Template::New("t");
    t.Funcs(funcs);
    Error err = t.Parse(c.text);
    ASSERT_FALSE(err) << err.Text();
    std::string out;
    err = t.Execute(out, data);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(out, c.want);
    } else {
      ASSERT_TRUE(err) << "output: " << out;
      EXPECT_NE(err.Text().find(c.err), std::string::npos) << err.Text();
    }
  }
}

TEST(BindText, Strings) {
  runCases({
      {R"({{ abbrev 5 "hello world" }})", "he..."},
      {R"({{ abbrevboth 5 10 "1234 5678 9123" }})", "...5678..."},
      {R"({{ trunc -5 "hello world" }})", "world"},
      {R"({{ trunc .i "abcdef" }})", "abc"},
      // Parameters typed int and string take no other type from data.
      {R"({{ trunc .n "abcdef" }})", "", "wrong type for value; expected int; got float64"},
      {R"({{ upper .n }})", "", "wrong type for value; expected string; got float64"},
      {R"({{ upper .missing }})", "", "invalid value; expected string"},
      {R"({{ upper "abc" }}{{ lower "ÀB" }})", "ABCàb"},
      {R"({{ title "it's o'neil x_y 1st" }})", "It'S O'Neil X_y 1st"},
      {R"({{ untitle "Hello World  FOO" }})", "hello world  fOO"},
      {R"({{ swapcase "This Is A.Test" }})", "tHIS iS a.tEST"},
      {R"({{ snakecase "HTTPServer" }} {{ kebabcase "foo_bar" }} {{ camelcase "some_words" }})",
       "http_server foo-bar SomeWords"},
      {R"({{ initials "First Try" }}{{ nospace " a b " }}{{ trim "  t  " }})", "FTabt"},
      {R"({{ substr 1 3 "abcdef" }})", "bc"},
      {R"({{ substr 3 1 "abcdef" }})",
       "",
       "error calling substr: runtime error: slice bounds out of range [3:1]"},
      {R"({{ indent 2 "a\nb\n" | printf "%q" }})", R"("  a\n  b\n  ")"},
      {R"({{ nindent 2 "a" | printf "%q" }})", R"("\n  a")"},
      {R"({{ repeat 3 "ab" }})", "ababab"},
      {R"({{ repeat -1 "a" }})", "", "error calling repeat: strings: negative Repeat count"},
      // Text a template multiplies stops at a limit instead of exhausting memory.
      {R"({{ repeat 2000000 "ab" }})", "", "error calling repeat: text too long"},
      {R"({{ indent 2000000 "a" }})", "", "error calling indent: text too long"},
      {R"({{ replace "" "xxxxxxxxxx" (repeat 200000 "a") }})",
       "",
       "error calling replace: text too long"},
      {R"({{ wrapWith 1 (repeat 100 "-") (repeat 100000 "a") }})",
       "",
       "error calling wrapWith: text too long"},
      {R"({{ replace "" "-" "abc" }} {{ replace "a" "b" "aXa" }})", "-a-b-c- bXb"},
      {R"({{ wrap 10 "The quick brown fox jumps" | printf "%q" }})",
       R"("The quick\nbrown fox\njumps")"},
      {R"({{ wrapWith 3 "|" "abcdefgh ij" }})", "abc|def|gh|ij"},
      {R"({{ plural "one" "many" 1 }} {{ plural "one" "many" 0 }})", "one many"},
      {R"({{ trimAll "$" "$$5.00$" }} {{ trimall "-" "-a-" }} {{ trimPrefix "a" "aab" }} {{ trimSuffix "b" "abb" }})",
       "5.00 a ab ab"},
      {R"({{ contains "b" "abc" }} {{ hasPrefix "a" "abc" }} {{ hasSuffix "a" "abc" }})",
       "true true false"},
      {R"({{ (split "$" "a$b")._1 }} {{ (splitn "," 2 "a,b,c")._1 }})", "b b,c"},
      {R"({{ splitList "," "a,b" }} {{ len (splitList "," "") }})", "[a b] 1"},
      {R"({{ join "-" .l }} {{ join "," "abc" }} {{ join "," .missing }}.)", "1-a-2.5-true abc ."},
      {R"({{ quote "a" 1 nil "b\"c" }})", R"("a" "1" "b\"c")"},
      {R"({{ quote .b }} {{ squote .b }} {{ squote "a" 1 nil }})", R"("hi" '[104 105]' 'a' '1')"},
      {R"({{ cat "a" nil 1 "b" }})", "a 1 b"},
      {R"({{ toString 1.5 }} {{ toString .b }} {{ toString .d }} {{ toString nil }})",
       "1.5 hi 1m30s <nil>"},
      {R"({{ toStrings .l }} {{ toStrings "x" }} {{ toStrings .missing }})",
       "[1 a 2.5 true] [x] []"},
  });
}

TEST(BindText, Numbers) {
  runCases({
      {R"({{ add 1 2 "3" 4.9 }} {{ add }} {{ add1 "x" }} {{ add .n .i }})", "10 0 1 6"},
      {R"({{ add .big 1 }})", "0"},
      {R"({{ sub 1 .n }} {{ mul 2 "3" 4 }} {{ div -7 2 }} {{ mod -7 3 }})", "-2 24 -3 -1"},
      {R"({{ div 1 0 }})", "", "error calling div: runtime error: integer divide by zero"},
      {R"({{ mod 1 "0" }})", "", "error calling mod: runtime error: integer divide by zero"},
      {R"({{ div -9223372036854775808 -1 }} {{ mod -9223372036854775808 -1 }})",
       "-9223372036854775808 0"},
      {R"({{ max "a" -1 }} {{ biggest 1 5 3 }} {{ min 4 2 9 }})", "0 5 2"},
      {R"({{ addf 0.1 0.2 }} {{ addf }} {{ add1f 1.5 }} {{ subf 1.5 0.5 0.25 }} {{ mulf 0.1 0.2 }})",
       "0.3 0 2.5 0.75 0.02"},
      {R"({{ divf 1 3 }} {{ maxf 1 2.5 "3" }} {{ minf 1 -2.5 }})", "0.3333333333333333 3 -2.5"},
      {R"({{ divf 1 0 }})", "", "error calling divf: decimal division by 0"},
      {R"({{ floor -1.2 }} {{ ceil "2.1" }} {{ round -2.5 0 }} {{ round 1.005 2 }} {{ round 2.5 0 0.6 }})",
       "-2 3 -3 1 2"},
      {R"({{ int "0x1F" }} {{ int "010" }} {{ int "0b101" }} {{ int "08" }} {{ int 3.99 }} {{ int true }} {{ int .d }} {{ int nil }})",
       "31 8 5 0 3 1 0 0"},
      {R"({{ int64 "1.00" }} {{ int64 "1_000" }} {{ float64 "1e3" }} {{ float64 "abc" }} {{ float64 .d }})",
       "1 1000 1000 0 0"},
      {R"({{ atoi "+3" }} {{ atoi " 1" }} {{ atoi "12a" }} {{ atoi "1_000" }} {{ atoi "0x10" }})",
       "3 0 0 0 0"},
      // Out of range, strconv.Atoi's value is the nearest limit, and the library keeps it.
      {R"({{ atoi "99999999999999999999" }} {{ atoi "-99999999999999999999" }})",
       "9223372036854775807 -9223372036854775808"},
      {R"({{ toDecimal "0777" }} {{ toDecimal 777 }} {{ toDecimal "9" }})", "511 511 0"},
      {R"({{ seq 3 }}|{{ seq 0 }}|{{ seq 2 5 }}|{{ seq 1 2 7 }}|{{ seq 5 1 1 }}|{{ seq }})",
       "1 2 3|1 0|2 3 4 5|1 3 5 7||"},
      {R"({{ until 3 }} {{ until -2 }} {{ untilStep 0 10 3 }} {{ untilStep 0 10 -1 }})",
       "[0 1 2] [0 -1] [0 3 6 9] []"},
      {R"({{ until 1000000000 }})", "", "list too long"},
      {R"({{ seq 1000000000 }})", "", "list too long"},
      {R"({{ untilStep 0 1000000000 1 }})", "", "list too long"},
      {R"({{ until .n }})", "", "wrong type for value; expected int; got float64"},
  });
}

TEST(BindText, ResultTypes) {
  runCases({
      {R"({{ printf "%T %T %T %T" (add 1) (atoi "1") (int 1) (int64 1) }})", "int64 int int int64"},
      {R"({{ printf "%T %T %T" (addf 1) (float64 1) (round 1 0) }})", "float64 float64 float64"},
      {R"({{ printf "%T %T %T" (until 1) (splitList "," "") (split "," "") }})",
       "[]int []string map[string]string"},
      {R"({{ printf "%T %T %T" (regexFindAll "a" "a" -1) (toStrings 1) now }})",
       "[]string []string time.Time"},
      {R"({{ printf "%T %T" (semver "1.0.0") (now.Sub now) }})", "*semver.Version time.Duration"},
  });
}

TEST(BindText, Regex) {
  runCases({
      {R"({{ regexMatch "^a.c$" "abc" }} {{ regexMatch "[" "a" }} {{ regexMatch "b" "abc" }})",
       "true false true"},
      {R"({{ mustRegexMatch "(" "a" }})",
       "",
       "error calling mustRegexMatch: error parsing regexp: missing closing ): `(`"},
      {R"({{ regexFind "[" "a" }})",
       "",
       "error calling regexFind: regexp: Compile(`[`): error parsing regexp: missing closing ]: "
       "`[`"},
      {R"({{ mustRegexFind "[" "a" }})",
       "",
       "error calling mustRegexFind: error parsing regexp: missing closing ]: `[`"},
      {R"({{ regexFind "a+" "baaac" }} {{ mustRegexFind "x" "abc" }}.)", "aaa ."},
      {R"({{ regexFindAll "a." "abacad" -1 }} {{ regexFindAll "a." "abacad" 2 }} {{ mustRegexFindAll "a." "abacad" 0 }})",
       "[ab ac ad] [ab ac] []"},
      {R"({{ regexReplaceAll "a(x*)b" "-ab-axxb-" "${1}W" }} {{ regexReplaceAll "a(x*)b" "-ab-axxb-" "$1W" }})",
       "-W-xxW- ---"},
      {R"({{ regexReplaceAllLiteral "a(x*)b" "-ab-" "$1" }} {{ mustRegexReplaceAll "b" "abc" "X" }} {{ mustRegexReplaceAllLiteral "b" "abc" "$" }})",
       "-$1- aXc a$c"},
      {R"({{ regexSplit "," "a,b,c" 2 }} {{ mustRegexSplit "," "a,b,c" -1 }} {{ regexQuoteMeta "1.5+x" }})",
       R"([a b,c] [a b c] 1\.5\+x)"},
      {R"({{ regexFindAll "" (repeat 200000 "a") -1 }})", "", "list too long"},
  });
}

TEST(BindText, Versions) {
  runCases({
      {R"({{ semver "1.2" }} {{ semver "v2" }} {{ (semver "v2").Original }})", "1.2.0 2.0.0 v2"},
      {R"({{ $v := semver "1.2.3-rc.1+b5" }}{{ $v.Major }}.{{ $v.Minor }}.{{ $v.Patch }} {{ $v.Prerelease }} {{ $v.Metadata }})",
       "1.2.3 rc.1 b5"},
      {R"({{ $v := semver "1.2.3" }}{{ $v.LessThan (semver "1.3.0") }} {{ $v.GreaterThan (semver "1.3.0") }} {{ $v.Equal (semver "v1.2.3") }} {{ $v.Compare (semver "1.0") }})",
       "true false true 1"},
      {R"({{ semver "1.2.3.4" }})", "", "error calling semver: Invalid Semantic Version"},
      {R"({{ semverCompare ">=1.2" "1.3.0" }} {{ semverCompare "~1.2.0" "1.3.0" }})", "true false"},
      {R"({{ semverCompare "bogus" "1.0.0" }})",
       "",
       "error calling semverCompare: improper constraint: bogus"},
      {R"({{ semverCompare ">1" "x" }})",
       "",
       "error calling semverCompare: Invalid Semantic Version"},
  });
}

TEST(BindText, Paths) {
  runCases({
      {R"({{ base "" }} {{ base "a/b/" }} {{ dir "/a/b.txt" }} {{ dir "b" }} {{ clean "a//b/../c/." }})",
       ". b /a . a/c"},
      {R"({{ ext "a/b.tar.gz" }}|{{ ext "a.b/c" }}|{{ isAbs "/x" }} {{ isAbs "x" }})",
       ".gz||true false"},
      {R"({{ osBase "/a/b" }} {{ osDir "/a/b/" }} {{ osClean "a/../../b" }} {{ osExt ".bashrc" }} {{ osIsAbs "/" }})",
       "b /a/b ../b .bashrc true"},
  });
}

TEST(BindText, Dates) {
  // 2024-03-05 07:08:00 UTC is 1709622480; toDate reads a zone written in the text.
  runCases({
      {R"({{ dateInZone "2006-01-02 15:04" 1709622480 "UTC" }})", "2024-03-05 07:08"},
      {R"({{ date_in_zone "2006-01-02 15:04 MST" 1709622480 "Europe/Paris" }})",
       "2024-03-05 08:08 CET"},
      {R"({{ dateInZone "2006" 0 "Nowhere/Zone" }} {{ htmlDateInZone (int64 86400) "UTC" }})",
       "1970 1970-01-02"},
      {R"({{ $t := toDate "2006-01-02 -0700" "2024-03-05 +0000" }}{{ unixEpoch $t }} {{ $t.Unix }} {{ $t.Year }} {{ $t.Month }} {{ $t.Day }} {{ $t.Weekday }} {{ $t.YearDay }})",
       "1709596800 1709596800 2024 March 5 Tuesday 65"},
      {R"({{ $t := toDate "2006-01-02 15:04 -0700" "2024-03-05 07:08 +0000" }}{{ $t.UTC }} | {{ $t.UTC.Format "Jan 2 15:04" }} | {{ $t.Hour }}:{{ $t.Minute }}:{{ $t.Second }})",
       "2024-03-05 07:08:00 +0000 UTC | Mar 5 07:08 | 7:8:0"},
      {R"({{ $t := toDate "2006-01-02 -0700" "2024-03-05 +0000" }}{{ $t | dateModify "+90m" | unixEpoch }} {{ $t | date_modify "bad" | unixEpoch }} {{ ($t.AddDate 0 1 0).UTC.Format "2006-01-02" }})",
       "1709602200 1709596800 2024-04-05"},
      {R"({{ $t := toDate "2006-01-02 -0700" "2024-03-05 +0000" }}{{ ($t.Add .d).Sub $t }} {{ $t.Before ($t.Add .d) }} {{ $t.Equal $t }} {{ $t.IsZero }})",
       "1m30s true true false"},
      {R"({{ $t := toDate "2006-01-02 15:04 -0700" "2024-03-05 07:38 +0000" }}{{ ($t.Round 3600000000000).Format "15:04" }} {{ ($t.Truncate 3600000000000).Format "15:04" }} {{ $t.UnixMilli }})",
       "08:00 07:00 1709624280000"},
      {R"({{ $t := toDate "2006-01-02 -0700" "2024-03-05 +0000" }}{{ int $t.Month }} {{ int64 $t.Weekday }} {{ printf "%T %d" $t.Weekday $t.Weekday }})",
       "3 2 time.Weekday 2"},
      {R"({{ toDate "2006-01-02" "bad" }} {{ (toDate "2006-01-02" "bad").IsZero }})",
       "0001-01-01 00:00:00 +0000 UTC true"},
      {R"({{ mustToDate "2006-01-02" "bad" }})",
       "",
       R"(error calling mustToDate: parsing time "bad" as "2006-01-02": cannot parse "bad" as "2006")"},
      {R"({{ mustDateModify "bad" now }})",
       "",
       R"(error calling mustDateModify: time: invalid duration "bad")"},
      {R"({{ must_date_modify "1h" now | printf "%T" }})", "time.Time"},
      {R"({{ dateModify "1h" .s }})", "", "wrong type for value; expected time.Time; got string"},
      {R"({{ duration "95" }} {{ duration 95 }} {{ duration (int64 95) }} {{ duration 9.5 }})",
       "1m35s 0s 1m35s 0s"},
      {R"({{ durationRound "400h" }} {{ durationRound "24h" }} {{ durationRound 3600000000000 }} {{ durationRound (int64 7200000000000) }})",
       "16d 24h 0s 2h"},
      {R"({{ ago now }} {{ durationRound now }})", "0s 0s"},
  });
}

TEST(BindText, CastRules) {
  struct ToStringCase {
    Value v;
    std::string_view want;
  };

  const std::vector<ToStringCase> cases = {
      {Value::String("s"), "s"},
      {Value::Bytes("ab"), "ab"},
      {Value::Int(-3), "-3"},
      {Value::Float(2.5), "2.5"},
      {Value::Nil(), "<nil>"},
      {Value::FromDuration(Duration(1'000'000'000)), "1s"},
      {Value::StringList({"a", "b"}), "[a b]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ToString(c.v), c.want);
  }
  EXPECT_EQ(ToInt64(Value::Uint(7, tmpl::Uint8Type())), 7);
  EXPECT_EQ(ToInt64(Value::Float(-2.9)), -2);
  EXPECT_EQ(ToFloat64(Value::Int(3, tmpl::Int32Type())), 3.0);
  EXPECT_TRUE(IsEmpty(Value()));
  EXPECT_TRUE(IsEmpty(Value::Nil(tmpl::PointerTo(tmpl::IntType()))));
  EXPECT_TRUE(IsEmpty(Value::List({})));
  EXPECT_FALSE(IsEmpty(Value::Float(0.1)));
  EXPECT_FALSE(IsEmpty(TimeValue(GoTime{})));
}

TEST(BindText, HoldsEveryLibraryName) {
  const std::string names =
      "abbrev abbrevboth add add1 add1f addf adler32sum ago all any append atoi b32dec b32enc "
      "b64dec b64enc base bcrypt biggest buildCustomCert camelcase cat ceil chunk clean coalesce "
      "compact concat contains date dateInZone dateModify date_in_zone date_modify decryptAES "
      "deepCopy deepEqual default derivePassword dict dig dir div divf duration durationRound "
      "empty encryptAES env expandenv ext fail first float64 floor fromJson genCA genCAWithKey "
      "genPrivateKey genSelfSignedCert genSelfSignedCertWithKey genSignedCert "
      "genSignedCertWithKey get getHostByName has hasKey hasPrefix hasSuffix hello htmlDate "
      "htmlDateInZone htpasswd indent initial initials int int64 isAbs join kebabcase keys "
      "kindIs kindOf last list lower max maxf merge mergeOverwrite min minf mod mul mulf "
      "mustAppend mustChunk mustCompact mustDateModify mustDeepCopy mustFirst mustFromJson "
      "mustHas mustInitial mustLast mustMerge mustMergeOverwrite mustPrepend mustPush "
      "mustRegexFind mustRegexFindAll mustRegexMatch mustRegexReplaceAll "
      "mustRegexReplaceAllLiteral mustRegexSplit mustRest mustReverse mustSlice mustToDate "
      "mustToJson mustToPrettyJson mustToRawJson mustUniq mustWithout must_date_modify nindent "
      "nospace now omit osBase osClean osDir osExt osIsAbs pick pluck plural prepend push quote "
      "randAlpha randAlphaNum randAscii randBytes randInt randNumeric regexFind regexFindAll "
      "regexMatch regexQuoteMeta regexReplaceAll regexReplaceAllLiteral regexSplit repeat "
      "replace rest reverse round semver semverCompare seq set sha1sum sha256sum sha512sum "
      "shuffle slice snakecase sortAlpha split splitList splitn squote sub subf substr swapcase "
      "ternary title toDate toDecimal toJson toPrettyJson toRawJson toString toStrings trim "
      "trimall trimAll trimPrefix trimSuffix trunc tuple typeIs typeIsLike typeOf uniq "
      "unixEpoch unset until untilStep untitle upper urlJoin urlParse uuidv4 values without "
      "wrap wrapWith";
  std::set<std::string> want;
  std::istringstream in(names);
  for (std::string n; in >> n;) {
    want.insert(n);
  }
  ASSERT_EQ(want.size(), 211u);
  std::set<std::string> got;
  for (const auto& [name, f] : TemplateFuncs()) {
    ASSERT_TRUE(f) << name;
    EXPECT_EQ(f->Name(), name);
    got.insert(name);
  }
  EXPECT_EQ(got, want);
}

} // namespace
} // namespace ostrel::tmplfn
