/*
 * Exercises the nginx configuration parser: building the directive tree with positions, syntax and
 * unknown-name errors, Lua and handler-read bodies, depth limits, FindAll ordering, and include
 * following over real files in a temporary directory. Parse and ParseMain wrap ParseString and
 * ParseFile with a fixed file name or with followIncludes forced on. Dump flattens a tree into one
 * string, so a whole structure is compared in a single assertion. The Includes fixture writes
 * every file under dir_ and reports found directives relative to it, which keeps the expected
 * texts independent of where the temporary directory lives.
 */
#include "lib/ngxconf/parser.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ngxconf {
namespace {

using support::TempDir;
using support::WriteFile;

// Every string parse is reported under the name t.conf, which is why expected error texts and
// Directive::file read t.conf.
Result<Config> Parse(std::string_view text, const Options& options = {}) {
  return ParseString(text, "t.conf", options);
}

// A compact picture of a tree: name[args]{children}, statements separated by spaces.
std::string Dump(const std::vector<Directive>& ds) {
  std::string out;
  for (const Directive& d : ds) {
    if (!out.empty()) {
      out += ' ';
    }
    out += d.name;
    for (const auto& a : d.args) {
      out += '[' + a + ']';
    }
    // Only a null block is skipped, so an empty block still prints as {} and 'events {}' stays
    // distinct from 'events;'; for example 'location / { return 200; }' dumps as
    // location[/]{return[200]}.
    if (d.block) {
      out += '{' + Dump(*d.block) + '}';
    }
  }
  return out;
}

std::string ErrorText(const Result<Config>& r) {
  // Turns success into the fixed text (parsed), so one string comparison covers both outcomes;
  // Includes.Errors maps an empty expectation to it.
  return r ? std::string("(parsed)") : r.error().Text();
}

TEST(Parse, BuildsTheTree) {
  const auto c = Parse("user www-data;\n"
                       "http {\n"
                       "  server {\n"
                       "    listen 127.0.0.1:8081;\n"
                       "    \"server_name\" a.example b.example;\n"
                       "    location / { proxy_pass http://127.0.0.1:9000; }\n"
                       "    location ~ \\.php$ { return 200 'a\\tb'; }\n"
                       "  }\n"
                       "}\n");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->file, "t.conf");
  // Quotes are stripped from arguments and from names (server_name). The \t inside single quotes
  // becomes a real tab, while the backslash of the regex \.php$ is kept as written.
  EXPECT_EQ(Dump(c->directives),
            "user[www-data] http{server{listen[127.0.0.1:8081] server_name[a.example][b.example] "
            "location[/]{proxy_pass[http://127.0.0.1:9000]} "
            "location[~][\\.php$]{return[200][a\tb]}}}");

  // Indexes follow the source: http is the second top-level statement, and server_name is the
  // second statement of server.
  const Directive& server = (*c->directives[1].block)[0];
  const Directive& name = (*server.block)[1];
  // server_name sits on the fifth line of the text, after four spaces of indent.
  EXPECT_EQ(name.line, 5);
  EXPECT_EQ(name.column, 5); // the opening quote
  EXPECT_EQ(name.file, "t.conf");
  EXPECT_FALSE(name.block);
  const Directive& location = (*server.block)[2];
  EXPECT_EQ(location.line, 6);
  EXPECT_EQ(location.blockKind, BlockKind::Directives);
  EXPECT_EQ((*location.block)[0].column, 18);
  // An empty block is still a block.
  const auto empty = Parse("events {}");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->directives[0].block);
  EXPECT_TRUE(empty->directives[0].block->empty());
}

