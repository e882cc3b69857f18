// The library's data functions that reach outside the data: JSON, reflection, URLs, the
// environment and host names, random values, hashes, encodings, passwords and certificates.
#include "lib/tmpl/fmt.hpp"
#include "lib/tmplfn/bind_data.hpp"
#include "lib/tmplfn/cert_key.hpp"
#include "lib/tmplfn/cert_x509.hpp"
#include "lib/tmplfn/crypto_aes.hpp"
#include "lib/tmplfn/crypto_hash.hpp"
#include "lib/tmplfn/crypto_password.hpp"
#include "lib/tmplfn/encoding_base.hpp"
#include "lib/tmplfn/env_expand.hpp"
#include "lib/tmplfn/funcs.hpp"
#include "lib/tmplfn/json_value.hpp"
#include "lib/tmplfn/net_host.hpp"
#include "lib/tmplfn/random_text.hpp"
#include "lib/url/url.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::tmplfn::binddata {

using tmpl::Kind;
using tmpl::TypePtr;
using tmpl::Value;

namespace {

// Parses s with url::Parse and copies its parts into a map with string values. A parse failure
// becomes an error whose text is the parser's message after "unable to parse url: ".
Result<Value> urlParse(const std::string& s) {
  Result<url::URL> u = url::Parse(s);
  if (!u) {
    return failText(fmt::format("unable to parse url: {}", u.error().Text()));
  }
  // The map always holds all eight keys, with an empty string for each part the URL lacks, so a
  // template can index any of them. For example, userinfo is "" when the URL has no user.
  return Value::MapOfStrings({
      {"scheme", str(u->Scheme)},
      {"host", str(u->Host)},
      {"hostname", str(u->Hostname())},
      {"path", str(u->Path)},
      {"query", str(u->RawQuery)},
      {"opaque", str(u->Opaque)},
      {"fragment", str(u->Fragment)},
      {"userinfo", str(u->User ? u->User->String() : "")},
  });
}

// Builds a URL from the map d and returns its text. Only the six keys in parts are copied field by
// field. userinfo is parsed separately, and other keys such as hostname are not read. A missing
// key leaves its field empty.
Result<Value> urlJoin(const Value& d) {
  url::URL u;
  const std::pair<const char*, std::string*> parts[] = {
      {"scheme", &u.Scheme},
      {"host", &u.Host},
      {"path", &u.Path},
      {"query", &u.RawQuery},
      {"opaque", &u.Opaque},
      {"fragment", &u.Fragment},
  };
  // Returns an empty Error when the key is absent, so an absent key is not a failure. Unboxed lets
  // an interface that holds a string count as a string.
  auto get = [&](const char* key, std::string& out) -> Error {
    auto it = d.Entries().find(Value::String(key));
    if (it == d.Entries().end()) {
      return {};
    }
    Value v = it->second.Unboxed();
    // The nil test comes before the kind test, so a nil entry gives Go's nil-dereference text
    // instead of the "must be of type string" message.
    if (isNilInterface(v)) {
      return NewError(std::string(kNilDeref));
    }
    if (v.GetKind() != Kind::String) {
      return NewError(fmt::format("unable to parse {} key, must be of type string, but {} found",
                                  key,
                                  tmpl::KindName(v.GetKind())));
    }
    out = v.AsString();
    return {};
  };
  // Keys are checked in the order of parts, so when several keys are bad the error names the first
  // one: scheme before host, and so on. userinfo is checked last.
  for (const auto& [key, field] : parts) {
    if (Error e = get(key, *field)) {
      return Fail(std::move(e));
    }
  }
  std::string userinfo;
  if (Error e = get("userinfo", userinfo)) {
    return Fail(std::move(e));
  }
  if (!userinfo.empty()) {
    Result<url::URL> tmp = url::Parse(fmt::format("proto://{}@host", userinfo));
    if (!tmp) {
      return failText(fmt::format("unable to parse userinfo in dict: {}", tmp.error().Text()));
    }
    u.User = tmp->User;
  }
  // The URL's own String method builds the joined text from the fields set above.
  return str(u.String());
}

// certificate records, as the certificate functions return and take them.
constexpr std::string_view kCertType = "tmplfn.certificate";

// The named struct type for certificate records, with the fields Cert and Key. The static creates
// it once, and every signature that uses it gets the same pointer.
const TypePtr& certT() {
  static const TypePtr t = tmpl::NamedType(Kind::Struct, std::string(kCertType), {"Cert", "Key"});
  return t;
}

// Wraps a kernel Certificate as a record of the certificate type, with Cert and Key stored as
// strings in that order.
Value certValue(Certificate c) {
  auto r = std::make_shared<tmpl::StructRecord>(std::string(kCertType), false);
  r->AddField("Cert", str(std::move(c.Cert))).AddField("Key", str(std::move(c.Key)));
  return Value::FromRecord(std::move(r));
}

// Reads Cert and Key back from a record. A value with no record, or a record missing a field,
// leaves that field empty instead of failing.
Certificate certFrom(const Value& v) {
  Certificate c;
  if (const tmpl::RecordPtr& r = v.AsRecord()) {
    if (auto f = r->Field("Cert")) {
      c.Cert = f->AsString();
    }
    if (auto f = r->Field("Key")) {
      c.Key = f->AsString();
    }
  }
  return c;
}

// The IP or DNS list of a certificate function: every member must be a string (errFmt names the
// offending value with "{}"); nil is an empty list.
Result<std::vector<std::string>> certNames(const Value& v, std::string_view errFmt) {
  // Returns the members in order. It stops at the first member that is nil or whose type is not
  // the string type.
  std::vector<std::string> out;
  for (const Value& item : v.Items()) {
    Value e = item.Unboxed();
    if (isNilInterface(e) || !tmpl::SameType(e.GetType(), strT())) {
      // errFmt is not a compile-time format, so it goes through fmt::runtime. It must hold exactly
      // one {} placeholder, which receives the Sprint text of the offending member.
      return Fail(NewError(fmt::format(fmt::runtime(errFmt), tmpl::Sprint(Args(&e, 1)))));
    }
    out.push_back(e.AsString());
  }
  return out;
}

// Each message holds the single {} that certNames fills with the bad member.
constexpr std::string_view kIpErr = "error parsing ip: {} is not a string";
constexpr std::string_view kDnsErr = "error processing alternate dns name: {} is not a string";

// Passes a kernel error through unchanged and wraps a success as a certificate record.
Result<Value> certResult(Result<Certificate> c) {
  if (!c) {
    return Fail(c.error());
  }
  return certValue(std::move(*c));
}

// A random text of n characters, refused past the text limit.
Result<Value> randomText(Result<std::string> (*gen)(std::int64_t), std::int64_t n) {
  // The length is checked before gen runs, so an oversized n is refused without building any text.
  if (n > static_cast<std::int64_t>(kMaxTextBytes)) {
    return failText("text too long");
  }
  return fromResult<std::string>(gen(n), &str);
}

} // namespace

