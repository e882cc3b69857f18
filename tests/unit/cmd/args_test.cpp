/*
 * Tests the command-line argument layer: how a configuration format is inferred from the path, and
 * how the declared option groups fill Args from flags and the environment through the flags
 * parser. The environment is supplied as a lookup over a map, so no real variables are read.
 */
#include "cmd/ostrel/args.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace ostrel {
namespace {

TEST(InferConfType, TakesTheLastComponentsSuffixOnlyForAuto) {
  struct Case {
    std::string type;
    std::string path;
    std::string want;
  };

  // Inference applies only when the type is 'auto'. It takes the lower-cased suffix after the last
  // dot of the final path component, and gives an empty result when that component has no dot or
  // ends in one. A dot in a directory name does not count, and an explicit type is returned
  // unchanged even when the suffix disagrees.
  const Case cases[] = {
      {"auto", "/etc/ostrel/ostrel.conf", "conf"},
      {"auto", "/etc/x.YML", "yml"},
      {"auto", "/etc/settings", ""},
      {"auto", "/etc/x.cfg", "cfg"},
      {"auto", "/etc/my.d/config", ""},
      {"auto", "x.tar.json", "json"},
      {"auto", "/etc/x.", ""},
      {"json", "/etc/x.yaml", "json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Args a;
    a.ConfType = c.type;
    a.ConfPath = c.path;
    EXPECT_EQ(InferConfType(a), c.want);
  }
}

// The option table as the service declares it: precedence, the optional config value and the
// environment fallbacks, through the real parser.
TEST(ArgGroups, OptionsAndEnvironment) {
  struct Case {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::string type, path;
    bool debug;
  };

  // The config option takes a value only when it is attached (-c/path or --config=path). A
  // separate word is not consumed, and a bare -c falls back to OSTREL_CONF. A flag beats the
  // environment, and OSTREL_DEBUG set to an empty string counts as true.
  const Case cases[] = {
      {{}, {}, "auto", "/etc/ostrel/ostrel.conf", false},
      {{"-c", "/etc/x.json"}, {}, "auto", "/etc/ostrel/ostrel.conf", false},
      {{"-c/etc/x.json"}, {}, "auto", "/etc/x.json", false},
      {{"--config=/etc/x.json"}, {{"OSTREL_CONF", "/env.toml"}}, "auto", "/etc/x.json", false},
      {{"-c"}, {{"OSTREL_CONF", "/env.toml"}}, "auto", "/env.toml", false},
      {{"--config="}, {}, "auto", "", false},
      {{"-tyaml", "-d"}, {{"OSTREL_CONFTYPE", "json"}}, "yaml", "/etc/ostrel/ostrel.conf", true},
      {{},
       {{"OSTREL_CONFTYPE", "toml"}, {"OSTREL_DEBUG", ""}},
       "toml",
       "/etc/ostrel/ostrel.conf",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    Args a;
    flags::Parser p("ostrel", ArgGroups(a));
    std::ostringstream out, err;
    // The lookup returns nullopt for unset names, so the parser can tell unset from set-to-empty;
    // the OSTREL_DEBUG row relies on that difference.
    flags::Io io{&out, &err, [&](const std::string& k) -> std::optional<std::string> {
                   auto it = c.env.find(k);
                   return it == c.env.end() ? std::nullopt : std::optional(it->second);
                 }};
    auto r = p.Parse(c.argv, io);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(a.ConfType, c.type);
    EXPECT_EQ(a.ConfPath, c.path);
    EXPECT_EQ(a.DoDebug, c.debug);
  }
}

} // namespace
} // namespace ostrel
