#include "lib/ngxconf/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ngxconf {
namespace {

// The statements of text in the notation "[w1][w2] ;" (or " {", and "}" for a closing brace),
// separated by spaces; an error's text ends the list.
std::string Tokens(std::string_view text) {
  Tokenizer tz(text, "t.conf");
  std::vector<Word> words;
  std::string out;
  for (;;) {
    const auto end = tz.Next(words);
    if (!out.empty() && *end != StatementEnd::FileEnd) {
      out += ' ';
    }
    if (!end) {
      return out + end.error().Text();
    }
    if (*end == StatementEnd::FileEnd) {
      return out;
    }
    for (const Word& w : words) {
      out += '[' + w.Text() + ']';
    }
    switch (*end) {
    case StatementEnd::Semicolon:
      out += " ;";
      break;
    case StatementEnd::BlockStart:
      out += " {";
      break;
    default:
      out += "}";
      break;
    }
  }
}

struct Case {
  std::string_view in;
  std::string_view want;
};

void Check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->in);
    EXPECT_EQ(Tokens(c->in), c->want);
  }
}

TEST(Tokenizer, QuotesAndEscapes) {
  const Case cases[] = {
      {R"(daemon "a\"b";)", R"([daemon][a"b] ;)"},
      {R"(daemon a\ b;)", R"([daemon][a\ b] ;)"},
      {R"(daemon 'x\ty';)", "[daemon][x\ty] ;"},
      {R"(daemon a"b c"d;)", R"([daemon][a"b][c"d] ;)"},
      {R"(daemon "";)", "[daemon][] ;"},
      {R"(a '' "" x;)", "[a][][][x] ;"},
      {R"("daemon" off;)", "[daemon][off] ;"},
      // Only \" \' \\ \t \r \n are translated; any other escape keeps its backslash.
      {R"(a "\"\'\\\t\r\n" '\"\'';)", "[a][\"'\\\t\r\n][\"'] ;"},
      {R"(a \d\.\ \;\$\{ x;)", R"([a][\d\.\ \;\$\{][x] ;)"},
      {R"(a \\n \\\n;)", "[a][\\n][\\\n] ;"},
      {"a b\\\nc;", "[a][b\\\nc] ;"},
      {R"(\a b;)", R"([\a][b] ;)"},
      // A quoted word spans lines and holds the other quote, ";", braces and "#".
      {"a \"x;{}\n'y'#\";", "[a][x;{}\n'y'#] ;"},
      {R"(a 'say "hi"';)", R"([a][say "hi"] ;)"},
      // Quotes and braces in the middle of a plain word are plain bytes.
      {R"(a b"c off} d';)", R"([a][b"c][off}][d'] ;)"},
      // ")" right after a closing quote starts a new word.
      {R"(if ($a = "b"){ return 404; })", "[if][($a][=][b][)] { [return][404] ; }"},
      {R"(a "b")x;)", "[a][b][)x] ;"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(Tokenizer, BracesVariablesAndComments) {
  const Case cases[] = {
      {"location /a{ }", "[location][/a] { }"},
      {"server_tokens off;}", "[server_tokens][off] ; }"},
      {R"(location ~ \.php${ return 200; })", R"([location][~][\.php${][return][200] ; })"},
      {R"(map $uri $x { default 0; "~^/a;b" 1; })",
       "[map][$uri][$x] { [default][0] ; [~^/a;b][1] ; }"},
      {R"(daemon ${x}y "${y}" a${b}c;)", "[daemon][${x}y][${y}][a${b}c] ;"},
      // Only "{" straight after "$" stays in the word.
      {"a $b{ }", "[a][$b] { }"},
      {"a $ {", "[a][$] {"},
      {"a b{c;", "[a][b] { [c] ;"},
      // "#" starts a comment only between words.
      {"a#b c; # x } ;\nd \"#\";", "[a#b][c] ; [d][#] ;"},
      {"a b;#c;", "[a][b] ;"},
      {"a b; # comment at the end", "[a][b] ;"},
      {"", ""},
      {"# only a comment", ""},
      {"  \t\r\n", ""},
      // Only space, TAB, CR and LF separate words: a form feed or a BOM is part of one.
      {"a\fb;", "[a\fb] ;"},
      {"\xEF\xBB\xBF"
       "events {}",
       "[\xEF\xBB\xBF"
       "events] { }"},
      {"a b;\r\nc d;\r\n", "[a][b] ; [c][d] ;"},
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(Tokenizer, StructuralErrorsCarryTheReadersLine) {
  const Case cases[] = {
      {"daemon off;;", R"([daemon][off] ; unexpected ";" in t.conf:1)"},
      {";", R"(unexpected ";" in t.conf:1)"},
      {"\n\n{", R"(unexpected "{" in t.conf:3)"},
      {"listen 80 }", R"(unexpected "}" in t.conf:1)"},
      {"listen 80\n\n}", R"(unexpected "}" in t.conf:3)"},
      {R"(daemon "a"b;)", R"(unexpected "b" in t.conf:1)"},
      {R"(daemon 'it''s';)", R"(unexpected "'" in t.conf:1)"},
      {R"(daemon "a"#c)", R"(unexpected "#" in t.conf:1)"},
      {R"(daemon "a"})", R"(unexpected "}" in t.conf:1)"},
      {"daemon off", R"(unexpected end of file, expecting ";" or "}" in t.conf:1)"},
      {"daemon off\n", R"(unexpected end of file, expecting ";" or "}" in t.conf:2)"},
      {"daemon \"off;\n", R"(unexpected end of file, expecting ";" or "}" in t.conf:2)"},
      {"daemon 'a'", R"(unexpected end of file, expecting ";" or "}" in t.conf:1)"},
      {"daemon a\\", R"(unexpected end of file, expecting ";" or "}" in t.conf:1)"},
      {"daemon\n# off;", R"(unexpected end of file, expecting ";" or "}" in t.conf:2)"},
      {"http { server_tokens off}",
       R"([http] { unexpected end of file, expecting ";" or "}" in t.conf:1)"},
      {"a;\r\nb c\r\n}", R"([a] ; unexpected "}" in t.conf:3)"},
  };
  Check(std::begin(cases), std::end(cases));
}