// Each JSON function is registered in pairs. The plain form swallows errors and the must form
// returns them. toRawJson is the exception.
void addJsonFuncs(tmpl::FuncMap& m) {
  AddFunc(m, "fromJson", Sig({strT()}, anyT()), [](Args a) -> Result<Value> {
    // Errors give nil, except that a number out of range spoils only itself.
    Value partial = Value::Nil();
    // DecodeJson may fill partial even when it fails. On success the decoded value is returned;
    // otherwise whatever partial holds, which is still Nil unless DecodeJson set it.
    Result<Value> v = DecodeJson(a[0].AsString(), &partial);
    return v ? *v : partial;
  });
  // The must form passes DecodeJson's error on as the function's error.
  AddFunc(m, "mustFromJson", Sig({strT()}, anyT(), true), [](Args a) {
    return DecodeJson(a[0].AsString());
  });

  struct Style {
    const char* name;
    const char* mustName;
    JsonStyle style;
  };

  // Three encodings, each registered under a plain name and a must name.
  for (const Style& s : {Style{"toJson", "mustToJson", JsonStyle::Compact},
                         Style{"toPrettyJson", "mustToPrettyJson", JsonStyle::Pretty},
                         Style{"toRawJson", "mustToRawJson", JsonStyle::Raw}}) {
    // The style is copied out of the loop's temporary so that the lambdas capture a value that
    // outlives the loop.
    JsonStyle style = s.style;
    // Encodes at most kMaxTextBytes. An encoding failure, including output over the limit, becomes
    // the function's error.
    auto encode = [style](Args a) {
      return fromResult<std::string>(EncodeJson(a[0], style, kMaxTextBytes), &str);
    };
    AddFunc(m, s.mustName, Sig({anyT()}, strT(), true), encode);
    // toRawJson shares the failing encoder with mustToRawJson, so it reports errors as well.
    if (style == JsonStyle::Raw) {
      AddFunc(m, s.name, Sig({anyT()}, strT()), encode); // fails, as its Go panic does
      continue;
    }
    // toJson and toPrettyJson turn any encoding failure into an empty string instead of an error.
    AddFunc(m, s.name, Sig({anyT()}, strT()), [style](Args a) -> Result<Value> {
      Result<std::string> r = EncodeJson(a[0], style, kMaxTextBytes);
      return str(r ? std::move(*r) : std::string());
    });
  }
}

