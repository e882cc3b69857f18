// Parsing template text into trees: one for the template itself and one per define or block.
#pragma once

#include "lib/base/error.hpp"
#include "lib/tmpl/ast.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::tmpl {

struct ParseOptions {
  // Action delimiters; empty means "{{" and "}}".
  std::string leftDelim;
  std::string rightDelim;

  // Whether a function of that name exists. Every identifier used as a function is checked
  // with it at parse time (`function "x" not defined`). Unset: names are not checked. A function
  // named "break" or "continue" makes that word an ordinary identifier.
  std::function<bool(std::string_view)> hasFunction;

  // Keep comments in the trees as CommentNodes (execution never needs them).
  bool keepComments = false;

  // Deepest nesting of blocks and parenthesised pipelines accepted; deeper input is refused with
  // a parse error instead of exhausting the stack.
  std::size_t maxDepth = 256;
};

// Parses text as the template `name`. The map holds the tree of `name` itself and one tree per
// {{define}} and {{block}} found in it. A name defined twice with non-empty bodies is an error;
// an empty body (white space and comments only) never replaces a non-empty one.
// Errors read as the language's own: "template: NAME:LINE: MESSAGE".
Result<std::map<std::string, Tree>>
Parse(std::string_view name, std::string_view text, const ParseOptions& options = {});

} // namespace ostrel::tmpl
