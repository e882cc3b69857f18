/*
 * Implements the template language's builtin functions and its HTML and JavaScript escapers. Each
 * builtin is a Func whose parameters all have ReflectValueType, so the executor hands it operands
 * without conversion, missing values included. The print family instead takes interface{}
 * operands, and printf also takes a leading string format. makeBuiltins fills one FuncMap, which
 * Builtins builds on first use and then shares. The comparison builtins share eqValues and
 * ltValues, which sort operands into basic kinds: an int and a uint compare by value, while an int
 * and a string are an error.
 */
#include "lib/tmpl/builtins.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"
#include "lib/tmpl/fmt.hpp"
#include "lib/url/url.hpp"

#include <fmt/format.h>

namespace ostrel::tmpl {

// Built once on the first call. The executor's canBeNil and validateType recognise parameters of
// this type through SameType and pass their values through untouched.
const TypePtr& ReflectValueType() {
  static const TypePtr t = NamedType(Kind::Struct, "reflect.Value");
  return t;
}

namespace {

// A nil interface{} holds nothing: builtins see it as the missing value, as Go's do.
Value indirectInterface(const Value& v) {
  // A nil pointer or a nil map is left as it is; only an interface holding nothing is unwrapped.
  if (v.GetKind() == Kind::Interface && v.IsNil()) {
    return Value();
  }
  return v;
}

Error errorf(std::string text) {
  return NewError(std::move(text));
}

// Returns the first falsy operand, or the last operand when all are truthy. The span is never
// empty, because the signature requires one fixed operand. evalCall in the executor short-circuits
// builtin and/or by itself, so this body runs when the function is reached another way, such as
// through call.
Result<Value> andFn(std::span<const Value> a) {
  for (const Value& v : a) {
    if (!v.Truth()) {
      return v;
    }
  }
  return a.back();
}

// Mirrors andFn: it returns the first truthy operand, or else the last one, so or 0 "" returns "".
Result<Value> orFn(std::span<const Value> a) {
  for (const Value& v : a) {
    if (v.Truth()) {
      return v;
    }
  }
  return a.back();
}

Result<Value> notFn(std::span<const Value> a) {
  return Value::Bool(!a[0].Truth());
}

// The error texts follow Go's reflect and text/template messages. A nil pointer or nil interface
// is refused before Len is asked. Len yields nothing for kinds without a length, so an int ends as
// "len of type int".
Result<Value> lenFn(std::span<const Value> a) {
  Value item = a[0];
  if (!item.IsValid()) {
    return Fail(errorf("reflect: call of reflect.Value.Type on zero Value"));
  }
  if (item.IsNil() && (item.GetKind() == Kind::Pointer || item.GetKind() == Kind::Interface)) {
    return Fail(errorf("len of nil pointer"));
  }
  if (auto n = item.Len()) {
    return Value::Int(static_cast<std::int64_t>(*n));
  }
  return Fail(errorf(fmt::format("len of type {}", item.GetType()->name)));
}

// Accepts any signed or unsigned integer kind and checks that 0 <= x <= cap. Letting x equal cap
// is deliberate: slice needs it as an upper bound (slice s 0 3 on a 3-element slice), and indexFn
// rejects it separately. A uint above the int64 range turns negative in the cast and is reported
// as out of range.
Result<std::size_t> indexArg(const Value& index, std::size_t cap) {
  std::int64_t x = 0;
  Kind k = index.GetKind();
  if (IsSignedKind(k)) {
    x = index.AsInt();
  } else if (IsUnsignedKind(k)) {
    x = static_cast<std::int64_t>(index.AsUint());
  } else if (k == Kind::Invalid || (k == Kind::Interface && index.IsNil())) {
    return Fail(errorf("cannot index slice/array with nil"));
  } else {
    return Fail(
        errorf(fmt::format("cannot index slice/array with type {}", index.GetType()->name)));
  }
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) {
    return Fail(errorf(fmt::format("index out of range: {}", x)));
  }
  return static_cast<std::size_t>(x);
}

// Go's prepareArg: a value for a parameter of type t (map keys of index, arguments of call).
Result<Value> prepareArg(Value v, const TypePtr& t) {
  // A missing operand becomes a typed nil only for kinds that can hold nil. Used as a key of a
  // map[string]int it is an error; for a map keyed by pointers it becomes a nil pointer.
  if (!v.IsValid() || (v.GetKind() == Kind::Interface && v.IsNil())) {
    switch (t->kind) {
    case Kind::Pointer:
    case Kind::Slice:
    case Kind::Map:
    case Kind::Interface:
    case Kind::Func:
      return Value::Nil(t);
    default:
      return Fail(errorf(fmt::format("value is nil; should be of type {}", t->name)));
    }
  }
  v = v.Unboxed();
  if (SameType(v.GetType(), t) || (t->kind == Kind::Interface && t->name == "interface {}")) {
    return v;
  }
  // Integers convert between integer types.
  if (IsIntegerKind(v.GetKind()) && IsIntegerKind(t->kind)) {
    // The target's signedness picks the constructor. An int 3 used as a key of a map with uint8
    // keys becomes Uint(3) typed uint8.
    if (IsSignedKind(t->kind)) {
      return Value::Int(v.AsInt(), t);
    }
    return Value::Uint(v.AsUint(), t);
  }
  return Fail(errorf(fmt::format("value has type {}; should be {}", v.GetType()->name, t->name)));
}

// Applies the indexes left to right, each to the result of the previous one, so index .M "a" 2 is
// .M["a"][2]. A string or byte slice yields the byte as a uint8. Other arrays and slices yield
// their element boxed in the element type. A map yields the value for the converted key, or the
// element type's zero value when the key is absent.
Result<Value> indexFn(std::span<const Value> a) {
  Value item = indirectInterface(a[0]);
  if (!item.IsValid()) {
    return Fail(errorf("index of untyped nil"));
  }
  for (std::size_t i = 1; i < a.size(); ++i) {
    Value index = indirectInterface(a[i]);
    // Checked at every step, because an intermediate result such as a map value may itself be a
    // nil pointer.
    if (item.IsNil() && (item.GetKind() == Kind::Pointer || item.GetKind() == Kind::Interface)) {
      return Fail(errorf("index of nil pointer"));
    }
    switch (item.GetKind()) {
    case Kind::Array:
    case Kind::Slice:
    case Kind::String: {
      std::size_t len = *item.Len();
      auto x = indexArg(index, len);
      if (!x) {
        return Fail(x.error());
      }
      // indexArg lets x equal the length through, but here that is one past the end. On a
      // 3-element slice, 3 fails here with the reflect message, while 4 has already failed with
      // "index out of range: 4".
      if (*x >= len) {
        return Fail(errorf(item.GetKind() == Kind::String ? "reflect: string index out of range"
                                                          : "reflect: slice index out of range"));
      }
      if (item.GetKind() == Kind::String || item.IsBytes()) {
        item = Value::Uint(static_cast<unsigned char>(item.AsString()[*x]), Uint8Type());
      } else {
        TypePtr elem = item.GetType()->elem;
        item = item.Items()[*x].Boxed(elem);
      }
      break;
    }
    case Kind::Map: {
      auto key = prepareArg(index, item.GetType()->key);
      if (!key) {
        return Fail(key.error());
      }
      const MapEntries& m = item.Entries();
      auto it = m.find(*key);
      TypePtr elem = item.GetType()->elem;
      item = it != m.end() ? it->second.Boxed(elem) : ZeroOf(elem);
      break;
    }
    default:
      return Fail(errorf(fmt::format("can't index item of type {}", item.GetType()->name)));
    }
  }
  return item;
}

// Takes up to three indexes, like Go's s[i:j:k], and omitted ones default to 0 and the length:
// slice "hello" 1 gives "ello" and slice "hello" 1 3 gives "el". A string cannot take a third
// index. An array's result is retyped as a slice of its element type, and byte slices are cut as
// strings.
Result<Value> sliceFn(std::span<const Value> a) {
  Value item = indirectInterface(a[0]);
  if (!item.IsValid()) {
    return Fail(errorf("slice of untyped nil"));
  }
  std::size_t nIdx = a.size() - 1;
  if (nIdx > 3) {
    return Fail(errorf(fmt::format("too many slice indexes: {}", nIdx)));
  }
  std::size_t cap = 0;
  switch (item.GetKind()) {
  case Kind::String:
    if (nIdx == 3) {
      return Fail(errorf("cannot 3-index slice a string"));
    }
    cap = item.AsString().size();
    break;
  case Kind::Array:
  case Kind::Slice:
    cap = *item.Len();
    break;
  default:
    return Fail(errorf(fmt::format("can't slice item of type {}", item.GetType()->name)));
  }
  // idx[1] defaults to the length so that a single index slices to the end. idx[2] is read only
  // when three indexes were given.
  std::size_t idx[3] = {0, *item.Len(), 0};
  for (std::size_t i = 0; i < nIdx; ++i) {
    auto x = indexArg(indirectInterface(a[i + 1]), cap);
    if (!x) {
      return Fail(x.error());
    }
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return Fail(errorf(fmt::format("invalid slice index: {} > {}", idx[0], idx[1])));
  }
  if (nIdx == 3 && idx[1] > idx[2]) {
    return Fail(errorf(fmt::format("invalid slice index: {} > {}", idx[1], idx[2])));
  }
  if (item.GetKind() == Kind::String) {
    return Value::String(item.AsString().substr(idx[0], idx[1] - idx[0]), item.GetType());
  }
  TypePtr t = item.GetType();
  if (t->kind == Kind::Array) {
    t = SliceOf(t->elem);
  }
  if (item.IsBytes()) {
    return Value::Bytes(item.AsString().substr(idx[0], idx[1] - idx[0])).WithType(t);
  }
  const auto& items = item.Items();
  std::vector<Value> out(items.begin() + static_cast<std::ptrdiff_t>(idx[0]),
                         items.begin() + static_cast<std::ptrdiff_t>(idx[1]));
  return Value::List(std::move(out), t);
}

// The html, js and urlquery builtins print their operands as a template action would (a
// missing operand reads "<no value>", a pointer is followed), spaced as Sprint spaces them.
std::string evalArgs(std::span<const Value> args) {
  // A lone string operand is used verbatim, without the action-style printing below.
  if (args.size() == 1 && args[0].GetKind() == Kind::String) {
    return args[0].AsString();
  }
  std::string out;
  bool prevString = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    bool missing = !v.IsValid() || (v.GetKind() == Kind::Interface && v.IsNil());
    bool isString = missing || v.GetKind() == Kind::String;
    // Follows Sprint's rule: a space goes between two operands only when neither is a string, and
    // here a missing operand counts as a string. So html 1 2 prints "1 2" while html "a" 1 prints
    // "a1".
    if (i > 0 && !isString && !prevString) {
      out += ' ';
    }
    out += missing ? "<no value>" : SprintAction(v);
    prevString = isString;
  }
  return out;
}