void addReflectFuncs(tmpl::FuncMap& m) {
  // A nil interface or invalid value reports "invalid", and kindIs compares against this same
  // text.
  auto kindOf = [](const Value& v) -> std::string {
    return isNilInterface(v) ? "invalid" : std::string(tmpl::KindName(v.GetKind()));
  };
  AddFunc(m, "typeOf", Sig({anyT()}, strT()), [](Args a) -> Result<Value> {
    return str(tmpl::TypeString(a[0]));
  });
  AddFunc(m, "typeIs", Sig({strT(), anyT()}, boolT()), [](Args a) -> Result<Value> {
    return Value::Bool(a[0].AsString() == tmpl::TypeString(a[1]));
  });
  // Matches the type text exactly or as a pointer to it. For example, "foo.Bar" matches a value
  // whose type text is "*foo.Bar".
  AddFunc(m, "typeIsLike", Sig({strT(), anyT()}, boolT()), [](Args a) -> Result<Value> {
    std::string t = tmpl::TypeString(a[1]);
    return Value::Bool(a[0].AsString() == t || "*" + a[0].AsString() == t);
  });
  AddFunc(m, "kindOf", Sig({anyT()}, strT()), [kindOf](Args a) -> Result<Value> {
    return str(kindOf(a[0]));
  });
  // kindIs "invalid" is true for nil, because both sides come from kindOf.
  AddFunc(m, "kindIs", Sig({strT(), anyT()}, boolT()), [kindOf](Args a) -> Result<Value> {
    return Value::Bool(a[0].AsString() == kindOf(a[1]));
  });
}

void addSystemFuncs(tmpl::FuncMap& m) {
  AddFunc(m, "hello", Sig({}, strT()), [](Args) -> Result<Value> { return str("Hello!"); });
  AddFunc(m, "env", Sig({strT()}, strT()), [](Args a) -> Result<Value> {
    return str(Env(a[0].AsString()));
  });
  // total starts at the input's length and grows by each looked-up value. Once total is past
  // kMaxTextBytes, later references skip Env and expand to "", so out grows by at most one value
  // past the limit. For example, a 10-byte input that names a variable of kMaxTextBytes bytes a
  // thousand times performs one real lookup and then fails.
  AddFunc(m, "expandenv", Sig({strT()}, strT()), [](Args a) -> Result<Value> {
    // Counted as it grows: many references to one large variable must not build a huge text.
    std::size_t total = a[0].AsString().size();
    std::string out = Expand(a[0].AsString(), [&total](std::string_view name) {
      std::string v = total > kMaxTextBytes ? std::string() : Env(name);
      total += v.size();
      return v;
    });
    // The expanded text is discarded when the counted size went past the limit.
    if (total > kMaxTextBytes) {
      return failText("text too long");
    }
    return str(std::move(out));
  });
  // A lookup failure becomes the function's error.
  AddFunc(m, "getHostByName", Sig({strT()}, strT()), [](Args a) {
    return fromResult<std::string>(GetHostByName(a[0].AsString()), &str);
  });
  AddFunc(m, "urlParse", Sig({strT()}, mapT()), [](Args a) { return urlParse(a[0].AsString()); });
  AddFunc(m, "urlJoin", Sig({mapT()}, strT()), [](Args a) { return urlJoin(a[0]); });
}

