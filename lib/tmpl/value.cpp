/*
 * Describes runtime types and holds the values the template engine works on. Types are shared Type
 * objects named in Go's spelling. Basic types and a few common composites are process-lifetime
 * singletons; other composites are built on demand. A Value pairs a TypePtr with a variant
 * payload, and its accessors return a zero or empty result when the payload is of another
 * alternative. KeyLess gives map keys a total order across types. AssignTo decides whether an
 * argument may be passed for a parameter type. StructRecord builds struct values field by field,
 * along with their methods and string text.
 */
#include "lib/tmpl/value.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>

namespace ostrel::tmpl {

bool IsSignedKind(Kind k) {
  return k == Kind::Int || k == Kind::Int8 || k == Kind::Int16 || k == Kind::Int32
         || k == Kind::Int64;
}

bool IsUnsignedKind(Kind k) {
  return k == Kind::Uint || k == Kind::Uint8 || k == Kind::Uint16 || k == Kind::Uint32
         || k == Kind::Uint64 || k == Kind::Uintptr;
}

bool IsFloatKind(Kind k) {
  return k == Kind::Float32 || k == Kind::Float64;
}

// Uintptr counts as unsigned, so it is an integer kind too.
bool IsIntegerKind(Kind k) {
  return IsSignedKind(k) || IsUnsignedKind(k);
}

// Yields the short spelling used in messages; values outside the enum fall back to "invalid".
std::string_view KindName(Kind k) {
  switch (k) {
  case Kind::Invalid:
    return "invalid";
  case Kind::Bool:
    return "bool";
  case Kind::Int:
    return "int";
  case Kind::Int8:
    return "int8";
  case Kind::Int16:
    return "int16";
  case Kind::Int32:
    return "int32";
  case Kind::Int64:
    return "int64";
  case Kind::Uint:
    return "uint";
  case Kind::Uint8:
    return "uint8";
  case Kind::Uint16:
    return "uint16";
  case Kind::Uint32:
    return "uint32";
  case Kind::Uint64:
    return "uint64";
  case Kind::Uintptr:
    return "uintptr";
  case Kind::Float32:
    return "float32";
  case Kind::Float64:
    return "float64";
  case Kind::Complex128:
    return "complex128";
  case Kind::String:
    return "string";
  case Kind::Slice:
    return "slice";
  case Kind::Array:
    return "array";
  case Kind::Map:
    return "map";
  case Kind::Struct:
    return "struct";
  case Kind::Pointer:
    return "ptr";
  case Kind::Interface:
    return "interface";
  case Kind::Func:
    return "func";
  }
  return "invalid";
}

// Linear scan in which the first method of that name wins. The pointer stays valid while the
// methods vector is not changed.
const TypeMethod* Type::FindMethod(std::string_view n) const {
  for (const TypeMethod& m : methods) {
    if (m.name == n) {
      return &m;
    }
  }
  return nullptr;
}

// Types match by identity or by kind plus name. For example, two separate SliceOf(IntType())
// results are both named "[]int" and count as the same type. Two nulls match; one null never does.
bool SameType(const TypePtr& a, const TypePtr& b) {
  if (a == b) {
    return true;
  }
  return a && b && a->kind == b->kind && a->name == b->name;
}

namespace {

TypePtr makeType(Kind k, std::string name, TypePtr elem = nullptr, TypePtr key = nullptr) {
  auto t = std::make_shared<Type>();
  t->kind = k;
  t->name = std::move(name);
  t->elem = std::move(elem);
  t->key = std::move(key);
  return t;
}

// Durations are Int64-kind values holding nanoseconds. The stringer and every method rebuild a
// Duration from AsInt through self.
TypePtr makeDurationType() {
  auto t = std::make_shared<Type>();
  t->kind = Kind::Int64;
  t->name = "time.Duration";
  t->stringer = [](const Value& v) { return Duration(v.AsInt()).String(); };
  auto self = [](const Value& v) { return Duration(v.AsInt()); };
  // Captures t by reference; these helpers are only called before this function returns t.
  auto floatMethod = [&](std::string name, double (*get)(Duration)) {
    t->methods.push_back({std::move(name),
                          Signature{{}, nullptr, Float64Type(), false},
                          [get, self](const Value& r, std::span<const Value>) -> Result<Value> {
                            return Value::Float(get(self(r)));
                          }});
  };
  auto intMethod = [&](std::string name, std::int64_t (*get)(Duration)) {
    t->methods.push_back({std::move(name),
                          Signature{{}, nullptr, Int64Type(), false},
                          [get, self](const Value& r, std::span<const Value>) -> Result<Value> {
                            return Value::Int(get(self(r)), Int64Type());
                          }});
  };
  floatMethod("Hours", [](Duration d) { return d.Hours(); });
  floatMethod("Minutes", [](Duration d) { return d.Minutes(); });
  floatMethod("Seconds", [](Duration d) { return d.Seconds(); });
  intMethod("Milliseconds", [](Duration d) { return d.Milliseconds(); });
  intMethod("Microseconds", [](Duration d) { return d.Microseconds(); });
  intMethod("Nanoseconds", [](Duration d) { return d.Nanoseconds(); });
  t->methods.push_back({"String",
                        Signature{{}, nullptr, StringType(), false},
                        [self](const Value& r, std::span<const Value>) -> Result<Value> {
                          return Value::String(self(r).String());
                        }});
  // The result type is left null here and filled in by DurationType.
  t->methods.push_back({"Abs",
                        Signature{{}, nullptr, nullptr, false},
                        [self](const Value& r, std::span<const Value>) -> Result<Value> {
                          return Value::FromDuration(self(r).Abs());
                        }});
  // Round and Truncate take a Duration: DurationType fills in the parameter type once the
  // type exists.
  t->methods.push_back({"Round",
                        Signature{{nullptr}, nullptr, nullptr, false},
                        [self](const Value& r, std::span<const Value> a) -> Result<Value> {
                          // The argument is read as a count of nanoseconds.
                          return Value::FromDuration(self(r).Round(Duration(a[0].AsInt())));
                        }});
  t->methods.push_back({"Truncate",
                        Signature{{nullptr}, nullptr, nullptr, false},
                        [self](const Value& r, std::span<const Value> a) -> Result<Value> {
                          return Value::FromDuration(self(r).Truncate(Duration(a[0].AsInt())));
                        }});
  return t;
}

} // namespace

// Each generated function holds a function-local static, so the type is built once on first call
// and the same pointer is always returned.
#define OSTREL_BASIC(fn, kind, text)                                                               \
  const TypePtr& fn() {                                                                            \
    static const TypePtr t = makeType(kind, text);                                                 \
    return t;                                                                                      \
  }

OSTREL_BASIC(BoolType, Kind::Bool, "bool")
OSTREL_BASIC(IntType, Kind::Int, "int")
OSTREL_BASIC(Int8Type, Kind::Int8, "int8")
OSTREL_BASIC(Int16Type, Kind::Int16, "int16")
OSTREL_BASIC(Int32Type, Kind::Int32, "int32")
OSTREL_BASIC(Int64Type, Kind::Int64, "int64")
OSTREL_BASIC(UintType, Kind::Uint, "uint")
OSTREL_BASIC(Uint8Type, Kind::Uint8, "uint8")
OSTREL_BASIC(Uint16Type, Kind::Uint16, "uint16")
OSTREL_BASIC(Uint32Type, Kind::Uint32, "uint32")
OSTREL_BASIC(Uint64Type, Kind::Uint64, "uint64")
OSTREL_BASIC(UintptrType, Kind::Uintptr, "uintptr")
OSTREL_BASIC(Float32Type, Kind::Float32, "float32")
OSTREL_BASIC(Float64Type, Kind::Float64, "float64")
OSTREL_BASIC(Complex128Type, Kind::Complex128, "complex128")
OSTREL_BASIC(StringType, Kind::String, "string")
OSTREL_BASIC(InterfaceType, Kind::Interface, "interface {}")
OSTREL_BASIC(ErrorType, Kind::Interface, "error")

#undef OSTREL_BASIC

const TypePtr& BytesType() {
  // Named "[]uint8". Value::Bytes uses it with string data, and IsBytes detects that data.
  static const TypePtr t = SliceOf(Uint8Type());
  return t;
}

const TypePtr& AnySliceType() {
  static const TypePtr t = SliceOf(InterfaceType());
  return t;
}

const TypePtr& StringSliceType() {
  static const TypePtr t = SliceOf(StringType());
  return t;
}

const TypePtr& AnyMapType() {
  static const TypePtr t = MapOf(StringType(), InterfaceType());
  return t;
}

const TypePtr& StringMapType() {
  static const TypePtr t = MapOf(StringType(), StringType());
  return t;
}

const TypePtr& DurationType() {
  static const TypePtr t = [] {
    TypePtr d = makeDurationType();
    // Round and Truncate take a Duration; patch the parameter type now that it exists. The
    // cycle this makes is harmless: the type lives for the whole process anyway.
    auto* mut = const_cast<Type*>(d.get());
    for (TypeMethod& m : mut->methods) {
      // Abs has no parameters, so only its result is patched. Round and Truncate end up as
      // func(time.Duration) time.Duration.
      if (m.name == "Round" || m.name == "Truncate" || m.name == "Abs") {
        if (!m.sig.params.empty()) {
          m.sig.params[0] = d;
        }
        m.sig.result = d;
      }
    }
    return d;
  }();
  return t;
}

// Kinds without a single basic type (slice, map, struct, pointer, func, invalid) yield nullptr.
TypePtr BasicType(Kind k) {
  switch (k) {
  case Kind::Bool:
    return BoolType();
  case Kind::Int:
    return IntType();
  case Kind::Int8:
    return Int8Type();
  case Kind::Int16:
    return Int16Type();
  case Kind::Int32:
    return Int32Type();
  case Kind::Int64:
    return Int64Type();
  case Kind::Uint:
    return UintType();
  case Kind::Uint8:
    return Uint8Type();
  case Kind::Uint16:
    return Uint16Type();
  case Kind::Uint32:
    return Uint32Type();
  case Kind::Uint64:
    return Uint64Type();
  case Kind::Uintptr:
    return UintptrType();
  case Kind::Float32:
    return Float32Type();
  case Kind::Float64:
    return Float64Type();
  case Kind::Complex128:
    return Complex128Type();
  case Kind::String:
    return StringType();
  case Kind::Interface:
    return InterfaceType();
  default:
    return nullptr;
  }
}

TypePtr SliceOf(TypePtr elem) {
  // elem must be non-null because its name is read. For example, SliceOf(StringType()) is named
  // "[]string".
  std::string name = "[]" + elem->name;
  return makeType(Kind::Slice, std::move(name), std::move(elem));
}

TypePtr ArrayOf(TypePtr elem, std::size_t n) {
  // The length is part of the name, e.g. "[3]int", so arrays of different lengths are different
  // types under SameType.
  std::string name = fmt::format("[{}]{}", n, elem->name);
  return makeType(Kind::Array, std::move(name), std::move(elem));
}

TypePtr MapOf(TypePtr key, TypePtr elem) {
  std::string name = fmt::format("map[{}]{}", key->name, elem->name);
  // makeType takes elem before key, hence this argument order.
  return makeType(Kind::Map, std::move(name), std::move(elem), std::move(key));
}

TypePtr PointerTo(TypePtr elem) {
  std::string name = "*" + elem->name;
  return makeType(Kind::Pointer, std::move(name), std::move(elem));
}

TypePtr NamedType(Kind kind, std::string name, std::vector<std::string> fields) {
  auto t = std::make_shared<Type>();
  t->kind = kind;
  t->name = std::move(name);
  t->fields = std::move(fields);
  return t;
}

namespace {

// A null parameter or result is shown as "interface {}". For example, params {string}, variadic
// int, a null result and canFail give "func(string, ...int) (interface {}, error)".
std::string funcTypeName(const Signature& sig) {
  std::string s = "func(";
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (i > 0) {
      s += ", ";
    }
    s += sig.params[i] ? sig.params[i]->name : "interface {}";
  }
  if (sig.variadic) {
    if (!sig.params.empty()) {
      s += ", ";
    }
    s += "..." + sig.variadic->name;
  }
  s += ")";
  std::string result = sig.result ? sig.result->name : "interface {}";
  if (sig.canFail) {
    s += " (" + result + ", error)";
  } else {
    s += " " + result;
  }
  return s;
}

} // namespace