// The first operand is the function and the rest are its arguments, checked against its signature.
// A variadic function needs at least its fixed parameters; any other function needs exactly that
// many. prepareArg converts each argument to its parameter type, and a conversion error names the
// 0-based argument, as in "arg 1: value has type string; should be int".
Result<Value> callFn(std::span<const Value> a) {
  Value fn = indirectInterface(a[0]);
  if (!fn.IsValid()) {
    return Fail(errorf("call of nil"));
  }
  if (fn.GetKind() != Kind::Func) {
    return Fail(errorf(fmt::format("non-function of type {}", fn.GetType()->name)));
  }
  if (fn.IsNil()) {
    return Fail(errorf("call of nil"));
  }
  const Func& f = *fn.AsFunc();
  const Signature& sig = f.Sig();
  std::size_t numFixed = sig.params.size();
  std::size_t nargs = a.size() - 1;
  if (sig.variadic) {
    if (nargs < numFixed) {
      return Fail(
          errorf(fmt::format("wrong number of args: got {} want at least {}", nargs, numFixed)));
    }
  } else if (nargs != numFixed) {
    return Fail(errorf(fmt::format("wrong number of args: got {} want {}", nargs, numFixed)));
  }
  std::vector<Value> argv;
  argv.reserve(nargs);
  for (std::size_t i = 0; i < nargs; ++i) {
    // Past the fixed parameters the variadic element type applies. A null type means the argument
    // is passed as given, without conversion.
    const TypePtr& t = i < numFixed ? sig.params[i] : sig.variadic;
    auto v = t ? prepareArg(indirectInterface(a[i + 1]), t) : Result<Value>(a[i + 1]);
    if (!v) {
      return Fail(WrapText(fmt::format("arg {}: {}", i, v.error().Text()), v.error()));
    }
    argv.push_back(std::move(*v));
  }
  return f.Call(argv);
}