void addRandomFuncs(tmpl::FuncMap& m) {
  using Gen = Result<std::string> (*)(std::int64_t);
  const std::pair<const char*, Gen> texts[] = {
      {"randAlpha", &RandAlpha},
      {"randAlphaNum", &RandAlphaNum},
      {"randAscii", &RandAscii},
      {"randNumeric", &RandNumeric},
  };
  for (const auto& [name, gen] : texts) {
    // The generator pointer is copied so that each lambda captures its own value, not the loop
    // binding.
    Gen g = gen;
    AddFunc(m, name, Sig({intT()}, strT()), [g](Args a) { return randomText(g, a[0].AsInt()); });
  }
  // randBytes takes the same length limit as the text generators. It is the only one registered
  // with the flag that the must functions use.
  AddFunc(m, "randBytes", Sig({intT()}, strT(), true), [](Args a) {
    return randomText(&RandBytes, a[0].AsInt());
  });
  AddFunc(m, "randInt", Sig({intT(), intT()}, intT()), [](Args a) -> Result<Value> {
    // RandInt's error, for whatever range it refuses, is passed on unchanged.
    Result<std::int64_t> n = RandInt(a[0].AsInt(), a[1].AsInt());
    if (!n) {
      return Fail(n.error());
    }
    return Value::Int(*n);
  });
  AddFunc(m, "shuffle", Sig({strT()}, strT()), [](Args a) -> Result<Value> {
    return str(Shuffle(a[0].AsString()));
  });
  AddFunc(m, "uuidv4", Sig({}, strT()), [](Args) -> Result<Value> { return str(Uuidv4()); });
}

