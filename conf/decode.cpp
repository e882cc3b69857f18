/*
 * Fills a Config and its nested records from a format-neutral Node tree, picking each record's
 * fields from the Fields<R> tables by the key column of the chosen format. One Decoder is passed
 * through every decodeValue overload. It holds the format, the saved error, a stop flag, and the
 * stacks of record name, JSON field path and written keys that error texts quote. Type errors are
 * recorded while decoding carries on: JSON and TOML keep the first, YAML keeps all. A value
 * reader's own error stops every loop. Decode runs decodeRecord on the root and returns
 * Decoder::result.
 */
#include "conf/decode.hpp"

#include "conf/fields.hpp"
#include "lib/base/strings.hpp"

#include <fmt/format.h>

namespace ostrel::conf {

namespace {

// How each value type is named in reader errors.
template <class V>
std::string_view goType();

// The primary template has no definition, so a value type without a specialization here fails to
// link.
template <>
std::string_view goType<std::string>() {
  return "string";
}

template <>
std::string_view goType<bool>() {
  return "bool";
}

template <>
std::string_view goType<Duration>() {
  return "time.Duration";
}

template <>
std::string_view goType<ConfTime>() {
  return "conf.ConfTime";
}

template <>
std::string_view goType<LdapUri>() {
  return "conf.LdapUri";
}

template <>
std::string_view goType<ALog>() {
  return "conf.ALog";
}

template <>
std::string_view goType<ELog>() {
  return "conf.ELog";
}

template <>
std::string_view goType<LdapServer>() {
  return "conf.LdapServer";
}

template <>
std::string_view goType<Permission>() {
  return "conf.Permission";
}

template <>
std::string_view goType<Tenant>() {
  return "conf.Tenant";
}

template <>
std::string_view goType<Config>() {
  return "conf.Config";
}

template <>
std::string_view goType<std::vector<std::string>>() {
  return "[]string";
}

template <>
std::string_view goType<std::vector<ALog>>() {
  return "[]conf.ALog";
}

template <>
std::string_view goType<std::vector<ELog>>() {
  return "[]conf.ELog";
}

template <>
std::string_view goType<std::map<std::string, Permission>>() {
  return "map[string]conf.Permission";
}

// The optional element is written as a pointer type.
template <>
std::string_view goType<std::map<std::string, std::optional<Tenant>>>() {
  return "map[string]*conf.Tenant";
}

// Names a node's kind in TOML wording for typeError; an Other node shows its own tag, and the
// final return only covers a kind the switch has no case for.
std::string_view tomlTypeName(const Node& n) {
  switch (n.kind) {
  case Node::Kind::Null:
    return "null";
  case Node::Kind::Bool:
    return "boolean";
  case Node::Kind::Int:
    return "integer";
  case Node::Kind::Float:
    return "float";
  case Node::Kind::String:
    return "string";
  case Node::Kind::List:
    return "array";
  case Node::Kind::Map:
    return "table";
  case Node::Kind::Other:
    return n.tag;
  }
  return "value";
}

// Null counts as a scalar too; only lists and maps do not.
bool isScalar(const Node& n) {
  return n.kind != Node::Kind::List && n.kind != Node::Kind::Map;
}

class Decoder {
public:
  explicit Decoder(ConfType fmt) : fmt_(fmt) {}

  ConfType fmt() const { return fmt_; }

  bool stopped() const { return stopped_; }

  // For YAML, the collected type errors are joined into one error, one "line N: ..." entry per
  // indented line, unless a reader error stopped decoding. In that case, as for JSON and TOML, the
  // single saved error is returned, or an empty Error if nothing failed.
  Error result() const {
    if (fmt_ == ConfType::YAML && !stopped_ && !yamlErrs_.empty()) {
      return NewError("yaml: unmarshal errors:\n  " + ostrel::Join(yamlErrs_, "\n  "));
    }
    return first_;
  }

