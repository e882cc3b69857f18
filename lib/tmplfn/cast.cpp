// The library's value conversions over template values.
#include "lib/tmplfn/cast.hpp"

#include "lib/tmpl/fmt.hpp"
#include "lib/tmplfn/number_cast.hpp"

namespace ostrel::tmplfn {

using tmpl::Kind;
using tmpl::Value;

namespace {

// The library converts only Go's predeclared types; a named type (time.Duration, a tenant's
// own int type) falls through to its default of zero.
bool isPredeclared(const Value& v) {
  tmpl::TypePtr basic = tmpl::BasicType(v.GetKind());
  if (basic && basic->name == v.GetType()->name) {
    return true;
  }
  // The two named integer types of the time package are the library's exceptions.
  return v.GetType()->name == "time.Month" || v.GetType()->name == "time.Weekday";
}

} // namespace

bool IsNilValue(const Value& v) {
  return !v.IsValid() || v.IsNil();
}

std::int64_t ToInt64(const Value& v) {
  Kind k = v.GetKind();
  if (k == Kind::Invalid || !isPredeclared(v)) {
    return 0;
  }
  if (tmpl::IsSignedKind(k)) {
    return v.AsInt();
  }
  if (tmpl::IsUnsignedKind(k)) {
    return static_cast<std::int64_t>(v.AsUint());
  }
  if (tmpl::IsFloatKind(k)) {
    return FloatToInt64(v.AsFloat());
  }
  if (k == Kind::Bool) {
    return v.AsBool() ? 1 : 0;
  }
  if (k == Kind::String) {
    return TextToInt64(v.AsString());
  }
  return 0;
}

double ToFloat64(const Value& v) {
  Kind k = v.GetKind();
  if (k == Kind::Invalid || !isPredeclared(v)) {
    return 0;
  }
  if (tmpl::IsSignedKind(k)) {
    return static_cast<double>(v.AsInt());
  }
  if (tmpl::IsUnsignedKind(k)) {
    return static_cast<double>(v.AsUint());
  }
  if (tmpl::IsFloatKind(k)) {
    return v.AsFloat();
  }
  if (k == Kind::Bool) {
    return v.AsBool() ? 1 : 0;
  }
  if (k == Kind::String) {
    return TextToFloat64(v.AsString());
  }
  return 0;
}

std::string ToString(const Value& v) {
  if (v.GetKind() == Kind::String && !v.HasStringer()) {
    return v.AsString();
  }
  if (v.IsBytes()) {
    return v.AsString();
  }
  if (v.HasStringer()) {
    return v.StringerText();
  }
  Value one[] = {v};
  return tmpl::Sprint(one);
}

std::vector<std::string> ToStrings(const Value& v) {
  std::vector<std::string> out;
  Kind k = v.GetKind();
  if (k == Kind::Slice || k == Kind::Array) {
    for (const Value& e : v.Elements()) {
      // Only an untyped nil is dropped; a typed nil pointer in a list prints as "<nil>".
      if (!e.IsValid() || (e.GetKind() == Kind::Interface && e.IsNil())) {
        continue;
      }
      out.push_back(ToString(e));
    }
    return out;
  }
  if (!v.IsValid() || (k == Kind::Interface && v.IsNil())) {
    return out;
  }
  out.push_back(ToString(v));
  return out;
}

bool IsEmpty(const Value& v) {
  return !v.Truth();
}

} // namespace ostrel::tmplfn