// Every function in the table takes one string and returns one string, with no way to report an
// error.
void addCryptoFuncs(tmpl::FuncMap& m) {
  using Text = std::string (*)(std::string_view);
  const std::pair<const char*, Text> texts[] = {
      {"sha1sum", &Sha1Sum},
      {"sha256sum", &Sha256Sum},
      {"sha512sum", &Sha512Sum},
      {"adler32sum", &Adler32Sum},
      {"b64enc", &B64Enc},
      {"b64dec", &B64Dec},
      {"b32enc", &B32Enc},
      {"b32dec", &B32Dec},
      {"bcrypt", &Bcrypt},
      {"genPrivateKey", &GenPrivateKey},
  };
  for (const auto& [name, fn] : texts) {
    // The pointer is copied so that each lambda captures its own function.
    Text f = fn;
    AddFunc(m, name, Sig({strT()}, strT()), [f](Args a) -> Result<Value> {
      return str(f(a[0].AsString()));
    });
  }
  AddFunc(m, "htpasswd", Sig({strT(), strT()}, strT()), [](Args a) -> Result<Value> {
    return str(Htpasswd(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m,
          "derivePassword",
          Sig({tmpl::Uint32Type(), strT(), strT(), strT(), strT()}, strT()),
          [](Args a) -> Result<Value> {
            // The first parameter is declared uint32, and the cast narrows AsUint's result to the
            // kernel's parameter type.
            return str(DerivePassword(static_cast<std::uint32_t>(a[0].AsUint()),
                                      a[1].AsString(),
                                      a[2].AsString(),
                                      a[3].AsString(),
                                      a[4].AsString()));
          });
  // Encryption and decryption failures are returned as the function's error.
  AddFunc(m, "encryptAES", Sig({strT(), strT()}, strT(), true), [](Args a) {
    return fromResult<std::string>(EncryptAES(a[0].AsString(), a[1].AsString()), &str);
  });
  AddFunc(m, "decryptAES", Sig({strT(), strT()}, strT(), true), [](Args a) {
    return fromResult<std::string>(DecryptAES(a[0].AsString(), a[1].AsString()), &str);
  });

  // genCA and genCAWithKey take (cn, days[, key]) and return a certificate record.
  AddFunc(m, "genCA", Sig({strT(), intT()}, certT(), true), [](Args a) {
    return certResult(GenCA(a[0].AsString(), a[1].AsInt()));
  });
  AddFunc(m, "genCAWithKey", Sig({strT(), intT(), strT()}, certT(), true), [](Args a) {
    return certResult(GenCAWithKey(a[0].AsString(), a[1].AsInt(), a[2].AsString()));
  });
  // The leaf certificate functions share (cn, ips, dns, days[, ca][, key]).
  enum class Leaf { Self, SelfWithKey, Signed, SignedWithKey };
  // Returns one call body per leaf kind. The IP list is checked before the DNS list, and both are
  // checked before any certificate is generated, so a bad IP is reported first.
  auto leaf = [](Leaf kind) {
    return [kind](Args a) -> Result<Value> {
      Result<std::vector<std::string>> ips = certNames(a[1], kIpErr);
      if (!ips) {
        return Fail(ips.error());
      }
      Result<std::vector<std::string>> dns = certNames(a[2], kDnsErr);
      if (!dns) {
        return Fail(dns.error());
      }
      std::string cn = a[0].AsString();
      std::int64_t days = a[3].AsInt();
      switch (kind) {
      case Leaf::Self:
        return certResult(GenSelfSignedCert(cn, *ips, *dns, days));
      case Leaf::SelfWithKey:
        return certResult(GenSelfSignedCertWithKey(cn, *ips, *dns, days, a[4].AsString()));
      case Leaf::Signed:
        // a[4] is the CA record. certFrom reads its Cert and Key, or leaves them empty if the
        // value has neither.
        return certResult(GenSignedCert(cn, *ips, *dns, days, certFrom(a[4])));
      case Leaf::SignedWithKey:
        return certResult(
            GenSignedCertWithKey(cn, *ips, *dns, days, certFrom(a[4]), a[5].AsString()));
      }
      // Reached only if kind holds none of the four enumerators. It gives the lambda a return
      // after the switch.
      return failText("unknown certificate kind");
    };
  };
  // All leaf functions share the parameters (cn, ips, dns, days). with appends the extra ones:
  // with({certT(), strT()}) gives str, list, list, int, cert, str, so leaf reads the CA from a[4]
  // and the key from a[5].
  std::vector<TypePtr> base = {strT(), listT(), listT(), intT()};
  auto with = [&base](std::vector<TypePtr> more) {
    std::vector<TypePtr> p = base;
    p.insert(p.end(), more.begin(), more.end());
    return p;
  };
  AddFunc(m, "genSelfSignedCert", Sig(base, certT(), true), leaf(Leaf::Self));
  AddFunc(
      m, "genSelfSignedCertWithKey", Sig(with({strT()}), certT(), true), leaf(Leaf::SelfWithKey));
  AddFunc(m, "genSignedCert", Sig(with({certT()}), certT(), true), leaf(Leaf::Signed));
  AddFunc(m,
          "genSignedCertWithKey",
          Sig(with({certT(), strT()}), certT(), true),
          leaf(Leaf::SignedWithKey));
  // Builds a certificate record from two strings, returning the kernel's error if it fails.
  AddFunc(m, "buildCustomCert", Sig({strT(), strT()}, certT(), true), [](Args a) {
    return certResult(BuildCustomCert(a[0].AsString(), a[1].AsString()));
  });
}

} // namespace ostrel::tmplfn::binddata
