/*
 * Drives Parser::Parse end to end through a Fixture. The Fixture binds a service-like option set
 * to its own fields, captures output in string streams and supplies an environment from a map. The
 * tests pin down several behaviours: the value forms accepted for short, long, clustered and
 * optional-value options; the precedence of command line over environment over default; how
 * boolean environment values are read; the exact one-line error texts, and the fact that a failed
 * parse writes no target; and when help replaces parsing. On success Parse returns the stray
 * words. Otherwise it returns an error, which may be ErrHelp.
 */
#include "lib/flags/parser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace ostrel::flags {
namespace {

using Env = std::map<std::string, std::string>;

// A service-like option set: two switches without a variable, one with, a value option with
// choices and a default, and an optional-value option.
struct Fixture {
  // Switch targets start false, so a test that expects true shows that the parse set them.
  bool version = false;
  bool detail = false;
  bool debug = false;
  // The "untouched" sentinel is not a valid choice and differs from every default. It therefore
  // lets the error tests prove that a failed parse assigned nothing.
  std::string type = "untouched";
  std::string config = "untouched";
  // Captures help output, which is written to out; err receives error lines.
  std::ostringstream out;
  std::ostringstream err;

  // Builds a fresh parser on each call. Its targets point at this Fixture's fields, so the Fixture
  // must outlive it.
  Parser MakeParser() {
    return Parser("/usr/bin/svc",
                  {{"Application Options",
                    {
                        {.shortName = 'v',
                         .longName = "version",
                         .description = "Print the version and exit.",
                         .target = &version},
                        {.shortName = 'V',
                         .longName = "detail",
                         .description = "Print detailed version info and exit.",
                         .target = &detail},
                        {.shortName = 'd',
                         .longName = "debug",
                         .description = "Enable debug logging.",
                         .env = "SVC_DEBUG",
                         .target = &debug},
                        {.shortName = 't',
                         .longName = "conf-type",
                         .description = "The configuration type.",
                         .arg = Arg::Required,
                         .env = "SVC_CONFTYPE",
                         .defaultValue = "auto",
                         .choices = {"auto", "json", "toml", "yaml"},
                         .target = &type},
                        {.shortName = 'c',
                         .longName = "config",
                         .description = "Path to the configuration file.",
                         .arg = Arg::Optional,
                         .env = "SVC_CONF",
                         .defaultValue = "/etc/svc.conf",
                         .target = &config},
                    }}});
  }

  // The lambda captures env by value, so lookups see only this map. A missing key yields nullopt,
  // which the parser treats as unset, while an empty string counts as a set value. The width is
  // fixed at 80 so that help output matches Help(80).
  Result<std::vector<std::string>> Run(std::vector<std::string> args, Env env = {}) {
    Io io{.out = &out,
          .err = &err,
          .getenv = [env](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
          },
          .columns = 80};
    // Parses on a temporary parser. Results reach the Fixture only through the option targets.
    return MakeParser().Parse(args, io);
  }
};

// Brackets each word so that empty words and word boundaries stay visible: {"a", ""} becomes
// "[a][]".
std::string Show(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& w : v) {
    s += "[" + w + "]";
  }
  return s;
}

