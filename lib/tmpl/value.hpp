// The data model of templates: values that carry the Go type a template can observe.
//
// Templates see Go's type system (%T, "wrong type for value; expected int; got float64",
// "can't evaluate field Foo in type main.Cfg"), so every Value carries a Type naming its kind
// and its Go type text. A Value is a cheap handle: lists, maps, records and functions are
// shared, so copying one never copies elements. C++ objects take part as Records: they expose
// fields and methods by name, a Go type name and, optionally, the text their String or Error
// method would give.
#pragma once

#include "lib/base/duration.hpp"
#include "lib/base/error.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::tmpl {

enum class Kind {
  Invalid,
  Bool,
  Int,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Uintptr,
  Float32,
  Float64,
  Complex128,
  String,
  Slice,
  Array,
  Map,
  Struct,
  Pointer,
  Interface,
  Func,
};

bool IsSignedKind(Kind k);
bool IsUnsignedKind(Kind k);
bool IsFloatKind(Kind k);
bool IsIntegerKind(Kind k);
// Go's reflect.Kind text: "int", "slice", "ptr", "interface", "struct", ...
std::string_view KindName(Kind k);

class Value;
class Func;
struct Type;
using TypePtr = std::shared_ptr<const Type>;

// A function: either a member of a function set, a method bound to its receiver, or a value the
// `call` builtin can invoke. Arguments arrive already converted to the parameter types; the
// trailing arguments of a variadic function arrive one by one.
using FuncBody = std::function<Result<Value>(std::span<const Value> args)>;

struct Signature {
  std::vector<TypePtr> params; // fixed parameters
  TypePtr variadic;            // element type of a final ...T parameter; null when none
  TypePtr result;              // the value result's type (interface {} when it varies)
  bool canFail = false;        // returns (value, error) rather than value
};

class Func {
public:
  Func(std::string name, Signature sig, FuncBody body);

  const std::string& Name() const { return name_; }

  const Signature& Sig() const { return sig_; }

  // The Go type: "func(string, ...interface {}) (string, error)".
  const TypePtr& GoType() const { return type_; }

  // Runs the body; exceptions it throws come back as an error with their message.
  Result<Value> Call(std::span<const Value> args) const;

private:
  std::string name_;
  Signature sig_;
  FuncBody body_;
  TypePtr type_;
};

using FuncPtr = std::shared_ptr<const Func>;

// A method of a named non-record type (time.Duration): the receiver comes first.
using TypeMethodBody = std::function<Result<Value>(const Value& recv, std::span<const Value> args)>;

struct TypeMethod {
  std::string name;
  Signature sig;
  TypeMethodBody body;
};

struct Type {
  Kind kind = Kind::Invalid;
  std::string name;                // Go's type text: "int", "[]interface {}", "*url.URL"
  TypePtr elem;                    // slice/array element, map value, pointer target
  TypePtr key;                     // map key
  std::vector<std::string> fields; // struct fields in declaration order, when known
  std::vector<TypeMethod> methods; // methods of named basic types (time.Duration)
  // The String method of a named basic type, used wherever Go's fmt honours fmt.Stringer.
  std::function<std::string(const Value&)> stringer;

  const TypeMethod* FindMethod(std::string_view n) const;
};

// Types are compared by their Go text, which is unique among the types a program declares.
bool SameType(const TypePtr& a, const TypePtr& b);

// The predeclared types.
const TypePtr& BoolType();
const TypePtr& IntType();
const TypePtr& Int8Type();
const TypePtr& Int16Type();
const TypePtr& Int32Type();
const TypePtr& Int64Type();
const TypePtr& UintType();
const TypePtr& Uint8Type();
const TypePtr& Uint16Type();
const TypePtr& Uint32Type();
const TypePtr& Uint64Type();
const TypePtr& UintptrType();
const TypePtr& Float32Type();
const TypePtr& Float64Type();
const TypePtr& Complex128Type();
const TypePtr& StringType();
const TypePtr& InterfaceType();   // interface {}
const TypePtr& ErrorType();       // error (an interface)
const TypePtr& BytesType();       // []uint8
const TypePtr& AnySliceType();    // []interface {}
const TypePtr& StringSliceType(); // []string
const TypePtr& AnyMapType();      // map[string]interface {}
const TypePtr& StringMapType();   // map[string]string
const TypePtr& DurationType();    // time.Duration (int64 with Duration's methods)
// The predeclared type of a kind (int, float64, ...); null for composite kinds.
TypePtr BasicType(Kind k);

TypePtr SliceOf(TypePtr elem);
TypePtr ArrayOf(TypePtr elem, std::size_t n);
TypePtr MapOf(TypePtr key, TypePtr elem);
TypePtr PointerTo(TypePtr elem);
// A named type: "conf.VHost" (struct) or a named basic type such as "main.Port" (int).
TypePtr NamedType(Kind kind, std::string name, std::vector<std::string> fields = {});

// A C++ object seen by templates as a Go struct or pointer to struct.
class Record {
public:
  virtual ~Record() = default;

  // The Go type: struct kind ("main.Cfg") or pointer kind ("*main.Cfg") whose elem is the struct.
  virtual TypePtr GoType() const = 0;
  // Field values in declaration order (name, value). Lower-case names are unexported.
  virtual std::vector<std::pair<std::string, Value>> Fields() const = 0;
  // One field; the default scans Fields().
  virtual std::optional<Value> Field(std::string_view name) const;
  // An exported method; null when there is none.
  virtual FuncPtr Method(std::string_view name) const;

  // The text of the String (Stringer) or Error method, when the type has one.
  virtual std::optional<std::string> StringText() const { return std::nullopt; }

