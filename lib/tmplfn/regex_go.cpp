/*
 * Go's regexp behaviour on top of RE2. Compile runs RE2's parser, then rejects what only Go
 * refuses, and reports both kinds of error in Go's wording. Each search wraps the text in a
 * Subject, which gives RE2 a valid UTF-8 form and maps positions back; matchAt is the one place
 * RE2 is called. allMatches and replaceAll step through matches with Go's rules for empty matches,
 * and expand resolves "$" references. The public functions compile on every call through
 * withRegexp; RegexMatch turns a compile failure into false.
 */
#include "lib/tmplfn/regex_go.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"
#include "lib/tmplfn/strings_unicode.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <optional>

namespace ostrel::tmplfn {

namespace {

// Any code not listed, such as an internal RE2 failure, gets Go's internal-error text.
std::string_view goErrorCode(RE2::ErrorCode code) {
  switch (code) {
  case RE2::ErrorBadEscape:
    return "invalid escape sequence";
  case RE2::ErrorBadCharClass:
    return "invalid character class";
  case RE2::ErrorBadCharRange:
    return "invalid character class range";
  case RE2::ErrorMissingBracket:
    return "missing closing ]";
  case RE2::ErrorMissingParen:
    return "missing closing )";
  case RE2::ErrorUnexpectedParen:
    return "unexpected )";
  case RE2::ErrorTrailingBackslash:
    return "trailing backslash at end of expression";
  case RE2::ErrorRepeatArgument:
    return "missing argument to repetition operator";
  case RE2::ErrorRepeatSize:
    return "invalid repeat count";
  case RE2::ErrorRepeatOp:
    return "invalid nested repetition operator";
  case RE2::ErrorBadPerlOp:
    return "invalid or unsupported Perl syntax";
  case RE2::ErrorBadUTF8:
    return "invalid UTF-8";
  case RE2::ErrorBadNamedCapture:
    return "invalid named capture";
  case RE2::ErrorPatternTooLarge:
    return "expression too large";
  default:
    return "regexp/syntax: internal error";
  }
}

// Produces Go's layout, "error parsing regexp: CODE: `ARG`", with RE2's argument as ARG.
Error syntaxError(std::string_view code, std::string_view arg) {
  return NewError(fmt::format("error parsing regexp: {}: `{}`", code, arg));
}

// OR-ing 0x20 lowers ASCII upper case, so one range test covers both cases: 'G' (0x47) becomes
// 'g', while '[' (0x5B) becomes '{' and stays outside.
bool isAsciiWord(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
}

// Syntax RE2 accepts but Go refuses: the \C escape (any byte) and group names that are not
// ASCII letters, digits and "_". Escapes, \Q...\E and character classes are skipped over.
Error goOnlySyntaxError(std::string_view p) {
  // An escape is handled before the class check, so "\]" inside a class does not end it.
  bool inClass = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'Q') {
        const std::size_t end = p.find("\\E", i + 2);
        if (end == std::string_view::npos) {
          // A \Q with no \E makes the rest of the pattern literal, so nothing after it is checked.
          return Error();
        }
        // Lands on the "E" of "\E"; the loop's ++i then steps past it.
        i = end + 1;
      } else if (p[i + 1] == 'C') {
        return syntaxError("invalid escape sequence", "\\C");
      } else {
        ++i;
      }
    } else if (inClass) {
      // A class ends at the first "]" that is not escaped.
      inClass = p[i] != ']';
    } else if (p[i] == '[') {
      inClass = true;
      // A "]" right after "[" or "[^" is a member, not the end.
      if (i + 1 < p.size() && p[i + 1] == '^') {
        ++i;
      }
      if (i + 1 < p.size() && p[i + 1] == ']') {
        ++i;
      }
    } else if (p.substr(i).starts_with("(?P<")) {
      const std::size_t close = p.find('>', i + 4);
      if (close == std::string_view::npos) {
        return Error();
      }
      const std::string_view name = p.substr(i + 4, close - i - 4);
      if (!std::all_of(name.begin(), name.end(), isAsciiWord)) {
        return syntaxError("invalid named capture", p.substr(i, close + 1 - i));
      }
    }
  }
  return Error();
}

