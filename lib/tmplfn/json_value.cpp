/*
 * Converts template values to JSON text and back. Encoder walks a value recursively and appends to
 * its public out buffer. It picks the text form by kind, sorts map keys, writes records as objects
 * of their capitalised fields, and keeps the set of containers now open so that it can detect a
 * cycle. Decoder is a recursive-descent parser with a single cursor, pos_: each production starts
 * at pos_, leaves it just past what it read, and builds its error text from the byte at pos_.
 * EncodeJson and DecodeJson wrap the two, adding the final length check and the handoff of a
 * decoded value that holds out-of-range numbers through partial.
 */
#include "lib/tmplfn/json_value.hpp"

#include "lib/base/json.hpp"
#include "lib/base/strings.hpp"
#include "lib/tmpl/fmt.hpp"
#include "lib/tmplfn/encoding_base.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace ostrel::tmplfn {

using tmpl::Kind;
using tmpl::Value;

namespace {

// Nesting bound for reading and writing. Go's decoder allows 10000 levels; ours recurses, and a
// thousand keeps it well inside a worker thread's stack while no real document comes near it.
constexpr int kMaxDepth = 1000;

// AppendJsonString is HTML-safe; the raw style turns its three HTML escapes back into the
// characters. Escapes are read whole, so a backslash written as "\\" is never mistaken for one.
void appendRawJsonString(std::string& out, std::string_view s) {
  std::string quoted;
  AppendJsonString(quoted, s);
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c != '\\' || i + 1 >= quoted.size()) {
      out += c;
      continue;
    }
    if (quoted[i + 1] == 'u' && i + 6 <= quoted.size()) {
      std::string_view hex(quoted.data() + i + 2, 4);
      char plain = hex == "003c" ? '<' : hex == "003e" ? '>' : hex == "0026" ? '&' : '\0';
      if (plain != '\0') {
        out += plain;
      } else {
        out.append(quoted, i, 6);
      }
      i += 5;
      continue;
    }
    out.append(quoted, i, 2);
    ++i;
  }
}

bool isTimeType(const std::string& name) {
  return name == "time.Time" || name == "*time.Time";
}

bool isVersionType(const std::string& name) {
  return name == "semver.Version" || name == "*semver.Version";
}

// Holds the output and the open-container set for a single EncodeJson call. Encode dispatches on
// kind, and list, map and record call back into Encode with depth + 1.
class Encoder {
public:
  Encoder(JsonStyle style, std::size_t maxBytes) : style_(style), maxBytes_(maxBytes) {}

  Error Encode(const Value& v, int depth) {
    // The length check runs before each value, so the output stops growing soon after it passes
    // maxBytes. EncodeJson checks again at the end because the last value written can push it
    // over.
    if (out.size() > maxBytes_) {
      return NewError("text too long");
    }
    if (depth > kMaxDepth) {
      return NewError("json: exceeded max depth");
    }
    if (!v.IsValid() || v.IsNil()) {
      out += "null";
      return {};
    }
    // Bytes are tested before the kind, so a byte slice becomes one base64 string rather than a
    // list of numbers.
    if (v.IsBytes()) {
      str(B64Enc(v.AsString()));
      return {};
    }
    Kind k = v.GetKind();
    if (tmpl::IsSignedKind(k)) {
      out += std::to_string(v.AsInt());
      return {};
    }
    if (tmpl::IsUnsignedKind(k)) {
      out += std::to_string(v.AsUint());
      return {};
    }
    switch (k) {
    case Kind::Bool:
      out += v.AsBool() ? "true" : "false";
      return {};
    case Kind::Float32:
    case Kind::Float64: {
      // JsonFloat gives the number's text, or the error for a value JSON cannot hold, such as NaN.
      Result<std::string> f = JsonFloat(v.AsFloat());
      if (!f) {
        return f.error();
      }
      out += *f;
      return {};
    }
    case Kind::String:
      str(v.AsString());
      return {};
    case Kind::Slice:
    case Kind::Array:
      return list(v, depth);
    case Kind::Map:
      return map(v, depth);
    case Kind::Struct:
    case Kind::Pointer:
      return record(v, depth);
    default:
      return NewError(fmt::format("json: unsupported type: {}", v.GetType()->name));
    }
  }