// Go's coarse classes of basic values. Invalid covers everything else, including the missing
// value, pointers, structs and maps.
enum class BasicKind { Invalid, Bool, Complex, Int, Float, String, Uint };

BasicKind basicKind(const Value& v) {
  Kind k = v.GetKind();
  if (IsSignedKind(k)) {
    return BasicKind::Int;
  }
  if (IsUnsignedKind(k)) {
    return BasicKind::Uint;
  }
  if (IsFloatKind(k)) {
    return BasicKind::Float;
  }
  switch (k) {
  case Kind::Bool:
    return BasicKind::Bool;
  case Kind::Complex128:
    return BasicKind::Complex;
  case Kind::String:
    return BasicKind::String;
  default:
    return BasicKind::Invalid;
  }
}

// Shared error values, created once, so every caller receives the same Error.
const Error& errBadComparisonType() {
  static const Error e = NewError("invalid type for comparison");
  return e;
}

const Error& errBadComparison() {
  static const Error e = NewError("incompatible types for comparison");
  return e;
}

const Error& errNoComparison() {
  static const Error e = NewError("missing argument for comparison");
  return e;
}

// The kinds eqValues refuses to compare; it reports an error for them instead.
bool comparable(const Value& v) {
  switch (v.GetKind()) {
  case Kind::Slice:
  case Kind::Map:
  case Kind::Func:
    return false;
  default:
    return true;
  }
}

