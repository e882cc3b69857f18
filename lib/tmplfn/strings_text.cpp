/*
 * Implements the template text helpers over byte strings: abbreviation, wrapping, truncation,
 * slicing, indentation, repetition, replacement, trimming and splitting. The private
 * abbreviateFull and wrapCustom hold the shared logic that Abbrev/AbbrevBoth and Wrap/WrapWith
 * call with different settings. SplitN serves splitList, split and splitn, and the last two pass
 * its pieces through keyed. Indent, NIndent and Repeat take a byte limit and fail with
 * ErrTextTooLong before building a result that would pass it, while Substr reports bad bounds as
 * Go-style runtime error texts.
 */
#include "lib/tmplfn/strings_text.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"
#include "lib/tmplfn/strings_unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace ostrel::tmplfn {

const Error ErrTextTooLong = NewError("text too long");

namespace {

// Indent reuses the negative-count error because its padding is a repetition of spaces.
const Error ErrNegativeRepeat = NewError("strings: negative Repeat count");
const Error ErrRepeatOverflow = NewError("strings: Repeat count causes overflow");

std::int64_t len(std::string_view s) {
  return static_cast<std::int64_t>(s.size());
}

// Bytes [from, to) of s; from must not pass the end of s, since substr throws out_of_range then,
// while a too large to is clamped.
std::string_view slice(std::string_view s, std::int64_t from, std::int64_t to) {
  return s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// Abbreviation with "..." at the end, or at both ends when offset is far enough into s.
std::string abbreviateFull(std::string_view s, std::int64_t offset, std::int64_t maxWidth) {
  // Widths under 4 leave no room for a byte plus "..."; Abbrev and AbbrevBoth return s unchanged
  // before reaching this with such a width.
  if (s.empty() || maxWidth < 4) {
    return "";
  }
  if (len(s) <= maxWidth) {
    return std::string(s);
  }
  // The offset is pulled back so at least maxWidth - 3 bytes follow it; e.g. 15 bytes, width 10,
  // offset 10 becomes 8.
  offset = std::min(offset, len(s));
  if (len(s) - offset < maxWidth - 3) {
    offset = len(s) - (maxWidth - 3);
  }
  // An offset this near the start is not worth a leading "...": 15 bytes at width 10 give the
  // first 7 bytes plus "...".
  if (offset <= 4) {
    return std::string(slice(s, 0, maxWidth - 3)) + "...";
  }
  // Both ends need "..." with at least one byte between them, so widths 4 to 6 give an empty
  // result here.
  if (maxWidth < 7) {
    return "";
  }
  // The text after offset is still too long, so recurse with the width less the leading "...";
  // e.g. 15 bytes, offset 5, width 10 give "...", then the first 4 of the last 10 bytes, then
  // "...": 10 bytes in all.
  if (offset + maxWidth - 3 < len(s)) {
    return "..." + abbreviateFull(s.substr(static_cast<std::size_t>(offset)), 0, maxWidth - 3);
  }
  // The tail fits: offset 10 pulled back to 8 in a 15-byte text gives "..." and the last 7 bytes.
  return "..." + std::string(slice(s, len(s) - (maxWidth - 3), len(s)));
}

std::string
wrapCustom(std::string_view s, std::int64_t width, std::string_view sep, bool cutLongWords) {
  if (s.empty()) {
    return "";
  }
  // A width below 1 is treated as 1, so every pass of the loop advances offset.
  width = std::max<std::int64_t>(width, 1);
  const std::int64_t total = len(s);
  std::int64_t offset = 0;
  std::string out;
  // Only text longer than width is broken, and a line's leading spaces are dropped while the rest
  // is still long; width 5 turns "hello world foo" into "hello", "world", "foo" joined by sep.
  while (total - offset > width) {
    if (s[static_cast<std::size_t>(offset)] == ' ') {
      ++offset;
      continue;
    }
    // The window includes the byte just past the width: a space there still ends a full line.
    const std::int64_t end = std::min(width + offset + 1, total);
    // Break at the last space in the window; that space itself is dropped.
    const std::size_t space = slice(s, offset, end).rfind(' ');
    if (space != std::string_view::npos) {
      const std::int64_t at = offset + static_cast<std::int64_t>(space);
      out += slice(s, offset, at);
      out += sep;
      offset = at + 1;
    } else if (cutLongWords) {
      out += slice(s, offset, offset + width);
      out += sep;
      offset += width;
    } else {
      // Wrap keeps the long word whole, ending the line at the next space or at the end of s.
      const std::size_t next = s.find(' ', static_cast<std::size_t>(offset + width));
      if (next == std::string_view::npos) {
        out += slice(s, offset, total);
        offset = total;
      } else {
        out += slice(s, offset, static_cast<std::int64_t>(next));
        out += sep;
        offset = static_cast<std::int64_t>(next) + 1;
      }
    }
  }
  // Whatever remains fits in one line.
  out += slice(s, offset, total);
  return out;
}

std::string sliceError(std::string_view detail) {
  return fmt::format("runtime error: slice bounds out of range {}", detail);
}

// Compares whole decoded characters, so a multi-byte character in cutset matches only that
// character, not its single bytes.
bool cutsetHas(std::string_view cutset, char32_t r) {
  while (!cutset.empty()) {
    const DecodedRune d = NextRune(cutset);
    if (d.rune == r) {
      return true;
    }
    cutset.remove_prefix(d.size);
  }
  return false;
}

KeyedPieces keyed(const std::vector<std::string>& pieces) {
  KeyedPieces out;
  out.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    out.emplace_back(fmt::format("_{}", i), pieces[i]);
  }
  return out;
}

} // namespace

