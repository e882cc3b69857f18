/*
 * Builds Values, holds the rule table, and walks a caller-built tree of Values to collect
 * FieldErrors. Struct and Var both enter traverse. traverse decides in this order: nil references,
 * then records (handed to walkRecord, which calls traverse once per field), then the tags in
 * order. Inside that loop "omitempty" and "dive" are handled directly and every other tag is
 * looked up in rules_. All failures collect in one vector that toError turns into a single error,
 * or into no error when the vector is empty.
 */
#include "lib/validate/validator.hpp"

#include "lib/base/strings.hpp"

#include <set>

namespace ostrel::validate {

namespace {

// Tags that steer the traversal or have a fixed meaning; they cannot be replaced.
const std::set<std::string, std::less<>> kRestrictedTags = {"dive",
                                                            "keys",
                                                            "endkeys",
                                                            "structonly",
                                                            "omitempty",
                                                            "-",
                                                            "0x2C",
                                                            "0x7C",
                                                            "nostructlevel",
                                                            "required",
                                                            "isdefault"};

// splitTags cuts on ",", so a registered name containing one could never be reached as a single
// tag.
constexpr std::string_view kRestrictedChars = ".[],|=+()`~!@#$%^&*\\\"/?<>{};:";

std::vector<std::string> splitTags(std::string_view tags) {
  // Empty tags give zero tags, so an untagged nil field is skipped rather than failed on an empty
  // tag name.
  if (tags.empty()) {
    return {};
  }
  return Split(tags, ",");
}

// A nil pointer or absent record, as opposed to a nil list or map (which rules still see).
bool isNilReference(const Value& v) {
  // Nil(List) has present=false and pointer=false, so it is not a nil reference and its rules
  // still run; Nil(Text) and an absent Record are nil references.
  return !v.present && (v.pointer || (v.kind != Value::Kind::List && v.kind != Value::Kind::Map));
}

// No failures gives an empty Error, meaning success. Otherwise the joined text is built before the
// failures are moved into the payload.
Error toError(std::vector<FieldError> failures) {
  if (failures.empty()) {
    return {};
  }
  std::string text;
  for (const FieldError& f : failures) {
    if (!text.empty()) {
      text += '\n';
    }
    text += f.Text();
  }
  return NewTypedError(std::move(text), ValidationErrors{std::move(failures)});
}

} // namespace

Value Value::Text(std::string s) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(s);
  return v;
}

Value Value::Int(std::int64_t n) {
  Value v;
  v.kind = Kind::Int;
  v.number = n;
  return v;
}

Value Value::Uint(std::uint64_t n) {
  Value v;
  v.kind = Kind::Uint;
  v.unumber = n;
  return v;
}

Value Value::Float(double d) {
  Value v;
  v.kind = Kind::Float;
  v.real = d;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.flag = b;
  return v;
}

Value Value::Duration(std::int64_t nanoseconds) {
  Value v;
  v.kind = Kind::Duration;
  v.number = nanoseconds;
  return v;
}

Value Value::List(std::vector<Value> elements) {
  Value v;
  v.kind = Kind::List;
  v.items.reserve(elements.size());
  for (Value& e : elements) {
    // Element names stay empty; traverse names each element by its index when diving.
    v.items.push_back(Field{"", "", std::move(e)});
  }
  return v;
}

Value Value::Map(std::vector<std::pair<std::string, Value>> entries) {
  Value v;
  v.kind = Kind::Map;
  v.items.reserve(entries.size());
  for (auto& [key, value] : entries) {
    v.items.push_back(Field{std::move(key), "", std::move(value)});
  }
  return v;
}

Value Value::Record(std::vector<Field> fields) {
  Value v;
  v.kind = Kind::Record;
  v.items = std::move(fields);
  return v;
}

Value Value::Nil(Kind kind) {
  Value v;
  v.kind = kind;
  v.present = false;
  // Marking every other kind as a pointer makes isNilReference treat it as a nil reference.
  v.pointer = kind != Kind::List && kind != Kind::Map;
  return v;
}

Value Value::Pointer(Value target) {
  // The target keeps its kind and contents, so text rules still check them, while HasValue is true
  // even for Pointer(Text("")).
  target.pointer = true;
  target.present = true;
  return target;
}

std::string FieldError::Text() const {
  return "Key: '" + ns + "' Error:Field validation for '" + field + "' failed on the '" + tag
         + "' tag";
}

Validator::Validator() {
  rules_["required"] = HasValue;
  // Wraps the text checks so that, for example, Int(5) fails "dir" instead of being read as text.
  const auto onText = [](bool (*check)(std::string_view)) {
    // The rules only make sense for text; any other kind fails them.
    return [check](const Value& v) { return v.kind == Value::Kind::Text && check(v.text); };
  };
  rules_["dir"] = onText(IsDir);
  rules_["file"] = onText(IsFile);
  rules_["dirpath"] = onText(IsDirPath);
  rules_["filepath"] = onText(IsFilePath);
  rules_["url"] = onText(IsURL);
  rules_["lowercase"] = onText(IsLowercase);
  rules_["hostname_rfc1123"] = onText(IsHostnameRFC1123);
}

