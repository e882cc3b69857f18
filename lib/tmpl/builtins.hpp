// The functions every template has without a function set: and, or, not, len, index, slice,
// print, printf, println, html, js, urlquery, call, eq, ne, lt, le, gt, ge.
#pragma once

#include "lib/tmpl/value.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::tmpl {

// A function set: names to functions. A template's own set is searched before the builtins, so
// it may replace one (the function library replaces "slice").
using FuncMap = std::map<std::string, FuncPtr, std::less<>>;

// The builtin functions. Their parameters have the type ReflectValueType: they receive values
// unconverted, missing values included.
const FuncMap& Builtins();

// The parameter type of builtins: any value, passed as it is (Go's reflect.Value).
const TypePtr& ReflectValueType();

// Go's text/template escapers, as the html, js and urlquery builtins apply them.
std::string HTMLEscapeString(std::string_view s);
std::string JSEscapeString(std::string_view s);

} // namespace ostrel::tmpl