  std::string out;

private:
  void str(std::string_view s) {
    if (style_ == JsonStyle::Raw) {
      appendRawJsonString(out, s);
    } else {
      AppendJsonString(out, s);
    }
  }

  // Only the pretty style breaks lines. Each level indents two spaces, so an item at depth 2
  // starts on a new line after four spaces.
  void newline(int depth) {
    if (style_ == JsonStyle::Pretty) {
      out += '\n';
      out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
  }

  // Containers being written: one met again inside itself is a cycle, which Go reports rather
  // than recursing forever.
  Error enter(const void* p, const Value& v) {
    // insert returns false when the address is already in active_, which means the same container
    // is open further up. Identity is the address of the items, entries or record, so equal but
    // separate containers are not a cycle. A container met twice side by side is not one either,
    // because it is erased from active_ when finished.
    if (!active_.insert(p).second) {
      return NewError(
          fmt::format("json: unsupported value: encountered a cycle via {}", v.GetType()->name));
    }
    return {};
  }

  Error list(const Value& v, int depth) {
    const auto& items = v.Items();
    if (Error e = enter(&items, v)) {
      return e;
    }
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) {
        out += ',';
      }
      newline(depth + 1);
      if (Error e = Encode(items[i], depth + 1)) {
        return e;
      }
    }
    // An empty list gets no line break, so pretty output prints it as [].
    if (!items.empty()) {
      newline(depth);
    }
    out += ']';
    active_.erase(&items);
    return {};
  }

  Error map(const Value& v, int depth) {
    const auto& entries = v.Entries();
    // Keys are written as text, in the byte order of that text (numbers included).
    std::vector<std::pair<std::string, const Value*>> sorted;
    sorted.reserve(entries.size());
    // Each key is turned into its text first, so the sort below orders numbers as text: keys 10, 2
    // and 9 come out in the order "10", "2", "9".
    for (const auto& [key, val] : entries) {
      Kind kk = key.GetKind();
      if (kk == Kind::String) {
        sorted.emplace_back(key.AsString(), &val);
      } else if (tmpl::IsSignedKind(kk)) {
        sorted.emplace_back(std::to_string(key.AsInt()), &val);
      } else if (tmpl::IsUnsignedKind(kk)) {
        sorted.emplace_back(std::to_string(key.AsUint()), &val);
      } else {
        return NewError(fmt::format("json: unsupported type: {}", v.GetType()->name));
      }
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.first < b.first;
    });
    // The cycle check comes after the keys are converted, so a map whose key type cannot be
    // written fails without ever being marked as open.
    if (Error e = enter(&entries, v)) {
      return e;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, val] : sorted) {
      if (!first) {
        out += ',';
      }
      first = false;
      newline(depth + 1);
      str(key);
      // Pretty output puts a space after the colon, as MarshalIndent does.
      out += style_ == JsonStyle::Pretty ? ": " : ":";
      if (Error e = Encode(*val, depth + 1)) {
        return e;
      }
    }
    if (!sorted.empty()) {
      newline(depth);
    }
    out += '}';
    active_.erase(&entries);
    return {};
  }

  Error record(const Value& v, int depth) {
    const tmpl::RecordPtr& r = v.AsRecord();
    // A record-kind value with no record behind it, such as a nil pointer, prints as null.
    if (!r) {
      out += "null";
      return {};
    }
    const std::string& name = v.GetType()->name;
    // Times and versions have their own JSON forms in Go (MarshalJSON methods).
    if (isTimeType(name)) {
      // A time is written through its own Format method with Go's RFC 3339 layout with
      // nanoseconds. Because the layout uses .999999999, trailing zero fractions are dropped.
      if (tmpl::FuncPtr format = r->Method("Format")) {
        Value layout = Value::String("2006-01-02T15:04:05.999999999Z07:00");
        Result<Value> text = format->Call(std::span<const Value>(&layout, 1));
        if (!text) {
          return text.error();
        }
        str(text->AsString());
        return {};
      }
    }
    if (isVersionType(name)) {
      // When StringText gives nothing, the version falls through and is written as an ordinary
      // record.
      if (auto text = r->StringText()) {
        str(*text);
        return {};
      }
    }
    if (Error e = enter(r.get(), v)) {
      return e;
    }
    out += '{';
    bool first = true;
    for (const auto& [field, val] : r->Fields()) {
      // Only exported fields are written, as Go's reflection sees them.
      if (field.empty() || !(field[0] >= 'A' && field[0] <= 'Z')) {
        continue;
      }
      if (!first) {
        out += ',';
      }
      first = false;
      newline(depth + 1);
      str(field);
      out += style_ == JsonStyle::Pretty ? ": " : ":";
      if (Error e = Encode(val, depth + 1)) {
        return e;
      }
    }
    // first is still true when no field was written, so a record with no exported fields prints as
    // {} with no line break.
    if (!first) {
      newline(depth);
    }
    out += '}';
    active_.erase(r.get());
    return {};
  }

  JsonStyle style_;
  std::size_t maxBytes_;
  // Addresses of the containers now being written, from the outermost down. list, map and record
  // each erase their own entry once they finish.
  std::set<const void*> active_;
};