TEST(Parse, StructuralErrors) {
  struct Case {
    std::string_view in, want;
  };

  const Case cases[] = {
      {"}", R"(unexpected "}" in t.conf:1)"},
      {"events {}\n}", R"(unexpected "}" in t.conf:2)"},
      {"http {\n", R"(unexpected end of file, expecting "}" in t.conf:2)"},
      {"http { server {\n}", R"(unexpected end of file, expecting "}" in t.conf:2)"},
      {"http { server_tokens off}", R"(unexpected end of file, expecting ";" or "}" in t.conf:1)"},
      {"daemon off;;", R"(unexpected ";" in t.conf:1)"},
      {"http {\n listen 80 }", R"(unexpected "}" in t.conf:2)"},
      // "${" keeps the brace in the word, so the block never opens and "}" is left over.
      {R"(location ~ \.php${ return 200; })", R"(unexpected "}" in t.conf:1)"},
      // Bodies read by their directive's own handler take no blocks.
      {"types {\n text/html html { }", R"(unexpected "{" in t.conf:2)"},
      {"map $a $b { x { } }", R"(unexpected "{" in t.conf:1)"},
      {"geo $a { x {", R"(unexpected "{" in t.conf:1)"},
      {"split_clients $a $b { x {", R"(unexpected "{" in t.conf:1)"},
      {"charset_map a b { x {", R"(unexpected "{" in t.conf:1)"},
      {"geoip2 /x.mmdb { x {", R"(unexpected "{" in t.conf:1)"},
      {"content_by_lua_block { ngx.say('}') ",
       R"(unexpected end of file, expecting "}" in t.conf:1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto r = Parse(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // Every structural failure, including the end-of-file and handler-body cases, carries the
    // ErrSyntax identity along with its text.
    EXPECT_TRUE(Is(r.error(), ErrSyntax));
  }
}

TEST(Parse, UnknownDirectives) {
  struct Case {
    std::string_view in;
    std::vector<std::string> extra;
    std::string_view want; // "" when it parses
  };

  // Names are compared exactly: a capital letter, byte order mark bytes stuck to the first word,
  // or a backslash that stays in the name each make an unknown name. CRLF line ends still advance
  // the line count once per line.
  const Case cases[] = {
      {"Daemon off;", {}, "unknown directive 'Daemon' on line 1, column 1"},
      {"http {\r\n  server {\r\n    lisen 80;\r\n  }\r\n}\r\n",
       {},
       "unknown directive 'lisen' on line 3, column 5"},
      {"events {}\n  \"bogus\"\n  x;", {}, "unknown directive 'bogus' on line 2, column 3"},
      {"\xEF\xBB\xBF"
       "events {}",
       {},
       "unknown directive '\xEF\xBB\xBF"
       "events' on line 1, column 1"},
      {"match a { }", {}, "unknown directive 'match' on line 1, column 1"},
      {"my_directive on;", {}, "unknown directive 'my_directive' on line 1, column 1"},
      {"http { my_directive on; my_block { other; } }",
       {"my_directive", "my_block"},
       "unknown directive 'other' on line 1, column 36"},
      {"http { my_directive on; my_block { daemon off; } }", {"my_directive", "my_block"}, ""},
      // Statements are handled as they are read: the first fault in the text wins.
      {"foo;\n}", {}, "unknown directive 'foo' on line 1, column 1"},
      {"foo \"a\"b;", {}, R"(unexpected "b" in t.conf:1)"},
      // Entries of handler-read bodies and Lua code are not directives.
      {"map $uri $x { default 0; \"~^/a;b\" 1; hostnames; }", {}, ""},
      {"types { text/html html htm; include x; }", {}, ""},
      {"geo $a { 10.0.0.0/8 1; } split_clients $a $b { 50% a; * b; }", {}, ""},
      {"content_by_lua_block { local t = {a = {}} unknown_thing() }", {}, ""},
      // Quotes are removed before the name is looked up; escapes are translated.
      {"'daemon' off; \"http\" { }", {}, ""},
      {"dae\\mon off;", {}, "unknown directive 'dae\\mon' on line 1, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Options o;
    // extraDirectives makes otherwise unknown names acceptable. A block of such a name is still
    // parsed as directives, so 'other' inside my_block is rejected while 'daemon' there parses.
    o.extraDirectives = c.extra;
    const auto r = Parse(c.in, o);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // Only unknown-name failures are checked for ErrUnknownDirective and for a ParseError carrying
    // the file; the syntax row with "a"b gets neither check.
    if (c.want.starts_with("unknown")) {
      EXPECT_TRUE(Is(r.error(), ErrUnknownDirective));
      const auto* p = As<ParseError>(r.error());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->file, "t.conf");
    }
  }
}

TEST(IsKnownDirective, CoversEveryFamilyOfNames) {
  // One from each family: core, http modules, mail, stream, third-party, block-only, added after
  // 1.22.1, removed from nginx, Lua blocks.
  for (std::string_view name : {"include",
                                "daemon",
                                "proxy_pass",
                                "auth_http",
                                "proxy_protocol_timeout",
                                "more_set_headers",
                                "vhost_traffic_status_zone",
                                "wait_video",
                                "absolute_redirect",
                                "zone",
                                "limit_except",
                                "http3",
                                "spdy_chunk_size",
                                "ssl",
                                "access_by_lua_block"}) {
    EXPECT_TRUE(IsKnownDirective(name)) << name;
  }
  // Near misses one character short or long, a trailing space and an embedded NUL must all fail,
  // so the lookup matches the whole string exactly. The five-byte view keeps the NUL, which a
  // plain literal would cut off.
  for (std::string_view name :
       std::initializer_list<std::string_view>{"",
                                               "match",
                                               "Daemon",
                                               "daemon ",
                                               "proxy_pas",
                                               "proxy_passs",
                                               "includ",
                                               "zon",
                                               "zzz",
                                               std::string_view("user\0", 5)}) {
    EXPECT_FALSE(IsKnownDirective(name)) << name;
  }
}

TEST(Parse, LuaBlocksKeepTheirCode) {
  const std::string code = "\n  local t = {a = {}}\n"
                           "  ngx.say(\"}\", '}', \"\\\"}\")\n"
                           "  -- a comment }\n"
                           "  --[==[ long comment ]] } ]==]\n"
                           "  local s = [[ } ]] .. [=[ ]] } ]=]\n";
  // The code body ends only at the brace that balances the block once Lua strings, comments and
  // long brackets are skipped, so every } inside them is ignored.
  const auto c = Parse("location / {\n  content_by_lua_block {" + code + "}\n  return 200;\n}");
  ASSERT_TRUE(c) << c.error().Text();
  const auto& body = *c->directives[0].block;
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0].blockKind, BlockKind::Code);
  ASSERT_EQ(body[0].args.size(), 1u);
  // The whole body, leading and trailing newlines included, becomes one argument, and the block is
  // present but empty.
  EXPECT_EQ(body[0].args[0], code);
  ASSERT_TRUE(body[0].block);
  EXPECT_TRUE(body[0].block->empty());
  EXPECT_EQ(body[1].name, "return");
  EXPECT_EQ(body[1].line, 9);

  // Arguments before the Lua block are kept, the code becomes the last argument, and a { inside a
  // Lua string opens nothing.
  const auto withArg = Parse("set_by_lua_block $x { return '{' }");
  ASSERT_TRUE(withArg) << withArg.error().Text();
  EXPECT_EQ(Dump(withArg->directives), "set_by_lua_block[$x][ return '{' ]{}");
}

TEST(Parse, DepthLimit) {
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      s += "location / {\n";
    }
    // n openings, each on its own line, then all n closing braces together on the final line.
    return s + std::string(n, '}');
  };
  EXPECT_TRUE(Parse(nested(kMaxBlockDepth)));
  const auto r = Parse(nested(kMaxBlockDepth + 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTooDeep));
  EXPECT_EQ(r.error().Text(), "blocks nested deeper than 256 levels in t.conf:257");
}