bool isNilValue(const Value& v) {
  return !v.IsValid() || v.IsNil();
}

// True when arg1 equals any of rest, checked in order and stopping at the first match, so eq .X 1
// 2 3 means X is 1, 2 or 3. Mixed int and uint compare numerically, and a negative int never
// equals a uint: -1 against the uint 18446744073709551615 is false. Other mixed kinds are an
// error, unless one side is missing, which just makes that comparison false.
Result<bool> eqValues(const Value& arg1, std::span<const Value> rest) {
  if (rest.empty()) {
    return Fail(errNoComparison());
  }
  Value a1 = indirectInterface(arg1);
  BasicKind k1 = basicKind(a1);
  for (const Value& raw : rest) {
    Value arg = indirectInterface(raw);
    BasicKind k2 = basicKind(arg);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        truth = a1.AsInt() >= 0 && static_cast<std::uint64_t>(a1.AsInt()) == arg.AsUint();
      } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        truth = arg.AsInt() >= 0 && a1.AsUint() == static_cast<std::uint64_t>(arg.AsInt());
      } else if (a1.IsValid() && arg.IsValid()) {
        return Fail(errBadComparison());
      }
    } else {
      switch (k1) {
      case BasicKind::Bool:
        truth = a1.AsBool() == arg.AsBool();
        break;
      case BasicKind::Complex:
        truth = a1.AsComplex() == arg.AsComplex();
        break;
      case BasicKind::Float:
        truth = a1.AsFloat() == arg.AsFloat();
        break;
      case BasicKind::Int:
        truth = a1.AsInt() == arg.AsInt();
        break;
      case BasicKind::String:
        truth = a1.AsString() == arg.AsString();
        break;
      case BasicKind::Uint:
        truth = a1.AsUint() == arg.AsUint();
        break;
      // For non-basic values, nil equals only nil. Otherwise both values must be comparable and
      // must be the same non-null record of the same type, which makes this an identity check, not
      // a field-by-field one.
      case BasicKind::Invalid:
        if (isNilValue(a1) || isNilValue(arg)) {
          truth = isNilValue(a1) == isNilValue(arg);
        } else {
          if (!comparable(arg)) {
            return Fail(errorf(
                fmt::format("non-comparable type {}: {}", Sprintf("%s", {&arg, 1}), arg.GetType()->name)));
          }
          if (!comparable(a1)) {
            return Fail(errorf(
                fmt::format("non-comparable type {}: {}", Sprintf("%s", {&a1, 1}), a1.GetType()->name)));
          }
          truth = SameType(a1.GetType(), arg.GetType()) && a1.AsRecord() == arg.AsRecord()
                  && a1.AsRecord() != nullptr;
        }
        break;
      }
    }
    if (truth) {
      return true;
    }
  }
  return false;
}

