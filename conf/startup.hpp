// The start-up state shared by the whole process: the validator with the service's own file path
// rule, the template functions and built-in site template, and the site file name pattern. Made
// once, before the command line is read; read-only after.
#pragma once

#include "conf/config.hpp"
#include "lib/tmpl/template.hpp"
#include "lib/validate/validator.hpp"

#include <re2/re2.h>

namespace ostrel::conf {

// The pattern site files are recognised by; the captured name is the site's name.
inline constexpr std::string_view kSiteFilePattern =
    R"(^(?:[0-9]+_)(?P<name>[A-Za-z0-9.-]+)(?:\.conf)$)";

struct Startup {
  validate::Validator validator;
  re2::RE2 siteFile{kSiteFilePattern};
  // The function library plus "regexEscape": what the built-in and every tenant template know.
  tmpl::FuncMap templateFuncs;
  // The built-in site template, named "default"; shared by every tenant without its own file.
  tmpl::Template defaultTemplate = tmpl::Template::New("default");
};

// The built-in site template's text.
// PLACEHOLDER: the site-writing work replaces this short server block with the real default
// template; until then it only shows the functions and site fields the real one uses.
inline constexpr std::string_view kDefaultSiteTemplate = R"({{- $nm := lower .Name -}}
server {
  server_name {{join " " .GetFqdns}};
  set $ostrelsite "{{$nm}}";
}
)";

// Makes the start-up state; later calls return the first call's outcome.
Error InitStartup();

// The start-up state. InitStartup must have succeeded.
const Startup& StartupState();

// The service's "filepath" rule: a non-empty path that canonicalises, whose canonical form does
// not end with "/", and that either exists (a directory too) or cannot be examined for any reason
// but an invalid argument.
bool IsConfFilePath(std::string_view path);

// Validates a loaded configuration with the rules of its field tables; every failure is one line.
Error Validate(const Config& c);

} // namespace ostrel::conf