  // A value of the wrong kind for its field. numberLiteral: JSON names the literal when an
  // integer field gets a number it cannot hold.
  void typeError(const Node& n, std::string_view type, bool numberLiteral = false) {
    switch (fmt_) {
    case ConfType::JSON: {
      std::string what;
      switch (n.kind) {
      case Node::Kind::Bool:
        what = "bool";
        break;
      case Node::Kind::Int:
      case Node::Kind::Float:
        what = numberLiteral ? "number " + n.text : "number";
        break;
      case Node::Kind::String:
        what = "string";
        break;
      case Node::Kind::List:
        what = "array";
        break;
      case Node::Kind::Map:
        what = "object";
        break;
      default:
        what = "null";
      }
      // fieldStack_ holds the JSON keys of the record fields entered, not map keys, so a string
      // given as a tenant's LDAP timeout reads "cannot unmarshal string into Go struct field
      // LdapServer.tenants.ldap.timeout of type time.Duration".
      if (fieldStack_.empty()) {
        save(NewError(
            fmt::format("json: cannot unmarshal {} into Go value of type {}", what, type)));
      } else {
        save(NewError(fmt::format("json: cannot unmarshal {} into Go struct field {}.{} of type {}",
                                  what,
                                  structName_,
                                  ostrel::Join(fieldStack_, "."),
                                  type)));
      }
      break;
    }
    // keyStack_ also holds map keys as written, so the path names the tenant, e.g. a boolean
    // timeout gives key "Tenants.web.LDAP.Timeout": cannot read a TOML boolean as time.Duration.
    case ConfType::TOML:
      save(NewError(fmt::format("toml: line {}: key \"{}\": cannot read a TOML {} as {}",
                                n.line,
                                ostrel::Join(keyStack_, "."),
                                tomlTypeName(n),
                                type)));
      break;
    // YAML errors are only collected, never saved. Scalar text over 10 bytes is cut to 7 plus
    // "...", so "abcdefghijk" shows as `abcdefg...`, and lists and maps show no text.
    default: {
      std::string value;
      if (isScalar(n)) {
        value = n.text.size() > 10 ? " `" + n.text.substr(0, 7) + "...`" : " `" + n.text + "`";
      }
      yamlErrs_.push_back(
          fmt::format("line {}: cannot unmarshal {}{} into {}", n.line, n.tag, value, type));
    }
    }
  }

  // An error of a value's own text reader (a bad duration, URL or scheme). The readers stop at
  // it and report it alone, whatever type errors came before.
  void valueError(Error e) {
    // stopped_ keeps only the first reader error, and every list, map and record loop checks
    // stopped() before its next entry, so nothing after it is decoded.
    if (!stopped_) {
      first_ = std::move(e);
      stopped_ = true;
    }
  }

  // Entering a map entry: TOML messages name the key path including the entry's key.
  struct KeyScope {
    Decoder& d;

    // Pushed on entry and popped by the destructor, so the stack follows the nesting even on early
    // returns.
    KeyScope(Decoder& dec, std::string_view key) : d(dec) { d.keyStack_.emplace_back(key); }

    ~KeyScope() { d.keyStack_.pop_back(); }
  };

  // Entering a field of record type: JSON errors name the innermost record and the key path.
  struct Scope {
    Decoder& d;
    std::string_view savedStruct;

    // savedStruct brings back the outer record's name when a nested record's field is left, so
    // later errors in the outer record name it again.
    Scope(Decoder& dec, std::string_view structName, std::string_view jsonKey, std::string_view key)
        : d(dec), savedStruct(dec.structName_) {
      d.structName_ = structName;
      d.fieldStack_.emplace_back(jsonKey);
      d.keyStack_.emplace_back(key);
    }

    ~Scope() {
      d.structName_ = savedStruct;
      d.fieldStack_.pop_back();
      d.keyStack_.pop_back();
    }
  };

private:
  // For JSON and TOML only the first type error is kept; later ones are dropped.
  void save(Error e) {
    if (!first_) {
      first_ = std::move(e);
    }
  }

