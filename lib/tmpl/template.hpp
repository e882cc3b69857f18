// Templates: named, parsed template texts with their function set, executed against data.
//
// A Template is a cheap handle on a set of associated templates (the one parsed and every
// {{define}}/{{block}} in it). Set functions and options first, then Parse; after that the set
// may be executed by many threads at once: an execution only reads a snapshot of the set, and a
// later Parse publishes a new snapshot without disturbing executions in flight.
//
//   auto t = Template::New("default");
//   t.Funcs(functions);
//   if (Error err = t.Parse(text)) { ... }
//   std::string out;
//   if (Error err = t.Execute(out, Value::FromRecord(site))) { ... }
#pragma once

#include "lib/base/error.hpp"
#include "lib/tmpl/builtins.hpp"
#include "lib/tmpl/exec.hpp"
#include "lib/tmpl/value.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmpl {

class Template {
public:
  // A new, empty set whose first template is `name`.
  static Template New(std::string name);

  const std::string& Name() const { return name_; }

  // A new template in the same set (same functions, options and definitions).
  Template NewAssociated(std::string name) const;

  // Adds functions to the set; later entries replace earlier ones of the same name.
  Template& Funcs(const FuncMap& funcs);

  // "missingkey=default", "missingkey=invalid", "missingkey=zero" or "missingkey=error".
  Error Option(std::string_view option);

  // Action delimiters for later Parse calls; empty means the default "{{" and "}}".
  Template& Delims(std::string left, std::string right);

  Template& SetLimits(const Limits& limits);

  // Parses text as this template's body and adds its definitions to the set. A later Parse may
  // redefine a template, but an empty body never replaces a non-empty one.
  Error Parse(std::string_view text);

  // The template of that name in the set, if it has been defined.
  std::optional<Template> Lookup(std::string_view name) const;

  // Names of the defined templates, sorted.
  std::vector<std::string> DefinedNames() const;

  // Runs this template with data as dot, appending the output to out. Output written before
  // an error stays in out.
  Error Execute(std::string& out, const Value& data) const;

  // Runs the template `name` of the set.
  Error ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const;

private:
  struct Snapshot;
  struct Common;

  Template(std::shared_ptr<Common> common, std::string name)
      : common_(std::move(common)), name_(std::move(name)) {}

  std::shared_ptr<Common> common_;
  std::string name_;
};

} // namespace ostrel::tmpl
