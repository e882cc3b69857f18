// The library's text, number, regex, version, path and date functions bound to template values.
#include "lib/tmpl/fmt.hpp"
#include "lib/tmplfn/cast.hpp"
#include "lib/tmplfn/funcs.hpp"
#include "lib/tmplfn/number_cast.hpp"
#include "lib/tmplfn/number_decimal.hpp"
#include "lib/tmplfn/number_range.hpp"
#include "lib/tmplfn/path_go.hpp"
#include "lib/tmplfn/regex_go.hpp"
#include "lib/tmplfn/semver_loose.hpp"
#include "lib/tmplfn/strings_case.hpp"
#include "lib/tmplfn/strings_text.hpp"
#include "lib/tmplfn/time_calendar.hpp"
#include "lib/tmplfn/time_format.hpp"
#include "lib/tmplfn/time_funcs.hpp"
#include "lib/tmplfn/time_layout.hpp"
#include "lib/tmplfn/time_zone.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::tmplfn {

using tmpl::FuncMap;
using tmpl::Kind;
using tmpl::Signature;
using tmpl::TypePtr;
using tmpl::Value;
using Args = std::span<const Value>;

namespace {

// Short names for the Go types of parameters and results.
const TypePtr& tStr() {
  return tmpl::StringType();
}

const TypePtr& tInt() {
  return tmpl::IntType();
}

const TypePtr& tI64() {
  return tmpl::Int64Type();
}

const TypePtr& tF64() {
  return tmpl::Float64Type();
}

const TypePtr& tBool() {
  return tmpl::BoolType();
}

const TypePtr& tAny() {
  return tmpl::InterfaceType();
}

const TypePtr& tIntSlice() {
  // The []int type, created once and shared by until and untilStep.
  static const TypePtr t = tmpl::SliceOf(tmpl::IntType());
  return t;
}

// strconv.Atoi as the library keeps its value: 0 on a syntax error, the nearest limit when
// the number is out of range.
std::int64_t atoi(std::string_view s) {
  // A valid decimal number is returned as parsed. On failure the text is classified: an optional
  // sign followed only by digits means the number was out of range, and anything else is a syntax
  // error. For example, "99999999999999999999" gives the int64 maximum, "-99999999999999999999"
  // gives the minimum, and "12a", "" or "+" give 0.
  if (std::optional<std::int64_t> n = ParseGoInt(s, 10)) {
    return *n;
  }
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()
      || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return negative ? std::numeric_limits<std::int64_t>::min()
                  : std::numeric_limits<std::int64_t>::max();
}

Value str(std::string s) {
  return Value::String(std::move(s));
}

Value i64(std::int64_t v) {
  // Tagged as int64 rather than int, so typeOf and isExactly see the two as different types.
  return Value::Int(v, tmpl::Int64Type());
}

Value goInt(std::int64_t v) {
  return Value::Int(v);
}

Value f64(double v) {
  return Value::Float(v);
}

Value boolean(bool b) {
  return Value::Bool(b);
}

Value strings(const std::vector<std::string>& items) {
  return Value::StringList(items);
}

// Converts kernel int64 results into a []int list of Go int values.
Value ints(const std::vector<std::int64_t>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (std::int64_t n : items) {
    out.push_back(goInt(n));
  }
  return Value::List(std::move(out), tIntSlice());
}

// Builds a map[string]string from the kernel's key/value pieces.
Value keyed(const KeyedPieces& pieces) {
  tmpl::MapEntries m;
  for (const auto& [k, v] : pieces) {
    m.emplace(str(k), str(v));
  }
  return Value::Map(std::move(m), tmpl::StringMapType());
}

// An untyped nil, as the library's `v != nil` tests see it.
bool isUntypedNil(const Value& v) {
  return !v.IsValid() || (v.GetKind() == Kind::Interface && v.IsNil());
}

// Whether v's Go type is exactly the predeclared type called name (a type switch case).
bool isExactly(const Value& v, std::string_view name) {
  // Compares the type's name, so a named integer such as time.Month is not "int". An invalid value
  // is never exactly anything.
  return v.IsValid() && v.GetType()->name == name;
}

std::string sprintOne(const Value& v) {
  // Formats one value the way Sprint does, by passing a one-element span.
  Value one[] = {v};
  return tmpl::Sprint(one);
}

// Converts each argument with ToInt64's rules, keeping argument order.
std::vector<std::int64_t> int64s(Args args) {
  std::vector<std::int64_t> out;
  out.reserve(args.size());
  for (const Value& v : args) {
    out.push_back(ToInt64(v));
  }
  return out;
}

std::vector<double> float64s(Args args) {
  std::vector<double> out;
  out.reserve(args.size());
  for (const Value& v : args) {
    out.push_back(ToFloat64(v));
  }
  return out;
}

// Integer arithmetic wraps around as Go's does, without C++'s undefined overflow.
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  // Unsigned arithmetic wraps modulo 2^64, and the conversion back to int64 keeps the
  // two's-complement bits. For example, the int64 maximum plus 1 gives the int64 minimum.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t wrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::int64_t wrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

const Error& errDivideByZero() {
  // Built once and shared by div and mod.
  static const Error e = NewError("runtime error: integer divide by zero");
  return e;
}

// Each lift overload passes a kernel error through and wraps a success as the matching template
// value.
Result<Value> lift(Result<std::string> r) {
  if (!r) {
    return Fail(r.error());
  }
  return str(std::move(*r));
}

Result<Value> lift(Result<double> r) {
  if (!r) {
    return Fail(r.error());
  }
  return f64(*r);
}

Result<Value> lift(Result<bool> r) {
  if (!r) {
    return Fail(r.error());
  }
  return boolean(*r);
}

Result<Value> lift(Result<std::vector<std::string>> r) {
  if (!r) {
    return Fail(r.error());
  }
  return strings(*r);
}

// --- dates -------------------------------------------------------------------------------------

TypePtr namedInt(std::string name, std::function<std::string(const Value&)> stringer) {
  // Makes a fresh integer type with a name and a stringer that decides how its values print.
  auto t = std::make_shared<tmpl::Type>();
  t->kind = Kind::Int;
  t->name = std::move(name);
  t->stringer = std::move(stringer);
  return t;
}

const TypePtr& monthType() {
  // Months 1 through 12 print as long names from kLongMonths at index m-1. Any other number prints
  // as, for example, "%!Month(13)". The type is built once.
  static const TypePtr t = namedInt("time.Month", [](const Value& v) -> std::string {
    std::int64_t m = v.AsInt();
    if (m >= 1 && m <= 12) {
      return std::string(kLongMonths[m - 1]);
    }
    return "%!Month(" + std::to_string(m) + ")";
  });
  return t;
}

const TypePtr& weekdayType() {
  // Weekdays 0 through 6 index kLongDays directly. Other numbers print as "%!Weekday(n)".
  static const TypePtr t = namedInt("time.Weekday", [](const Value& v) -> std::string {
    std::int64_t d = v.AsInt();
    if (d >= 0 && d <= 6) {
      return std::string(kLongDays[d]);
    }
    return "%!Weekday(" + std::to_string(d) + ")";
  });
  return t;
}

// The calendar fields of t in its own zone.
CivilDate civil(const GoTime& t) {
  // Looks up the zone's offset at this instant and shifts the Unix seconds by it before splitting
  // into fields. For example, sec 0 in a zone at +3600 gives 01:00 on 1970-01-01.
  int offset = t.Loc().Lookup(t.sec).offset;
  return CivilFromUnix(t.sec + offset);
}

// The time since Go's zero time modulo d, which Round and Truncate work from (so they round
// absolute time, not the wall clock of t's zone); 0 for d <= 0.
Duration sinceZeroMod(const GoTime& t, Duration d) {
  // A non-positive d gives a zero remainder, so Truncate and Round leave the time unchanged.
  if (d.Nanoseconds() <= 0) {
    return Duration();
  }
  __extension__ using Wide = __int128;
  // The nanosecond count from the zero time can exceed the int64 range, so it is computed in 128
  // bits.
  Wide ns = (static_cast<Wide>(t.sec) - kZeroTimeUnix) * 1000000000 + t.nsec;
  Wide r = ns % d.Nanoseconds();
  // C++ % takes the sign of the dividend, so a negative remainder is moved into [0, d). For
  // example, -7 % 5 gives -2, which becomes 3.
  if (r < 0) {
    r += d.Nanoseconds();
  }
  // r is below d, which is itself an int64, so the narrowing keeps the value.
  return Duration(static_cast<std::int64_t>(r));
}

// A template struct value wrapping one GoTime. Its methods are found by name in timeMethods and
// bound to a copy of the time.
class TimeRecord : public tmpl::Record {
public:
  explicit TimeRecord(GoTime t) : t_(std::move(t)) {}