// Go's strconv.CanBackquote: one line, no control characters but tab, no backquote, valid UTF-8.
bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      return false;
    }
    if (d.rune == '`' || d.rune == 0xFEFF || (d.rune < ' ' && d.rune != '\t') || d.rune == 0x7F) {
      return false;
    }
    s.remove_prefix(d.size);
  }
  return true;
}

// The library's plain forms panic through regexp.MustCompile, whose message names the pattern.
Error panicError(std::string_view pattern, const Error& cause) {
  // For the pattern "(a" this gives "regexp: Compile(`(a`): " followed by the syntax error text; a
  // pattern that cannot be backquoted is written with GoQuote.
  const std::string quoted =
      canBackquote(pattern) ? fmt::format("`{}`", pattern) : GoQuote(pattern);
  return NewError(fmt::format("regexp: Compile({}): {}", quoted, cause.Text()));
}

template <class T, class F>
Result<T> withRegexp(std::string_view pattern, bool must, F f) {
  // must selects the plain compile error, and the other forms get the MustCompile-style message
  // from panicError.
  auto re = GoRegexp::Compile(pattern);
  if (!re) {
    return Fail(must ? re.error() : panicError(pattern, re.error()));
  }
  return f(*re);
}

bool isNameRune(char32_t r) {
  return IsLetter(r) || IsDigit(r) || r == '_';
}

struct Reference {
  std::string_view name;
  // -1 also marks digit strings that do not qualify as group numbers.
  int num = -1; // -1: a name, not a number
  std::string_view rest;
};

// Go's extract: "name", "{name}", digits (no leading zero, below 1e8) as a group number.
std::optional<Reference> extractReference(std::string_view str) {
  if (str.empty()) {
    return std::nullopt;
  }
  const bool brace = str[0] == '{';
  if (brace) {
    str.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < str.size()) {
    const DecodedRune d = NextRune(str.substr(i));
    if (!isNameRune(d.rune)) {
      break;
    }
    i += d.size;
  }
  if (i == 0) {
    return std::nullopt;
  }
  Reference ref;
  ref.name = str.substr(0, i);
  if (brace) {
    // A brace without its closing "}" is no reference at all, and expand then writes the "$"
    // literally.
    if (i >= str.size() || str[i] != '}') {
      return std::nullopt;
    }
    ++i;
  }
  std::int64_t num = 0;
  for (const char c : ref.name) {
    if (c < '0' || c > '9' || num >= 100'000'000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (ref.name[0] == '0' && ref.name.size() > 1) {
    num = -1;
  }
  ref.num = static_cast<int>(num);
  ref.rest = str.substr(i);
  return ref;
}

} // namespace

// log_errors is turned off so a bad pattern only comes back as an error. The compiled RE2 is held
// through a shared_ptr to const, so copies of a GoRegexp share it.
Result<GoRegexp> GoRegexp::Compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    return Fail(syntaxError(goErrorCode(re->error_code()), re->error_arg()));
  }
  if (Error e = goOnlySyntaxError(pattern)) {
    return Fail(e);
  }
  return GoRegexp(std::move(re));
}

// The text as RE2 sees it. Go reads each invalid UTF-8 byte as U+FFFD, so that "." matches it;
// RE2 never matches such a byte, so a text that is not valid UTF-8 is handed over with every
// invalid byte written as U+FFFD, and positions are mapped between the two forms. Every position
// below is in the caller's text.
struct GoRegexp::Subject {
  std::string_view orig;
  std::string fixed;
  std::vector<std::size_t> toFixed; // per byte of orig, and its end; empty when orig is valid
  std::vector<std::size_t> toOrig;  // per byte of fixed, and its end

