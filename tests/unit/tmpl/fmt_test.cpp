// Go's fmt over template values: verbs, flags, widths, argument indexes and error forms, each
// output taken from Go's own fmt.
#include "lib/tmpl/fmt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace ostrel::tmpl {
namespace {

// Go values, by name: main.In{A: 1, B: "a"}, &main.In{...}, (*main.In)(nil),
// errors.New("e1") and the usual scalars and collections.
std::map<std::string, Value, std::less<>> goValues() {
  // The second constructor argument decides whether the record prints as a pointer. false here
  // gives {1 a}; the true copy below gives &{1 a}, and &main.In{...} under %#v.
  auto in = std::make_shared<StructRecord>("main.In", false);
  // Fields print in the order they are added, so %v gives {1 a} and %+v gives {A:1 B:a}.
  in->AddField("A", Value::Int(1)).AddField("B", Value::String("a"));
  auto pin = std::make_shared<StructRecord>("main.In", true);
  pin->AddField("A", Value::Int(1)).AddField("B", Value::String("a"));
  // A record of type errors.errorString that prints as a pointer and whose only field is s.
  auto err = std::make_shared<StructRecord>("errors.errorString", true);
  // SetString gives the record a string form: %v, %s and %q print e1 through it. %d and %#v walk
  // the fields instead, giving &{%!d(string=e1)} and &errors.errorString{s:"e1"}.
  err->AddField("s", Value::String("e1")).SetString("e1", true);
  // The map compares with std::less<>, so the loop can look names up with each case's string_view
  // without building a std::string.
  return {
      {"i42", Value::Int(42)},
      {"ineg", Value::Int(-7)},
      {"u8", Value::Uint(200, Uint8Type())},
      {"big", Value::Uint(UINT64_MAX, Uint64Type())},
      {"f15", Value::Float(1.5)},
      {"fbig", Value::Float(123456789.0)},
      {"f1e21", Value::Float(1e21)},
      {"f1e20", Value::Float(1e20)},
      {"fsmall", Value::Float(0.00012)},
      {"f1e6", Value::Float(1e6)},
      {"f999999", Value::Float(999999)},
      {"fe5", Value::Float(1e-5)},
      {"f1", Value::Float(1)},
      {"f32", Value::Float(0.1, Float32Type())},
      {"fneg", Value::Float(-2.5)},
      {"inf", Value::Float(INFINITY)},
      {"nan", Value::Float(NAN)},
      {"fthird", Value::Float(1.0 / 3)},
      {"s", Value::String("h\xc3\xa9llo")},
      {"sq", Value::String("a\"b\n\x01")},
      {"se", Value::String("")},
      {"b", Value::Bool(true)},
      {"bytes", Value::Bytes("hi")},
      {"nilv", Value::Nil()},
      {"list", Value::List({Value::Int(1), Value::String("a"), Value::Nil()})},
      {"strs", Value::StringList({"a", "b"})},
      {"m",
       Value::MapOfStrings({{"b", Value::Int(2)}, {"a", Value::String("x")}, {"n", Value::Nil()}})},
      {"mi",
       Value::Map({{Value::String("b"), Value::Int(2)}, {Value::String("a"), Value::Int(1)}},
                  MapOf(StringType(), IntType()))},
      {"st", Value::FromRecord(in)},
      {"pst", Value::FromRecord(pin)},
      {"nilp", Value::Nil(PointerTo(NamedType(Kind::Struct, "main.In", {"A", "B"})))},
      {"dur", Value::FromDuration(Duration(1'500'000'000))},
      {"c", Value::Complex({1, -2})},
      {"err", Value::FromRecord(err)},
      {"nilslice", Value::Nil(SliceOf(IntType()))},
      {"nilmap", Value::Nil(MapOf(StringType(), IntType()))},
      {"r", Value::Int('x', Int32Type())},
  };
}

// Each case names a value from goValues(), formats it with Sprintf and compares the text exactly.
// SCOPED_TRACE tags a failure with the value name and format, since many rows share one or the
// other.
TEST(Fmt, SprintfMatchesGo) {
  struct Case {
    std::string_view value;
    std::string_view format;
    std::string_view want;
  };

  // Worked rows: 42 is '*' in ASCII, so %q, %c and %U print '*', * and U+002A. 1.5 is
  // 6755399441055744 times 2^-52, hence its %b. For -7, %08d puts the sign ahead of the zeros that
  // fill width 8. A verb that does not fit the value keeps its flags inside the error form, so
  // %08d of -2.5 reads %!d(float64=-00002.5). dur's %x is the bytes of "1.5s": 31 2e 35 73.
  const Case cases[] = {
      {"i42", "%v", "42"},
      {"i42", "%#v", "42"},
      {"i42", "%T", "int"},
      {"i42", "%s", "%!s(int=42)"},
      {"i42", "%q", "'*'"},
      {"i42", "%x", "2a"},
      {"i42", "%o", "52"},
      {"i42", "%O", "0o52"},
      {"i42", "%b", "101010"},
      {"i42", "%c", "*"},
      {"i42", "%U", "U+002A"},
      {"i42", "%#U", "U+002A '*'"},
      {"i42", "%-8d|", "42      |"},
      {"i42", "%08d", "00000042"},
      {"i42", "%+d", "+42"},
      {"i42", "% d", " 42"},
      {"i42", "%#x", "0x2a"},
      {"i42", "%.0f", "%!f(int=42)"},
      {"i42", "%z", "%!z(int=42)"},
      {"i42", "%!", "%!!(int=42)"},
      {"i42", "%[2]v %[1]v", "z 42"},
      {"i42", "%*d", "   42"},
      {"i42", "%[3]d", "%!d(BADINDEX)"},
      {"i42", "%d %d %d", "42 %!d(MISSING) %!d(MISSING)"},
      {"ineg", "%x", "-7"},
      {"ineg", "%08d", "-0000007"},
      {"ineg", "%+d", "-7"},
      {"u8", "%#v", "0xc8"},
      {"u8", "%q", "'È'"},
      {"f15", "%v", "1.5"},
      {"f15", "%d", "%!d(float64=1.5)"},
      {"f15", "%x", "0x1.8p+00"},
      {"f15", "%b", "6755399441055744p-52"},
      {"f15", "%e", "1.500000e+00"},
      {"f15", "%E", "1.500000E+00"},
      {"f15", "%f", "1.500000"},
      {"f15", "%g", "1.5"},
      {"f15", "%8.3f|", "   1.500|"},
      {"f15", "%#x", "0x1.8000p+00"},
      {"f15", "%.0f", "2"},
      {"f15", "%#g", "1.50000"},
      {"f15", "%6.2v|", "   1.5|"},
      {"f15", "%.*f", "1.50000"},
      {"fbig", "%v", "1.23456789e+08"},
      {"fbig", "%#v", "1.23456789e+08"},
      {"fbig", "%e", "1.234568e+08"},
      {"fbig", "%.3g", "1.23e+08"},
      {"f1e21", "%v", "1e+21"},
      {"f1e21", "%f", "1000000000000000000000.000000"},
      {"f1e20", "%v", "1e+20"},
      {"f1e20", "%g", "1e+20"},
      {"fsmall", "%v", "0.00012"},
      {"fsmall", "%e", "1.200000e-04"},
      {"fsmall", "%G", "0.00012"},
      {"fsmall", "%.3g", "0.00012"},
      {"fsmall", "%#g", "0.000120000"},
      {"f1e6", "%v", "1e+06"},
      {"f1e6", "%.3g", "1e+06"},
      {"f999999", "%v", "999999"},
      {"fe5", "%v", "1e-05"},
      {"fe5", "%f", "0.000010"},
      {"fe5", "%#.3e", "1.000e-05"},
      {"f1", "%v", "1"},
      {"f1", "%#v", "1"},
      {"f1", "%#g", "1.00000"},
      {"f32", "%v", "0.1"},
      {"f32", "%T", "float32"},
      {"f32", "%g", "0.1"},
      {"fneg", "%08d", "%!d(float64=-00002.5)"},
      {"inf", "%v", "+Inf"},
      {"inf", "%f", "+Inf"},
      {"inf", "%08d", "%!d(float64=    +Inf)"},
      {"inf", "% d", "%!d(float64= Inf)"},
      {"nan", "%v", "NaN"},
      {"nan", "%+v", "NaN"},
      {"nan", "%f", "NaN"},
      {"fthird", "%v", "0.3333333333333333"},
      {"fthird", "%8.3f|", "   0.333|"},
      {"s", "%v", "héllo"},
      {"s", "%d", "%!d(string=héllo)"},
      {"s", "%q", "\"héllo\""},
      {"s", "%x", "68c3a96c6c6f"},
      {"s", "%X", "68C3A96C6C6F"},
      {"s", "%c", "%!c(string=héllo)"},
      {"s", "%# x", "0x68 0xc3 0xa9 0x6c 0x6c 0x6f"},
      {"s", "%.2s", "hé"},
      {"s", "%10s|", "     héllo|"},
      {"s", "%-10q|", "\"héllo\"   |"},
      {"s", "%+q", "\"h\\u00e9llo\""},
      {"s", "%05s", "héllo"},
      {"sq", "%v", "a\"b\n\x01"},
      {"sq", "%#v", "\"a\\\"b\\n\\x01\""},
      {"sq", "%q", "\"a\\\"b\\n\\x01\""},
      {"sq", "%#q", "\"a\\\"b\\n\\x01\""},
      {"se", "%q", "\"\""},
      {"se", "%x", ""},
      {"se", "%10s|", "          |"},
      {"b", "%v", "true"},
      {"b", "%d", "%!d(bool=true)"},
      {"b", "%s", "%!s(bool=true)"},
      {"b", "%t", "true"},
      {"bytes", "%v", "[104 105]"},
      {"bytes", "%#v", "[]byte{0x68, 0x69}"},
      {"bytes", "%T", "[]uint8"},
      {"bytes", "%s", "hi"},
      {"bytes", "%q", "\"hi\""},
      {"bytes", "%x", "6869"},
      {"bytes", "%c", "[h i]"},
      {"nilv", "%v", "<nil>"},
      {"nilv", "%T", "<nil>"},
      {"nilv", "%d", "%!d(<nil>)"},
      {"nilv", "%s", "%!s(<nil>)"},
      {"list", "%v", "[1 a <nil>]"},
      {"list", "%#v", "[]interface {}{1, \"a\", interface {}(nil)}"},
      {"list", "%T", "[]interface {}"},
      {"list", "%d", "[1 %!d(string=a) <nil>]"},
      {"list", "%s", "[%!s(int=1) a <nil>]"},
      {"list", "%q", "['\\x01' \"a\" <nil>]"},
      {"strs", "%v", "[a b]"},
      {"strs", "%#v", "[]string{\"a\", \"b\"}"},
      {"strs", "%d", "[%!d(string=a) %!d(string=b)]"},
      {"strs", "%q", "[\"a\" \"b\"]"},
      {"strs", "%x", "[61 62]"},
      {"m", "%v", "map[a:x b:2 n:<nil>]"},
      {"m", "%+v", "map[a:x b:2 n:<nil>]"},
      {"m", "%#v", "map[string]interface {}{\"a\":\"x\", \"b\":2, \"n\":interface {}(nil)}"},
      {"m", "%s", "map[a:x b:%!s(int=2) n:<nil>]"},
      {"mi", "%v", "map[a:1 b:2]"},
      {"mi", "%#v", "map[string]int{\"a\":1, \"b\":2}"},
      {"mi", "%d", "map[%!d(string=a):1 %!d(string=b):2]"},
      {"mi", "%s", "map[a:%!s(int=1) b:%!s(int=2)]"},
      {"st", "%v", "{1 a}"},
      {"st", "%+v", "{A:1 B:a}"},
      {"st", "%#v", "main.In{A:1, B:\"a\"}"},
      {"st", "%T", "main.In"},
      {"st", "%d", "{1 %!d(string=a)}"},
      {"st", "%s", "{%!s(int=1) a}"},
      {"st", "%q", "{'\\x01' \"a\"}"},
      {"pst", "%v", "&{1 a}"},
      {"pst", "%+v", "&{A:1 B:a}"},
      {"pst", "%#v", "&main.In{A:1, B:\"a\"}"},
      {"pst", "%d", "&{1 %!d(string=a)}"},
      {"pst", "%s", "&{%!s(int=1) a}"},
      {"nilp", "%v", "<nil>"},
      {"nilp", "%#v", "(*main.In)(nil)"},
      {"nilp", "%T", "*main.In"},
      {"nilp", "%d", "0"},
      {"nilp", "%s", "%!s(*main.In=<nil>)"},
      {"dur", "%v", "1.5s"},
      {"dur", "%#v", "1500000000"},
      {"dur", "%d", "1500000000"},
      {"dur", "%s", "1.5s"},
      {"dur", "%q", "\"1.5s\""},
      {"dur", "%x", "312e3573"},
      {"c", "%v", "(1-2i)"},
      {"c", "%+v", "(1-2i)"},
      {"c", "%T", "complex128"},
      {"c", "%d", "%!d(complex128=(1-2i))"},
      {"err", "%v", "e1"},
      {"err", "%#v", "&errors.errorString{s:\"e1\"}"},
      {"err", "%d", "&{%!d(string=e1)}"},
      {"err", "%s", "e1"},
      {"err", "%q", "\"e1\""},
      {"nilslice", "%v", "[]"},
      {"nilslice", "%#v", "[]int(nil)"},
      {"nilslice", "%d", "[]"},
      {"nilmap", "%v", "map[]"},
      {"nilmap", "%#v", "map[string]int(nil)"},
      {"r", "%v", "120"},
      {"r", "%T", "int32"},
      {"r", "%q", "'x'"},
      {"r", "%c", "x"},
      {"r", "%U", "U+0078"},
      {"big", "%#v", "0xffffffffffffffff"},
      {"big", "%d", "18446744073709551615"},
  };
  // Built once; every case reads from the same map and copies only the one Value it needs into
  // args.
  const auto values = goValues();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + std::string(c.format));
    // Every case's value must be a key of goValues().
    const Value& v = values.find(c.value)->second;
    // Most formats consume exactly this one operand. Formats needing more get it below, and those
    // asking for more than they get, like "%d %d %d", show MISSING for the rest.
    std::vector<Value> args = {v};
    // Formats that take a second operand: "%[2]v %[1]v" gets "z" after the value, "%*d" and
    // "%.*f" get the width or precision 5 before it.
    if (c.format == "%[2]v %[1]v") {
      // Argument indexes pick operands out of order: %[2] takes "z" and %[1] takes 42, giving "z
      // 42".
      args.push_back(Value::String("z"));
    } else if (c.format == "%*d" || c.format == "%.*f") {
      // The star reads its number from the operand list ahead of the value. %*d with 5 and 42 pads
      // to width 5, "   42"; %.*f with 5 and 1.5 gives five decimals, "1.50000".
      args.insert(args.begin(), Value::Int(5));
    }
    EXPECT_EQ(Sprintf(c.format, args), c.want);
  }
}

TEST(Fmt, SprintSpacesOnlyBetweenNonStrings) {
  const std::vector<Value> a = {Value::Int(1),
                                Value::Int(2),
                                Value::String("a"),
                                Value::String("b"),
                                Value::Int(3),
                                Value::Nil(),
                                Value::Float(1.5),
                                Value::List({Value::Int(1)}, SliceOf(IntType()))};
  // A space goes between two neighbours only when neither is a string. 1 and 2 are spaced, but 2a,
  // ab and b3 are joined. 3, nil, 1.5 and the slice are spaced from each other.
  EXPECT_EQ(Sprint(a), "1 2ab3 <nil> 1.5 [1]");
  const std::vector<Value> b = {Value::Int(1), Value::String("a"), Value::Nil()};
  // Sprintln spaces every pair, strings included, and ends with a newline.
  EXPECT_EQ(Sprintln(b), "1 a <nil>\n");
  // Operands left after the format's verbs are used up go into one %!(EXTRA ...) tail. Each
  // operand is shown with its type, but nil appears bare as <nil>.
  EXPECT_EQ(Sprintf("%d", b), "1%!(EXTRA string=a, <nil>)");
  // With no operands, %! is the verb ! with nothing to print, giving %!!(MISSING). (NOVERB) is
  // copied as text, and the lone % at the end has no verb, so it becomes %!(NOVERB).
  EXPECT_EQ(Sprintf("%!(NOVERB)%", {}), "%!!(MISSING)(NOVERB)%!(NOVERB)");
}

// FormatFloat takes a value, a verb letter, a precision and a bit size; precision -1 asks for the
// fewest digits that read back to the same double.
TEST(Fmt, FormatFloatAsStrconv) {
  struct Case {
    double v;
    char fmt;
    int prec;
    std::string_view want;
  };

  // With 'g' and precision -1, 123456 and 0.0001 stay plain while 1234567 switches to an exponent.
  // 'f' with precision 0 rounds halves to even, so 2.5 gives 2 and 3.5 gives 4. 'x' with precision
  // 3 pads the hex fraction, turning 0x1.8p+00 into 0x1.800p+00. -0.0 keeps its sign.
  const Case cases[] = {
      {0, 'g', -1, "0"},
      {-0.0, 'g', -1, "-0"},
      {100, 'g', 3, "100"},
      {1e21, 'g', -1, "1e+21"},
      {123456, 'g', -1, "123456"},
      {1234567, 'g', -1, "1.234567e+06"},
      {0.0001, 'g', -1, "0.0001"},
      {2.5, 'f', 0, "2"},
      {3.5, 'f', 0, "4"},
      {1e100, 'e', 2, "1.00e+100"},
      {5e-324, 'g', -1, "5e-324"},
      {1.5, 'x', 3, "0x1.800p+00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Every case formats as a 64-bit float.
    EXPECT_EQ(FormatFloat(c.v, c.fmt, c.prec, 64), c.want);
  }
}

} // namespace
} // namespace ostrel::tmpl