Func::Func(std::string name, Signature sig, FuncBody body)
    : name_(std::move(name)),
      sig_(std::move(sig)),
      body_(std::move(body)),
      type_(makeType(Kind::Func, funcTypeName(sig_))) {}

// Exceptions from the body become failed Results: a std::exception keeps its what() text, and
// anything else reads "unknown failure".
Result<Value> Func::Call(std::span<const Value> args) const {
  try {
    return body_(args);
  } catch (const std::exception& e) {
    return Fail(NewError(e.what()));
  } catch (...) {
    return Fail(NewError("unknown failure"));
  }
}

// Linear scan over Fields(); the first field of that name wins, and a copy of its value is
// returned.
std::optional<Value> Record::Field(std::string_view name) const {
  for (auto& [n, v] : Fields()) {
    if (n == name) {
      return v;
    }
  }
  return std::nullopt;
}

FuncPtr Record::Method(std::string_view) const {
  return nullptr;
}

namespace {

// Groups kinds so that mixed-type keys order signed numbers (1), then unsigned (2), then floats
// (3), then every other kind by its enum value shifted past these classes.
int kindClass(Kind k) {
  if (IsSignedKind(k)) {
    return 1;
  }
  if (IsUnsignedKind(k)) {
    return 2;
  }
  if (IsFloatKind(k)) {
    return 3;
  }
  return static_cast<int>(k) + 10;
}

} // namespace