std::string Abbrev(std::int64_t width, std::string_view s) {
  // Narrow widths return s unchanged rather than the empty text abbreviateFull would give.
  if (width < 4) {
    return std::string(s);
  }
  return abbreviateFull(s, 0, width);
}

std::string AbbrevBoth(std::int64_t left, std::int64_t right, std::string_view s) {
  // With a left offset both ends may need "...", which takes width 7; narrower widths give s
  // unchanged.
  if (right < 4 || (left > 0 && right < 7)) {
    return std::string(s);
  }
  return abbreviateFull(s, left, right);
}

std::string Wrap(std::int64_t width, std::string_view s) {
  return wrapCustom(s, width, "\n", false);
}

std::string WrapWith(std::int64_t width, std::string_view sep, std::string_view s) {
  // An empty sep falls back to "\n".
  return wrapCustom(s, width, sep.empty() ? "\n" : sep, true);
}

std::string Trunc(std::int64_t n, std::string_view s) {
  // Trunc(-2, "hello") is "lo"; once -n reaches the length, s is returned whole.
  if (n < 0 && len(s) + n > 0) {
    return std::string(slice(s, len(s) + n, len(s)));
  }
  if (n >= 0 && len(s) > n) {
    return std::string(slice(s, 0, n));
  }
  return std::string(s);
}

Result<std::string> Substr(std::int64_t start, std::int64_t end, std::string_view s) {
  // A negative start means from 0, but end must still be valid: Substr(-1, 10, "abc") fails with
  // "[:10] with length 3".
  if (start < 0) {
    if (end < 0) {
      return Fail(NewError(sliceError(fmt::format("[:{}]", end))));
    }
    if (end > len(s)) {
      return Fail(NewError(sliceError(fmt::format("[:{}] with length {}", end, len(s)))));
    }
    return std::string(slice(s, 0, end));
  }
  // An end out of range means to the end: Substr(1, -1, "hello") is "ello".
  if (end < 0 || end > len(s)) {
    if (start > len(s)) {
      return Fail(NewError(sliceError(fmt::format("[{}:{}]", start, len(s)))));
    }
    return std::string(slice(s, start, len(s)));
  }
  // Substr(3, 1, s) fails with "[3:1]".
  if (start > end) {
    return Fail(NewError(sliceError(fmt::format("[{}:{}]", start, end))));
  }
  return std::string(slice(s, start, end));
}

std::string NoSpace(std::string_view s) {
  std::string out;
  bool removed = false;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Tested byte by byte, with the byte value passed as a code point.
    if (IsSpace(b)) {
      removed = true;
    } else {
      AppendRune(out, b);
    }
  }
  // With nothing removed, s is returned as it was, without the byte-to-code-point conversion.
  return removed ? out : std::string(s);
}

Result<std::string> Indent(std::int64_t n, std::string_view s, std::size_t limit) {
  if (n < 0) {
    return Fail(ErrNegativeRepeat);
  }
  // The padding goes in once per line: before s and after each of its newlines.
  const auto lines = static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n')) + 1;
  const auto pad = static_cast<std::uint64_t>(n);
  // Compared by division so no product can overflow: the room limit leaves after s, shared over
  // the lines, bounds n. E.g. limit 100 and 10 bytes with 2 newlines give (100 - 10) / 3 = 30, so
  // n = 31 fails.
  if (pad > (limit - std::min<std::uint64_t>(limit, s.size())) / lines) {
    return Fail(ErrTextTooLong);
  }
  const std::string spaces(static_cast<std::size_t>(n), ' ');
  return spaces + Replace("\n", "\n" + spaces, s);
}

Result<std::string> NIndent(std::int64_t n, std::string_view s, std::size_t limit) {
  // One byte of the limit is kept for the leading "\n"; a zero limit stays zero.
  auto r = Indent(n, s, limit == 0 ? 0 : limit - 1);
  if (!r) {
    return r;
  }
  return "\n" + *r;
}

std::string Plural(std::string_view one, std::string_view many, std::int64_t n) {
  return std::string(n == 1 ? one : many);
}

