/*
 * Renders configuration records as "Type{Field: value, ...}" text. It walks each record's
 * Fields<R> rows in order, then calls a per-type lambda for members the table lacks. The value
 * overloads recurse through lists, maps, optionals and nested records. depth_ sets the
 * indentation, and the first-item flags decide where commas go. Dump gives the multi-line form of
 * a whole Config, DumpValue a one-line Tenant.
 */
#include "conf/dump.hpp"

#include "conf/fields.hpp"

#include <fmt/format.h>

namespace ostrel::conf {

namespace {

// Shown in place of a secret that is set; an unset one shows as "".
constexpr std::string_view kMasked = "********";

// Writes records as "Type{Field: value, ...}", either one field per line with indentation or all
// on one line.
class Dumper {
public:
  explicit Dumper(bool multiLine) : multiLine_(multiLine) {}

  std::string out;

  // "{:?}" writes the string quoted, with escapes.
  void value(const std::string& s) { out += fmt::format("{:?}", s); }

  void value(bool b) { out += b ? "true" : "false"; }

  void value(const Duration& d) { out += d.String(); }

  void value(const ConfTime& t) { out += t.String(); }

  void value(const LdapUri& u) {
    out += fmt::format("{:?}", u.String());
    // The name and reachability are appended only when either is set.
    if (!u.name.empty() || u.canConnect) {
      out += fmt::format(" (name {:?}, reachable {})", u.name, u.canConnect);
    }
  }

  void value(const CommonLog& l) { out += fmt::format("{:?}", l.MarshalText()); }

  void value(const LdapServer& l) {
    record("conf.LdapServer", l, [&] {
      field("Uri");
      value(l.Uri);
      field("uriRotation");
      value(l.uriRotation);
    });
  }

  void value(const Permission& p) {
    record("conf.Permission", p, [] {});
  }

  void value(const Tenant& t) {
    record("conf.Tenant", t, [&] {
      field("name");
      value(t.name);
      field("dir");
      value(t.dir);
      field("tplFile");
      value(t.tplFile);
    });
  }

  template <class E>
  void value(const std::vector<E>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) {
        out += ", ";
      }
      value(v[i]);
    }
    out += ']';
  }

  template <class V>
  void value(const std::map<std::string, V>& m) {
    out += '{';
    ++depth_;
    bool firstItem = true;
    for (const auto& [k, v] : m) {
      separate(firstItem);
      out += fmt::format("{:?}: ", k);
      value(v);
    }
    --depth_;
    close(firstItem, '}');
  }

  template <class V>
  void value(const std::optional<V>& v) {
    if (v) {
      value(*v);
    } else {
      out += "nil";
    }
  }

  // The debug dump shows every key, but never the Syncthing token itself.
  void config(const Config& c) {
    record("conf.Config", c, [&] {
      field("path");
      value(c.path);
      field("fmt");
      out += std::to_string(static_cast<unsigned>(c.fmt));
    });
  }

  template <class R, class Extra>
  void record(std::string_view type, const R& rec, Extra extra) {
    out += type;
    out += '{';
    ++depth_;
    // first_ is shared by every nesting level. It is reset on entry and set false on exit, because
    // the enclosing record has already written the field that holds this one, so its next field
    // needs a comma.
    first_ = true;
    for (const FieldDef<R>& f : Fields<R>()) {
      field(f.name);
      if constexpr (std::is_same_v<R, Config>) {
        // A set token prints as the mask, an empty one as "".
        if (f.name == "SyncToken") {
          value(std::string(rec.SyncToken.empty() ? "" : kMasked));
          continue;
        }
      }
      std::visit([&](auto member) { value(rec.*member); }, f.member);
    }
    extra();
    --depth_;
    close(first_, '}');
    first_ = false;
  }

private:
  void field(std::string_view name) {
    separate(first_);
    out += name;
    out += ": ";
  }

  // In one-line mode a space follows a comma but not the opening brace, giving "conf.Tenant{ALogs:
  // nil, ELogs: nil, ...}".
  void separate(bool& firstItem) {
    if (!firstItem) {
      out += ',';
    }
    firstItem = false;
    if (multiLine_) {
      out += '\n';
      out.append(static_cast<std::size_t>(depth_) * 2, ' ');
    } else if (out.back() != '{') {
      out += ' ';
    }
  }

  // Multi-line mode ends a non-empty record or map with a trailing comma and puts the closing
  // brace on its own line at the parent's indentation; an empty one closes right after "{".
  void close(bool empty, char c) {
    if (multiLine_ && !empty) {
      out += ",\n";
      out.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    out += c;
  }

  bool multiLine_;
  int depth_ = 0;
  bool first_ = true;
};

} // namespace

std::string Dump(const Config& c) {
  Dumper d(true);
  d.config(c);
  return d.out;
}

std::string DumpValue(const Tenant& t) {
  Dumper d(false);
  d.value(t);
  return d.out;
}

} // namespace ostrel::conf