  // The first pass only looks for an invalid byte; valid text is used as is and both maps stay
  // empty. Example "a\xffb": fixed is "a", U+FFFD's three bytes, "b"; toFixed is [0,1,4,5] and
  // toOrig is [0,1,1,1,2,3]. Each of the three U+FFFD bytes maps back to the one invalid byte, and
  // the last entries map the ends.
  explicit Subject(std::string_view s) : orig(s) {
    bool valid = true;
    for (std::string_view t = s; !t.empty();) {
      const DecodedRune d = NextRune(t);
      if (d.rune == kRuneError && d.size == 1) {
        valid = false;
        break;
      }
      t.remove_prefix(d.size);
    }
    if (valid) {
      return;
    }
    for (std::size_t i = 0; i < s.size();) {
      const DecodedRune d = NextRune(s.substr(i));
      const bool invalid = d.rune == kRuneError && d.size == 1;
      for (std::size_t k = 0; k < d.size; ++k) {
        toFixed.push_back(fixed.size() + (invalid ? 0 : k));
      }
      const std::size_t before = fixed.size();
      if (invalid) {
        AppendRune(fixed, kRuneError);
      } else {
        fixed += s.substr(i, d.size);
      }
      for (std::size_t k = before; k < fixed.size(); ++k) {
        toOrig.push_back(invalid ? i : i + (k - before));
      }
      i += d.size;
    }
    toFixed.push_back(fixed.size());
    toOrig.push_back(s.size());
  }

  std::string_view text() const { return toFixed.empty() ? orig : std::string_view(fixed); }

  // p may be orig.size(); the end entry of toFixed covers it.
  std::size_t fixedPos(std::size_t p) const { return toFixed.empty() ? p : toFixed[p]; }

  // Tests toFixed, as both maps are filled together.
  std::size_t origPos(std::size_t p) const { return toFixed.empty() ? p : toOrig[p]; }
};

// groups counts the whole match as group 0, and 0 only asks whether there is a match. RE2 searches
// unanchored from pos, so the match starts at or after pos. m.groups holds start/end pairs in the
// caller's text, and -1 for a group that did not take part.
bool GoRegexp::matchAt(const Subject& s, std::size_t pos, int groups, Match& m) const {
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups));
  const std::string_view t = s.text();
  const re2::StringPiece text(t.data(), t.size());
  if (!re_->Match(text, s.fixedPos(pos), t.size(), RE2::UNANCHORED, sub.data(), groups)) {
    return false;
  }
  m.groups.assign(2 * static_cast<std::size_t>(groups), -1);
  for (int g = 0; g < groups; ++g) {
    if (sub[g].data() != nullptr) {
      const auto start = static_cast<std::size_t>(sub[g].data() - t.data());
      m.groups[2 * g] = static_cast<std::int64_t>(s.origPos(start));
      m.groups[2 * g + 1] = static_cast<std::int64_t>(s.origPos(start + sub[g].size()));
    }
  }
  return true;
}

bool GoRegexp::MatchString(std::string_view s) const {
  Match m;
  return matchAt(Subject(s), 0, 0, m);
}

std::string GoRegexp::FindString(std::string_view s) const {
  Match m;
  if (!matchAt(Subject(s), 0, 1, m)) {
    return "";
  }
  // No match and an empty match both give "".
  return std::string(s.substr(m.groups[0], m.groups[1] - m.groups[0]));
}

// A negative n asks for every match, and len+1 is as many as a text can have. Example "a*" on
// "baaac": "" at 0, then "aaa" at 1..4; the empty match at 4 touches that match and is dropped; ""
// at 5 is kept, giving "", "aaa", "".
std::vector<std::pair<std::size_t, std::size_t>> GoRegexp::allMatches(const Subject& subject,
                                                                      std::int64_t n) const {
  const std::string_view s = subject.orig;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (n < 0) {
    n = static_cast<std::int64_t>(s.size()) + 1;
  }
  std::size_t pos = 0;
  std::int64_t prevEnd = -1;
  Match m;
  while (static_cast<std::int64_t>(out.size()) < n && pos <= s.size()) {
    if (!matchAt(subject, pos, 1, m)) {
      break;
    }
    const auto start = static_cast<std::size_t>(m.groups[0]);
    const auto end = static_cast<std::size_t>(m.groups[1]);
    bool accept = true;
    if (end == pos) {
      // An empty match: never right after the previous match, and step one character on.
      if (static_cast<std::int64_t>(start) == prevEnd) {
        accept = false;
      }
      // Steps one UTF-8 character of the caller's text; at the end it steps past it, which ends
      // the loop.
      pos += pos < s.size() ? DecodeRune(s.substr(pos)).size : 1;
    } else {
      pos = end;
    }
    prevEnd = static_cast<std::int64_t>(end);
    if (accept) {
      out.emplace_back(start, end);
    }
  }
  return out;
}