// Each case lists the arguments and the expected targets and strays. Defaults apply wherever an
// option is absent, since no environment is given.
TEST(FlagsParse, ValueFormsClustersAndStrays) {
  struct Case {
    std::vector<std::string> args;
    std::string type;
    std::string config;
    bool debug;
    bool version;
    std::string strays;
  };

  // In "-cv", c takes an optional value, so the rest of the word, "v", becomes its value and is
  // not read as the version switch. In "-dc", a bare c at the end of a cluster takes no value and
  // leaves config at its default.
  const Case cases[] = {
      {{}, "auto", "/etc/svc.conf", false, false, ""},
      {{"-t", "json"}, "json", "/etc/svc.conf", false, false, ""},
      {{"-tjson"}, "json", "/etc/svc.conf", false, false, ""},
      {{"-t=json"}, "json", "/etc/svc.conf", false, false, ""},
      {{"--conf-type", "json"}, "json", "/etc/svc.conf", false, false, ""},
      {{"--conf-type=json"}, "json", "/etc/svc.conf", false, false, ""},
      // The last of repeated options wins.
      {{"-t", "json", "--conf-type=yaml"}, "yaml", "/etc/svc.conf", false, false, ""},
      // Optional value: only an attached one counts; a separate word is a stray argument.
      {{"-c/x/a.json"}, "auto", "/x/a.json", false, false, ""},
      {{"-c=/x"}, "auto", "/x", false, false, ""},
      {{"--config=/x/a.json"}, "auto", "/x/a.json", false, false, ""},
      {{"--config="}, "auto", "", false, false, ""},
      {{"--config=a=b"}, "auto", "a=b", false, false, ""},
      {{"-c", "/x/a.json"}, "auto", "/etc/svc.conf", false, false, "[/x/a.json]"},
      {{"--config", "/x/a.json"}, "auto", "/etc/svc.conf", false, false, "[/x/a.json]"},
      {{"-c/x", "-c"}, "auto", "/x", false, false, ""},
      // Clusters: switches, then a value option takes the rest or the next word.
      {{"-dv"}, "auto", "/etc/svc.conf", true, true, ""},
      {{"-dtjson"}, "json", "/etc/svc.conf", true, false, ""},
      {{"-dt", "toml"}, "toml", "/etc/svc.conf", true, false, ""},
      {{"-vc/x"}, "auto", "/x", false, true, ""},
      {{"-cv"}, "auto", "v", false, false, ""},
      {{"-dc"}, "auto", "/etc/svc.conf", true, false, ""},
      // An attached value is taken as it is, even when it looks like an option.
      {{"--config=-v"}, "auto", "-v", false, false, ""},
      {{"-c-v"}, "auto", "-v", false, false, ""},
      // Stray words, a lone dash, three dashes, and everything after "--".
      {{"a", "-", "-d", "---x", "b"}, "auto", "/etc/svc.conf", true, false, "[a][-][---x][b]"},
      {{"--", "-v", "--bogus", "--"}, "auto", "/etc/svc.conf", false, false, "[-v][--bogus][--]"},
      {{"-d", "--", "-h"}, "auto", "/etc/svc.conf", true, false, "[-h]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.args));
    // A fresh Fixture per case keeps targets and streams from leaking between cases.
    Fixture f;
    auto r = f.Run(c.args);
    // Stops this case on failure and prints the parser's error text.
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.config, c.config);
    EXPECT_EQ(f.debug, c.debug);
    EXPECT_EQ(f.version, c.version);
    // No case uses -V or --detail, so detail must stay false throughout.
    EXPECT_FALSE(f.detail);
    EXPECT_EQ(Show(*r), c.strays);
    // A successful parse writes nothing to either stream.
    EXPECT_EQ(f.out.str(), "");
    EXPECT_EQ(f.err.str(), "");
  }
}

// Precedence is command line, then environment, then default. A bare optional-value option counts
// as not given.
TEST(FlagsParse, CommandLineBeatsEnvironmentBeatsDefault) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string type;
    std::string config;
    bool debug;
  };

  // The -d cases with SVC_DEBUG set to "no" would fail if the environment were read, because "no"
  // is not an accepted boolean (see the error test). They pass only because the command line
  // already set the option.
  const Case cases[] = {
      {{}, {{"SVC_CONFTYPE", "yaml"}, {"SVC_CONF", "/env"}}, "yaml", "/env", false},
      {{"-t", "json", "-c/cli"},
       {{"SVC_CONFTYPE", "yaml"}, {"SVC_CONF", "/env"}},
       "json",
       "/cli",
       false},
      // A bare optional-value option does not hide the environment.
      {{"-c"}, {{"SVC_CONF", "/env"}}, "auto", "/env", false},
      {{"--config"}, {}, "auto", "/etc/svc.conf", false},
      // Set but empty is a value, unlike unset.
      {{}, {{"SVC_CONF", ""}}, "auto", "", false},
      // An environment value is not even read for an option the command line set.
      {{"-t", "toml"}, {{"SVC_CONFTYPE", "xml"}}, "toml", "/etc/svc.conf", false},
      {{"-d"}, {{"SVC_DEBUG", "no"}}, "auto", "/etc/svc.conf", true},
      {{"-d"}, {{"SVC_DEBUG", "false"}}, "auto", "/etc/svc.conf", true},
  };
  // Each case gets a fresh Fixture fed with that case's environment map.
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.args));
    Fixture f;
    auto r = f.Run(c.args, c.env);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.config, c.config);
    EXPECT_EQ(f.debug, c.debug);
  }
}