  // Whether StringText comes from an Error method (the value is a Go error).
  virtual bool IsError() const { return false; }

  // Go's %#v form; the default prints the type name and every field.
  virtual std::optional<std::string> GoSyntax() const { return std::nullopt; }
};

using RecordPtr = std::shared_ptr<const Record>;

// An ordered map with Go's sort order for keys: numbers numerically, strings bytewise, false
// before true; keys of different types grouped by kind.
struct KeyLess {
  bool operator()(const Value& a, const Value& b) const;
};

using MapEntries = std::map<Value, Value, KeyLess>;

class Value {
public:
  // The invalid value: a missing map entry, no data (prints "<no value>").
  Value() = default;

  static Value Bool(bool b);
  static Value Int(std::int64_t v, TypePtr t = IntType());
  static Value Uint(std::uint64_t v, TypePtr t = UintType());
  static Value Float(double v, TypePtr t = Float64Type());
  static Value Complex(std::complex<double> v);
  static Value String(std::string s, TypePtr t = StringType());
  static Value Bytes(std::string b);
  static Value List(std::vector<Value> items, TypePtr sliceType = AnySliceType());
  static Value StringList(const std::vector<std::string>& items);
  static Value Map(MapEntries entries, TypePtr mapType = AnyMapType());
  static Value MapOfStrings(std::vector<std::pair<std::string, Value>> entries);
  static Value FromRecord(RecordPtr r);
  static Value FromFunc(FuncPtr f);
  static Value FromDuration(Duration d);
  // A typed nil (pointer, slice, map, interface or func type); nil interface {} by default.
  static Value Nil(TypePtr t = InterfaceType());

  bool IsValid() const { return type_ != nullptr; }

  Kind GetKind() const;

  const TypePtr& GetType() const { return type_; }

  // A nil pointer, slice, map, interface or func.
  bool IsNil() const;

  bool AsBool() const;
  std::int64_t AsInt() const;   // signed kinds
  std::uint64_t AsUint() const; // unsigned kinds
  double AsFloat() const;
  std::complex<double> AsComplex() const;
  const std::string& AsString() const; // strings and []byte
  bool IsBytes() const;
  // Elements of a slice or array; a []byte is widened to uint8 values.
  std::vector<Value> Elements() const;
  // The shared element list (empty for nil slices and []byte).
  const std::vector<Value>& Items() const;
  const MapEntries& Entries() const;
  // The map's entries for in-place change (the dictionary functions change maps in place).
  MapEntries* MutableEntries() const;
  const RecordPtr& AsRecord() const;
  const FuncPtr& AsFunc() const;
  Duration AsDuration() const;

  // The length of strings (bytes), slices, arrays and maps.
  std::optional<std::size_t> Len() const;
  // Go's truth of a value (if, with, and, or, not).
  bool Truth() const;
  // Whether the type has a String/Error method fmt uses; the text through StringerText.
  bool HasStringer() const;
  std::string StringerText() const;
  bool IsError() const;

  // A copy with another type of the same kind (named types such as time.Duration).
  Value WithType(TypePtr t) const;

  // Values read out of a container whose elements are interfaces (a map[string]interface {}
  // entry, a []interface {} element) remember that interface type: Go reports it in messages
  // such as "can't evaluate field x in type interface {}". A pipeline stage drops it again.
  Value Boxed(const TypePtr& iface) const;
  Value Unboxed() const;

  // The type Go's messages name for this value: the interface it sits in, else its own.
  const TypePtr& StaticType() const { return iface_ ? iface_ : type_; }

private:
  using Data = std::variant<std::monostate,
                            bool,
                            std::int64_t,
                            std::uint64_t,
                            double,
                            std::complex<double>,
                            std::string,
                            std::shared_ptr<std::vector<Value>>,
                            std::shared_ptr<MapEntries>,
                            RecordPtr,
                            FuncPtr>;

  Value(TypePtr t, Data d) : type_(std::move(t)), data_(std::move(d)) {}

  TypePtr type_;
  TypePtr iface_; // set by Boxed
  Data data_;
};

// The zero value of a type: 0, "", false, a nil pointer/slice/map/interface/func, or an empty
// struct.
Value ZeroOf(const TypePtr& t);

// A ready-made record: a struct (or pointer to struct) with named fields, methods and an
// optional String text. Handy for records built by functions and for tests.
class StructRecord : public Record {
public:
  // typeName "conf.VHost"; pointer makes the type "*conf.VHost".
  StructRecord(std::string typeName, bool pointer);

  StructRecord& AddField(std::string name, Value v);
  StructRecord& AddMethod(std::string name, Signature sig, FuncBody body);
  StructRecord& SetString(std::string text, bool isError = false);

  TypePtr GoType() const override { return type_; }

  std::vector<std::pair<std::string, Value>> Fields() const override { return fields_; }

  FuncPtr Method(std::string_view name) const override;

  std::optional<std::string> StringText() const override { return text_; }

  bool IsError() const override { return isError_; }

private:
  std::string typeName_;
  bool pointer_;
  TypePtr type_;
  std::vector<std::pair<std::string, Value>> fields_;
  std::vector<FuncPtr> methods_;
  std::optional<std::string> text_;
  bool isError_ = false;
};

// Converts an evaluated value to a parameter type as Go's reflect assignability allows (no
// numeric conversion): the value as-is when assignable, the texts of text/template otherwise
// ("wrong type for value; expected int; got float64", "invalid value; expected string").
Result<Value> AssignTo(const Value& v, const TypePtr& param);

} // namespace ostrel::tmpl