Error Validator::RegisterRule(std::string name, Rule rule) {
  if (name.empty()) {
    return NewError("function Key cannot be empty");
  }
  if (!rule) {
    return NewError("function cannot be empty");
  }
  // Refusing these names keeps traverse's own handling of "omitempty" and "dive" from being
  // shadowed by a registered rule of the same name.
  if (kRestrictedTags.contains(name) || name.find_first_of(kRestrictedChars) != std::string::npos) {
    return NewError("Tag '" + name
                    + "' either contains restricted characters or is the same as a restricted "
                      "tag needed for normal operation");
  }
  rules_[std::move(name)] = std::move(rule);
  return {};
}

Error Validator::Struct(std::string_view typeName, const Value& record) const {
  // A non-Record is tested first and reports "(nil T)"; a Record with present=false reports "(nil
  // *T)".
  if (record.kind != Value::Kind::Record) {
    return NewError("validator: (nil " + std::string(typeName) + ")");
  }
  if (!record.present) {
    return NewError("validator: (nil *" + std::string(typeName) + ")");
  }
  std::vector<FieldError> failures;
  // With typeName "Config", field NginxDir gets the namespace "Config.NginxDir"; an empty typeName
  // gives bare field names.
  walkRecord(record, typeName.empty() ? "" : std::string(typeName) + ".", failures);
  return toError(std::move(failures));
}

Error Validator::Var(const Value& value, std::string_view tags) const {
  std::vector<FieldError> failures;
  const std::vector<std::string> parsed = splitTags(tags);
  if (parsed.size() == 1 && parsed[0] == "-") {
    return {};
  }
  traverse(value, "", "", parsed, 0, failures);
  return toError(std::move(failures));
}

void Validator::walkRecord(const Value& record,
                           const std::string& nsPrefix,
                           std::vector<FieldError>& out) const {
  for (const Field& f : record.items) {
    // Only tags that are exactly "-" skip the field; "-" combined with other tags does not.
    if (f.tags == "-") {
      continue;
    }
    traverse(f.value, nsPrefix, f.name, splitTags(f.tags), 0, out);
  }
}

void Validator::traverse(const Value& value,
                         const std::string& nsPrefix,
                         const std::string& name,
                         const std::vector<std::string>& tags,
                         std::size_t next,
                         std::vector<FieldError>& out) const {
  // With nsPrefix "Config.Tenants[acme].LDAP." and name "UserOU", the namespace becomes
  // "Config.Tenants[acme].LDAP.UserOU".
  const auto fail = [&](const std::string& tag) { out.push_back({nsPrefix + name, name, tag}); };
  if (isNilReference(value)) {
    // Only the first remaining tag is reported. A nil pointer tagged "required,dir" fails on
    // "required", and "dir" is never checked.
    if (next < tags.size() && tags[next] != "omitempty") {
      fail(tags[next]);
    }
    return;
  }
  if (value.kind == Value::Kind::Record) {
    // Tags on a present record are ignored. Its fields get the prefix extended by the record's own
    // name plus ".".
    walkRecord(value, name.empty() ? nsPrefix : nsPrefix + name + ".", out);
    return;
  }
  // The loop returns at the first failure, so each value yields at most one FieldError.
  for (std::size_t i = next; i < tags.size(); ++i) {
    const std::string& tag = tags[i];
    if (tag == "omitempty") {
      // Text("") tagged "omitempty,dir" produces no failure, because HasValue is false.
      if (!HasValue(value)) {
        return;
      }
      continue;
    }
    if (tag == "dive") {
      if (value.kind == Value::Kind::List) {
        for (std::size_t idx = 0; idx < value.items.size(); ++idx) {
          // Passing i+1 applies only the tags after "dive" to each element, and a later "dive"
          // descends again. The container itself gets no further checks after the return.
          traverse(value.items[idx].value,
                   nsPrefix,
                   name + "[" + std::to_string(idx) + "]",
                   tags,
                   i + 1,
                   out);
        }
      } else if (value.kind == Value::Kind::Map) {
        for (const Field& entry : value.items) {
          traverse(entry.value, nsPrefix, name + "[" + entry.name + "]", tags, i + 1, out);
        }
      } else {
        // Diving into a Text or a Record fails on "dive".
        fail(tag);
      }
      return;
    }
    const auto rule = rules_.find(tag);
    // An unknown tag fails exactly as a failing rule does, and it also stops the remaining tags.
    if (rule == rules_.end() || !rule->second(value)) {
      fail(tag);
      return;
    }
  }
}

} // namespace ostrel::validate
