// The command line and environment options of the ostrel executable.
#pragma once

#include "lib/flags/parser.hpp"

#include <string>
#include <vector>

namespace ostrel {

struct Args {
  bool Version = false;
  bool DetailVersion = false;
  bool DoDebug = false;
  std::string ConfType = "auto";
  std::string ConfPath = "/etc/ostrel/ostrel.conf";
};

// The option groups that fill args; the parser adds the help group.
std::vector<flags::Group> ArgGroups(Args& args);

// The format text to load the configuration with: ConfType itself, or with "auto" the lower-cased
// suffix of the last path component ("" when it has no ".").
std::string InferConfType(const Args& args);

} // namespace ostrel
