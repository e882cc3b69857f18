// Shared pieces of the data-function bindings (bind_data*.cpp): parameter types, the texts Go
// gives for a nil interface, and small conversions of kernel results to template values.
#pragma once

#include "lib/base/error.hpp"
#include "lib/tmpl/builtins.hpp"
#include "lib/tmpl/value.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::tmplfn::binddata {

using Args = std::span<const tmpl::Value>;

// What Go reports when a library function asks the kind of a nil interface.
inline constexpr std::string_view kNilDeref =
    "runtime error: invalid memory address or nil pointer dereference";

inline const tmpl::TypePtr& anyT() {
  return tmpl::InterfaceType();
}

inline const tmpl::TypePtr& strT() {
  return tmpl::StringType();
}

inline const tmpl::TypePtr& intT() {
  return tmpl::IntType();
}

inline const tmpl::TypePtr& boolT() {
  return tmpl::BoolType();
}

inline const tmpl::TypePtr& mapT() {
  return tmpl::AnyMapType();
}

inline const tmpl::TypePtr& listT() {
  return tmpl::AnySliceType();
}

inline Result<tmpl::Value> failText(std::string text) {
  return Fail(NewError(std::move(text)));
}

inline tmpl::Value str(std::string s) {
  return tmpl::Value::String(std::move(s));
}

// A kernel's result as a template value, its error as the function's error.
template <class T>
Result<tmpl::Value> fromResult(Result<T> r, tmpl::Value (*make)(T)) {
  if (!r) {
    return Fail(r.error());
  }
  return make(std::move(*r));
}

// The invalid value or a nil interface {}: what a Go function sees as a plain nil.
inline bool isNilInterface(const tmpl::Value& v) {
  return !v.IsValid() || (v.GetKind() == tmpl::Kind::Interface && v.IsNil());
}

// JSON, reflection, URLs, environment and host names, random values, and hashes, encodings,
// passwords and certificates (bind_data_system.cpp).
void addJsonFuncs(tmpl::FuncMap& m);
void addReflectFuncs(tmpl::FuncMap& m);
void addSystemFuncs(tmpl::FuncMap& m);
void addRandomFuncs(tmpl::FuncMap& m);
void addCryptoFuncs(tmpl::FuncMap& m);

} // namespace ostrel::tmplfn::binddata