TEST(FindAll, InFileOrderAndNotInsideEntries) {
  const auto c = Parse("user a;\n"
                       "http {\n"
                       "  map $x $y { user map-entry; }\n"
                       "  server { user b; location / { user c; } }\n"
                       "  content_by_lua_block { user = 1 }\n"
                       "  server { user d e; }\n"
                       "}\n"
                       "user f;\n");
  ASSERT_TRUE(c) << c.error().Text();
  std::vector<std::string> got;
  for (const Directive* d : c->FindAll("user")) {
    got.push_back(d->args[0]);
  }
  // Order follows the file through server and location blocks. The map entry and the Lua code,
  // though they begin with the word user, are skipped, and only the first argument of 'user d e'
  // is collected here.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "f"}));
  EXPECT_TRUE(c->FindAll("proxy_pass").empty());
}

// A directory of configuration files, with nginx.conf the main file.
class Includes : public testing::Test {
protected:
  std::string Write(std::string_view name, std::string_view content) {
    return WriteFile(dir_ / name, content);
  }

  // Options are taken by value so followIncludes can be forced on without touching the caller's
  // copy; the main file is always nginx.conf in dir_.
  Result<Config> ParseMain(std::string_view content, Options options = {}) {
    options.followIncludes = true;
    return ParseFile(Write("nginx.conf", content), options);
  }

