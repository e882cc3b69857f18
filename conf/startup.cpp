/*
 * Builds the process-wide start-up state once and validates a loaded configuration against it.
 * InitStartup fills a Startup under a once flag: it checks that the site file pattern compiled,
 * registers the "filepath" and "positive" rules, adds regexEscape to the template functions and
 * parses the built-in template. A failure at any step leaves gStartup null and records the error,
 * which every later call returns. Validate turns a Config into nested validator values through
 * ValueBuilder, which walks the same field tables the readers use.
 */
#include "conf/startup.hpp"

#include "conf/fields.hpp"
#include "lib/base/path.hpp"
#include "lib/tmplfn/funcs.hpp"
#include "lib/tmplfn/regex_go.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace ostrel::conf {

namespace {

// Stays null when initialisation fails, so StartupState is usable only after InitStartup returned
// no error.
std::unique_ptr<Startup> gStartup; // set once under gOnce
Error gStartupErr;                 // set once under gOnce
std::once_flag gOnce;

template <class V>
constexpr bool isOptional = false;
template <class V>
constexpr bool isOptional<std::optional<V>> = true;

// The configuration records as the validator sees them, built from the same field tables the
// readers use.
class ValueBuilder {
public:
  // Each field's rules come from its table entry. The member pointer picks the value overload by
  // the field's type, and nested records recurse through the LdapServer, Permission and Tenant
  // overloads.
  template <class R>
  validate::Value record(const R& rec) {
    std::vector<validate::Field> fields;
    for (const FieldDef<R>& f : Fields<R>()) {
      std::string rules(f.rules);
      validate::Value v;
      std::visit(
          [&](auto member) {
            v = value(rec.*member);
            // On an optional key "omitempty" means "only when given": a key given empty must
            // still pass the rules after it.
            if constexpr (isOptional<std::remove_cvref_t<decltype(rec.*member)>>) {
              if (rules.starts_with("omitempty")) {
                // For example, "omitempty,filepath" becomes "filepath" when the key is given and
                // no rules when it is absent. Without a comma, find gives npos, npos + 1 wraps to
                // zero, and the whole text stays.
                rules = (rec.*member).has_value() ? rules.substr(rules.find(',') + 1) : "";
              }
            }
          },
          f.member);
      fields.push_back({std::string(f.name), std::move(rules), std::move(v)});
    }
    return validate::Value::Record(std::move(fields));
  }

private:
  validate::Value value(const std::string& s) { return validate::Value::Text(s); }

  validate::Value value(bool b) { return validate::Value::Bool(b); }

  validate::Value value(const Duration& d) { return validate::Value::Duration(d.Nanoseconds()); }

  validate::Value value(const ConfTime& t) { return value(t.Value()); }

  validate::Value value(const LdapUri& u) { return validate::Value::Text(u.String()); }

  validate::Value value(const CommonLog& l) { return validate::Value::Text(l.MarshalText()); }

  validate::Value value(const LdapServer& l) { return record(l); }

  validate::Value value(const Permission& p) { return record(p); }

  validate::Value value(const Tenant& t) { return record(t); }

  template <class E>
  validate::Value value(const std::vector<E>& v) {
    std::vector<validate::Value> items;
    for (const E& e : v) {
      items.push_back(value(e));
    }
    return validate::Value::List(std::move(items));
  }

  template <class V>
  validate::Value value(const std::map<std::string, V>& m) {
    std::vector<std::pair<std::string, validate::Value>> items;
    for (const auto& [k, v] : m) {
      items.emplace_back(k, value(v));
    }
    return validate::Value::Map(std::move(items));
  }

  // An absent optional becomes a nil of the matching kind, so the validator still knows what the
  // key would hold.
  template <class V>
  validate::Value value(const std::optional<V>& v) {
    if (v) {
      return value(*v);
    }
    return validate::Value::Nil(nilKind<V>());
  }

  // The order of tests matters: a map also has begin(), so it is tested before the list case, and
  // strings are caught as text before either.
  template <class V>
  static validate::Value::Kind nilKind() {
    using K = validate::Value::Kind;
    if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, LdapUri>) {
      return K::Text;
    } else if constexpr (std::is_same_v<V, bool>) {
      return K::Bool;
    } else if constexpr (std::is_same_v<V, ConfTime>) {
      return K::Duration;
    } else if constexpr (requires(V x) { x.begin()->first; }) {
      return K::Map;
    } else if constexpr (requires(V x) { x.begin(); }) {
      return K::List;
    } else {
      return K::Record;
    }
  }
};

} // namespace

bool IsConfFilePath(std::string_view path) {
  // A NUL byte would make the system examine a shorter path than the one configured.
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string canonical(path);
  // A Canonize error refuses the path, and so does a canonical form ending in "/".
  if (Canonize(canonical) || canonical.ends_with('/')) {
    return false;
  }

  struct stat st {};

  if (::stat(canonical.c_str(), &st) == 0) {
    return true;
  }
  // A path stat cannot examine still passes unless errno is EINVAL, so a file that does not exist
  // yet (ENOENT) is accepted.
  return errno != EINVAL;
}

Error InitStartup() {
  // The lambda runs once even under concurrent calls; the other callers wait for it and then read
  // gStartupErr.
  std::call_once(gOnce, [] {
    auto s = std::make_unique<Startup>();
    if (!s->siteFile.ok()) {
      gStartupErr = NewError("site file name pattern: " + s->siteFile.error());
      return;
    }
    if (Error err = s->validator.RegisterRule("filepath", [](const validate::Value& v) {
          return v.kind == validate::Value::Kind::Text && IsConfFilePath(v.text);
        })) {
      gStartupErr = err;
      return;
    }
    // Periods such as the Syncthing poll period must be above zero, not merely non-zero.
    if (Error err = s->validator.RegisterRule("positive", [](const validate::Value& v) {
          return v.kind == validate::Value::Kind::Duration && v.number > 0;
        })) {
      gStartupErr = err;
      return;
    }
    s->templateFuncs = tmplfn::TemplateFuncs();
    // Tenant templates build patterns from site names, which may hold dots and the like.
    tmplfn::AddFunc(s->templateFuncs,
                    "regexEscape",
                    tmplfn::Sig({tmpl::StringType()}, tmpl::StringType()),
                    [](std::span<const tmpl::Value> args) -> Result<tmpl::Value> {
                      return tmpl::Value::String(tmplfn::RegexEscape(args[0].AsString()));
                    });
    // The functions are attached before Parse, so the built-in text is parsed with regexEscape and
    // the library functions available.
    s->defaultTemplate.Funcs(s->templateFuncs);
    if (Error err = s->defaultTemplate.Parse(kDefaultSiteTemplate)) {
      gStartupErr = Wrap("built-in site template", err);
      return;
    }
    // Published only after every step succeeded.
    gStartup = std::move(s);
  });
  return gStartupErr;
}

const Startup& StartupState() {
  return *gStartup;
}

// InitStartup comes first because StartupState dereferences gStartup, which is null until
// initialisation succeeds.
Error Validate(const Config& c) {
  if (Error err = InitStartup()) {
    return err;
  }
  ValueBuilder b;
  return StartupState().validator.Struct(TypeName<Config>(), b.record(c));
}

} // namespace ostrel::conf