// Invalid values sort first. When the types differ, class decides first and then type name. For
// example, int8(1) and int64(5) are both class 1, and "int64" < "int8", so the int64 key sorts
// first whatever the values.
bool KeyLess::operator()(const Value& a, const Value& b) const {
  if (!a.IsValid() || !b.IsValid()) {
    return !a.IsValid() && b.IsValid();
  }
  if (!SameType(a.GetType(), b.GetType())) {
    int ca = kindClass(a.GetKind());
    int cb = kindClass(b.GetKind());
    if (ca != cb) {
      return ca < cb;
    }
    return a.GetType()->name < b.GetType()->name;
  }
  Kind k = a.GetKind();
  // Within one type, nil sorts before non-nil, and two nils are equivalent.
  if (a.IsNil() || b.IsNil()) {
    return a.IsNil() && !b.IsNil();
  }
  if (IsSignedKind(k)) {
    return a.AsInt() < b.AsInt();
  }
  if (IsUnsignedKind(k)) {
    return a.AsUint() < b.AsUint();
  }
  if (IsFloatKind(k)) {
    double x = a.AsFloat();
    double y = b.AsFloat();
    // NaN sorts before every number and all NaNs are equivalent, which keeps the order strict and
    // weak where plain < would not.
    if (std::isnan(x) || std::isnan(y)) {
      return std::isnan(x) && !std::isnan(y);
    }
    return x < y;
  }
  switch (k) {
  case Kind::Bool:
    return !a.AsBool() && b.AsBool();
  case Kind::String:
    return a.AsString() < b.AsString();
  case Kind::Complex128: {
    auto x = a.AsComplex();
    auto y = b.AsComplex();
    // Real parts are compared first, and imaginary parts only break ties.
    return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
  }
  case Kind::Struct:
  case Kind::Pointer:
    // Records are ordered by address, which is stable within a run but unrelated to their
    // contents.
    return a.AsRecord().get() < b.AsRecord().get();
  default:
    // Any other kind of the same type, such as slices, maps and funcs, compares equivalent.
    return false;
  }
}