  const GoTime& Time() const { return t_; }

  TypePtr GoType() const override { return TimeType(); }

  // time.Time's fields are all unexported; templates reach a time through its methods.
  std::vector<std::pair<std::string, Value>> Fields() const override { return {}; }

  // Supplies the text used when the value is printed: the time's own String form.
  std::optional<std::string> StringText() const override { return t_.String(); }

  tmpl::FuncPtr Method(std::string_view name) const override;

private:
  GoTime t_;
};

using MethodBody = std::function<Result<Value>(const GoTime&, Args)>;

struct TimeMethod {
  std::string_view name;
  std::vector<TypePtr> params;
  TypePtr result;
  MethodBody body;
};

// The method table is built once on first use. Each entry gives the Go signature and a body that
// takes the receiver time and the call's arguments.
const std::vector<TimeMethod>& timeMethods() {
  static const std::vector<TimeMethod> methods = [] {
    // Adapts an integer getter into a method body returning a Go int.
    auto field = [](std::int64_t (*get)(const GoTime&)) {
      return [get](const GoTime& t, Args) -> Result<Value> { return goInt(get(t)); };
    };
    std::vector<TimeMethod> m;
    m.push_back(
        {"Unix", {}, tI64(), [](const GoTime& t, Args) -> Result<Value> { return i64(t.sec); }});
    m.push_back({"UnixMilli", {}, tI64(), [](const GoTime& t, Args) -> Result<Value> {
                   // Milliseconds are sec*1000 + nsec/1e6, wrapping on overflow. For example, sec
                   // 1 and nsec 2500000 give 1002.
                   return i64(wrapAdd(wrapMul(t.sec, 1000), t.nsec / 1000000));
                 }});
    m.push_back({"UnixNano", {}, tI64(), [](const GoTime& t, Args) -> Result<Value> {
                   // sec*1e9 + nsec, wrapping instead of overflowing for times far from 1970.
                   return i64(wrapAdd(wrapMul(t.sec, 1000000000), t.nsec));
                 }});
    // The calendar fields come from civil, so they are read in the time's own zone.
    m.push_back({"Year", {}, tInt(), field([](const GoTime& t) { return civil(t).year; })});
    m.push_back({"Month", {}, monthType(), [](const GoTime& t, Args) -> Result<Value> {
                   // Carries the time.Month type, so the value prints as a month name while still
                   // comparing as an int.
                   return Value::Int(civil(t).month, monthType());
                 }});
    m.push_back({"Day", {}, tInt(), field([](const GoTime& t) {
                   return static_cast<std::int64_t>(civil(t).day);
                 })});
    m.push_back({"Hour", {}, tInt(), field([](const GoTime& t) {
                   return static_cast<std::int64_t>(civil(t).hour);
                 })});
    m.push_back({"Minute", {}, tInt(), field([](const GoTime& t) {
                   return static_cast<std::int64_t>(civil(t).minute);
                 })});
    m.push_back({"Second", {}, tInt(), field([](const GoTime& t) {
                   return static_cast<std::int64_t>(civil(t).second);
                 })});
    m.push_back({"Nanosecond", {}, tInt(), field([](const GoTime& t) {
                   // The nanosecond part does not depend on the zone, so it is read directly
                   // without civil.
                   return static_cast<std::int64_t>(t.nsec);
                 })});
    m.push_back({"YearDay", {}, tInt(), field([](const GoTime& t) {
                   return static_cast<std::int64_t>(civil(t).yday);
                 })});
    m.push_back({"Weekday", {}, weekdayType(), [](const GoTime& t, Args) -> Result<Value> {
                   // Carries the time.Weekday type, which prints as a day name.
                   return Value::Int(civil(t).weekday, weekdayType());
                 }});
    m.push_back({"Format", {tStr()}, tStr(), [](const GoTime& t, Args a) -> Result<Value> {
                   return str(t.Format(a[0].AsString()));
                 }});
    m.push_back({"String", {}, tStr(), [](const GoTime& t, Args) -> Result<Value> {
                   return str(t.String());
                 }});
    m.push_back({"UTC", {}, TimeType(), [](const GoTime& t, Args) -> Result<Value> {
                   return TimeValue(t.In(nullptr));
                 }});
    m.push_back({"Local", {}, TimeType(), [](const GoTime& t, Args) -> Result<Value> {
                   return TimeValue(t.In(Local()));
                 }});
    m.push_back({"IsZero", {}, tBool(), [](const GoTime& t, Args) -> Result<Value> {
                   return boolean(t.IsZero());
                 }});
    m.push_back(
        {"Add", {tmpl::DurationType()}, TimeType(), [](const GoTime& t, Args a) -> Result<Value> {
           return TimeValue(t.Add(a[0].AsDuration()));
         }});
    m.push_back({"AddDate",
                 {tInt(), tInt(), tInt()},
                 TimeType(),
                 [](const GoTime& t, Args a) -> Result<Value> {
                   // Adds the offsets to the zone's calendar fields and hands the sums to
                   // GoTime::Date as they are. Out-of-range values such as month 13 are left for
                   // Date to resolve, and the clock time, nanoseconds and location are kept.
                   CivilDate c = civil(t);
                   return TimeValue(GoTime::Date(c.year + a[0].AsInt(),
                                                 c.month + a[1].AsInt(),
                                                 c.day + a[2].AsInt(),
                                                 c.hour,
                                                 c.minute,
                                                 c.second,
                                                 t.nsec,
                                                 t.loc));
                 }});
    m.push_back(
        {"Sub", {TimeType()}, tmpl::DurationType(), [](const GoTime& t, Args a) -> Result<Value> {
           // Dereferences AsTime's result, relying on the parameter being declared time.Time.
           return Value::FromDuration(t.Sub(*AsTime(a[0])));
         }});
    m.push_back({"Truncate",
                 {tmpl::DurationType()},
                 TimeType(),
                 [](const GoTime& t, Args a) -> Result<Value> {
                   Duration d = a[0].AsDuration();
                   // Subtracts the remainder since the zero time, so for example d of one hour
                   // drops the minutes and seconds of absolute time.
                   return TimeValue(t.Add(-sinceZeroMod(t, d)));
                 }});
    m.push_back(
        {"Round", {tmpl::DurationType()}, TimeType(), [](const GoTime& t, Args a) -> Result<Value> {
           // Rounds down when the remainder is below half of d and up otherwise, so an exact half
           // rounds up. For example, with d of 10s, a remainder of 4s moves back 4s and a
           // remainder of 5s moves forward 5s. The doubling is done unsigned so it cannot
           // overflow, and a non-positive d leaves the time unchanged.
           Duration d = a[0].AsDuration();
           Duration r = sinceZeroMod(t, d);
           auto half = static_cast<std::uint64_t>(r.Nanoseconds());
           if (half + half < static_cast<std::uint64_t>(d.Nanoseconds())) {
             return TimeValue(t.Add(-r));
           }
           return TimeValue(t.Add(d - r));
         }});
    // Orders by seconds and then nanoseconds, ignoring the location, so the same instant in two
    // zones is Equal.
    auto compare = [](const GoTime& a, const GoTime& b) {
      if (a.sec != b.sec) {
        return a.sec < b.sec ? -1 : 1;
      }
      return a.nsec < b.nsec ? -1 : (a.nsec > b.nsec ? 1 : 0);
    };
    m.push_back(
        {"Before", {TimeType()}, tBool(), [compare](const GoTime& t, Args a) -> Result<Value> {
           return boolean(compare(t, *AsTime(a[0])) < 0);
         }});
    m.push_back(
        {"After", {TimeType()}, tBool(), [compare](const GoTime& t, Args a) -> Result<Value> {
           return boolean(compare(t, *AsTime(a[0])) > 0);
         }});
    m.push_back(
        {"Equal", {TimeType()}, tBool(), [compare](const GoTime& t, Args a) -> Result<Value> {
           return boolean(compare(t, *AsTime(a[0])) == 0);
         }});
    return m;
  }();
  return methods;
}

// Searches the table linearly by name. The receiver time and body are copied into the closure, so
// the returned function does not depend on this record. An unknown name gives nullptr.
tmpl::FuncPtr TimeRecord::Method(std::string_view name) const {
  for (const TimeMethod& m : timeMethods()) {
    if (m.name == name) {
      GoTime t = t_;
      MethodBody body = m.body;
      return std::make_shared<const tmpl::Func>(std::string(name),
                                                Signature{m.params, nullptr, m.result, false},
                                                [t, body](Args a) { return body(t, a); });
    }
  }
  return nullptr;
}

// The time a date function was given: a time as it is, int/int32/int64 as Unix seconds (int64
// and int only for ago), anything else the current time.
GoTime timeArg(const Value& v, bool acceptInt32) {
  // A time is checked first. Only values whose type is exactly int, int64 or (when acceptInt32 is
  // set) int32 are read as Unix seconds in the local zone, so named integers or other widths fall
  // through to the current time.
  if (std::optional<GoTime> t = AsTime(v)) {
    return *t;
  }
  if (isExactly(v, "int") || isExactly(v, "int64") || (acceptInt32 && isExactly(v, "int32"))) {
    return GoTime::Unix(v.AsInt(), 0, Local());
  }
  return GoTime::Now();
}

// --- versions ----------------------------------------------------------------------------------

const TypePtr& versionType() {
  // The *semver.Version type, built once. VersionRecord values always report it.
  static const TypePtr t = tmpl::PointerTo(tmpl::NamedType(
      Kind::Struct, "semver.Version", {"major", "minor", "patch", "pre", "metadata", "original"}));
  return t;
}

// A template value wrapping a parsed LooseVersion. Fields exposes its parts, and Method builds
// bound methods on demand.
class VersionRecord : public tmpl::Record {
public:
  explicit VersionRecord(LooseVersion v) : v_(std::move(v)) {}

