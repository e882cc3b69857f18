// Parses nginx configuration files into a tree of directives, following includes on request.
//
// Statements are read with nginx's own tokenizer rules (tokenizer.hpp) and handled in the order
// nginx handles them, so that the first error reported is the one nginx would report. Only the
// directive names are checked, not their contexts or numbers of arguments.
#pragma once

#include "lib/base/error.hpp"
#include "lib/ngxconf/directive_names.hpp"
#include "lib/ngxconf/tokenizer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ngxconf {

// A name that is neither a known directive nor one of Options::extraDirectives. The error's text
// is "unknown directive '<name>' on line <line>, column <column>" (of the name's first byte); its
// ParseError payload also names the file.
extern const Error ErrUnknownDirective;

// Blocks nested more than kMaxBlockDepth deep, or includes more than kMaxIncludeDepth deep.
extern const Error ErrTooDeep;

// An included file that is already being read (a file that includes itself, maybe indirectly).
extern const Error ErrIncludeCycle;

inline constexpr int kMaxBlockDepth = 256;
inline constexpr int kMaxIncludeDepth = 64;

// What the body of a block holds.
enum class BlockKind {
  Directives, // directives, checked against the known names
  // Statements read by the block's own handler (types, map, geo, split_clients, charset_map,
  // geoip2): each becomes a Directive whose name is its first word, and no name is checked.
  Entries,
  // Code in another language (every *_by_lua_block): the body, as written between the braces,
  // is the directive's last argument and the block itself stays empty.
  Code,
};

struct Directive {
  std::string name;
  std::vector<std::string> args; // quotes removed, escapes translated as nginx does
  int line = 0;                  // 1-based, of the name's first byte (its opening quote if quoted)
  int column = 0;                // 1-based byte column of that byte
  std::string file;              // the file the directive was read from
  std::optional<std::vector<Directive>> block; // set when the statement ended with "{"
  BlockKind blockKind = BlockKind::Directives;

  bool operator==(const Directive&) const = default;
};

struct Options {
  // Read the files named by include directives. Each include directive stays in the tree and
  // the directives of the files it names follow it, in order, at the same level.
  bool followIncludes = false;
  // Names accepted in addition to the built-in ones.
  std::vector<std::string> extraDirectives;
  // The directory relative include paths are resolved against; "" means the directory of the
  // file being parsed. nginx resolves them against the directory of its main file, never
  // against the directory of the file holding the include.
  std::string includeRoot;
};

struct Config {
  std::string file;
  std::vector<Directive> directives;

  // Every directive with the given name at any depth, in file order (included files at the
  // place of their include). Bodies of Entries and Code blocks are not searched: they hold no
  // directives.
  std::vector<const Directive*> FindAll(std::string_view name) const;
};

// Reads and parses the file at path. A file that cannot be read gives a PathError
// ("open /x: no such file or directory").
Result<Config> ParseFile(const std::string& path, const Options& options);

// Parses text as the content of a file named fileName (used in messages, in Directive::file and
// to resolve relative includes).
Result<Config>
ParseString(std::string_view text, const std::string& fileName, const Options& options);

} // namespace ostrel::ngxconf