Value Value::Bool(bool b) {
  return Value(BoolType(), b);
}

Value Value::Int(std::int64_t v, TypePtr t) {
  return Value(std::move(t), v);
}

Value Value::Uint(std::uint64_t v, TypePtr t) {
  return Value(std::move(t), v);
}

Value Value::Float(double v, TypePtr t) {
  // float32 values are rounded through float so the stored double carries float32 precision; 0.1
  // becomes 0.100000001490116...
  if (t->kind == Kind::Float32) {
    v = static_cast<double>(static_cast<float>(v));
  }
  return Value(std::move(t), v);
}

Value Value::Complex(std::complex<double> v) {
  return Value(Complex128Type(), v);
}

Value Value::String(std::string s, TypePtr t) {
  return Value(std::move(t), std::move(s));
}

Value Value::Bytes(std::string b) {
  return Value(BytesType(), std::move(b));
}

Value Value::List(std::vector<Value> items, TypePtr sliceType) {
  // The items live behind a shared_ptr, so copies of this Value share one vector.
  return Value(std::move(sliceType), std::make_shared<std::vector<Value>>(std::move(items)));
}

Value Value::StringList(const std::vector<std::string>& items) {
  std::vector<Value> v;
  v.reserve(items.size());
  for (const std::string& s : items) {
    v.push_back(String(s));
  }
  return List(std::move(v), StringSliceType());
}

