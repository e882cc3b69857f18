// Execution of parsed template trees against data: the walk over the nodes, with the language's
// own semantics and error texts, inside limits that keep a hostile template from hurting the
// process.
#pragma once

#include "lib/base/error.hpp"
#include "lib/tmpl/ast.hpp"
#include "lib/tmpl/builtins.hpp"
#include "lib/tmpl/value.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::tmpl {

// What a lookup of .key does when a map has no such key.
enum class MissingKey {
  Default, // the missing value ("<no value>")
  Zero,    // the zero value of the map's element type
  Error,   // an execution error
};

struct Limits {
  // Bytes one execution may write; more is an error (the output written so far stays).
  std::size_t maxOutput = 8 << 20;
  // Nesting of {{template}} calls. Far below the 100000 of the language's reference
  // implementation, whose stacks grow on demand: here each level costs native stack (about
  // 2 KiB in an optimised build), and no real site template nests more than a handful.
  int maxDepth = 1000;
  // Native stack one execution may use for nesting of any kind (template calls, if/with/range,
  // parenthesised pipelines). Keep it well below the stack of the threads that execute
  // templates (8 MiB by default); a deeper template is refused instead of crashing the process.
  std::size_t maxStack = 4 << 20;
  // Range iterations plus template calls across one execution, so that nested loops and
  // branching recursion finish in bounded time.
  std::uint64_t maxSteps = 1'000'000;
};

// Everything an execution reads; all of it is shared read-only between concurrent executions.
struct ExecEnv {
  const std::map<std::string, Tree>* trees = nullptr;
  const FuncMap* funcs = nullptr;
  MissingKey missingKey = MissingKey::Default;
  Limits limits;
};

// Runs the template `name` of env with data as dot and $, appending to out. Errors read
// "template: NAME:LINE:COL: executing \"NAME\" at <NODE>: MESSAGE". Output appended before an
// error stays in out.
Error ExecuteTree(std::string& out, const ExecEnv& env, const std::string& name, const Value& data);

} // namespace ostrel::tmpl
