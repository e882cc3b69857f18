/*
 * Checks the template lexer and parser against fixed expected texts: error messages, trees printed
 * back in source form, literal readings, source positions, define handling and nesting limits.
 * Parse returns a Result holding either a name-to-Tree map or an error whose Text() the tests
 * compare. describe() folds both outcomes into one string, so a single comparison covers success
 * and failure. Function names are checked only when ParseOptions carries a hasFunction lookup,
 * which withFuncs() builds from a set of names. only() and firstArg() walk from a root list down
 * to the operand of a single action, so literal and position tests can inspect one node.
 */
#include "lib/tmpl/lex.hpp"
#include "lib/tmpl/parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmpl {
namespace {

// The functions every case may call; anything else is "not defined".
ParseOptions withFuncs(std::set<std::string, std::less<>> names = {"printf", "len", "index"}) {
  // Without a hasFunction lookup the parser accepts any name as a function, so this set is what
  // makes names such as nofunc and upper fail.
  ParseOptions o;
  // The set uses std::less<>, letting contains() take the parser's string_view directly. The
  // lambda owns the set by moving it into its capture, so the options stay usable after this
  // function returns.
  o.hasFunction = [names = std::move(names)](std::string_view n) { return names.contains(n); };
  return o;
}

// "name=source form" of every tree, in name order, or the error text.
std::string describe(const Result<std::map<std::string, Tree>>& r) {
  // A failed parse yields only its error text, so callers compare one string whether parsing
  // succeeded or not.
  if (!r) {
    return r.error().Text();
  }
  std::string out;
  // std::map iterates in name order, which keeps output with several templates, such as a=y | t=,
  // stable.
  for (const auto& [name, tree] : *r) {
    if (!out.empty()) {
      out += " | ";
    }
    out += name + "=" + tree.root->String();
  }
  return out;
}

// Shared by the table tests: text is the template source, and want is the describe() output or the
// error text.
struct Case {
  std::string_view text;
  std::string_view want;
};

// Every expected text below was produced by the reference implementation on the same input.
TEST(Parse, ErrorsReadAsTheReferenceWritesThem) {
  const Case cases[] = {
      {"{{nofunc}}", "template: t:1: function \"nofunc\" not defined"},
      {"{{if .X}}", "template: t:1: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{.X", "template: t:1: unclosed action"},
      {"{{(.X}}", "template: t:1: unclosed left paren"},
      {"{{.X)}}", "template: t:1: unexpected \")\" in command"},
      {"{{!}}", "template: t:1: unexpected \"!\" in command"},
      {"{{if}}", "template: t:1: missing value for if"},
      {"{{range}}", "template: t:1: missing value for range"},
      {"{{ }}", "template: t:1: missing value for command"},
      {"{{ .Na#me }}", "template: t:1: bad character U+0023 '#'"},
      {"{{ range $i, .x := . }}", "template: t:1: range can only initialize variables"},
      {"{{$y}}", "template: t:1: undefined variable \"$y\""},
      {"{{ 1 | 2 }}", "template: t:1: non executable command in pipeline stage 2"},
      {"{{ /* c */ }}", "template: t:1: unexpected \"/\" in command"},
      {"{{/* c */ }}", "template: t:1: comment ends before closing delimiter"},
      {"{{/* x", "template: t:1: unclosed comment"},
      {"{{-/* c */}}", "template: t:1: illegal number syntax: \"-\""},
      {"{{''}}", "template: t:1: invalid syntax"},
      {"{{'ab'}}", "template: t:1: malformed character constant: 'ab'"},
      {"{{1e400}}", "template: t:1: illegal number syntax: \"1e400\""},
      {"{{99999999999999999999}}", "template: t:1: integer overflow: \"99999999999999999999\""},
      {"{{08}}", "template: t:1: integer overflow: \"08\""},
      {"{{ 3 - }}", "template: t:1: illegal number syntax: \"-\""},
      {"{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}",
       "template: t:1: unexpected <define> in command"},
      {"{{define b}}", "template: t:1: unexpected \"b\" in define clause"},
      {"{{template .Name}}", "template: t:1: unexpected \".Name\" in template clause"},
      {"{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}",
       "template: t:1: template: multiple definition of template \"x\""},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{range .}}{{break 1}}{{end}}", "template: t:1: unexpected \"1\" in {{break}}"},
      {"{{range $a, $b, $c := .}}{{end}}", "template: t:1: too many declarations in range"},
      {"{{with .}}{{else if .}}{{end}}", "template: t:1: unexpected <if> in input"},
      {"a\n{{ .X \n \"abc\n}}",
       "template: t:3: unterminated quoted string in action started at t:2"},
      {"{{ if .X\n\n", "template: t:3: unclosed action started at t:1"},
      {"{{define \"r\"}}{{$x}}{{end}}", "template: t:1: undefined variable \"$x\""},
      {"{{\"x\".Y}}", "template: t:1: unexpected . after term \"\\\"x\\\"\""},
      {"{{.a\xc2\xa0}}", "template: t:1: bad character U+00A0"},
      {"{{1\"0123456789abcdef\"}}", "template: t:1: unexpected \"\\\"012345678\"... in operand"},
      {"{{\"\\q\"}}", "template: t:1: invalid syntax"},
      {"{{\"\\ud800\"}}", "template: t:1: invalid syntax"},
      {"{{'\\400'}}", "template: t:1: invalid syntax"},
      {"{{block \"b\" .}}x{{else}}{{end}}", "template: t:1: unexpected {{else}} in block clause"},
      {"a\n\n{{block \"b\" .}}x\n{{else}}{{end}}",
       "template: t:3: unexpected {{else}} in block clause"},
      {"{{block \"b\"}}x{{end}}", "template: t:1: missing value for block clause"},
      {"t{{define \"t\"}}x{{end}}",
       "template: t:1: template: multiple definition of template \"t\""},
      {"{{range .}}{{define \"x\"}}{{end}}{{end}}",
       "template: t:1: unexpected <define> in command"},
      {"{{range .}}{{block \"x\" .}}{{break}}{{end}}{{end}}",
       "template: t:1: {{break}} outside {{range}}"},
      {"{{with $x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{1_}}", "template: t:1: illegal number syntax: \"1_\""},
      {"{{1__0}}", "template: t:1: illegal number syntax: \"1__0\""},
      {"{{0x}}", "template: t:1: illegal number syntax: \"0x\""},
      {"{{1e}}", "template: t:1: illegal number syntax: \"1e\""},
      {"{{.5.}}", "template: t:1: unexpected <.> in operand"},
      {"{{1..2}}", "template: t:1: unexpected \".2\" in operand"},
      {"{{0b102}}", "template: t:1: bad number syntax: \"0b102\""},
      {"{{1+2}}", "template: t:1: bad number syntax: \"1+2\""},
      {"{{1i+2i}}", "template: t:1: syntax error scanning complex number"},
      {"{{1e400+2i}}", "template: t:1: strconv.ParseFloat: parsing \"1e400\": value out of range"},
      {"{{0x1+2i}}", "template: t:1: strconv.ParseFloat: parsing \"0x1\": invalid syntax"},
      {"{{nil.X}}", "template: t:1: unexpected . after term \"nil\""},
      {"{{range $i, := .}}{{end}}", "template: t:1: range can only initialize variables"},
      {"{{range $i,}}{{end}}", "template: t:1: missing value for range"},
      {"{{$x, $y := 1}}", "template: t:1: too many declarations in command"},
      {"{{with .}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
      {"{{if .}}{{else if}}{{end}}", "template: t:1: missing value for if"},
      {"{{.X:=1}}", "template: t:1: unexpected \":=\" in operand"},
      {"{{$x:}}", "template: t:1: undefined variable \"$x\""},
      {"{{$x :=}}", "template: t:1: missing value for command"},
      {"{{printf \"%s\" ( ) }}", "template: t:1: missing value for parenthesized pipeline"},
      {"{{a.b}}", "template: t:1: function \"a\" not defined"},
      {"{{x}}", "template: t:1: function \"x\" not defined"},
      {"\xc2\x80{{\xc2\x80}}", "template: t:1: unrecognized character in action: U+0080"},
      {"{{.\xc2\x80}}", "template: t:1: bad character U+0080"},
      {"{{3-}}", "template: t:1: bad number syntax: \"3-\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // withFuncs() allows only printf, len and index, so nofunc, x and the a of a.b are undefined.
    const auto r = Parse("t", c.text, withFuncs());
    // Stops at the first source that parses, printing its tree to show what was accepted.
    ASSERT_FALSE(r.has_value()) << describe(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// Trees print back in the source form error messages quote: else-if chains nest, trim markers
// and comments are gone, literals keep their spelling, assignments print as declarations.
TEST(Parse, TreesPrintTheirSourceForm) {
  // Worked rows: {{-3}} is the number -3, but {{- 3}} trims and prints 3, since a trim marker
  // needs a following space. Trimming leaves the U+00A0 bytes around {{- 1 -}} in place. The
  // backquoted template name prints as "a". A define of t replaces the empty top-level text.
  const Case cases[] = {
      {"{{.Foo}}", "t={{.Foo}}"},
      {"{{$x := 1}}{{$x = 2}}", "t={{$x := 1}}{{$x := 2}}"},
      {"{{index .Tags 5}}", "t={{index .Tags 5}}"},
      {"{{template \"nope\"}}", "t={{template \"nope\"}}"},
      {"{{(.A).B}}", "t={{(.A).B}}"},
      {"{{range $i, $e := .}}{{$i}}{{end}}", "t={{range $i, $e := .}}{{$i}}{{end}}"},
      {"{{.h\xc3\xa9llo}}", "t={{.h\xc3\xa9llo}}"},
      {"a\xc2\xa0{{- 1 -}}\xc2\xa0"
       "b",
       "t=a\xc2\xa0{{1}}\xc2\xa0"
       "b"},
      {"{{`a\rb`}}", "t={{`a\rb`}}"},
      {"{{\"\\u00e9\\x41\\101\\n\"}}", "t={{\"\\u00e9\\x41\\101\\n\"}}"},
      {"{{'\\''}}", "t={{'\\''}}"},
      {"{{'\xc3\xa9'}}", "t={{'\xc3\xa9'}}"},
      {"{{ $ }}", "t={{$}}"},
      {"{{$.A.B}}", "t={{$.A.B}}"},
      {"{{$x := .}}{{$x.A.B}}", "t={{$x := .}}{{$x.A.B}}"},
      {"{{printf.A}}", "t={{printf.A}}"},
      {"{{(printf).A.B}}", "t={{(printf).A.B}}"},
      {"{{- /* a */ -}}", "t="},
      {"x {{- /* a */}} y", "t=x y"},
      {"{{/* a */ -}} y", "t=y"},
      {"{{define \"t\"}}x{{end}}", "t=x"},
      {"{{define \"t\"}} {{end}}x", "t=x"},
      {"{{define \"a\"}}{{/* */}}{{end}}{{define \"a\"}}y{{end}}{{define \"a\"}} {{end}}",
       "a=y | t="},
      {"{{range .}}{{if .}}{{break}}{{end}}{{continue}}{{end}}",
       "t={{range .}}{{if .}}{{break}}{{end}}{{continue}}{{end}}"},
      {"{{if $x := 1}}{{else}}{{$x}}{{end}}", "t={{if $x := 1}}{{else}}{{$x}}{{end}}"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}",
       "t={{$x := 1}}{{if true}}{{$x := 2}}{{end}}{{$x}}"},
      {"{{0x1F}} {{0o17}} {{0b101}} {{1_000}} {{-0}} {{+3}} {{1.5}} {{1e3}} {{0x1p4}} {{2i}} "
       "{{1+2i}} {{'a'}} {{18446744073709551615}} {{-9223372036854775808}} {{1e19}} {{0i}} "
       "{{-1.5i}} {{0x1.8p1-2i}}",
       "t={{0x1F}} {{0o17}} {{0b101}} {{1_000}} {{-0}} {{+3}} {{1.5}} {{1e3}} {{0x1p4}} {{2i}} "
       "{{1+2i}} {{'a'}} {{18446744073709551615}} {{-9223372036854775808}} {{1e19}} {{0i}} "
       "{{-1.5i}} {{0x1.8p1-2i}}"},
      {"{{0x_1}}", "t={{0x_1}}"},
      {"{{ .X | printf \"%d\" | len }}", "t={{.X | printf \"%d\" | len}}"},
      {"{{.X\n|\nlen}}", "t={{.X | len}}"},
      {"{{.A.B.C}}", "t={{.A.B.C}}"},
      {"{{$}}", "t={{$}}"},
      {"{{nil}}", "t={{nil}}"},
      {"{{true}}", "t={{true}}"},
      {"line1\n  {{ .Name }}\n  {{ .Foo }}", "t=line1\n  {{.Name}}\n  {{.Foo}}"},
      {"{{.Inner.PtrMethod}}", "t={{.Inner.PtrMethod}}"},
      {"{{ if .X -}}\n  a\n{{- else -}}\n  b\n{{- end }}", "t={{if .X}}a{{else}}b{{end}}"},
      {"{{range $i, $e := .}}{{else}}{{$i}}{{end}}",
       "t={{range $i, $e := .}}{{else}}{{$i}}{{end}}"},
      {"{{range $e := .}}{{end}}", "t={{range $e := .}}{{end}}"},
      {"{{($x := 1)}}", "t={{($x := 1)}}"},
      {"{{(1 | len)}}", "t={{(1 | len)}}"},
      {"{{template \"a\" (1)}}", "t={{template \"a\" (1)}}"},
      {"{{template `a` .X | len}}", "t={{template \"a\" .X | len}}"},
      {"{{if .}}{{else if .}}{{else}}{{end}}", "t={{if .}}{{else}}{{if .}}{{else}}{{end}}{{end}}"},
      {"{{ 1 2 3 }}", "t={{1 2 3}}"},
      {"{{\t1\r\n}}", "t={{1}}"},
      {"{{1 -}}{{- 2}}", "t={{1}}{{2}}"},
      {"{{3 -}}", "t={{3}}"},
      {"{{-3}}", "t={{-3}}"},
      {"{{- 3}}", "t={{3}}"},
      {"{{.X -}}\n\n x", "t={{.X}}x"},
  };
  // Every text here must parse; an error would appear as its message in place of the tree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(Parse("t", c.text, withFuncs())), c.want);
  }
}

// only<T> expects a list of exactly one node and casts that node to T, so callers must already
// know its kind; an empty list makes at(0) throw.
template <class T>
const T& only(const ListNode& l) {
  // EXPECT rather than ASSERT: a wrong count is reported and the test goes on with the first node.
  EXPECT_EQ(l.nodes.size(), 1u);
  return static_cast<const T&>(*l.nodes.at(0));
}

// Reaches the first argument of the first command in root's single action, for example the literal
// in {{1.5}}.
const Node& firstArg(const ListNode& root) {
  return *only<ActionNode>(root).pipe->cmds.at(0)->args.at(0);
}

// Each literal is parsed alone in its own action. Its NumberNode is checked for which readings it
// allows and for the value of each reading.
TEST(Parse, NumbersCarryEveryReadingTheirTextAllows) {
  struct NumCase {
    std::string_view text;
    // One flag per reading; the matching value fields are compared only when that flag is set.
    bool isInt, isUint, isFloat, isComplex;
    std::int64_t i;
    std::uint64_t u;
    double f, re, im;
  };

  // 1.0 and 1e-400 are exact integers (the latter underflows to 0), so they carry every real
  // reading, while 1.5 is only a float. 18446744073709551615 fits uint64 but not int64, and
  // INT64_MIN the reverse. +3 and -1e3 are int but not uint, yet -0 is both. 0i has a zero
  // imaginary part and also reads as the real 0. 'a' reads as 97.
  const NumCase cases[] = {
      {"0x1F", true, true, true, false, 31, 31ULL, 31.0, 0.0, 0.0},
      {"0o17", true, true, true, false, 15, 15ULL, 15.0, 0.0, 0.0},
      {"0b101", true, true, true, false, 5, 5ULL, 5.0, 0.0, 0.0},
      {"1_000", true, true, true, false, 1000, 1000ULL, 1000.0, 0.0, 0.0},
      {"010", true, true, true, false, 8, 8ULL, 8.0, 0.0, 0.0},
      {"-0", true, true, true, false, 0, 0ULL, 0.0, 0.0, 0.0},
      {"+3", true, false, true, false, 3, 0ULL, 3.0, 0.0, 0.0},
      {"-1e3", true, false, true, false, -1000, 0ULL, -1000.0, 0.0, 0.0},
      {"1.5", false, false, true, false, 0, 0ULL, 1.5, 0.0, 0.0},
      {"1.0", true, true, true, false, 1, 1ULL, 1.0, 0.0, 0.0},
      {"0x1p4", true, true, true, false, 16, 16ULL, 16.0, 0.0, 0.0},
      {"1e-400", true, true, true, false, 0, 0ULL, 0.0, 0.0, 0.0},
      {"'a'", true, true, true, false, 97, 97ULL, 97.0, 0.0, 0.0},
      {"'\\n'", true, true, true, false, 10, 10ULL, 10.0, 0.0, 0.0},
      {"'\\u00e9'", true, true, true, false, 233, 233ULL, 233.0, 0.0, 0.0},
      {"18446744073709551615",
       false,
       true,
       true,
       false,
       0,
       18446744073709551615ULL,
       1.8446744073709552e+19,
       0.0,
       0.0},
      {"-9223372036854775808",
       true,
       false,
       true,
       false,
       INT64_MIN,
       0ULL,
       -9.223372036854776e+18,
       0.0,
       0.0},
      {"1e19", false, true, true, false, 0, 10000000000000000000ULL, 1e+19, 0.0, 0.0},
      {"2i", false, false, false, true, 0, 0ULL, 0.0, 0.0, 2.0},
      {"-1.5i", false, false, false, true, 0, 0ULL, 0.0, 0.0, -1.5},
      {"0i", true, true, true, true, 0, 0ULL, 0.0, 0.0, 0.0},
      {"1+2i", false, false, false, true, 0, 0ULL, 0.0, 1.0, 2.0},
      {"0x1.8p1-2i", false, false, false, true, 0, 0ULL, 0.0, 3.0, -2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No options are passed, so function names go unchecked.
    const auto r = Parse("t", "{{" + std::string(c.text) + "}}");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // at("t") throws if the map lacks the template's own name.
    const Node& n = firstArg(*r->at("t").root);
    ASSERT_EQ(n.type, NodeType::Number);
    const auto& num = static_cast<const NumberNode&>(n);
    // The node keeps the literal's spelling exactly, sign and prefix included.
    EXPECT_EQ(num.text, c.text);
    EXPECT_EQ(num.isInt, c.isInt);
    EXPECT_EQ(num.isUint, c.isUint);
    EXPECT_EQ(num.isFloat, c.isFloat);
    EXPECT_EQ(num.isComplex, c.isComplex);
    if (c.isInt) {
      EXPECT_EQ(num.intValue, c.i);
    }
    if (c.isUint) {
      EXPECT_EQ(num.uintValue, c.u);
    }
    if (c.isFloat) {
      EXPECT_EQ(num.floatValue, c.f);
    }
    if (c.isComplex) {
      EXPECT_EQ(num.complexValue.real(), c.re);
      EXPECT_EQ(num.complexValue.imag(), c.im);
    }
  }
}

TEST(Parse, StringsAreUnquotedWithTheirEscapes) {
  const Case cases[] = {
      {R"("\u00e9\x41\101\n\"")",
       "\xc3\xa9"
       "AA\n\""},
      {"`a\\n\r\nb`", "a\\n\nb"},   // raw: no escapes, carriage returns dropped
      {"\"\x80\"", "\xef\xbf\xbd"}, // an invalid byte becomes U+FFFD
      {R"("\U0001F600")", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = Parse("t", "{{" + std::string(c.text) + "}}");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    const auto& s = static_cast<const StringNode&>(firstArg(*r->at("t").root));
    // quoted holds the literal as written, with quotes and escapes; text holds the decoded bytes.
    EXPECT_EQ(s.quoted, c.text);
    EXPECT_EQ(s.text, c.want);
  }
}

// Execution errors name "parseName:line:col" with col the byte offset within the line; a
// chain .A.B sits where its second field starts.
TEST(Parse, NodesKnowWhereTheyAreInTheSource) {
  const auto r = Parse("page",
                       "line1\n  {{ .Name }}\n  {{ .Foo }}{{.Inner.PtrMethod}}"
                       "{{define \"d\"}}\n\n  {{index .Tags 5}}{{end}}");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  const Tree& page = r->at("page");
  const auto& nodes = page.root->nodes;
  // Top-level nodes are text, {{.Name}}, text, {{.Foo}} and {{.Inner.PtrMethod}}; the define
  // leaves no node in page.
  ASSERT_EQ(nodes.size(), 5u);
  // Takes the first operand of an action's first command.
  auto argOf = [](const Node& action) -> const Node& {
    return *static_cast<const ActionNode&>(action).pipe->cmds.at(0)->args.at(0);
  };
  EXPECT_EQ(page.ErrorLocation(argOf(*nodes[1])), "page:2:5");
  EXPECT_EQ(page.ErrorLocation(argOf(*nodes[3])), "page:3:5");
  EXPECT_EQ(page.ErrorLocation(argOf(*nodes[4])), "page:3:20");
  // The chain still prints as one field path.
  EXPECT_EQ(argOf(*nodes[4]).String(), ".Inner.PtrMethod");
  // An ActionNode records the line it starts on.
  EXPECT_EQ(static_cast<const ActionNode&>(*nodes[3]).line, 3);

  // A define's tree keeps the name of the text it came from, and positions in that text.
  const Tree& d = r->at("d");
  EXPECT_EQ(d.name, "d");
  // ErrorLocation names parseName, so errors inside d point into page's text.
  EXPECT_EQ(d.parseName, "page");
  // d's body is the text of two newlines and two spaces, then the index action.
  ASSERT_EQ(d.root->nodes.size(), 2u);
  const Node& index = *static_cast<const ActionNode&>(*d.root->nodes[1]).pipe->cmds.at(0);
  EXPECT_EQ(index.String(), "index .Tags 5");
  EXPECT_EQ(d.ErrorLocation(index), "page:5:4");
}

TEST(Parse, DefinitionsMakeTreesAndEmptyBodiesNeverReplaceOthers) {
  struct DefCase {
    std::string_view text;
    std::string_view want;
  };

  // In the first row, the define and the block body are moved out of t, and the block leaves a
  // {{template "y" .}} call in its place. The fourth row shows an empty define is dropped whether
  // it comes before or after a filled one. Two filled defines of one name clash with an error.
  const DefCase cases[] = {
      {"a{{define \"x\"}}X{{end}}b{{block \"y\" .}}Y{{end}}",
       "t=ab{{template \"y\" .}} | x=X | y=Y"},
      // The template's own empty text does not replace a define of its name, nor the reverse.
      {"{{define \"t\"}}T{{end}}", "t=T"},
      {"T{{define \"t\"}} {{/* */}} {{end}}", "t=T"},
      {"{{define \"a\"}} {{end}}{{define \"a\"}}A{{end}}{{define \"a\"}}{{end}}", "a=A | t="},
      {"{{define \"a\"}}A{{end}}{{define \"a\"}}B{{end}}",
       "template: t:1: template: multiple definition of template \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(Parse("t", c.text)), c.want);
  }
}

TEST(Parse, IsEmptyTreeSeesOnlySpaceAndComments) {
  // Kept comments become nodes, so the comment case checks that IsEmptyTree looks past them.
  ParseOptions keep;
  keep.keepComments = true;

  // U+00A0 counts as space here. Any action counts as content, even an if with an empty body or a
  // template call.
  const struct {
    std::string_view text;
    bool empty;
  } cases[] = {{"", true},
               {" \n\t\u00a0", true},
               {" {{/* c */}} ", true},
               {"x", false},
               {"{{.}}", false},
               {"{{if .}}{{end}}", false},
               {"{{template \"x\"}}", false}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = Parse("t", c.text, keep);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(IsEmptyTree(r->at("t").root.get()), c.empty);
  }
  // A null root counts as empty.
  EXPECT_TRUE(IsEmptyTree(nullptr));
}

TEST(Parse, FunctionsAreCheckedOnlyWhenALookupIsGiven) {
  // With no options there is no lookup, so upper parses as a call.
  EXPECT_EQ(describe(Parse("t", "{{upper .}}")), "t={{upper .}}");
  EXPECT_EQ(describe(Parse("t", "{{upper .}}", withFuncs())),
            "template: t:1: function \"upper\" not defined");
  // A function named like a keyword turns the keyword into an ordinary name.
  EXPECT_EQ(describe(Parse("t", "{{break 1}}", withFuncs({"break"}))), "t={{break 1}}");
  // Only the named keyword gives way: continue stays a keyword and still needs its enclosing
  // range.
  EXPECT_EQ(describe(Parse("t", "{{range .}}{{continue}}{{end}}", withFuncs({"break"}))),
            "t={{range .}}{{continue}}{{end}}");
}

TEST(Parse, CommentsAreKeptOnlyWhenAsked) {
  ParseOptions keep;
  keep.keepComments = true;
  // Trim markers still remove the spaces beside the kept comment, which prints with its newline
  // intact.
  EXPECT_EQ(describe(Parse("t", "a {{- /* c\n */ -}} b", keep)), "t=a{{/* c\n */}}b");
  // Without keepComments the comment leaves nothing, so a and b meet.
  EXPECT_EQ(describe(Parse("t", "a {{- /* c\n */ -}} b")), "t=ab");
}

TEST(Parse, DelimitersCanBeChanged) {
  ParseOptions o;
  o.leftDelim = "<%";
  o.rightDelim = "%>";
  // With <% and %> as delimiters, {{x}} is plain text, though trees still print with {{ and }}.
  // The trim markers drop the spaces around the <%- .A -%> action, and the comment vanishes.
  EXPECT_EQ(describe(Parse("t", "{{x}} <%- .A -%> <%/* c */%><% if 1 %>y<% end %>", o)),
            "t={{x}}{{.A}}{{if 1}}y{{end}}");
  // The parser now looks for %> to close the action, so an unterminated <% is reported as
  // unclosed.
  EXPECT_EQ(describe(Parse("t", "<% .A", o)), "template: t:1: unclosed action");
}

// Nesting recurses; hostile depth must end in an error, never in a stack overflow.
TEST(Parse, DeepNestingIsRefused) {
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out += s;
    }
    return out;
  };
  // Five kinds of nesting, each far past the default limit: parentheses, nested if, an else-if
  // chain, alternating range and with (two levels per repeat), and block. Several never close, so
  // the depth error must come before the end of input is reached.
  const std::string deep[] = {
      "{{" + repeat("(", 100000) + "1" + repeat(")", 100000) + "}}",
      repeat("{{if 1}}", 100000) + repeat("{{end}}", 100000),
      "{{if 1}}" + repeat("{{else if 1}}", 100000) + "{{end}}",
      repeat("{{range .}}{{with .}}", 50000),
      repeat("{{block \"b\" .}}", 100000),
  };
  for (const auto& text : deep) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(describe(Parse("t", text)), "template: t:1: exceeded maximum nesting depth (256)");
  }
  ParseOptions o;
  o.maxDepth = 3;
  // Parentheses, if and with share one depth count. if, with and one paren make 3 and parse; ((1))
  // alone makes 2.
  EXPECT_EQ(describe(Parse("t", "{{((1))}}{{if 1}}{{with 1}}{{(1)}}{{end}}{{end}}", o)),
            "t={{((1))}}{{if 1}}{{with 1}}{{(1)}}{{end}}{{end}}");
  // if, with and two parens make 4, one over the limit of 3.
  EXPECT_EQ(describe(Parse("t", "{{if 1}}{{with 1}}{{((1))}}{{end}}{{end}}", o)),
            "template: t:1: exceeded maximum nesting depth (3)");
}

TEST(Lexer, ItemsWithTrimMarkersAndLines) {
  struct Want {
    ItemType type;
    std::string_view val;
    int line;
  };

  // The input mixes trim markers, a comment spanning a newline, a raw string spanning a newline,
  // and {{-3}}, where no space follows the dash.
  Lexer lex("x \n{{- 3 -}}\n y{{/* c\n */}}{{ $v := `a\nb` }}{{-3}}", LexOptions{});
  // Trim markers remove the space and newline after x and the newline and space before y, so the
  // text items are bare. {{- 3 -}} yields no Space items. The unkept comment yields no items but
  // moves the line from 3 to 4. The raw string moves it to 5 for the items after it.
  const Want want[] = {
      {ItemType::Text, "x", 1},
      {ItemType::LeftDelim, "{{", 2},
      {ItemType::Number, "3", 2},
      {ItemType::RightDelim, "}}", 2},
      {ItemType::Text, "y", 3},
      {ItemType::LeftDelim, "{{", 4},
      {ItemType::Space, " ", 4},
      {ItemType::Variable, "$v", 4},
      {ItemType::Space, " ", 4},
      {ItemType::Declare, ":=", 4},
      {ItemType::Space, " ", 4},
      {ItemType::RawString, "`a\nb`", 4},
      {ItemType::Space, " ", 5},
      {ItemType::RightDelim, "}}", 5},
      {ItemType::LeftDelim, "{{", 5},
      {ItemType::Number, "-3", 5},
      {ItemType::RightDelim, "}}", 5},
      {ItemType::Eof, "", 5},
  };
  // Items must arrive in exactly this order; each NextItem call returns the next one.
  for (const auto& w : want) {
    const Item it = lex.NextItem();
    SCOPED_TRACE(it.String());
    EXPECT_EQ(it.type, w.type);
    EXPECT_EQ(it.val, w.val);
    EXPECT_EQ(it.line, w.line);
  }
}

TEST(Lexer, NamesUseUnicodeLettersAndDigits) {
  const struct {
    char32_t r;
    bool ok;
  } cases[] = {{U'_', true},
               {U'9', true},
               {U'\u00e9', true},
               {U'\u0663', true},
               {U'\u4e2d', true},
               {U'\u00a0', false},
               {U'-', false},
               {U'\u2028', false}};

  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.r));
    // IsAlphaNumeric judges one code point. _, digits of any script such as U+0663, and letters
    // such as é and U+4E2D pass; U+00A0, - and U+2028 do not.
    EXPECT_EQ(IsAlphaNumeric(c.r), c.ok);
  }
}

} // namespace
} // namespace ostrel::tmpl