Value Value::Map(MapEntries entries, TypePtr mapType) {
  return Value(std::move(mapType), std::make_shared<MapEntries>(std::move(entries)));
}

Value Value::MapOfStrings(std::vector<std::pair<std::string, Value>> entries) {
  MapEntries m;
  for (auto& [k, v] : entries) {
    // insert_or_assign lets a later duplicate key replace an earlier one.
    m.insert_or_assign(String(k), std::move(v));
  }
  return Map(std::move(m));
}

Value Value::FromRecord(RecordPtr r) {
  // r must be non-null, since its type is read first.
  TypePtr t = r->GoType();
  return Value(std::move(t), std::move(r));
}

Value Value::FromFunc(FuncPtr f) {
  TypePtr t = f->GoType();
  return Value(std::move(t), std::move(f));
}

Value Value::FromDuration(Duration d) {
  // Stored as int64 nanoseconds under DurationType, which is how AsDuration reads it back.
  return Value(DurationType(), d.Nanoseconds());
}

Value Value::Nil(TypePtr t) {
  return Value(std::move(t), std::monostate{});
}

Kind Value::GetKind() const {
  return type_ ? type_->kind : Kind::Invalid;
}

// Only nilable kinds can be nil, and only when the payload is monostate. For example,
// Value::Nil(IntType()) is not nil.
bool Value::IsNil() const {
  switch (GetKind()) {
  case Kind::Pointer:
  case Kind::Slice:
  case Kind::Map:
  case Kind::Interface:
  case Kind::Func:
    return std::holds_alternative<std::monostate>(data_);
  default:
    return false;
  }
}

// This accessor and the ones after it never throw: when the payload is another alternative, they
// yield false, 0 or empty.
bool Value::AsBool() const {
  const bool* b = std::get_if<bool>(&data_);
  return b != nullptr && *b;
}

// A uint64 payload is reinterpreted bit for bit, so the largest uint64 reads as -1.
std::int64_t Value::AsInt() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) {
    return *i;
  }
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) {
    return static_cast<std::int64_t>(*u);
  }
  return 0;
}

std::uint64_t Value::AsUint() const {
  if (const auto* u = std::get_if<std::uint64_t>(&data_)) {
    return *u;
  }
  if (const auto* i = std::get_if<std::int64_t>(&data_)) {
    return static_cast<std::uint64_t>(*i);
  }
  return 0;
}

double Value::AsFloat() const {
  const double* d = std::get_if<double>(&data_);
  return d != nullptr ? *d : 0;
}

std::complex<double> Value::AsComplex() const {
  const auto* c = std::get_if<std::complex<double>>(&data_);
  return c != nullptr ? *c : std::complex<double>();
}

const std::string& Value::AsString() const {
  static const std::string empty;
  const std::string* s = std::get_if<std::string>(&data_);
  // When there is no string payload, the result refers to a static empty string.
  return s != nullptr ? *s : empty;
}

bool Value::IsBytes() const {
  return GetKind() == Kind::Slice && std::holds_alternative<std::string>(data_);
}