  const LooseVersion& Version() const { return v_; }

  TypePtr GoType() const override { return versionType(); }

  std::vector<std::pair<std::string, Value>> Fields() const override {
    // major, minor and patch are exposed as uint64. The other three fields are strings.
    return {{"major", Value::Uint(v_.Major(), tmpl::Uint64Type())},
            {"minor", Value::Uint(v_.Minor(), tmpl::Uint64Type())},
            {"patch", Value::Uint(v_.Patch(), tmpl::Uint64Type())},
            {"pre", str(v_.Prerelease())},
            {"metadata", str(v_.Metadata())},
            {"original", str(v_.Original())}};
  }

  std::optional<std::string> StringText() const override { return v_.String(); }

  tmpl::FuncPtr Method(std::string_view name) const override;

private:
  LooseVersion v_;
};

Value versionValue(LooseVersion v) {
  return Value::FromRecord(std::make_shared<VersionRecord>(std::move(v)));
}

// Gives the wrapped version only for a non-nil pointer whose record is a VersionRecord, and
// nullptr for anything else.
const LooseVersion* asVersion(const Value& v) {
  if (v.GetKind() != Kind::Pointer || v.IsNil()) {
    return nullptr;
  }
  auto* r = dynamic_cast<const VersionRecord*>(v.AsRecord().get());
  return r != nullptr ? &r->Version() : nullptr;
}

// v is copied, so each returned function keeps its own version. Getter values are computed now and
// captured, not read at call time.
tmpl::FuncPtr VersionRecord::Method(std::string_view name) const {
  LooseVersion v = v_;
  auto make = [&](std::vector<TypePtr> params, TypePtr result, tmpl::FuncBody body) {
    return std::make_shared<const tmpl::Func>(
        std::string(name),
        Signature{std::move(params), nullptr, std::move(result), false},
        std::move(body));
  };
  auto number = [&](std::uint64_t n) {
    return make({}, tmpl::Uint64Type(), [n](Args) -> Result<Value> {
      return Value::Uint(n, tmpl::Uint64Type());
    });
  };
  auto text = [&](std::string s) {
    return make({}, tStr(), [s](Args) -> Result<Value> { return str(s); });
  };
  // A nil *Version argument makes Go's methods dereference nil.
  auto other = [](const Value& a) -> Result<const LooseVersion*> {
    // A valid version argument is used as it is. Anything else, including nil, gives the
    // nil-dereference error.
    if (const LooseVersion* o = asVersion(a)) {
      return o;
    }
    return Fail(NewError("runtime error: invalid memory address or nil pointer dereference"));
  };
  auto compare = [&](TypePtr result, std::function<Value(int)> out) {
    // Each comparison method takes one *Version argument, checks it through other, and maps
    // v.Compare's int to the method's result through out.
    return make({versionType()}, std::move(result), [v, other, out](Args a) -> Result<Value> {
      Result<const LooseVersion*> o = other(a[0]);
      if (!o) {
        return Fail(o.error());
      }
      return out(v.Compare(**o));
    });
  };
  if (name == "Major") {
    return number(v.Major());
  }
  if (name == "Minor") {
    return number(v.Minor());
  }
  if (name == "Patch") {
    return number(v.Patch());
  }
  if (name == "Prerelease") {
    return text(v.Prerelease());
  }
  if (name == "Metadata") {
    return text(v.Metadata());
  }
  if (name == "Original") {
    return text(v.Original());
  }
  if (name == "String") {
    return text(v.String());
  }
  // For example, 1.2.3 gives 2.0.0, 1.3.0 and 1.2.4, while 1.2.3-beta.1 gives 1.2.3 from IncPatch.
  if (name == "IncMajor" || name == "IncMinor" || name == "IncPatch") {
    // The next version drops pre-release and metadata; a pre-release's next patch is its release.
    std::string next;
    if (name == "IncMajor") {
      next = ::fmt::format("{}.0.0", v.Major() + 1);
    } else if (name == "IncMinor") {
      next = ::fmt::format("{}.{}.0", v.Major(), v.Minor() + 1);
    } else {
      next = ::fmt::format(
          "{}.{}.{}", v.Major(), v.Minor(), v.Prerelease().empty() ? v.Patch() + 1 : v.Patch());
    }
    // The leading "v" of the original text is kept, so v1.2.3 gives v1.2.4.
    if (v.Original().starts_with('v')) {
      next.insert(0, "v");
    }
    // The text is parsed only when the method is called, so a parse failure becomes that call's
    // error.
    return make({}, versionType(), [next](Args) -> Result<Value> {
      Result<LooseVersion> parsed = LooseVersion::Parse(next);
      if (!parsed) {
        return Fail(parsed.error());
      }
      return versionValue(std::move(*parsed));
    });
  }
  // Returns v.Compare's value against the argument as a Go int.
  if (name == "Compare") {
    return compare(tInt(), [](int c) { return goInt(c); });
  }
  if (name == "LessThan") {
    return compare(tBool(), [](int c) { return boolean(c < 0); });
  }
  if (name == "GreaterThan") {
    return compare(tBool(), [](int c) { return boolean(c > 0); });
  }
  if (name == "Equal") {
    return compare(tBool(), [](int c) { return boolean(c == 0); });
  }
  // Unknown names give nullptr, as TimeRecord::Method does.
  return nullptr;
}

// --- registration helpers ----------------------------------------------------------------------

using StrFn = std::string (*)(std::string_view);

// Registers a one-string to one-string kernel function that cannot fail.
void addStringFn(FuncMap& m, const std::string& name, StrFn fn) {
  AddFunc(m, name, Sig({tStr()}, tStr()), [fn](Args a) -> Result<Value> {
    return str(fn(a[0].AsString()));
  });
}

// The path functions and the os-prefixed ones are bound to separate kernel functions.
void addPathFns(FuncMap& m) {
  addStringFn(m, "base", PathBase);
  addStringFn(m, "dir", PathDir);
  addStringFn(m, "clean", PathClean);
  addStringFn(m, "ext", PathExt);
  addStringFn(m, "osBase", OsBase);
  addStringFn(m, "osDir", OsDir);
  addStringFn(m, "osClean", OsClean);
  addStringFn(m, "osExt", OsExt);
  AddFunc(m, "isAbs", Sig({tStr()}, tBool()), [](Args a) -> Result<Value> {
    return boolean(PathIsAbs(a[0].AsString()));
  });
  AddFunc(m, "osIsAbs", Sig({tStr()}, tBool()), [](Args a) -> Result<Value> {
    return boolean(OsIsAbs(a[0].AsString()));
  });
}

// An upper bound of the bytes Replace can produce, so a template cannot multiply its text.
std::size_t replaceSize(std::string_view old, std::string_view with, std::string_view s) {
  // A replacement no longer than old cannot grow the text, so s's length is the bound. Otherwise
  // each non-overlapping match adds the difference. An empty old matches at all s.size()+1
  // positions. For example, old "a" with "xyz" in "aaa" gives 3 + 3*2 = 9, and old "" with "ab" in
  // "xy" gives 2 + 3*2 = 8.
  if (with.size() <= old.size()) {
    return s.size();
  }
  std::size_t count = 0;
  if (old.empty()) {
    count = s.size() + 1;
  } else {
    for (std::size_t pos = s.find(old); pos != std::string_view::npos;
         pos = s.find(old, pos + old.size())) {
      ++count;
    }
  }
  return s.size() + count * (with.size() - old.size());
}

// An upper bound of the bytes WrapWith can produce: it breaks at spaces and inside words longer
// than the width.
std::size_t wrapWithSize(std::int64_t width, std::string_view sep, std::string_view s) {
  // A width below 1 counts as 1. Breaks are bounded by one per space, plus one per full width of
  // text, plus one. For example, width 10 with sep "\n" on 25 bytes containing 2 spaces gives 5
  // breaks and 30 bytes.
  std::size_t w = width < 1 ? 1 : static_cast<std::size_t>(width);
  std::size_t breaks =
      static_cast<std::size_t>(std::count(s.begin(), s.end(), ' ')) + s.size() / w + 1;
  return s.size() + breaks * sep.size();
}

Result<Value> textTooLong() {
  return Fail(ErrTextTooLong);
}

void addStringFns(FuncMap& m) {
  addStringFn(m, "upper", Upper);
  addStringFn(m, "lower", Lower);
  addStringFn(m, "title", Title);
  addStringFn(m, "untitle", Untitle);
  addStringFn(m, "trim", Trim);
  addStringFn(m, "nospace", NoSpace);
  addStringFn(m, "initials", Initials);
  addStringFn(m, "snakecase", SnakeCase);
  addStringFn(m, "camelcase", CamelCase);
  addStringFn(m, "kebabcase", KebabCase);
  addStringFn(m, "swapcase", SwapCase);

  AddFunc(m, "abbrev", Sig({tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return str(Abbrev(a[0].AsInt(), a[1].AsString()));
  });
  AddFunc(m, "abbrevboth", Sig({tInt(), tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return str(AbbrevBoth(a[0].AsInt(), a[1].AsInt(), a[2].AsString()));
  });
  AddFunc(m, "substr", Sig({tInt(), tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    // Substr's error is the function's error.
    return lift(Substr(a[0].AsInt(), a[1].AsInt(), a[2].AsString()));
  });
  AddFunc(m, "trunc", Sig({tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return str(Trunc(a[0].AsInt(), a[1].AsString()));
  });
  AddFunc(m, "wrap", Sig({tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return str(Wrap(a[0].AsInt(), a[1].AsString()));
  });
  AddFunc(m, "wrapWith", Sig({tInt(), tStr(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    // The bound is checked before WrapWith runs, so an oversized result is never built.
    if (wrapWithSize(a[0].AsInt(), a[1].AsString(), a[2].AsString()) > kMaxTextBytes) {
      return textTooLong();
    }
    return str(WrapWith(a[0].AsInt(), a[1].AsString(), a[2].AsString()));
  });
  AddFunc(m, "repeat", Sig({tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    // The kernel enforces kMaxTextBytes itself and reports when it is exceeded.
    return lift(Repeat(a[0].AsInt(), a[1].AsString(), kMaxTextBytes));
  });
  AddFunc(m, "indent", Sig({tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return lift(Indent(a[0].AsInt(), a[1].AsString(), kMaxTextBytes));
  });
  AddFunc(m, "nindent", Sig({tInt(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return lift(NIndent(a[0].AsInt(), a[1].AsString(), kMaxTextBytes));
  });
  AddFunc(m, "replace", Sig({tStr(), tStr(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    // The bound is checked before Replace runs, so a growing replacement is refused before any
    // copying.
    if (replaceSize(a[0].AsString(), a[1].AsString(), a[2].AsString()) > kMaxTextBytes) {
      return textTooLong();
    }
    return str(Replace(a[0].AsString(), a[1].AsString(), a[2].AsString()));
  });
  AddFunc(m, "plural", Sig({tStr(), tStr(), tInt()}, tStr()), [](Args a) -> Result<Value> {
    return str(Plural(a[0].AsString(), a[1].AsString(), a[2].AsInt()));
  });
  // The two names are aliases for the same function.
  for (const char* name : {"trimAll", "trimall"}) {
    AddFunc(m, name, Sig({tStr(), tStr()}, tStr()), [](Args a) -> Result<Value> {
      return str(TrimAll(a[0].AsString(), a[1].AsString()));
    });
  }
  AddFunc(m, "trimPrefix", Sig({tStr(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return str(TrimPrefix(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m, "trimSuffix", Sig({tStr(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return str(TrimSuffix(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m, "contains", Sig({tStr(), tStr()}, tBool()), [](Args a) -> Result<Value> {
    return boolean(Contains(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m, "hasPrefix", Sig({tStr(), tStr()}, tBool()), [](Args a) -> Result<Value> {
    return boolean(HasPrefix(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m, "hasSuffix", Sig({tStr(), tStr()}, tBool()), [](Args a) -> Result<Value> {
    return boolean(HasSuffix(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m, "split", Sig({tStr(), tStr()}, tmpl::StringMapType()), [](Args a) -> Result<Value> {
    return keyed(Split(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m,
          "splitn",
          Sig({tStr(), tInt(), tStr()}, tmpl::StringMapType()),
          [](Args a) -> Result<Value> {
            return keyed(SplitNKeyed(a[0].AsString(), a[1].AsInt(), a[2].AsString()));
          });
  AddFunc(
      m, "splitList", Sig({tStr(), tStr()}, tmpl::StringSliceType()), [](Args a) -> Result<Value> {
        return strings(SplitList(a[0].AsString(), a[1].AsString()));
      });
  // The length is checked after each piece is appended, so joining stops as soon as the text
  // passes the limit instead of after building all of it.
  AddFunc(m, "join", Sig({tStr(), tAny()}, tStr()), [](Args a) -> Result<Value> {
    std::vector<std::string> parts = ToStrings(a[1]);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) {
        out += a[0].AsString();
      }
      out += parts[i];
      if (out.size() > kMaxTextBytes) {
        return textTooLong();
      }
    }
    return str(std::move(out));
  });
  // Takes any number of values and skips untyped nils. quote converts with ToString, while squote
  // and cat use Sprint's formatting.
  AddFunc(m, "quote", Sig({}, tStr(), false, tAny()), [](Args a) -> Result<Value> {
    std::vector<std::string> texts;
    for (const Value& v : a) {
      if (!isUntypedNil(v)) {
        texts.push_back(ToString(v));
      }
    }
    return str(Quote(texts));
  });
  AddFunc(m, "squote", Sig({}, tStr(), false, tAny()), [](Args a) -> Result<Value> {
    std::vector<std::string> texts;
    for (const Value& v : a) {
      if (!isUntypedNil(v)) {
        texts.push_back(sprintOne(v));
      }
    }
    return str(SQuote(texts));
  });
  AddFunc(m, "cat", Sig({}, tStr(), false, tAny()), [](Args a) -> Result<Value> {
    std::vector<std::string> texts;
    for (const Value& v : a) {
      if (!isUntypedNil(v)) {
        texts.push_back(sprintOne(v));
      }
    }
    return str(Cat(texts));
  });
  AddFunc(m, "toString", Sig({tAny()}, tStr()), [](Args a) -> Result<Value> {
    return str(ToString(a[0]));
  });
  AddFunc(m, "toStrings", Sig({tAny()}, tmpl::StringSliceType()), [](Args a) -> Result<Value> {
    return strings(ToStrings(a[0]));
  });
}

void addNumberFns(FuncMap& m) {
  // With no arguments the sum is 0. Each argument is converted with ToInt64, and overflow wraps.
  AddFunc(m, "add", Sig({}, tI64(), false, tAny()), [](Args a) -> Result<Value> {
    std::int64_t sum = 0;
    for (const Value& v : a) {
      sum = wrapAdd(sum, ToInt64(v));
    }
    return i64(sum);
  });
  AddFunc(m, "add1", Sig({tAny()}, tI64()), [](Args a) -> Result<Value> {
    return i64(wrapAdd(ToInt64(a[0]), 1));
  });
  AddFunc(m, "sub", Sig({tAny(), tAny()}, tI64()), [](Args a) -> Result<Value> {
    return i64(wrapSub(ToInt64(a[0]), ToInt64(a[1])));
  });
  // The first factor is required. Any further factors multiply in order, with wrapping.
  AddFunc(m, "mul", Sig({tAny()}, tI64(), false, tAny()), [](Args a) -> Result<Value> {
    std::int64_t product = ToInt64(a[0]);
    for (const Value& v : a.subspan(1)) {
      product = wrapMul(product, ToInt64(v));
    }
    return i64(product);
  });
  AddFunc(m, "div", Sig({tAny(), tAny()}, tI64()), [](Args a) -> Result<Value> {
    std::int64_t x = ToInt64(a[0]);
    std::int64_t y = ToInt64(a[1]);
    if (y == 0) {
      // A zero divisor gives Go's runtime divide-by-zero text as the error.
      return Fail(errDivideByZero());
    }
    // Go wraps the one quotient that overflows; C++ leaves it undefined.
    if (y == -1) {
      // Negation by wrapping subtraction. The int64 minimum divided by -1 gives the minimum again.
      return i64(wrapSub(0, x));
    }
    return i64(x / y);
  });
  AddFunc(m, "mod", Sig({tAny(), tAny()}, tI64()), [](Args a) -> Result<Value> {
    std::int64_t x = ToInt64(a[0]);
    std::int64_t y = ToInt64(a[1]);
    if (y == 0) {
      return Fail(errDivideByZero());
    }
    // Any x modulo -1 is 0. Special-casing -1 avoids evaluating the int64 minimum % -1.
    if (y == -1) {
      return i64(0);
    }
    // The remainder takes x's sign. For example, -7 mod 2 gives -1.
    return i64(x % y);
  });
  // max and biggest are aliases. The first argument is required and the rest are optional.
  for (const char* name : {"max", "biggest"}) {
    AddFunc(m, name, Sig({tAny()}, tI64(), false, tAny()), [](Args a) -> Result<Value> {
      return i64(MaxInt(ToInt64(a[0]), int64s(a.subspan(1))));
    });
  }
  AddFunc(m, "min", Sig({tAny()}, tI64(), false, tAny()), [](Args a) -> Result<Value> {
    return i64(MinInt(ToInt64(a[0]), int64s(a.subspan(1))));
  });
  // Float sums and products go through the kernel's own checks, and any error it reports becomes
  // the function's error.
  AddFunc(m, "addf", Sig({}, tF64(), false, tAny()), [](Args a) -> Result<Value> {
    return lift(AddF(float64s(a)));
  });
  AddFunc(m, "add1f", Sig({tAny()}, tF64()), [](Args a) -> Result<Value> {
    return lift(Add1F(ToFloat64(a[0])));
  });
  AddFunc(m, "subf", Sig({tAny()}, tF64(), false, tAny()), [](Args a) -> Result<Value> {
    return lift(SubF(ToFloat64(a[0]), float64s(a.subspan(1))));
  });
  AddFunc(m, "mulf", Sig({tAny()}, tF64(), false, tAny()), [](Args a) -> Result<Value> {
    return lift(MulF(ToFloat64(a[0]), float64s(a.subspan(1))));
  });
  AddFunc(m, "divf", Sig({tAny()}, tF64(), false, tAny()), [](Args a) -> Result<Value> {
    return lift(DivF(ToFloat64(a[0]), float64s(a.subspan(1))));
  });
  AddFunc(m, "maxf", Sig({tAny()}, tF64(), false, tAny()), [](Args a) -> Result<Value> {
    return f64(MaxF(ToFloat64(a[0]), float64s(a.subspan(1))));
  });
  AddFunc(m, "minf", Sig({tAny()}, tF64(), false, tAny()), [](Args a) -> Result<Value> {
    return f64(MinF(ToFloat64(a[0]), float64s(a.subspan(1))));
  });
  AddFunc(m, "floor", Sig({tAny()}, tF64()), [](Args a) -> Result<Value> {
    return f64(Floor(ToFloat64(a[0])));
  });
  AddFunc(m, "ceil", Sig({tAny()}, tF64()), [](Args a) -> Result<Value> {
    return f64(Ceil(ToFloat64(a[0])));
  });
  AddFunc(m, "round", Sig({tAny(), tInt()}, tF64(), false, tF64()), [](Args a) -> Result<Value> {
    // The optional third argument sets the rounding threshold and defaults to 0.5. Any arguments
    // after it are ignored.
    double roundOn = a.size() > 2 ? a[2].AsFloat() : 0.5;
    return f64(Round(ToFloat64(a[0]), a[1].AsInt(), roundOn));
  });
  AddFunc(m, "atoi", Sig({tStr()}, tInt()), [](Args a) -> Result<Value> {
    // Uses this file's atoi, so a bad number gives 0 and an out-of-range one gives the nearest
    // limit.
    return goInt(atoi(a[0].AsString()));
  });
  AddFunc(
      m, "int", Sig({tAny()}, tInt()), [](Args a) -> Result<Value> { return goInt(ToInt(a[0])); });
  AddFunc(m, "int64", Sig({tAny()}, tI64()), [](Args a) -> Result<Value> {
    return i64(ToInt64(a[0]));
  });
  AddFunc(m, "float64", Sig({tAny()}, tF64()), [](Args a) -> Result<Value> {
    return f64(ToFloat64(a[0]));
  });
  AddFunc(m, "toDecimal", Sig({tAny()}, tI64()), [](Args a) -> Result<Value> {
    // The value is first formatted with Sprint, then parsed by ToDecimal.
    return i64(ToDecimal(sprintOne(a[0])));
  });
  // All arguments are ints. The kernel limits the result to kMaxListItems.
  AddFunc(m, "seq", Sig({}, tStr(), false, tInt()), [](Args a) -> Result<Value> {
    std::vector<std::int64_t> params;
    for (const Value& v : a) {
      params.push_back(v.AsInt());
    }
    return lift(Seq(params, kMaxListItems));
  });
  AddFunc(m, "until", Sig({tInt()}, tIntSlice()), [](Args a) -> Result<Value> {
    // The item count is limited to kMaxListItems, and a refusal is returned as the error.
    Result<std::vector<std::int64_t>> r = Until(a[0].AsInt(), kMaxListItems);
    if (!r) {
      return Fail(r.error());
    }
    return ints(*r);
  });
  AddFunc(m, "untilStep", Sig({tInt(), tInt(), tInt()}, tIntSlice()), [](Args a) -> Result<Value> {
    Result<std::vector<std::int64_t>> r =
        UntilStep(a[0].AsInt(), a[1].AsInt(), a[2].AsInt(), kMaxListItems);
    if (!r) {
      return Fail(r.error());
    }
    return ints(*r);
  });
}

void addRegexFns(FuncMap& m) {
  AddFunc(m, "regexMatch", Sig({tStr(), tStr()}, tBool()), [](Args a) -> Result<Value> {
    return boolean(RegexMatch(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m, "mustRegexMatch", Sig({tStr(), tStr()}, tBool(), true), [](Args a) -> Result<Value> {
    return lift(MustRegexMatch(a[0].AsString(), a[1].AsString()));
  });
  using Find = Result<std::string> (*)(std::string_view, std::string_view);
  for (auto [name, fn, canFail] :
       {std::tuple<const char*, Find, bool>{"regexFind", RegexFind, false},
        {"mustRegexFind", MustRegexFind, true}}) {
    AddFunc(m, name, Sig({tStr(), tStr()}, tStr(), canFail), [fn](Args a) -> Result<Value> {
      return lift(fn(a[0].AsString(), a[1].AsString()));
    });
  }
  using All =
      Result<std::vector<std::string>> (*)(std::string_view, std::string_view, std::int64_t);
  for (auto [name, fn, canFail] :
       {std::tuple<const char*, All, bool>{"regexFindAll", RegexFindAll, false},
        {"mustRegexFindAll", MustRegexFindAll, true},
        {"regexSplit", RegexSplit, false},
        {"mustRegexSplit", MustRegexSplit, true}}) {
    AddFunc(m,
            name,
            Sig({tStr(), tStr(), tInt()}, tmpl::StringSliceType(), canFail),
            [fn](Args a) -> Result<Value> {
              Result<std::vector<std::string>> r =
                  fn(a[0].AsString(), a[1].AsString(), a[2].AsInt());
              // The list limit is checked after the kernel returns, and only on success. A kernel
              // error passes through unchanged.
              if (r && r->size() > kMaxListItems) {
                return Fail(ErrSequenceTooLong);
              }
              return lift(std::move(r));
            });
  }
  using Repl = Result<std::string> (*)(std::string_view, std::string_view, std::string_view);
  for (auto [name, fn, canFail] :
       {std::tuple<const char*, Repl, bool>{"regexReplaceAll", RegexReplaceAll, false},
        {"mustRegexReplaceAll", MustRegexReplaceAll, true},
        {"regexReplaceAllLiteral", RegexReplaceAllLiteral, false},
        {"mustRegexReplaceAllLiteral", MustRegexReplaceAllLiteral, true}}) {
    AddFunc(m, name, Sig({tStr(), tStr(), tStr()}, tStr(), canFail), [fn](Args a) -> Result<Value> {
      Result<std::string> r = fn(a[0].AsString(), a[1].AsString(), a[2].AsString());
      // A successful result longer than kMaxTextBytes is refused after replacement.
      if (r && r->size() > kMaxTextBytes) {
        return textTooLong();
      }
      return lift(std::move(r));
    });
  }
  addStringFn(m, "regexQuoteMeta", RegexQuoteMeta);
}

void addVersionFns(FuncMap& m) {
  // A string that LooseVersion cannot parse gives its parse error.
  AddFunc(m, "semver", Sig({tStr()}, versionType(), true), [](Args a) -> Result<Value> {
    Result<LooseVersion> v = LooseVersion::Parse(a[0].AsString());
    if (!v) {
      return Fail(v.error());
    }
    return versionValue(std::move(*v));
  });
  AddFunc(m, "semverCompare", Sig({tStr(), tStr()}, tBool(), true), [](Args a) -> Result<Value> {
    return lift(SemverCompare(a[0].AsString(), a[1].AsString()));
  });
}

void addDateFns(FuncMap& m) {
  AddFunc(m, "now", Sig({}, TimeType()), [](Args) -> Result<Value> {
    return TimeValue(GoTime::Now());
  });
  AddFunc(m, "date", Sig({tStr(), tAny()}, tStr()), [](Args a) -> Result<Value> {
    // The date functions accept int, int64 and int32 as Unix seconds. Other non-time values format
    // the current time.
    return str(Date(a[0].AsString(), timeArg(a[1], true)));
  });
  for (const char* name : {"dateInZone", "date_in_zone"}) {
    AddFunc(m, name, Sig({tStr(), tAny(), tStr()}, tStr()), [](Args a) -> Result<Value> {
      return str(DateInZone(a[0].AsString(), timeArg(a[1], true), a[2].AsString()));
    });
  }
  AddFunc(m, "htmlDate", Sig({tAny()}, tStr()), [](Args a) -> Result<Value> {
    return str(HtmlDate(timeArg(a[0], true)));
  });
  AddFunc(m, "htmlDateInZone", Sig({tAny(), tStr()}, tStr()), [](Args a) -> Result<Value> {
    return str(HtmlDateInZone(timeArg(a[0], true), a[1].AsString()));
  });
  AddFunc(m, "toDate", Sig({tStr(), tStr()}, TimeType()), [](Args a) -> Result<Value> {
    return TimeValue(ToDate(a[0].AsString(), a[1].AsString()));
  });
  AddFunc(m, "mustToDate", Sig({tStr(), tStr()}, TimeType(), true), [](Args a) -> Result<Value> {
    Result<GoTime> t = MustToDate(a[0].AsString(), a[1].AsString());
    if (!t) {
      return Fail(t.error());
    }
    return TimeValue(*t);
  });
  for (const char* name : {"dateModify", "date_modify"}) {
    AddFunc(m, name, Sig({tStr(), TimeType()}, TimeType()), [](Args a) -> Result<Value> {
      // Dereferences AsTime's result, relying on the declared time.Time parameter.
      return TimeValue(DateModify(a[0].AsString(), *AsTime(a[1])));
    });
  }
  for (const char* name : {"mustDateModify", "must_date_modify"}) {
    AddFunc(m, name, Sig({tStr(), TimeType()}, TimeType(), true), [](Args a) -> Result<Value> {
      Result<GoTime> t = MustDateModify(a[0].AsString(), *AsTime(a[1]));
      if (!t) {
        return Fail(t.error());
      }
      return TimeValue(*t);
    });
  }
  AddFunc(m, "duration", Sig({tAny()}, tStr()), [](Args a) -> Result<Value> {
    // Only values of exactly type string or int64 are read. Anything else, including a plain int,
    // is treated as 0 seconds.
    if (isExactly(a[0], "string")) {
      return str(DurationOfSecondsText(a[0].AsString()));
    }
    if (isExactly(a[0], "int64")) {
      return str(DurationOfSeconds(a[0].AsInt()));
    }
    return str(DurationOfSeconds(0));
  });
  AddFunc(m, "durationRound", Sig({tAny()}, tStr()), [](Args a) -> Result<Value> {
    if (isExactly(a[0], "string")) {
      return str(DurationRoundText(a[0].AsString()));
    }
    if (isExactly(a[0], "int64")) {
      // An int64 is taken as a count of nanoseconds, since Duration is built from it directly.
      return str(DurationRound(Duration(a[0].AsInt())));
    }
    // A time is rounded as the span from it to now.
    if (std::optional<GoTime> t = AsTime(a[0])) {
      return str(DurationRoundSince(*t, GoTime::Now()));
    }
    return str(DurationRound(Duration()));
  });
  AddFunc(m, "ago", Sig({tAny()}, tStr()), [](Args a) -> Result<Value> {
    // Unlike the date functions, ago does not read int32 as Unix seconds, so an int32 gives the
    // span from now to now.
    return str(Ago(timeArg(a[0], false), GoTime::Now()));
  });
  AddFunc(m, "unixEpoch", Sig({TimeType()}, tStr()), [](Args a) -> Result<Value> {
    return str(UnixEpoch(*AsTime(a[0])));
  });
}

} // namespace

// The named time.Time type carries Go's field names, but TimeRecord exposes no fields. It is built
// once, and AsTime recognises times by their record, not by this type.
const TypePtr& TimeType() {
  static const TypePtr t = tmpl::NamedType(Kind::Struct, "time.Time", {"wall", "ext", "loc"});
  return t;
}

// Wraps a copy of t as a time.Time template value.
Value TimeValue(const GoTime& t) {
  return Value::FromRecord(std::make_shared<TimeRecord>(t));
}

// Gives the wrapped time only for a struct value whose record is a TimeRecord. Other structs, and
// values of any other kind, give nullopt.
std::optional<GoTime> AsTime(const Value& v) {
  if (v.GetKind() != Kind::Struct) {
    return std::nullopt;
  }
  auto* r = dynamic_cast<const TimeRecord*>(v.AsRecord().get());
  if (r == nullptr) {
    return std::nullopt;
  }
  return r->Time();
}

// Registers every text, number, regex, version, path and date function into m, one group after
// another.
void addTextFuncs(FuncMap& m) {
  addStringFns(m);
  addNumberFns(m);
  addRegexFns(m);
  addVersionFns(m);
  addPathFns(m);
  addDateFns(m);
}

} // namespace ostrel::tmplfn