// A recursive-descent reader whose error for each malformed input is the one Go's scanner gives:
// the first offending byte, named with the state the scanner was in.
class Decoder {
public:
  // s_ is a view, so the text must outlive the Decoder. pos_ starts at 0 and only ever moves
  // forward.
  explicit Decoder(std::string_view s) : s_(s) {}

  // Reads one value with optional whitespace around it. Anything left after it fails by naming the
  // first leftover byte: "1 2" gives "invalid character '2' after top-level value".
  Result<Value> Document() {
    skipSpace();
    Result<Value> v = value(0);
    if (!v) {
      return v;
    }
    skipSpace();
    if (pos_ < s_.size()) {
      return Fail(invalid("after top-level value"));
    }
    return v;
  }

  // The first number out of range (decoding goes on past it, as in Go).
  Error rangeErr;

private:
  // Go's rune-literal quoting of one byte. The byte's value is taken as a code point, encoded,
  // quoted as a Go string, and the outer double quotes are swapped for single ones. The two quote
  // characters are special-cased because string quoting would escape the double quote and leave
  // the single one bare.
  static std::string quoteChar(unsigned char c) {
    if (c == '\'') {
      return "'\\''";
    }
    if (c == '"') {
      return "'\"'";
    }
    std::string utf8;
    AppendRune(utf8, c);
    std::string q = tmpl::QuoteGo(utf8);
    return "'" + q.substr(1, q.size() - 2) + "'";
  }

  // The error for the byte at pos_. Go's scanner meets the end of input as one more space:
  // where a space is itself invalid (inside a literal, number or escape) the text names it.
  Error invalid(std::string_view context, bool spaceInvalid = false) const {
    if (pos_ >= s_.size()) {
      if (spaceInvalid) {
        return NewError(fmt::format("invalid character ' ' {}", context));
      }
      return NewError("unexpected end of JSON input");
    }
    return NewError(fmt::format(
        "invalid character {} {}", quoteChar(static_cast<unsigned char>(s_[pos_])), context));
  }

  bool atEnd() const { return pos_ >= s_.size(); }

  char peek() const { return s_[pos_]; }

