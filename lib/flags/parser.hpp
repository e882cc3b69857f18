// Command-line option parser: short and long options in titled groups, environment fallbacks.
//
// Each option is a boolean switch, takes a value, or takes an optional value that counts only
// when attached to it (-c/path, --config=/path). A value comes from the command line, else from
// the option's environment variable, else from its default; Parse fills every target, so a
// target ends up false or "" when none of the three gives a value. Targets are written only when
// Parse succeeds. A built-in -h/--help option is added in a last group "Help Options".
#pragma once

#include "lib/base/error.hpp"

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::flags {

// What an option accepts after its name.
enum class Arg {
  None,     // a boolean switch: -d, --debug
  Required, // a value: -t json, -tjson, --conf-type json, --conf-type=json
  Optional, // a value only when attached: -c/path, --config=/path
};

struct Option {
  char shortName = 0; // 0: no short form
  std::string longName{};
  std::string description{};
  Arg arg = Arg::None;
  std::string env{}; // environment variable consulted when the command line leaves it unset
  std::optional<std::string> defaultValue{};
  std::vector<std::string> choices{}; // when not empty, every value must be one of them exactly
  // bool* for Arg::None, std::string* for the others.
  std::variant<bool*, std::string*> target{};
};

struct Group {
  std::string title;
  std::vector<Option> options;
};

// Returned by Parse after it wrote the help page.
extern const Error ErrHelp;

struct Io {
  std::ostream* out = nullptr; // help page; nullptr: std::cout
  std::ostream* err = nullptr; // the error line; nullptr: std::cerr
  // Environment lookup; nullopt for an unset variable. Empty: the process environment.
  std::function<std::optional<std::string>(const std::string&)> getenv{};
  int columns = 0; // help page width; 0: the terminal width of standard input
};

// The width of the terminal on standard input, 80 when it is not a terminal.
int TerminalColumns();

class Parser {
public:
  // program may be a path; the help page shows its base name. Option names must be unique and
  // must not take -h or --help; each target must match the option's Arg.
  Parser(std::string program, std::vector<Group> groups);

  // Parses args (without the program name) and fills the targets. Returns the stray arguments:
  // words that are no option, a lone "-", and everything after "--". On -h/--help it writes the
  // help page to io.out and returns ErrHelp; on any other error it writes the error's text and
  // a newline to io.err and returns the error.
  Result<std::vector<std::string>> Parse(std::span<const std::string> args, const Io& io) const;

  // The help page for a screen of the given width (0 or less: TerminalColumns()).
  std::string Help(int columns) const;

private:
  struct Entry {
    Option option;
    std::size_t group = 0; // index into titles_
    bool help = false;
  };

  const Entry* findShort(char c) const;
  const Entry* findLong(std::string_view name) const;

  std::string program_; // base name
  std::vector<std::string> titles_;
  std::vector<Entry> entries_; // in help order; the help option is last
  std::map<char, std::size_t> shortIndex_;
  std::map<std::string, std::size_t, std::less<>> longIndex_;
};

} // namespace ostrel::flags