// Only ints, uints, floats and strings have an order. Bools and complex numbers pass basicKind but
// reach the default case and fail as an invalid type. Strings compare bytewise through
// std::string's operator<.
Result<bool> ltValues(const Value& x, const Value& y) {
  Value a1 = indirectInterface(x);
  BasicKind k1 = basicKind(a1);
  if (k1 == BasicKind::Invalid) {
    return Fail(errBadComparisonType());
  }
  Value a2 = indirectInterface(y);
  BasicKind k2 = basicKind(a2);
  if (k2 == BasicKind::Invalid) {
    return Fail(errBadComparisonType());
  }
  if (k1 != k2) {
    // A negative int is below every uint. With a uint 0 as the second operand, lt -1 is true; with
    // a uint 3, lt 5 compares 5 < 3 and is false.
    if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
      return a1.AsInt() < 0 || static_cast<std::uint64_t>(a1.AsInt()) < a2.AsUint();
    }
    if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
      return a2.AsInt() >= 0 && a1.AsUint() < static_cast<std::uint64_t>(a2.AsInt());
    }
    return Fail(errBadComparison());
  }
  switch (k1) {
  case BasicKind::Float:
    return a1.AsFloat() < a2.AsFloat();
  case BasicKind::Int:
    return a1.AsInt() < a2.AsInt();
  case BasicKind::String:
    return a1.AsString() < a2.AsString();
  case BasicKind::Uint:
    return a1.AsUint() < a2.AsUint();
  default:
    return Fail(errBadComparisonType());
  }
}

Result<Value> boolResult(Result<bool> r) {
  if (!r) {
    return Fail(r.error());
  }
  return Value::Bool(*r);
}

// A failed or true lt decides at once; otherwise equality decides. So le 2 2 is false from lt,
// then true from eq.
Result<bool> leValues(const Value& a, const Value& b) {
  auto lt = ltValues(a, b);
  if (!lt || *lt) {
    return lt;
  }
  return eqValues(a, {&b, 1});
}

// Every parameter, fixed or variadic, gets ReflectValueType, so the executor's validateType hands
// each operand over untouched.
FuncPtr makeBuiltin(std::string name,
                    std::size_t fixed,
                    bool variadic,
                    TypePtr result,
                    bool canFail,
                    FuncBody body) {
  Signature sig;
  sig.params.assign(fixed, ReflectValueType());
  if (variadic) {
    sig.variadic = ReflectValueType();
  }
  sig.result = std::move(result);
  sig.canFail = canFail;
  return std::make_shared<Func>(std::move(name), std::move(sig), std::move(body));
}

// Printers take interface{} operands, which the executor's evalArg builds straight from constants.
// printf adds a leading string parameter for its format.
FuncPtr makePrinter(std::string name, bool withFormat, FuncBody body) {
  Signature sig;
  if (withFormat) {
    sig.params.push_back(StringType());
  }
  sig.variadic = InterfaceType();
  sig.result = StringType();
  return std::make_shared<Func>(std::move(name), std::move(sig), std::move(body));
}