  ConfType fmt_;
  Error first_;
  bool stopped_ = false;
  std::vector<std::string> yamlErrs_;
  std::string_view structName_;
  std::vector<std::string> fieldStack_; // JSON key names from the top record down
  std::vector<std::string> keyStack_;   // the keys as written, for TOML messages
};

// Declared ahead because records, optionals, maps and lists call one another recursively.
template <class R>
void decodeRecord(R& rec, const Node& n, Decoder& d);
template <class E>
void decodeValue(std::vector<E>& v, const Node& n, Decoder& d);
template <class V>
void decodeValue(std::map<std::string, V>& m, const Node& n, Decoder& d);
template <class V>
void decodeValue(std::optional<V>& v, const Node& n, Decoder& d);

// JSON and TOML null leave the string as it was, YAML null empties it; YAML also takes any other
// scalar's text, so `port: 8080` gives "8080".
void decodeValue(std::string& v, const Node& n, Decoder& d) {
  if (n.kind == Node::Kind::String) {
    v = n.text;
  } else if (n.kind == Node::Kind::Null) {
    if (d.fmt() == ConfType::YAML) {
      v.clear();
    }
  } else if (d.fmt() == ConfType::YAML && isScalar(n)) {
    v = n.text;
  } else {
    d.typeError(n, goType<std::string>());
  }
}

// A null leaves the field as it was for JSON and TOML but sets it false for YAML.
void decodeValue(bool& v, const Node& n, Decoder& d) {
  if (n.kind == Node::Kind::Bool) {
    v = n.b;
    return;
  }
  if (n.kind == Node::Kind::Null) {
    if (d.fmt() == ConfType::YAML) {
      v = false;
    }
    return;
  }
  if (d.fmt() == ConfType::YAML && n.kind == Node::Kind::String) {
    // Older YAML spellings of booleans, accepted for a field known to be one.
    static const std::string_view yes[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
    static const std::string_view no[] = {"n", "N", "no", "No", "NO", "off", "Off", "OFF"};
    for (auto s : yes) {
      if (n.text == s) {
        v = true;
        return;
      }
    }
    for (auto s : no) {
      if (n.text == s) {
        v = false;
        return;
      }
    }
  }
  d.typeError(n, goType<bool>());
}

void decodeValue(Duration& v, const Node& n, Decoder& d) {
  switch (d.fmt()) {
  case ConfType::JSON:
    // JSON durations are integers of nanoseconds.
    if (n.kind == Node::Kind::Int && !n.overflow) {
      v = Duration(n.i);
    } else if (n.kind != Node::Kind::Null) {
      // An integer flagged as overflowing, or any float, is reported with its literal, e.g.
      // "cannot unmarshal number 1.5 into ...".
      d.typeError(n, goType<Duration>(), true);
    }
    return;
  // TOML takes an integer as nanoseconds or a string in Duration::Parse's form. A string that
  // fails to parse stops decoding; null or any other kind is a type error.
  case ConfType::TOML:
    if (n.kind == Node::Kind::Int) {
      v = Duration(n.i);
    } else if (n.kind == Node::Kind::String) {
      auto parsed = Duration::Parse(n.text);
      if (parsed) {
        v = *parsed;
      } else {
        d.valueError(parsed.error());
      }
    } else {
      d.typeError(n, goType<Duration>());
    }
    return;
  // YAML zeroes the field on null and accepts only strings that parse; an unparsable string or a
  // bare integer becomes a type error here, not a stop.
  default:
    if (n.kind == Node::Kind::Null) {
      v = Duration();
      return;
    }
    if (n.kind == Node::Kind::String) {
      if (auto parsed = Duration::Parse(n.text)) {
        v = *parsed;
        return;
      }
    }
    d.typeError(n, goType<Duration>());
  }
}

// Values that read themselves from text: ConfTime, LdapUri, ALog, ELog.
template <class V>
void decodeText(V& v, const Node& n, Decoder& d) {
  // null leaves a JSON value as it was and empties a YAML one: a destination without URL.
  if (n.kind == Node::Kind::Null && d.fmt() != ConfType::TOML) {
    if (d.fmt() == ConfType::YAML) {
      v = V{};
    }
    return;
  }
  // Strings are text in every format; YAML also accepts other non-null scalars, so an unquoted
  // number reaches UnmarshalText as its text. A TOML null falls through to the type error.
  const bool text = n.kind == Node::Kind::String
                    || (d.fmt() == ConfType::YAML && isScalar(n) && n.kind != Node::Kind::Null);
  if (!text) {
    d.typeError(n, goType<V>());
    return;
  }
  // The reader's error stops decoding and replaces any type error saved before it.
  if (Error err = v.UnmarshalText(n.text)) {
    d.valueError(std::move(err));
  }
}

void decodeValue(ConfTime& v, const Node& n, Decoder& d) {
  decodeText(v, n, d);
}

void decodeValue(LdapUri& v, const Node& n, Decoder& d) {
  decodeText(v, n, d);
}

void decodeValue(ALog& v, const Node& n, Decoder& d) {
  decodeText(v, n, d);
}

void decodeValue(ELog& v, const Node& n, Decoder& d) {
  decodeText(v, n, d);
}

// Record types decode through their field tables.
void decodeValue(LdapServer& v, const Node& n, Decoder& d) {
  decodeRecord(v, n, d);
}

void decodeValue(Permission& v, const Node& n, Decoder& d) {
  decodeRecord(v, n, d);
}

void decodeValue(Tenant& v, const Node& n, Decoder& d) {
  decodeRecord(v, n, d);
}

template <class E>
void decodeValue(std::vector<E>& v, const Node& n, Decoder& d) {
  // Null is a type error here as well; optional members catch a JSON or YAML null before it
  // reaches this point.
  if (n.kind != Node::Kind::List) {
    d.typeError(n, goType<std::vector<E>>());
    return;
  }
  // A given list replaces the old contents instead of appending to them.
  v.clear();
  for (const Node& item : n.items) {
    // When a reader error stops decoding, the item that raised it has already been appended and
    // the remaining items are dropped.
    if (d.stopped()) {
      break;
    }
    E e{};
    decodeValue(e, item, d);
    v.push_back(std::move(e));
  }
}

template <class V>
void decodeValue(std::map<std::string, V>& m, const Node& n, Decoder& d) {
  // Entries are merged into what the map already holds, and a key given twice keeps its later
  // value.
  if (n.kind != Node::Kind::Map) {
    d.typeError(n, goType<std::map<std::string, V>>());
    return;
  }
  for (std::size_t i = 0; i < n.items.size() && !d.stopped(); ++i) {
    typename Decoder::KeyScope scope(d, n.keys[i]);
    // Each entry starts from a default value, so an optional<Tenant> entry given as null is stored
    // as an empty optional, and a null Permission as all rights false.
    V value{};
    decodeValue(value, n.items[i], d);
    m.insert_or_assign(n.keys[i], std::move(value));
  }
}

// A key that may be absent, or given as null (JSON, YAML): null leaves nothing behind.
template <class V>
void decodeValue(std::optional<V>& v, const Node& n, Decoder& d) {
  if (n.kind == Node::Kind::Null && d.fmt() != ConfType::TOML) {
    v.reset();
    return;
  }
  // An existing value is decoded into rather than replaced, so keys absent from this node keep the
  // values already there.
  if (!v) {
    v.emplace();
  }
  decodeValue(*v, n, d);
}

// Exact matches win over case-insensitive ones, and within each pass the first table row wins.
// YAML never falls back: "Socket" finds the "socket" row in JSON, but "socket path" finds nothing
// in YAML.
template <class R>
const FieldDef<R>* findField(std::string_view key, ConfType fmt) {
  auto keyOf = [fmt](const FieldDef<R>& f) {
    return fmt == ConfType::JSON ? f.json : fmt == ConfType::TOML ? f.toml : f.yaml;
  };
  for (const FieldDef<R>& f : Fields<R>()) {
    if (keyOf(f) == key) {
      return &f;
    }
  }
  if (fmt == ConfType::YAML) {
    return nullptr;
  }
  for (const FieldDef<R>& f : Fields<R>()) {
    if (EqualFold(keyOf(f), key)) {
      return &f;
    }
  }
  return nullptr;
}

template <class R>
void decodeRecord(R& rec, const Node& n, Decoder& d) {
  // A null record leaves every field as it was.
  if (n.kind == Node::Kind::Null) {
    return;
  }
  if (n.kind != Node::Kind::Map) {
    d.typeError(n, goType<R>());
    return;
  }
  for (std::size_t i = 0; i < n.items.size() && !d.stopped(); ++i) {
    const FieldDef<R>* f = findField<R>(n.keys[i], d.fmt());
    // Keys without a row are skipped without an error.
    if (f == nullptr) {
      continue;
    }
    // TypeName<R> becomes the struct name in JSON errors; f->json is pushed whatever the format,
    // and the written key feeds TOML messages.
    typename Decoder::Scope scope(d, TypeName<R>(), f->json, n.keys[i]);
    // The member pointer's variant alternative selects the decodeValue overload for that field's
    // type.
    std::visit([&](auto member) { decodeValue(rec.*member, n.items[i], d); }, f->member);
  }
}

} // namespace

Error Decode(const Node& root, ConfType fmt, Config& c) {
  Decoder d(fmt);
  // An empty root returns success without touching c, so every field keeps its prior value.
  if (root.kind == Node::Kind::Null) {
    return {}; // an empty YAML document: every key absent
  }
  decodeRecord(c, root, d);
  return d.result();
}

} // namespace ostrel::conf