  // Each found directive as "file-name-relative-to-dir:line:first-argument".
  std::vector<std::string> Found(const Config& c, std::string_view name) {
    std::vector<std::string> out;
    for (const Directive* d : c.FindAll(name)) {
      // The substr drops dir_ and its separator, turning dir_/conf.d/a.conf into conf.d/a.conf;
      // every found directive is expected to lie under dir_.
      out.push_back(d->file.substr(dir_.Path().size() + 1) + ":" + std::to_string(d->line) + ":"
                    + d->args[0]);
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(Includes, RelativeToTheMainFileSortedAndNested) {
  Write("conf.d/b.conf", "server { proxy_pass http://b; }\n");
  Write("conf.d/a.conf", "server {\n proxy_pass http://a;\n include snippets/x.conf;\n}\n");
  Write("conf.d/B.conf", "server { proxy_pass http://B; }\n");
  Write("conf.d/ignored.txt", "server { proxy_pass http://no; }\n");
  Write("snippets/x.conf", "proxy_pass http://x;");
  // A relative path never resolves against the including file's directory.
  Write("conf.d/snippets/x.conf", "proxy_pass http://wrong;");
  const auto c = ParseMain("http {\n"
                           "  proxy_pass http://first;\n"
                           "  include conf.d/*.conf;\n"
                           "  proxy_pass http://last;\n"
                           "}\n");
  ASSERT_TRUE(c) << c.error().Text();
  // Glob matches come in byte order, so B.conf precedes a.conf and b.conf. The .txt file is not
  // matched, and the nested include in a.conf resolves against dir_, choosing snippets/x.conf over
  // conf.d/snippets/x.conf.
  EXPECT_EQ(Found(*c, "proxy_pass"),
            (std::vector<std::string>{"nginx.conf:2:http://first",
                                      "conf.d/B.conf:1:http://B",
                                      "conf.d/a.conf:2:http://a",
                                      "snippets/x.conf:1:http://x",
                                      "conf.d/b.conf:1:http://b",
                                      "nginx.conf:4:http://last"}));
  // The include directive stays, followed by what it brought in, at the same level.
  const auto& http = *c->directives[0].block;
  // Six entries: the two proxy_pass lines, the include, and the three servers it brought in.
  ASSERT_EQ(http.size(), 6u);
  EXPECT_EQ(http[1].name, "include");
  EXPECT_EQ(http[2].name, "server");
  EXPECT_EQ(http[2].file, dir_ / "conf.d/B.conf");
  EXPECT_EQ(c->file, dir_ / "nginx.conf");
}

TEST_F(Includes, Options) {
  Write("other/x.conf", "worker_processes 2;");
  Write("x.conf", "worker_processes 1;");
  Options root;
  // includeRoot replaces the main file's directory as the base for relative include paths, so
  // x.conf is read from other/.
  root.includeRoot = dir_ / "other";
  const auto c = ParseMain("include x.conf;", root);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(Dump(c->directives), "include[x.conf] worker_processes[2]");

  // Absolute paths ignore the root.
  const auto abs = ParseMain("include " + (dir_ / "x.conf") + ";", root);
  ASSERT_TRUE(abs) << abs.error().Text();
  EXPECT_EQ(Dump(abs->directives), "include[" + (dir_ / "x.conf") + "] worker_processes[1]");

  // Without following, include is an ordinary directive and nothing is read.
  Options noFollow;
  const auto kept =
      ParseFile(Write("nginx.conf", "include missing.conf; include a b {}"), noFollow);
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(Dump(kept->directives), "include[missing.conf] include[a][b]{}");

  // ParseString resolves against its file name's directory.
  Options follow;
  follow.followIncludes = true;
  // With no includeRoot, the base is the directory of the name given to ParseString, so x.conf
  // resolves to dir_/x.conf.
  const auto str = ParseString("include x.conf;", dir_ / "main.conf", follow);
  ASSERT_TRUE(str) << str.error().Text();
  EXPECT_EQ(Dump(str->directives), "include[x.conf] worker_processes[1]");
}

TEST_F(Includes, HandlerBodiesFollowOnlyTheirOwnIncludes) {
  Write("mime.types", "text/html html;\nimage/png png;\n");
  Write("split.conf", "50% a;");
  const auto c = ParseMain("http {\n"
                           "  types { include mime.types; }\n"
                           "  split_clients $a $b { include split.conf; * b; }\n"
                           "}\n");
  ASSERT_TRUE(c) << c.error().Text();
  // The types and split_clients bodies are entries, yet their own include is followed and its
  // entries are spliced in right after it. The include statement itself is kept, and entries
  // written in place follow.
  EXPECT_EQ(Dump(c->directives),
            "http{types{include[mime.types] text/html[html] image/png[png]} "
            "split_clients[$a][$b]{include[split.conf] *[b]}}");
  EXPECT_EQ((*c->directives[0].block)[0].blockKind, BlockKind::Entries);

  // A "{" inside an included entries file is refused like one written in place.
  Write("bad.types", "text/html {");
  const auto bad = ParseMain("types { include bad.types; }");
  ASSERT_FALSE(bad);
  // The error names the included file and its own line, not the main file.
  EXPECT_EQ(bad.error().Text(), "unexpected \"{\" in " + (dir_ / "bad.types") + ":1");
}

TEST_F(Includes, Errors) {
  struct Case {
    std::string name;
    std::string main;
    std::string want; // with "@" standing for the directory
  };

  Write("stray.conf", "server { }\n}\n");
  Write("open.conf", "server {\n");
  Write("unknown.conf", "\n  bogus on;");
  Write("self.conf", "include self.conf;");
  Write("snippet.conf", "worker_processes 1;");
  Write("loop-a.conf", "events {}\ninclude loop-b.conf;");
  // A cycle is caught only along the current chain of includes, so snippet.conf included twice in
  // a row parses, while loop-a through loop-b back to loop-a fails inside loop-b.conf.
  Write("loop-b.conf", "include loop-a.conf;");
  WriteFile(dir_ / "adir/x", "");
  // Missing files, directories and bad include syntax are reported at the including file and line.
  // Stray braces, open blocks and cycles are reported in the file where they occur.
  const Case cases[] = {
      {"missing plain file",
       "http {\n include missing.conf;\n}",
       R"(open() "@/missing.conf" failed (2: No such file or directory) in @/nginx.conf:2)"},
      {"missing glob", "include none/*.conf; include n?ne.conf; include [x].conf;", ""},
      {"directory",
       "include adir;",
       R"(read() "@/adir" failed (21: Is a directory) in @/nginx.conf:1)"},
      {"stray brace", "http { include stray.conf; }", R"(unexpected "}" in @/stray.conf:2)"},
      {"open block",
       "http { include open.conf; }",
       R"(unexpected end of file, expecting "}" in @/open.conf:2)"},
      {"unknown name", "include unknown.conf;", "unknown directive 'bogus' on line 2, column 3"},
      {"argument count",
       "include a b;",
       R"(invalid number of arguments in "include" directive in @/nginx.conf:1)"},
      {"block", "include a {", R"(directive "include" is not terminated by ";" in @/nginx.conf:1)"},
      {"self",
       "include self.conf;",
       R"(include cycle: "@/self.conf" is already being read in @/self.conf:1)"},
      {"loop",
       "include loop-a.conf;",
       R"(include cycle: "@/loop-a.conf" is already being read in @/loop-b.conf:1)"},
      {"main includes itself",
       "include nginx.conf;",
       R"(include cycle: "@/nginx.conf" is already being read in @/nginx.conf:1)"},
      {"same file twice, not nested", "include snippet.conf;\ninclude snippet.conf;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.want.empty() ? "(parsed)" : c.want;
    // Each @ becomes the directory path; an empty expectation means the parse must succeed, as for
    // globs that match nothing.
    for (std::size_t at; (at = want.find('@')) != std::string::npos;) {
      want.replace(at, 1, dir_.Path());
    }
    EXPECT_EQ(ErrorText(ParseMain(c.main)), want);
  }
}

TEST_F(Includes, ErrorIdentities) {
  Write("self.conf", "include self.conf;");
  const auto missing = ParseMain("include missing.conf;");
  ASSERT_FALSE(missing);
  // A missing include yields one error that is both a PathError naming the missing path and a
  // ParseError naming the including file.
  const auto* pe = As<PathError>(missing.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->path, dir_ / "missing.conf");
  EXPECT_EQ(As<ParseError>(missing.error())->file, dir_ / "nginx.conf");

  const auto cycle = ParseMain("include self.conf;");
  ASSERT_FALSE(cycle);
  EXPECT_TRUE(Is(cycle.error(), ErrIncludeCycle));

  Write("unknown.conf", "bogus;");
  const auto unknown = ParseMain("include unknown.conf;");
  ASSERT_FALSE(unknown);
  // For an unknown name inside an include, the ParseError's file is the included file, though its
  // text does not show it.
  EXPECT_EQ(As<ParseError>(unknown.error())->file, dir_ / "unknown.conf");

  // The main file's own failure reads like any failed system call.
  const auto main = ParseFile(dir_ / "none.conf", {});
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error().Text(), "open " + (dir_ / "none.conf") + ": no such file or directory");
}

// Files larger than the first read buffer, at both levels of include, come in whole.
TEST_F(Includes, LargeFilesAreReadWhole) {
  std::string big;
  for (int i = 0; i < 5000; ++i) {
    big += "worker_processes " + std::to_string(i) + ";\n";
  }
  Write("big.conf", big + "worker_processes last-included;");
  const auto c = ParseMain(big + "include big.conf;\nworker_processes last;");
  ASSERT_TRUE(c) << c.error().Text();
  const auto found = c->FindAll("worker_processes");
  ASSERT_EQ(found.size(), 10002u);
  EXPECT_EQ(found[4999]->args[0], "4999");
  EXPECT_EQ(found[10000]->args[0], "last-included");
  EXPECT_EQ(found[10001]->args[0], "last");
  EXPECT_EQ(found[10001]->line, 5002);
}

TEST_F(Includes, DepthLimit) {
  // f0 includes f1, which includes f2, ...: each a different file, so no cycle.
  for (int i = 0; i <= kMaxIncludeDepth + 1; ++i) {
    Write("f" + std::to_string(i) + ".conf", "include f" + std::to_string(i + 1) + ".conf;");
  }
  // Overwriting this file ends the chain here, so the files after it exist but are never read.
  Write("f" + std::to_string(kMaxIncludeDepth) + ".conf", "worker_processes 1;");
  // Counting each include as a level, nginx.conf through f1 to f64 takes 64 levels and passes.
  // Starting at f0 makes the include in f63 the 65th, which is where the error is reported.
  EXPECT_TRUE(ParseMain("include f1.conf;"));
  const auto r = ParseMain("include f0.conf;");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrTooDeep));
  EXPECT_EQ(r.error().Text(),
            "includes nested deeper than 64 levels in " + (dir_ / "f63.conf") + ":1");
}

} // namespace
} // namespace ostrel::ngxconf
