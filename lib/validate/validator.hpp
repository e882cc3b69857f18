// A record validator driven by named rules attached to fields (required, omitempty, dive, ...).
//
// Records are not reflected: the caller builds a tree of Values that mirrors its record, with
// each field's rule tags ("required,dir"). Validation walks the tree depth first in field order
// and reports at most one failure per field (its first failing rule):
//
//   Value cfg = Value::Record({{"NginxDir", "required,dir", Value::Text("/etc/nginx")},
//                              {"Tenants", "dive", Value::Map({{"acme", tenant}})}});
//   Error err = Validator().Struct("Config", cfg);
//   // Key: 'Config.Tenants[acme].LDAP.UserOU' Error:Field validation for 'UserOU' failed on ...
//
// Tag semantics:
//   - Records are descended into automatically; tags on a present record are not evaluated.
//   - A nil value (record, pointer) with no tags is skipped; with tags it fails on its first
//     tag, unless that tag is "omitempty".
//   - "omitempty": when the value would fail "required", skip the remaining tags.
//   - "dive": the remaining tags apply to each element of a list or each value of a map;
//     elements are named "Field[i]" and "Field[key]". Lists and maps are never descended
//     without it.
//   - An unknown tag, or "dive" on something that is neither list nor map, is a failure on
//     that tag, so that a misspelt tag shows up in the result.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::validate {

struct Field;

struct Value {
  enum class Kind { Text, Int, Uint, Float, Bool, Duration, List, Map, Record };

  Kind kind = Kind::Text;
  // false: nil (a nil list or map, a nil pointer, an absent record).
  bool present = true;
  // Reached through a pointer: a present pointer passes "required" whatever it points at.
  bool pointer = false;
  std::string text;          // Text
  std::int64_t number = 0;   // Int; Duration in nanoseconds
  std::uint64_t unumber = 0; // Uint
  double real = 0;           // Float
  bool flag = false;         // Bool
  // List: the elements (names unused); Map: name = key, in the caller's order; Record: the
  // fields in declaration order. Tags are only read for record fields.
  std::vector<Field> items;

  static Value Text(std::string s);
  static Value Int(std::int64_t n);
  static Value Uint(std::uint64_t n);
  static Value Float(double d);
  static Value Bool(bool b);
  static Value Duration(std::int64_t nanoseconds);
  static Value List(std::vector<Value> elements);
  static Value Map(std::vector<std::pair<std::string, Value>> entries);
  static Value Record(std::vector<Field> fields);
  // A nil value of the kind: a nil list or map, otherwise a nil pointer.
  static Value Nil(Kind kind);
  // A present pointer to target.
  static Value Pointer(Value target);
};

struct Field {
  std::string name;
  std::string tags; // comma separated, e.g. "omitempty,dirpath"; "-" skips the field
  Value value;
};

// One failed rule.
struct FieldError {
  std::string ns;    // "Config.Tenants[acme].LDAP.UserOU"
  std::string field; // "UserOU", or "Hosts[1]" for an element
  std::string tag;   // the rule that failed

  // "Key: 'NS' Error:Field validation for 'FIELD' failed on the 'TAG' tag"
  std::string Text() const;
};

// The payload of a validation error (found with As<ValidationErrors>): every failure in
// traversal order. The error's text is their texts joined with "\n".
struct ValidationErrors {
  std::vector<FieldError> errors;
};

// A rule: true when the value is acceptable.
using Rule = std::function<bool(const Value&)>;

class Validator {
public:
  // Registers the standard rules: required, dir, file, dirpath, filepath, url, lowercase,
  // hostname_rfc1123.
  Validator();

  // Adds a rule or replaces the one of the same name. The names with a meaning of their own
  // (omitempty, dive, required, ...) and names with punctuation cannot be registered.
  Error RegisterRule(std::string name, Rule rule);

  // Validates the fields of record, whose namespace starts with typeName. No error when every
  // rule holds; a record that is not a present Record is "validator: (nil ...)".
  Error Struct(std::string_view typeName, const Value& record) const;

  // Validates one value against tags; failures have empty namespace and field names.
  Error Var(const Value& value, std::string_view tags) const;

private:
  void traverse(const Value& value,
                const std::string& nsPrefix,
                const std::string& name,
                const std::vector<std::string>& tags,
                std::size_t next,
                std::vector<FieldError>& out) const;
  void
  walkRecord(const Value& record, const std::string& nsPrefix, std::vector<FieldError>& out) const;

  std::map<std::string, Rule, std::less<>> rules_;
};

// The standard rules on their own, for use outside a record.
bool HasValue(const Value& value);             // "required"
bool IsDir(std::string_view path);             // "dir"
bool IsFile(std::string_view path);            // "file"
bool IsDirPath(std::string_view path);         // "dirpath"
bool IsFilePath(std::string_view path);        // "filepath"
bool IsURL(std::string_view text);             // "url"
bool IsLowercase(std::string_view text);       // "lowercase"
bool IsHostnameRFC1123(std::string_view text); // "hostname_rfc1123"

} // namespace ostrel::validate