std::vector<std::string> GoRegexp::FindAllString(std::string_view s, std::int64_t n) const {
  std::vector<std::string> out;
  for (const auto& [start, end] : allMatches(Subject(s), n)) {
    out.emplace_back(s.substr(start, end - start));
  }
  return out;
}

// Example "a*" with "X" on "baaac" gives "XbXcX": the empty match at 4 follows the "aaa" match
// ending there and gets no replacement. lastMatchEnd tracks what has been copied, and searchPos
// where RE2 searches next.
template <class Repl>
std::string GoRegexp::replaceAll(const Subject& subject, int groups, Repl repl) const {
  const std::string_view s = subject.orig;
  std::string out;
  std::size_t lastMatchEnd = 0;
  std::size_t searchPos = 0;
  Match m;
  while (searchPos <= s.size()) {
    if (!matchAt(subject, searchPos, groups, m)) {
      break;
    }
    const auto start = static_cast<std::size_t>(m.groups[0]);
    const auto end = static_cast<std::size_t>(m.groups[1]);
    out += s.substr(lastMatchEnd, start - lastMatchEnd);
    // No replacement for an empty match right after another match, or patterns that match both
    // empty and non-empty text would be replaced twice.
    if (end > lastMatchEnd || start == 0) {
      repl(out, m);
    }
    lastMatchEnd = end;
    // A match that ends inside the current character, such as an empty one, moves the search one
    // character on, or one past the end of the text so the loop stops; a longer match moves it to
    // its end.
    const std::size_t width = searchPos < s.size() ? DecodeRune(s.substr(searchPos)).size : 0;
    if (searchPos + width > end) {
      searchPos += width;
    } else if (searchPos + 1 > end) {
      ++searchPos;
    } else {
      searchPos = end;
    }
  }
  out += s.substr(lastMatchEnd);
  return out;
}

// "$$" writes "$", and "$name", "${name}" or "$n" write that group's text from s. A "$" that
// starts no valid reference is written as is, and scanning continues right after it. A group
// number past the last group, or a group that did not match, adds nothing.
void GoRegexp::expand(std::string& out,
                      std::string_view repl,
                      std::string_view s,
                      const Match& m) const {
  auto group = [&](int i) {
    if (2 * static_cast<std::size_t>(i) + 1 < m.groups.size() && m.groups[2 * i] >= 0) {
      out += s.substr(m.groups[2 * i], m.groups[2 * i + 1] - m.groups[2 * i]);
    }
  };
  while (!repl.empty()) {
    const std::size_t dollar = repl.find('$');
    if (dollar == std::string_view::npos) {
      break;
    }
    out += repl.substr(0, dollar);
    repl.remove_prefix(dollar + 1);
    if (!repl.empty() && repl[0] == '$') {
      out += '$';
      repl.remove_prefix(1);
      continue;
    }
    const std::optional<Reference> ref = extractReference(repl);
    if (!ref) {
      out += '$';
      continue;
    }
    repl = ref->rest;
    if (ref->num >= 0) {
      group(ref->num);
      continue;
    }
    // The first group with that name, in order of the groups.
    int best = -1;
    for (const auto& [name, index] : re_->NamedCapturingGroups()) {
      if (name == ref->name && (best < 0 || index < best)) {
        best = index;
      }
    }
    if (best >= 0) {
      group(best);
    }
  }
  out += repl;
}

std::string GoRegexp::ReplaceAllString(std::string_view s, std::string_view repl) const {
  // Includes group 0, the whole match, so every numbered reference has its slot.
  const int groups = re_->NumberOfCapturingGroups() + 1;
  return replaceAll(
      Subject(s), groups, [&](std::string& out, const Match& m) { expand(out, repl, s, m); });
}

std::string GoRegexp::ReplaceAllLiteralString(std::string_view s, std::string_view repl) const {
  return replaceAll(Subject(s), 1, [&](std::string& out, const Match&) { out += repl; });
}