// nginx reads through a 4096-byte buffer and refuses any pending data that fills it: a word, a
// quoted word, and also a comment or a word with the byte that ended it.
TEST(Tokenizer, WordLengthLimit) {
  const std::string x4095(4095, 'x');
  const std::string x4096(4096, 'x');
  const std::string plainTooLong = R"(too long parameter "xxxxxxxxxx..." started in t.conf:2)";

  struct LongCase {
    std::string name;
    std::string in;
    std::string want; // "" when the text is accepted
  };

  const LongCase cases[] = {
      {"plain 4095", "a\n" + x4095 + ";", ""},
      {"plain 4096", "a\n" + x4096 + ";", plainTooLong},
      {"plain 4096 at the end",
       "a\n" + x4096,
       R"(unexpected end of file, expecting ";" or "}" in t.conf:2)"},
      {"plain 4095 and a space", "a\n" + x4095 + " ;", plainTooLong},
      {"quoted 4094", "a\n\"" + std::string(4094, 'x') + "\";", ""},
      {"quoted 4095", "a\n\"" + x4095 + "\";", plainTooLong},
      {"quoted 4096",
       "a\n\"" + x4096 + "\";",
       R"(too long parameter, probably missing terminating """ character in t.conf:2)"},
      {"single quoted 4096",
       "a\n'" + x4096 + "';",
       R"(too long parameter, probably missing terminating "'" character in t.conf:2)"},
      {"comment 4095", "a;\n#" + std::string(4094, 'x') + "\nb;", ""},
      {"comment 4096",
       "a;\n#" + x4095 + "\nb;",
       R"(too long parameter "#xxxxxxxxx..." started in t.conf:2)"},
      {"long text of short words", std::string(3000, ' ') + "a b;" + std::string(3000, '\n'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tokenizer tz(c.in, "t.conf");
    std::vector<Word> words;
    Error err;
    for (;;) {
      const auto end = tz.Next(words);
      if (!end) {
        err = end.error();
        break;
      }
      if (*end == StatementEnd::FileEnd) {
        break;
      }
    }
    EXPECT_EQ(err.Text(), c.want);
    if (err) {
      EXPECT_TRUE(Is(err, ErrSyntax));
    }
  }
}

TEST(Tokenizer, WordPositions) {
  Tokenizer tz("a b;\r\n  cc\t'd e'\n\"f\"\n;", "t.conf");
  std::vector<Word> words;
  ASSERT_EQ(tz.Next(words).value(), StatementEnd::Semicolon);
  ASSERT_EQ(tz.Next(words).value(), StatementEnd::Semicolon);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].raw, "cc");
  EXPECT_EQ(words[0].line, 2);
  EXPECT_EQ(words[0].column, 3);
  EXPECT_EQ(words[1].raw, "d e");
  EXPECT_EQ(words[1].column, 6); // the opening quote
  EXPECT_TRUE(words[1].quoted);
  EXPECT_EQ(words[2].line, 3);
  EXPECT_EQ(words[2].column, 1);
  EXPECT_FALSE(words[0].quoted);
}

TEST(Tokenizer, ErrorPayload) {
  Tokenizer tz("a {\n b c }", "/etc/x.conf");
  std::vector<Word> words;
  ASSERT_TRUE(tz.Next(words));
  const auto end = tz.Next(words);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().Text(), R"(unexpected "}" in /etc/x.conf:2)");
  const auto* p = As<ParseError>(end.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->file, "/etc/x.conf");
  EXPECT_EQ(p->line, 2);
  EXPECT_EQ(p->message, R"(unexpected "}")");
}

} // namespace
} // namespace ostrel::ngxconf
