/*
 * Turns values into JSON text matching Go's encoding/json: AppendJsonString escapes strings,
 * JsonFloat chooses between Go's plain and exponent float forms, and JsonWriter appends tokens to
 * one buffer. The writer's only layout state is needComma_, set after each finished value and
 * consumed by beginValue, which every value, key and opening bracket calls first. Closing brackets
 * set it without writing a comma, and Key leaves it false so its value follows the colon directly.
 * Nesting is not checked, so callers must balance Begin and End calls themselves.
 */
#include "lib/base/json.hpp"

#include "lib/base/strings.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ostrel {

namespace {

// Lower-case hex digits indexed by a nibble.
constexpr char kHex[] = "0123456789abcdef";

// Printable ASCII that goes out as is; everything else below 0x80 is escaped. "<", ">" and "&"
// are escaped so that the output can sit inside HTML <script> without ending it.
bool isSafeAscii(unsigned char b) {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

// Go's "f" form of the shortest digits: digits d1d2...dn scaled so the first digit stands for
// 10^exp10, padded with zeros rather than printing digits beyond the shortest round-trip ones.
std::string fixedFromDigits(bool negative, std::string_view digits, int exp10) {
  std::string out;
  if (negative) {
    out += '-';
  }
  const int n = static_cast<int>(digits.size());
  // Worked cases for digits "12345": exp10 6 gives "1234500", exp10 3 gives "1234.5", exp10 -2
  // gives "0.012345".
  if (exp10 >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp10 - (n - 1)), '0');
  } else if (exp10 >= 0) {
    out += digits.substr(0, static_cast<std::size_t>(exp10 + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exp10 + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out += digits;
  }
  return out;
}

} // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // ASCII is handled one byte at a time; bytes from 0x80 up start a multi-byte sequence and go
    // through DecodeRune.
    if (b < 0x80) {
      if (isSafeAscii(b)) {
        out += static_cast<char>(b);
      } else if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    // A rune-error result of size one is taken as an invalid byte: it is replaced and only that
    // byte is skipped, so decoding resumes at the next one.
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Valid in JSON but line terminators in JavaScript.
      out += "\\u202";
      out += kHex[d.rune & 0xF];
    } else {
      // Valid sequences are copied as their original bytes.
      out += s.substr(i, d.size);
    }
    i += d.size;
  }
  out += '"';
}

std::string JsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendJsonString(out, s);
  return out;
}

Result<std::string> JsonFloat(double d) {
  if (std::isnan(d)) {
    return Fail(NewError("json: unsupported value: NaN"));
  }
  if (std::isinf(d)) {
    return Fail(
        NewError(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
  }
  // Shortest round-trip digits in exponent form, e.g. "-1.2345e+19".
  char buf[64];
  // Scientific form with no precision gives the shortest digits that read back to the same double.
  const std::to_chars_result res =
      std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const double magnitude = std::fabs(d);
  // Go's cutoffs: below 1e-6 or from 1e21 up the exponent form is kept; zero is excluded so 0 and
  // -0 take the plain path and give "0" and "-0".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // Go writes a one-digit negative exponent without the padding zero: "1e-7", not "1e-07".
    const std::size_t n = sci.size();
    // to_chars pads the exponent to two digits; in "1e-07" the characters at n-4, n-3, n-2 are
    // 'e', '-', '0', and erasing n-2 leaves "1e-7".
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      sci.erase(n - 2, 1);
    }
    return sci;
  }
  const bool negative = sci[0] == '-';
  std::string_view body(sci);
  if (negative) {
    body.remove_prefix(1);
  }
  const std::size_t e = body.find('e');
  std::string digits;
  // The mantissa digits lose their point: "1.2345e+03" gives digits "12345" and exp10 3, which
  // fixedFromDigits turns into "1234.5".
  for (char c : body.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  int exp10 = 0;
  std::string_view expText = body.substr(e + 1);
  // from_chars does not accept a leading '+', so it is stripped first.
  if (expText[0] == '+') {
    expText.remove_prefix(1);
  }
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  return fixedFromDigits(negative, digits, exp10);
}

void JsonWriter::beginValue() {
  // A comma is written only between sibling values at the same level; clearing the flag here lets
  // the caller decide whether the new token completes a value.
  if (needComma_) {
    out_ += ',';
  }
  needComma_ = false;
}

JsonWriter& JsonWriter::BeginObject() {
  beginValue();
  out_ += '{';
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  // No beginValue: a closing bracket never takes a comma, and setting the flag makes the next
  // sibling get one.
  out_ += '}';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  beginValue();
  out_ += '[';
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  beginValue();
  AppendJsonString(out_, key);
  // needComma_ stays false after the colon, so the value written next is not preceded by a comma.
  out_ += ':';
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  beginValue();
  AppendJsonString(out_, s);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t n) {
  beginValue();
  out_ += std::to_string(n);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t n) {
  beginValue();
  out_ += std::to_string(n);
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Double(double d) {
  Result<std::string> text = JsonFloat(d);
  if (!text) {
    // Only the first failure is kept; later ones still write null so the output stays valid JSON.
    if (!err_) {
      err_ = text.error();
    }
    return Null();
  }
  beginValue();
  out_ += *text;
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Bool(bool b) {
  beginValue();
  out_ += b ? "true" : "false";
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Null() {
  beginValue();
  out_ += "null";
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  beginValue();
  // The text is not checked, so invalid JSON here gives invalid output.
  out_ += json;
  needComma_ = true;
  return *this;
}

} // namespace ostrel