// An empty value counts as true. Otherwise only the listed spellings of 1/t/true and 0/f/false are
// accepted.
TEST(FlagsParse, SwitchFromEnvironment) {
  struct Case {
    std::string value;
    bool debug;
  };

  const Case cases[] = {
      {"", true},
      {"1", true},
      {"t", true},
      {"T", true},
      {"TRUE", true},
      {"true", true},
      {"True", true},
      {"0", false},
      {"f", false},
      {"F", false},
      {"FALSE", false},
      {"false", false},
      {"False", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Fixture f;
    // Starts debug at the opposite of the expected value, so the assertion shows the parse
    // actually wrote it.
    f.debug = !c.debug;
    auto r = f.Run({}, {{"SVC_DEBUG", c.value}});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(f.debug, c.debug);
  }
  // With neither the flag nor the variable present, the switch is reset to false, not left as it
  // was.
  Fixture unset;
  unset.debug = true;
  ASSERT_TRUE(unset.Run({}));
  EXPECT_FALSE(unset.debug);
}

// Every failure is one line of text, repeated on err with a newline. Out stays empty, and no
// target is written, even for options whose values were valid.
TEST(FlagsParse, ErrorsAreOneLineOnErrAndLeaveTargetsAlone) {
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string text;
  };

  // Options are named "-t, --conf-type" when they have both names. Choice lists are joined with ",
  // " and a final " or ". A bad environment boolean is shown quoted, with its quote, backslash and
  // newline escaped. A value option refuses a following word that is "--" or looks like an option,
  // but an attached value is checked only against the choices.
  const Case cases[] = {
      {{"--bogus"}, {}, "unknown flag `bogus'"},
      {{"--bogus=1"}, {}, "unknown flag `bogus'"},
      {{"-x"}, {}, "unknown flag `x'"},
      {{"-dx"}, {}, "unknown flag `x'"},
      {{"-x=1"}, {}, "unknown flag `x'"},
      {{"-d\xc3\xa9"}, {}, "unknown flag `\xc3\xa9'"},
      {{"--Debug"}, {}, "unknown flag `Debug'"},
      {{"-t"}, {}, "expected argument for flag `-t, --conf-type'"},
      {{"-dt"}, {}, "expected argument for flag `-t, --conf-type'"},
      {{"--conf-type"}, {}, "expected argument for flag `-t, --conf-type'"},
      {{"-t", "--"}, {}, "expected argument for flag `-t, --conf-type', but got double dash `--'"},
      {{"-t", "-d"}, {}, "expected argument for flag `-t, --conf-type', but got option `-d'"},
      {{"--conf-type", "--config=x"},
       {},
       "expected argument for flag `-t, --conf-type', but got option `--config=x'"},
      {{"-t", "xml"},
       {},
       "Invalid value `xml' for option `-t, --conf-type'. Allowed values are: auto, json, toml "
       "or yaml"},
      {{"-tJSON"},
       {},
       "Invalid value `JSON' for option `-t, --conf-type'. Allowed values are: auto, json, toml "
       "or yaml"},
      {{"--conf-type="},
       {},
       "Invalid value `' for option `-t, --conf-type'. Allowed values are: auto, json, toml "
       "or yaml"},
      {{"--conf-type=-x"},
       {},
       "Invalid value `-x' for option `-t, --conf-type'. Allowed values are: auto, json, toml "
       "or yaml"},
      {{},
       {{"SVC_CONFTYPE", "xml"}},
       "Invalid value `xml' for option `-t, --conf-type'. Allowed values are: auto, json, toml "
       "or yaml"},
      {{"--debug=x"}, {}, "bool flag `-d, --debug' cannot have an argument"},
      {{"--debug="}, {}, "bool flag `-d, --debug' cannot have an argument"},
      {{"-d=1"}, {}, "bool flag `-d, --debug' cannot have an argument"},
      {{},
       {{"SVC_DEBUG", "no"}},
       "invalid argument for flag `-d, --debug' (expected bool): strconv.ParseBool: parsing "
       "\"no\": invalid syntax"},
      {{},
       {{"SVC_DEBUG", "a\"b\\c\n"}},
       "invalid argument for flag `-d, --debug' (expected bool): strconv.ParseBool: parsing "
       "\"a\\\"b\\\\c\\n\": invalid syntax"},
      // The first command-line error is reported, and it comes before environment errors.
      {{"--bogus", "-t", "xml"}, {}, "unknown flag `bogus'"},
      {{"-x"}, {{"SVC_DEBUG", "no"}}, "unknown flag `x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.args));
    Fixture f;
    auto r = f.Run(c.args, c.env);
    // Every case here must fail.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
    // These are ordinary errors, which callers can tell apart from a help request.
    EXPECT_FALSE(Is(r.error(), ErrHelp));
    EXPECT_EQ(f.err.str(), c.text + "\n");
    EXPECT_EQ(f.out.str(), "");
    // Both value targets keep the sentinel. Parse validates everything before it assigns any
    // target.
    EXPECT_EQ(f.type, "untouched");
    EXPECT_EQ(f.config, "untouched");
  }
}

// Help is recognised in a cluster as well ("-dh"). It stops parsing, so later unknown flags do not
// matter.
TEST(FlagsParse, HelpStopsParsingUnlessAnErrorCameFirst) {
  // Environment errors are only looked at after the command line, so help wins over them.
  const std::vector<std::string> cases[] = {
      {"-h"},
      {"--help"},
      {"-dh"},
      {"-h", "--bogus"},
      {"-v", "--help", "-x"},
  };
  // Run uses 80 columns, so this page is exactly what each help case must print on out.
  Fixture reference;
  const std::string page = reference.MakeParser().Help(80);
  for (const auto& args : cases) {
    SCOPED_TRACE(Show(args));
    Fixture f;
    // SVC_DEBUG is invalid here. The test passes only because help ends parsing before the
    // environment is read.
    auto r = f.Run(args, {{"SVC_DEBUG", "no"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrHelp));
    EXPECT_EQ(f.out.str(), page);
    EXPECT_EQ(f.err.str(), "");
    // Help leaves targets unassigned, just as an error does.
    EXPECT_EQ(f.type, "untouched");
  }
  // An error found before -h is reported instead of help, and nothing goes to out.
  struct ErrorCase {
    std::vector<std::string> args;
    std::string line;
  };
  // After -t, "-h" counts as a missing argument, not as a help request.
  const ErrorCase errors[] = {
      {{"--bogus", "-h"}, "unknown flag `bogus'"},
      {{"-t", "-h"}, "expected argument for flag `-t, --conf-type', but got option `-h'"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(Show(c.args));
    Fixture f;
    auto r = f.Run(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.line);
    EXPECT_EQ(f.out.str(), "");
  }

  // "-th" gives "h" to -t, and "--help=x" is a switch with an argument: no help in either.
  Fixture valued;
  // The rest of the cluster becomes -t's value, which then fails the choice check.
  auto r = valued.Run({"-th"});
  ASSERT_FALSE(r);
  EXPECT_EQ(valued.out.str(), "");
  EXPECT_EQ(r.error().Text(),
            "Invalid value `h' for option `-t, --conf-type'. Allowed values are: auto, json, toml "
            "or yaml");
  Fixture attached;
  // --help is a switch, so an attached value is an error rather than a help request.
  r = attached.Run({"--help=x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "bool flag `-h, --help' cannot have an argument");
}

// Without .getenv, Io falls back to the process environment.
TEST(FlagsParse, ReadsTheProcessEnvironmentByDefault) {
  std::string value;
  Parser p("p",
           {{"G",
             {{.longName = "x",
               .arg = Arg::Required,
               .env = "OSTREL_FLAGS_TEST_X",
               .defaultValue = "d",
               .target = &value}}}});
  std::ostringstream out, err;
  ::setenv("OSTREL_FLAGS_TEST_X", "from-env", 1);
  // The variable is set only around this parse and removed straight after it.
  auto r = p.Parse({}, Io{.out = &out, .err = &err});
  ::unsetenv("OSTREL_FLAGS_TEST_X");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(value, "from-env");
  // Parsing again with the same parser and no variable gives the default back, so no value is kept
  // between parses.
  ASSERT_TRUE(p.Parse({}, Io{.out = &out, .err = &err}));
  EXPECT_EQ(value, "d");
}

// An option with only a short name is named "-a" in messages, and one with only a long name
// "--bee". Choice lists of one, two and three entries read "one", "x or y" and "x, y or z".
TEST(FlagsParse, ChoiceListsAndOptionNames) {
  // Options with one of the two names, and choice lists of every length.
  std::string a = "x", b, c, d;
  bool s = false;
  // Builds a fresh parser over references to the local targets, one per parse.
  auto make = [&] {
    return Parser(
        "p",
        {{"G",
          {
              {.shortName = 'a', .arg = Arg::Required, .choices = {"one"}, .target = &a},
              {.longName = "bee", .arg = Arg::Required, .choices = {"x", "y"}, .target = &b},
              {.longName = "cee",
               .arg = Arg::Optional,
               .defaultValue = "z",
               .choices = {"x", "y", "z"},
               .target = &c},
              {.longName = "dee", .arg = Arg::Required, .target = &d},
              {.shortName = 's', .target = &s},
          }}});
  };

  struct Case {
    std::vector<std::string> args;
    std::string text;
  };

  const Case cases[] = {
      {{"-a", "two"}, "Invalid value `two' for option `-a'. Allowed values are: one"},
      {{"--bee", "z"}, "Invalid value `z' for option `--bee'. Allowed values are: x or y"},
      {{"--cee=w"}, "Invalid value `w' for option `--cee'. Allowed values are: x, y or z"},
      {{"--dee"}, "expected argument for flag `--dee'"},
      {{"-s=1"}, "bool flag `-s' cannot have an argument"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(Show(k.args));
    std::ostringstream out, err;
    // The getenv here always answers unset, which isolates the cases from the process environment.
    auto r = make().Parse(k.args, Io{.out = &out, .err = &err, .getenv = [](const std::string&) {
                                       return std::optional<std::string>();
                                     }});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), k.text);
  }

  // A default outside the choices is refused like any other value.
  std::string e;
  // The default "q" is not in the choices, so parsing fails even with no arguments.
  Parser bad("p",
             {{"G",
               {{.longName = "e",
                 .arg = Arg::Required,
                 .defaultValue = "q",
                 .choices = {"r"},
                 .target = &e}}}});
  std::ostringstream out, err;
  auto r = bad.Parse({}, Io{.out = &out, .err = &err, .getenv = [](const std::string&) {
                              return std::optional<std::string>();
                            }});
  ASSERT_FALSE(r);
  // The error line names the long-only option as "--e".
  EXPECT_EQ(err.str(), "Invalid value `q' for option `--e'. Allowed values are: r\n");

  // Without a value from anywhere, targets are reset to their zero value.
  a = "x";
  s = true;
  // Only --bee is given. The options without a default, a and d, become "", c takes its default
  // "z", and s becomes false.
  auto ok = make().Parse(std::vector<std::string>{"--bee", "y"},
                         Io{.out = &out, .err = &err, .getenv = [](const std::string&) {
                              return std::optional<std::string>();
                            }});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(a, "");
  EXPECT_EQ(b, "y");
  EXPECT_EQ(c, "z");
  EXPECT_EQ(d, "");
  EXPECT_FALSE(s);
}

} // namespace
} // namespace ostrel::flags
