// env, expandenv: reading the process environment, and "$VAR" / "${VAR}" expansion with the
// exact rules of Go's os.Expand (shell specials such as "$1" or "${*}", "$" left alone when no
// name follows, "${}" and an unclosed "${" swallowed).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// The variable's value, "" when unset. Names that cannot occur in the environment (empty, or
// holding "=" or NUL) are never found.
std::string Env(std::string_view name);

// Replaces each variable reference in s with mapping(name).
std::string Expand(std::string_view s, const std::function<std::string(std::string_view)>& mapping);

// Expand with Env as the mapping.
std::string ExpandEnv(std::string_view s);

} // namespace ostrel::tmplfn