// Byte slices are expanded into one uint8 Value per byte; any other value returns a copy of its
// items.
std::vector<Value> Value::Elements() const {
  if (IsBytes()) {
    std::vector<Value> out;
    const std::string& s = AsString();
    out.reserve(s.size());
    for (unsigned char c : s) {
      out.push_back(Uint(c, Uint8Type()));
    }
    return out;
  }
  return Items();
}

const std::vector<Value>& Value::Items() const {
  static const std::vector<Value> empty;
  const auto* l = std::get_if<std::shared_ptr<std::vector<Value>>>(&data_);
  return l != nullptr && *l ? **l : empty;
}

const MapEntries& Value::Entries() const {
  static const MapEntries empty;
  const auto* m = std::get_if<std::shared_ptr<MapEntries>>(&data_);
  return m != nullptr && *m ? **m : empty;
}

// Returns a pointer into the shared map, so writes through it are seen by every copy of this
// Value. Yields nullptr when there is no map payload.
MapEntries* Value::MutableEntries() const {
  const auto* m = std::get_if<std::shared_ptr<MapEntries>>(&data_);
  return m != nullptr ? m->get() : nullptr;
}

const RecordPtr& Value::AsRecord() const {
  static const RecordPtr none;
  const auto* r = std::get_if<RecordPtr>(&data_);
  return r != nullptr ? *r : none;
}

const FuncPtr& Value::AsFunc() const {
  static const FuncPtr none;
  const auto* f = std::get_if<FuncPtr>(&data_);
  return f != nullptr ? *f : none;
}

Duration Value::AsDuration() const {
  return Duration(AsInt());
}

// Byte slices and strings report their length in bytes. Kinds without a length give nullopt.
std::optional<std::size_t> Value::Len() const {
  switch (GetKind()) {
  case Kind::String:
    return AsString().size();
  case Kind::Slice:
  case Kind::Array:
    return IsBytes() ? AsString().size() : Items().size();
  case Kind::Map:
    return Entries().size();
  default:
    return std::nullopt;
  }
}

bool Value::Truth() const {
  Kind k = GetKind();
  if (k == Kind::Invalid) {
    return false;
  }
  if (IsSignedKind(k)) {
    return AsInt() != 0;
  }
  if (IsUnsignedKind(k)) {
    return AsUint() != 0;
  }
  if (IsFloatKind(k)) {
    return AsFloat() != 0;
  }
  switch (k) {
  case Kind::Bool:
    return AsBool();
  case Kind::Complex128:
    return AsComplex() != std::complex<double>();
  case Kind::String:
  case Kind::Slice:
  case Kind::Array:
  case Kind::Map:
    // Len always has a value for these four kinds.
    return *Len() > 0;
  case Kind::Pointer:
  case Kind::Interface:
  case Kind::Func:
    return !IsNil();
  default:
    return true; // structs are always true
  }
}

// A string form comes either from the type's stringer, checked first, or from a record's
// StringText.
bool Value::HasStringer() const {
  if (!type_) {
    return false;
  }
  if (type_->stringer) {
    return true;
  }
  const RecordPtr& r = AsRecord();
  return r && r->StringText().has_value();
}

std::string Value::StringerText() const {
  if (type_ && type_->stringer) {
    return type_->stringer(*this);
  }
  const RecordPtr& r = AsRecord();
  if (r) {
    return r->StringText().value_or("");
  }
  return "";
}

bool Value::IsError() const {
  const RecordPtr& r = AsRecord();
  return r && r->IsError();
}

// Only the type changes; list and map payloads stay shared with the original.
Value Value::WithType(TypePtr t) const {
  return Value(std::move(t), data_);
}

// Attaches an interface type without changing the dynamic type. Invalid values, nil interfaces and
// non-interface targets are returned unchanged.
Value Value::Boxed(const TypePtr& iface) const {
  if (!iface || iface->kind != Kind::Interface || !IsValid()
      || (GetKind() == Kind::Interface && IsNil())) {
    return *this;
  }
  Value v = *this;
  v.iface_ = iface;
  return v;
}

Value Value::Unboxed() const {
  Value v = *this;
  v.iface_ = nullptr;
  return v;
}