// n == 0 gives no pieces, n > 0 at most n pieces with the last holding the rest, and n < 0 every
// piece. "a,b,c" split on "," with n = 2 gives "a" and "b,c".
std::vector<std::string> GoRegexp::Split(std::string_view s, std::int64_t n) const {
  std::vector<std::string> out;
  if (n == 0) {
    return out;
  }
  // An empty text with a non-empty pattern is one empty piece.
  if (!re_->pattern().empty() && s.empty()) {
    return {""};
  }
  std::size_t begin = 0;
  std::size_t end = 0;
  for (const auto& [start, stop] : allMatches(Subject(s), n)) {
    if (n > 0 && static_cast<std::int64_t>(out.size()) == n - 1) {
      break;
    }
    end = start;
    // An empty match at position 0 adds no leading empty piece.
    if (stop != 0) {
      out.emplace_back(s.substr(begin, end - begin));
    }
    begin = stop;
  }
  // end is the start of the last match used; the rest of the text follows unless that match
  // started at the very end.
  if (end != s.size()) {
    out.emplace_back(s.substr(begin));
  }
  return out;
}

bool RegexMatch(std::string_view re, std::string_view s) {
  auto r = GoRegexp::Compile(re);
  return r && r->MatchString(s);
}

Result<bool> MustRegexMatch(std::string_view re, std::string_view s) {
  return withRegexp<bool>(re, true, [&](const GoRegexp& r) { return r.MatchString(s); });
}

Result<std::string> RegexFind(std::string_view re, std::string_view s) {
  return withRegexp<std::string>(re, false, [&](const GoRegexp& r) { return r.FindString(s); });
}

Result<std::string> MustRegexFind(std::string_view re, std::string_view s) {
  return withRegexp<std::string>(re, true, [&](const GoRegexp& r) { return r.FindString(s); });
}

Result<std::vector<std::string>>
RegexFindAll(std::string_view re, std::string_view s, std::int64_t n) {
  return withRegexp<std::vector<std::string>>(
      re, false, [&](const GoRegexp& r) { return r.FindAllString(s, n); });
}

Result<std::vector<std::string>>
MustRegexFindAll(std::string_view re, std::string_view s, std::int64_t n) {
  return withRegexp<std::vector<std::string>>(
      re, true, [&](const GoRegexp& r) { return r.FindAllString(s, n); });
}

Result<std::string>
RegexReplaceAll(std::string_view re, std::string_view s, std::string_view repl) {
  return withRegexp<std::string>(
      re, false, [&](const GoRegexp& r) { return r.ReplaceAllString(s, repl); });
}

Result<std::string>
MustRegexReplaceAll(std::string_view re, std::string_view s, std::string_view repl) {
  return withRegexp<std::string>(
      re, true, [&](const GoRegexp& r) { return r.ReplaceAllString(s, repl); });
}

Result<std::string>
RegexReplaceAllLiteral(std::string_view re, std::string_view s, std::string_view repl) {
  return withRegexp<std::string>(
      re, false, [&](const GoRegexp& r) { return r.ReplaceAllLiteralString(s, repl); });
}

Result<std::string>
MustRegexReplaceAllLiteral(std::string_view re, std::string_view s, std::string_view repl) {
  return withRegexp<std::string>(
      re, true, [&](const GoRegexp& r) { return r.ReplaceAllLiteralString(s, repl); });
}

Result<std::vector<std::string>>
RegexSplit(std::string_view re, std::string_view s, std::int64_t n) {
  return withRegexp<std::vector<std::string>>(
      re, false, [&](const GoRegexp& r) { return r.Split(s, n); });
}

Result<std::vector<std::string>>
MustRegexSplit(std::string_view re, std::string_view s, std::int64_t n) {
  return withRegexp<std::vector<std::string>>(
      re, true, [&](const GoRegexp& r) { return r.Split(s, n); });
}

// Each byte in the set gets a backslash, and bytes of multi-byte UTF-8 characters pass through
// untouched: "1.5+x" -> "1\.5\+x".
std::string RegexQuoteMeta(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (std::string_view(R"(\.+*?()|[]{}^$)").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string RegexEscape(std::string_view s) {
  return RegexQuoteMeta(s);
}

} // namespace ostrel::tmplfn
