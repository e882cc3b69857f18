// The function library bound to the template engine: every one of its names as a template
// function with the library's Go signature and result types.
#pragma once

#include "lib/tmpl/builtins.hpp"
#include "lib/tmpl/value.hpp"
#include "lib/tmplfn/time_format.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::tmplfn {

// Limits that keep a tenant's template from exhausting memory: the longest text a function
// builds, and the most items a function puts in a list.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxListItems = 100000;

// The whole library, ready for tmpl::Template::Funcs. A fresh set on every call.
tmpl::FuncMap TemplateFuncs();

// Text, number, regex, version, path and date functions.
void addTextFuncs(tmpl::FuncMap& m);

// List, dict, default, JSON, reflection, URL, crypto, encoding and other functions.
void addDataFuncs(tmpl::FuncMap& m);

// Go's time.Time as a template value (a time.Time record printing as Go prints a time, with the
// methods templates call: Unix, Year, Format, UTC, ...), and the time inside such a value.
tmpl::Value TimeValue(const GoTime& t);
std::optional<GoTime> AsTime(const tmpl::Value& v);
const tmpl::TypePtr& TimeType(); // time.Time

// Adds one function under its name with the given signature.
inline void AddFunc(tmpl::FuncMap& m, std::string name, tmpl::Signature sig, tmpl::FuncBody body) {
  auto f = std::make_shared<const tmpl::Func>(name, std::move(sig), std::move(body));
  m[std::move(name)] = std::move(f);
}

// A signature from its parts: fixed parameter types, result type, whether it also returns an
// error, and the element type of a final ...T parameter (null when none).
inline tmpl::Signature Sig(std::vector<tmpl::TypePtr> params,
                           tmpl::TypePtr result,
                           bool canFail = false,
                           tmpl::TypePtr variadic = nullptr) {
  return tmpl::Signature{std::move(params), std::move(variadic), std::move(result), canFail};
}

} // namespace ostrel::tmplfn