// A null type gives an invalid Value. Pointers, slices, maps, funcs and interfaces fall to a typed
// nil.
Value ZeroOf(const TypePtr& t) {
  if (!t) {
    return Value();
  }
  Kind k = t->kind;
  if (IsSignedKind(k)) {
    return Value::Int(0, t);
  }
  if (IsUnsignedKind(k)) {
    return Value::Uint(0, t);
  }
  switch (k) {
  case Kind::Bool:
    // Rebuilt with t so that a named bool type keeps its name.
    return Value::Bool(false).WithType(t);
  case Kind::Float32:
  case Kind::Float64:
    return Value::Float(0, t);
  case Kind::Complex128:
    return Value::Complex({});
  case Kind::String:
    return Value::String("", t);
  case Kind::Array:
    return Value::List({}, t);
  case Kind::Struct:
    // A fresh non-pointer record with no fields, carrying t's name.
    return Value::FromRecord(std::make_shared<StructRecord>(t->name, false));
  default:
    return Value::Nil(t);
  }
}

StructRecord::StructRecord(std::string typeName, bool pointer)
    : typeName_(std::move(typeName)), pointer_(pointer) {
  TypePtr s = NamedType(Kind::Struct, typeName_);
  // type_ is the struct type itself, or a pointer to it when pointer is set.
  type_ = pointer_ ? PointerTo(s) : s;
}

StructRecord& StructRecord::AddField(std::string name, Value v) {
  fields_.emplace_back(std::move(name), std::move(v));
  // Keep the type's field list in step so nil-pointer messages know the fields.
  std::vector<std::string> names;
  for (auto& [n, _] : fields_) {
    names.push_back(n);
  }
  // Each call builds a new Type. SameType still matches old and new because the kind and name do
  // not change.
  TypePtr s = NamedType(Kind::Struct, typeName_, std::move(names));
  type_ = pointer_ ? PointerTo(s) : s;
  return *this;
}

StructRecord& StructRecord::AddMethod(std::string name, Signature sig, FuncBody body) {
  methods_.push_back(std::make_shared<Func>(std::move(name), std::move(sig), std::move(body)));
  return *this;
}

StructRecord& StructRecord::SetString(std::string text, bool isError) {
  text_ = std::move(text);
  isError_ = isError;
  return *this;
}

FuncPtr StructRecord::Method(std::string_view name) const {
  // The first method added under a name wins.
  for (const FuncPtr& m : methods_) {
    if (m->Name() == name) {
      return m;
    }
  }
  return nullptr;
}

// Rules are tried in this order: a null param accepts anything; an invalid value becomes a typed
// nil for nilable kinds; a matching type passes; "interface {}" takes any value and "error" takes
// error records; a pointer to the wanted type passes. For example, int64 for int fails with
// "expected int; got int64".
Result<Value> AssignTo(const Value& v, const TypePtr& param) {
  if (!param) {
    return v;
  }
  if (!v.IsValid()) {
    switch (param->kind) {
    case Kind::Pointer:
    case Kind::Slice:
    case Kind::Map:
    case Kind::Interface:
    case Kind::Func:
      return Value::Nil(param);
    default:
      return Fail(NewError(fmt::format("invalid value; expected {}", param->name)));
    }
  }
  if (SameType(v.GetType(), param)) {
    return v;
  }
  // Interfaces other than these two fall through to the checks below.
  if (param->kind == Kind::Interface) {
    if (param->name == "interface {}") {
      return v;
    }
    if (param->name == "error" && v.IsError()) {
      return v;
    }
  }
  // One dereference: a *T record where a T is wanted.
  if (v.GetKind() == Kind::Pointer && v.GetType()->elem && SameType(v.GetType()->elem, param)) {
    if (v.IsNil()) {
      return Fail(NewError(fmt::format("dereference of nil pointer of type {}", param->name)));
    }
    // The pointer value itself is returned, sharing its record.
    return v;
  }
  return Fail(NewError(
      fmt::format("wrong type for value; expected {}; got {}", param->name, v.GetType()->name)));
}

} // namespace ostrel::tmpl