  // Only the four JSON whitespace bytes are skipped. A form feed or vertical tab is reported as an
  // invalid character wherever it appears.
  void skipSpace() {
    while (pos_ < s_.size()
           && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // depth counts open containers. The check before entering one means 1000 nested levels are read,
  // and the 1001st bracket fails with "exceeded max depth" before any of its content is looked at.
  Result<Value> value(int depth) {
    if (atEnd()) {
      return Fail(invalid(""));
    }
    char c = peek();
    switch (c) {
    case '{':
    case '[':
      if (depth + 1 > kMaxDepth) {
        return Fail(NewError("exceeded max depth"));
      }
      return c == '{' ? object(depth + 1) : array(depth + 1);
    case '"': {
      Result<std::string> s = string();
      if (!s) {
        return Fail(s.error());
      }
      return Value::String(std::move(*s));
    }
    case 't':
      return literal("true", Value::Bool(true));
    case 'f':
      return literal("false", Value::Bool(false));
    case 'n':
      return literal("null", Value::Nil());
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        return number();
      }
      return Fail(invalid("looking for beginning of value"));
    }
  }

  // Example: the input tru at the end of the text stops at i = 3 and gives "invalid character ' '
  // in literal true (expecting 'e')". A wrong byte is named instead of the space.
  Result<Value> literal(std::string_view word, Value v) {
    for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (atEnd() || s_[pos_] != word[i]) {
        return Fail(
            invalid(fmt::format("in literal {} (expecting {})", word, quoteChar(word[i])), true));
      }
    }
    return v;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Scans the JSON number grammar first (an optional "-", a single "0" or a run of digits, an
  // optional fraction, an optional exponent) and only then converts the scanned text with strtod.
  // A leading 0 ends the integer part, so 01 reads as 0 and the caller then fails on "1".
  Result<Value> number() {
    std::size_t start = pos_;
    if (peek() == '-') {
      ++pos_;
      if (atEnd() || !isDigit(peek())) {
        return Fail(invalid("in numeric literal", true));
      }
    }
    // Safe without an end check: the caller saw a digit here, or the minus branch just checked for
    // one.
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!atEnd() && isDigit(peek())) {
        ++pos_;
      }
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (atEnd() || !isDigit(peek())) {
        return Fail(invalid("after decimal point in numeric literal", true));
      }
      while (!atEnd() && isDigit(peek())) {
        ++pos_;
      }
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) {
        ++pos_;
      }
      if (atEnd() || !isDigit(peek())) {
        return Fail(invalid("in exponent of numeric literal", true));
      }
      while (!atEnd() && isDigit(peek())) {
        ++pos_;
      }
    }
    std::string lit(s_.substr(start, pos_ - start));
    errno = 0;
    double d = std::strtod(lit.c_str(), nullptr);
    // A magnitude too large becomes infinity in strtod. The first such number is remembered, the
    // value becomes nil, and decoding continues. For example, 1e400 gives "json: cannot unmarshal
    // number 1e400 into Go value of type float64". Magnitudes that are too small underflow and are
    // kept.
    if (std::isinf(d)) {
      if (!rangeErr) {
        rangeErr = NewError(
            fmt::format("json: cannot unmarshal number {} into Go value of type float64", lit));
      }
      return Value::Nil();
    }
    return Value::Float(d);
  }

  static int hexVal(char c) {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  }

  // The 4 hex digits after "\u" at pos_, or the scanner's error when they are malformed.
  Result<char32_t> hex4() {
    char32_t r = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      int h = atEnd() ? -1 : hexVal(peek());
      if (h < 0) {
        return Fail(invalid("in \\u hexadecimal character escape", true));
      }
      r = r * 16 + static_cast<char32_t>(h);
    }
    return r;
  }

  // Called with pos_ on the opening quote; returns the decoded text with pos_ just past the
  // closing quote. Raw bytes below 0x20 are rejected, ASCII is copied, and other bytes are checked
  // as UTF-8 one sequence at a time.
  Result<std::string> string() {
    ++pos_; // the opening quote
    std::string out;
    while (true) {
      if (atEnd()) {
        return Fail(invalid(""));
      }
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) {
        return Fail(invalid("in string literal"));
      }
      if (c == '\\') {
        ++pos_;
        // At the end of the input the escape byte counts as a space, which the default case
        // reports as invalid.
        char e = atEnd() ? ' ' : peek();
        switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          ++pos_;
          Result<char32_t> r = hex4();
          if (!r) {
            return Fail(r.error());
          }
          char32_t rune = *r;
          if (rune >= 0xD800 && rune < 0xDC00) {
            // A high surrogate pairs with an immediately following "\uDC00".."\uDFFF"; alone it
            // is U+FFFD and whatever follows is read on its own.
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              std::size_t save = pos_;
              pos_ += 2;
              Result<char32_t> low = hex4();
              if (!low) {
                return Fail(low.error());
              }
              if (*low >= 0xDC00 && *low < 0xE000) {
                rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
              } else {
                rune = kRuneError;
                pos_ = save;
              }
            } else {
              rune = kRuneError;
            }
          } else if (rune >= 0xDC00 && rune < 0xE000) {
            rune = kRuneError;
          }
          AppendRune(out, rune);
          continue; // pos_ is already past the escape
        }
        default:
          return Fail(invalid("in string escape code", true));
        }
        ++pos_;
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      DecodedRune d = DecodeRune(s_.substr(pos_));
      // Only an invalid single byte is replaced, giving one replacement rune per bad byte. A valid
      // sequence, including an encoded U+FFFD itself, is copied unchanged.
      if (d.rune == kRuneError && d.size == 1) {
        AppendRune(out, kRuneError);
      } else {
        out.append(s_.substr(pos_, d.size));
      }
      pos_ += d.size;
    }
  }

  // Keys are stored as string values. An empty object returns at once. Otherwise each pass reads a
  // key, a colon and a value, then either a comma to continue or a closing brace. A trailing
  // comma, as in {"a":1,}, fails at the } with "looking for beginning of object key string".
  Result<Value> object(int depth) {
    ++pos_; // '{'
    tmpl::MapEntries entries;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return Value::Map(std::move(entries));
    }
    while (true) {
      skipSpace();
      if (atEnd() || peek() != '"') {
        return Fail(invalid("looking for beginning of object key string"));
      }
      Result<std::string> key = string();
      if (!key) {
        return Fail(key.error());
      }
      skipSpace();
      if (atEnd() || peek() != ':') {
        return Fail(invalid("after object key"));
      }
      ++pos_;
      skipSpace();
      // The same depth is passed on because object was already called with its own level counted.
      Result<Value> v = value(depth);
      if (!v) {
        return v;
      }
      // A repeated key: the last one wins, as Go applies them in order.
      entries.insert_or_assign(Value::String(std::move(*key)), std::move(*v));
      skipSpace();
      if (!atEnd() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!atEnd() && peek() == '}') {
        ++pos_;
        return Value::Map(std::move(entries));
      }
      return Fail(invalid("after object key:value pair"));
    }
  }

  // A trailing comma, as in [1,], sends value to the ] and fails with "looking for beginning of
  // value".
  Result<Value> array(int depth) {
    ++pos_; // '['
    std::vector<Value> items;
    skipSpace();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      return Value::List(std::move(items));
    }
    while (true) {
      skipSpace();
      Result<Value> v = value(depth);
      if (!v) {
        return v;
      }
      items.push_back(std::move(*v));
      skipSpace();
      if (!atEnd() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!atEnd() && peek() == ']') {
        ++pos_;
        return Value::List(std::move(items));
      }
      return Fail(invalid("after array element"));
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

} // namespace

Result<std::string> EncodeJson(const Value& v, JsonStyle style, std::size_t maxBytes) {
  Encoder enc(style, maxBytes);
  if (Error e = enc.Encode(v, 0)) {
    return Fail(std::move(e));
  }
  // Encode checks the length only before each value, so the finished text can still exceed
  // maxBytes by the last value's length. This check makes the limit exact.
  if (enc.out.size() > maxBytes) {
    return Fail(NewError("text too long"));
  }
  return std::move(enc.out);
}

// A syntax error returns at once and leaves partial untouched. Only the out-of-range case fills
// partial, with every out-of-range number in it set to nil.
Result<Value> DecodeJson(std::string_view text, Value* partial) {
  Decoder d(text);
  Result<Value> v = d.Document();
  if (!v) {
    return v;
  }
  if (d.rangeErr) {
    if (partial != nullptr) {
      *partial = *v;
    }
    return Fail(d.rangeErr);
  }
  return v;
}

} // namespace ostrel::tmplfn
