/*
 * Declares the executable's five options for the flags parser and works out the configuration
 * format from them. Each option is bound to a field of the Args passed to ArgGroups, and the
 * parser writes into that field, so that Args must outlive the parser's use of the groups.
 * InferConfType is meant to run after parsing: an explicit conf-type wins, and otherwise the
 * format comes from the suffix of the config path.
 */
#include "cmd/ostrel/args.hpp"

#include "lib/base/strings.hpp"

namespace ostrel {

std::vector<flags::Group> ArgGroups(Args& a) {
  using flags::Arg;
  // Besides the command line, the debug, conf-type and config options can also be set from their
  // environment variables, and conf-type takes only one of its four listed choices.
  return {{"Application Options",
           {
               {.shortName = 'v',
                .longName = "version",
                .description = "Print the version and exit.",
                .target = &a.Version},
               {.shortName = 'V',
                .longName = "detail",
                .description = "Print detailed version info and exit.",
                .target = &a.DetailVersion},
               {.shortName = 'd',
                .longName = "debug",
                .description = "If specified, enable debug logging. This WILL log potentially "
                               "sensitive information, so be careful.",
                .env = "OSTREL_DEBUG",
                .target = &a.DoDebug},
               {.shortName = 't',
                .longName = "conf-type",
                .description = "The configuration type. If not specified, it will attempt to be "
                               "inferred from the file suffix.",
                .arg = Arg::Required,
                .env = "OSTREL_CONFTYPE",
                .defaultValue = "auto",
                .choices = {"auto", "json", "toml", "yaml"},
                .target = &a.ConfType},
               {.shortName = 'c',
                .longName = "config",
                .description = "Path to the Ostrel configuration file.",
                .arg = Arg::Optional,
                .env = "OSTREL_CONF",
                .defaultValue = "/etc/ostrel/ostrel.conf",
                .target = &a.ConfPath},
           }}};
}

std::string InferConfType(const Args& args) {
  if (args.ConfType != "auto") {
    return args.ConfType;
  }
  const std::string& p = args.ConfPath;
  const std::size_t slash = p.rfind('/');
  const std::size_t dot = p.rfind('.');
  // A dot before the last slash belongs to a directory name, so "/etc/ostrel.d/conf" yields ""
  // while "/etc/ostrel/ostrel.conf" yields "conf", which ConfTypeFromText maps to TOML.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "";
  }
  // The suffix is lower-cased, so "site.YAML" gives "yaml"; a path ending in "." gives "".
  return ToLower(std::string_view(p).substr(dot + 1));
}

} // namespace ostrel