Result<std::string> Repeat(std::int64_t n, std::string_view s, std::size_t limit) {
  if (n < 0) {
    return Fail(ErrNegativeRepeat);
  }
  // Zero repeats or an empty s give an empty text before any division by s.size().
  if (n == 0 || s.empty()) {
    return std::string();
  }
  // The overflow check comes first, so a count that overflows reports that and not ErrTextTooLong.
  if (static_cast<std::uint64_t>(n) > std::numeric_limits<std::int64_t>::max() / s.size()) {
    return Fail(ErrRepeatOverflow);
  }
  // With limit 10 and s "abc", 10 / 3 = 3, so n = 4 (12 bytes) fails.
  if (static_cast<std::uint64_t>(n) > limit / s.size()) {
    return Fail(ErrTextTooLong);
  }
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

std::string Replace(std::string_view old, std::string_view with, std::string_view s) {
  std::string out;
  // An empty old puts with before every character and at the end, stepping by whole UTF-8
  // sequences: Replace("", "-", "ab") gives "-a-b-".
  if (old.empty()) {
    out += with;
    while (!s.empty()) {
      const DecodedRune d = NextRune(s);
      out += s.substr(0, d.size);
      out += with;
      s.remove_prefix(d.size);
    }
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    // Matches never overlap, since the search resumes after each replaced occurrence.
    const std::size_t hit = s.find(old, pos);
    if (hit == std::string_view::npos) {
      break;
    }
    out += s.substr(pos, hit - pos);
    out += with;
    pos = hit + old.size();
  }
  out += s.substr(pos);
  return out;
}

std::string Trim(std::string_view s) {
  return std::string(TrimSpace(s));
}

std::string TrimAll(std::string_view cutset, std::string_view s) {
  if (s.empty() || cutset.empty()) {
    return std::string(s);
  }
  while (!s.empty()) {
    const DecodedRune d = NextRune(s);
    if (!cutsetHas(cutset, d.rune)) {
      break;
    }
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // An ASCII last byte is a character by itself; only bytes of 0x80 or more need a backward
    // decode.
    DecodedRune d{static_cast<unsigned char>(s.back()), 1};
    if (d.rune >= 0x80) {
      d = DecodeLastRune(s);
    }
    if (!cutsetHas(cutset, d.rune)) {
      break;
    }
    s.remove_suffix(d.size);
  }
  return std::string(s);
}

std::string TrimPrefix(std::string_view prefix, std::string_view s) {
  if (s.starts_with(prefix)) {
    s.remove_prefix(prefix.size());
  }
  return std::string(s);
}

std::string TrimSuffix(std::string_view suffix, std::string_view s) {
  if (s.ends_with(suffix)) {
    s.remove_suffix(suffix.size());
  }
  return std::string(s);
}

bool Contains(std::string_view sub, std::string_view s) {
  return s.find(sub) != std::string_view::npos;
}

bool HasPrefix(std::string_view prefix, std::string_view s) {
  return s.starts_with(prefix);
}

bool HasSuffix(std::string_view suffix, std::string_view s) {
  return s.ends_with(suffix);
}

std::vector<std::string> SplitN(std::string_view s, std::string_view sep, std::int64_t n) {
  std::vector<std::string> out;
  if (n == 0) {
    return out;
  }
  // The character count caps n, so a negative or larger n gives one piece per character;
  // SplitN("abc", "", 2) gives "a" and "bc".
  if (sep.empty()) {
    std::int64_t runes = 0;
    for (std::string_view t = s; !t.empty(); ++runes) {
      t.remove_prefix(DecodeRune(t).size);
    }
    if (n < 0 || n > runes) {
      n = runes;
    }
    for (std::int64_t i = 0; i + 1 < n; ++i) {
      // Go writes an invalid byte as U+FFFD here, though not in the last piece.
      const DecodedRune d = DecodeRune(s);
      out.emplace_back(d.rune == kRuneError ? "\xEF\xBF\xBD" : s.substr(0, d.size));
      s.remove_prefix(d.size);
    }
    // n can be 0 here only when s is empty, which gives no pieces.
    if (n > 0) {
      out.emplace_back(s);
    }
    return out;
  }
  // Each pass cuts one piece before sep, and the last piece always takes the rest: an empty s
  // gives one empty piece, and SplitN("a,b,c", ",", 2) gives "a" and "b,c".
  while (n < 0 || static_cast<std::int64_t>(out.size()) + 1 < n) {
    const std::size_t hit = s.find(sep);
    if (hit == std::string_view::npos) {
      break;
    }
    out.emplace_back(s.substr(0, hit));
    s.remove_prefix(hit + sep.size());
  }
  out.emplace_back(s);
  return out;
}

std::vector<std::string> SplitList(std::string_view sep, std::string_view s) {
  return SplitN(s, sep, -1);
}

KeyedPieces Split(std::string_view sep, std::string_view s) {
  return keyed(SplitN(s, sep, -1));
}

KeyedPieces SplitNKeyed(std::string_view sep, std::int64_t n, std::string_view s) {
  return keyed(SplitN(s, sep, n));
}

std::string Quote(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) {
      out += ' ';
    }
    out += GoQuote(t);
  }
  return out;
}

std::string SQuote(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out += ' ';
    }
    out += '\'';
    out += texts[i];
    out += '\'';
  }
  return out;
}

std::vector<std::string> SortAlpha(std::vector<std::string> texts) {
  // std::string comparison orders by unsigned byte values.
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::string Cat(const std::vector<std::string>& texts) {
  return Join(texts, " ");
}

} // namespace ostrel::tmplfn
