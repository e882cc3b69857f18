/*
 * Checks the help page that Parser::Help renders: a usage line built from the program's base name,
 * one block for each option group that has options, a Help Options group added at the end, and a
 * description column that wraps to the width it is given. MakeParser builds one fixed option set.
 * Its flags cover both names, each name on its own, choices, defaults, environment variables, a
 * multi-line description and no description at all. The last test shows that Help(0) takes its
 * width from TerminalColumns, which reports 80 when stdin is not a terminal.
 */
#include "lib/flags/parser.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::flags {
namespace {

// Storage for the options' targets. Help only reads the option definitions, so these values keep
// their initial state throughout this file.
struct Targets {
  bool version = false, shortOnly = false, quiet = false;
  std::string type, config, longOnly;
};

// Each .target holds an address inside t, so the Targets must outlive the returned Parser.
Parser MakeParser(Targets& t) {
  return Parser("/opt/bin/svc",
                {{"Application Options",
                  {
                      {.shortName = 'v',
                       .longName = "version",
                       .description = "Print the version and exit.",
                       .target = &t.version},
                      {.shortName = 't',
                       .longName = "conf-type",
                       .description = "The configuration type.",
                       .arg = Arg::Required,
                       .env = "SVC_CONFTYPE",
                       .defaultValue = "auto",
                       .choices = {"auto", "json", "toml", "yaml"},
                       .target = &t.type},
                      {.shortName = 'c',
                       .longName = "config",
                       .description = "Path to the configuration file.",
                       .arg = Arg::Optional,
                       .env = "SVC_CONF",
                       .defaultValue = "/etc/svc.conf",
                       .target = &t.config},
                      {.longName = "long-only",
                       .description = "Only a long name.",
                       .arg = Arg::Required,
                       .target = &t.longOnly},
                      {.shortName = 's',
                       .description = "Only a short name.\nSecond line.",
                       .target = &t.shortOnly},
                      {.longName = "quiet", .target = &t.quiet},
                  }},
                 {"Empty Group", {}}});
}

// The description column starts at 40: the widest left part, "  -t,
// --conf-type=[auto|json|toml|yaml]", is 39 characters, and one space follows it. The default and
// the environment tag are appended to the description and wrap like any other words. Long-only
// options are indented where "-x, " would be. An embedded newline starts a new indented line. An
// option without a description gets no trailing padding.
TEST(FlagsHelp, PageLayoutAt80Columns) {
  Targets t;
  EXPECT_EQ(MakeParser(t).Help(80),
            "Usage:\n"
            "  svc [OPTIONS]\n"
            "\n"
            "Application Options:\n"
            "  -v, --version                         Print the version and exit.\n"
            "  -t, --conf-type=[auto|json|toml|yaml] The configuration type. (default: auto)\n"
            "                                        [$SVC_CONFTYPE]\n"
            "  -c, --config=                         Path to the configuration file.\n"
            "                                        (default: /etc/svc.conf) [$SVC_CONF]\n"
            "      --long-only=                      Only a long name.\n"
            "  -s                                    Only a short name.\n"
            "                                        Second line.\n"
            "      --quiet\n"
            "\n"
            "Help Options:\n"
            "  -h, --help                            Show this help message\n");
}

// At 200 columns the conf-type description, default and environment tag all fit on the option's
// own line.
TEST(FlagsHelp, WideScreenKeepsDescriptionsOnOneLine) {
  Targets t;
  const std::string page = MakeParser(t).Help(200);
  EXPECT_NE(page.find("  -t, --conf-type=[auto|json|toml|yaml] The configuration type. "
                      "(default: auto) [$SVC_CONFTYPE]\n"),
            std::string::npos)
      << page;
}

// At 26 columns the text area is 26 - 14 = 12 characters wide. A word longer than that is cut into
// 11 letters plus "-", as in "abcdefghijk-". The default value is shown quoted, with its tab
// escaped.
TEST(FlagsHelp, NarrowScreenWrapsAndCutsLongWords) {
  // The description column starts at 14: "  -x, --xy" plus the room the help option needs.
  std::string value;
  Parser p("svc",
           {{"G",
             {{.shortName = 'x',
               .longName = "xy",
               .description = "aaa bbb ccc abcdefghijklmnopqrstuvwxyz dd",
               .arg = Arg::Required,
               .defaultValue = "a\tb",
               .target = &value}}}});

  // One column width and the exact page expected at that width.
  struct Case {
    int columns;
    std::string page;
  };

  // At 3 columns the text area is clamped to ten characters, so the cut pieces hold nine letters
  // plus the hyphen, and "help" and "message" no longer share a line.
  const Case cases[] = {
      {26,
       "Usage:\n  svc [OPTIONS]\n\nG:\n"
       "  -x, --xy=   aaa bbb ccc\n"
       "              abcdefghijk-\n"
       "              lmnopqrstuv-\n"
       "              wxyz dd\n"
       "              (default:\n"
       "              \"a\\tb\")\n"
       "\nHelp Options:\n"
       "  -h, --help  Show this\n"
       "              help message\n"},
      // Never narrower than ten columns, however small the screen.
      {3,
       "Usage:\n  svc [OPTIONS]\n\nG:\n"
       "  -x, --xy=   aaa bbb\n"
       "              ccc\n"
       "              abcdefghi-\n"
       "              jklmnopqr-\n"
       "              stuvwxyz\n"
       "              dd\n"
       "              (default:\n"
       "              \"a\\tb\")\n"
       "\nHelp Options:\n"
       "  -h, --help  Show this\n"
       "              help\n"
       "              message\n"},
  };
  for (const Case& c : cases) {
    // Labels a failing expectation with the width that produced it.
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(p.Help(c.columns), c.page);
  }
}

// Points stdin at /dev/null so that no terminal size can be read, then puts the original stdin
// back before the expectations run.
TEST(FlagsHelp, ColumnsDefaultTo80WithoutATerminal) {
  // Keeps a duplicate of the original stdin so that dup2 can restore it afterwards.
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  ASSERT_EQ(::dup2(null, STDIN_FILENO), STDIN_FILENO);
  // With stdin on /dev/null, TerminalColumns is expected to fall back to 80.
  const int columns = TerminalColumns();
  Targets t;
  // A width of 0 asks Help to use the terminal width.
  const std::string page = MakeParser(t).Help(0);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(null);
  EXPECT_EQ(columns, 80);
  // The fallback width must give exactly the same page as an explicit 80.
  EXPECT_EQ(page, MakeParser(t).Help(80));
}

} // namespace
} // namespace ostrel::flags