// The fixed counts and variadic flags set here are what evalCall checks argument counts against.
// eq takes one fixed operand plus any number to compare it with, while ne, lt, le, gt and ge take
// exactly two.
FuncMap makeBuiltins() {
  FuncMap m;
  const TypePtr& rv = ReflectValueType();
  auto add = [&](FuncPtr f) { m.emplace(f->Name(), std::move(f)); };
  add(makeBuiltin("and", 1, true, rv, false, andFn));
  add(makeBuiltin("or", 1, true, rv, false, orFn));
  add(makeBuiltin("not", 1, false, BoolType(), false, notFn));
  add(makeBuiltin("len", 1, false, IntType(), true, lenFn));
  add(makeBuiltin("index", 1, true, rv, true, indexFn));
  add(makeBuiltin("slice", 1, true, rv, true, sliceFn));
  add(makeBuiltin("call", 1, true, rv, true, callFn));
  add(makeBuiltin("eq", 1, true, BoolType(), true, [](std::span<const Value> a) {
    return boolResult(eqValues(a[0], a.subspan(1)));
  }));
  add(makeBuiltin("ne", 2, false, BoolType(), true, [](std::span<const Value> a) {
    auto r = eqValues(a[0], a.subspan(1));
    return r ? Result<Value>(Value::Bool(!*r)) : Fail(r.error());
  }));
  add(makeBuiltin("lt", 2, false, BoolType(), true, [](std::span<const Value> a) {
    return boolResult(ltValues(a[0], a[1]));
  }));
  add(makeBuiltin("le", 2, false, BoolType(), true, [](std::span<const Value> a) {
    return boolResult(leValues(a[0], a[1]));
  }));
  // gt is the negation of le and ge the negation of lt, so both share those functions' errors. For
  // example, gt 3 2 is !(le 3 2), which is true.
  add(makeBuiltin("gt", 2, false, BoolType(), true, [](std::span<const Value> a) {
    auto r = leValues(a[0], a[1]);
    return r ? Result<Value>(Value::Bool(!*r)) : Fail(r.error());
  }));
  add(makeBuiltin("ge", 2, false, BoolType(), true, [](std::span<const Value> a) {
    auto r = ltValues(a[0], a[1]);
    return r ? Result<Value>(Value::Bool(!*r)) : Fail(r.error());
  }));
  add(makePrinter("print", false, [](std::span<const Value> a) -> Result<Value> {
    return Value::String(Sprint(a));
  }));
  add(makePrinter("println", false, [](std::span<const Value> a) -> Result<Value> {
    return Value::String(Sprintln(a));
  }));
  // a[0] is the format. Its parameter type is string, so the executor has already passed it
  // through AssignTo for string.
  add(makePrinter("printf", true, [](std::span<const Value> a) -> Result<Value> {
    return Value::String(Sprintf(a[0].AsString(), a.subspan(1)));
  }));
  add(makePrinter("html", false, [](std::span<const Value> a) -> Result<Value> {
    return Value::String(HTMLEscapeString(evalArgs(a)));
  }));
  add(makePrinter("js", false, [](std::span<const Value> a) -> Result<Value> {
    return Value::String(JSEscapeString(evalArgs(a)));
  }));
  add(makePrinter("urlquery", false, [](std::span<const Value> a) -> Result<Value> {
    return Value::String(url::QueryEscape(evalArgs(a)));
  }));
  return m;
}

} // namespace

// A function-local static, built on the first call. C++ runs that initialisation once even when
// several threads execute templates at the same time, and the map is not changed afterwards.
const FuncMap& Builtins() {
  static const FuncMap m = makeBuiltins();
  return m;
}

// Works byte by byte, so multi-byte UTF-8 passes through unchanged; a<"b" becomes
// a&lt;&#34;b&#34;. A NUL byte is replaced by the UTF-8 encoding of U+FFFD.
std::string HTMLEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
    case '"':
      out += "&#34;";
      break;
    case '\'':
      out += "&#39;";
      break;
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '\0':
      out += "\uFFFD";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string JSEscapeString(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (c < ' ') {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
      }
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (GoIsPrint(d.rune)) {
      out.append(s.substr(i, d.size));
    } else {
      out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(d.rune));
    }
    // The loop adds one more, so i moves past all of the rune's bytes.
    i += d.size - 1;
  }
  return out;
}

} // namespace ostrel::tmpl
