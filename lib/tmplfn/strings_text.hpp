// abbrev, abbrevboth, wrap, wrapWith, trunc, substr, nospace, indent, nindent, plural, repeat,
// replace, trim, trimAll/trimall, trimPrefix, trimSuffix, contains, hasPrefix, hasSuffix, split,
// splitList, splitn, quote, squote, sortAlpha, cat: the library's text helpers.
//
// Lengths and positions are in bytes, as the library counts them, so results may split a
// multi-byte character.
#pragma once

#include "lib/base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::tmplfn {

// "text too long": a result would pass the caller's byte limit. repeat and indent multiply their
// input by a number from the template; the limit keeps that from exhausting memory.
extern const Error ErrTextTooLong;

inline constexpr std::size_t kNoTextLimit = std::numeric_limits<std::size_t>::max();

// s cut to width bytes with "..." at the end; s itself when width < 4 or s fits.
std::string Abbrev(std::int64_t width, std::string_view s);

// s abbreviated at both ends around byte offset left, at most right bytes long.
std::string AbbrevBoth(std::int64_t left, std::int64_t right, std::string_view s);

// Breaks s at spaces into lines of at most width bytes joined by "\n"; longer words stay whole.
std::string Wrap(std::int64_t width, std::string_view s);

// Breaks s into lines of at most width bytes joined by sep; longer words are cut.
std::string WrapWith(std::int64_t width, std::string_view sep, std::string_view s);

// The first n bytes (n >= 0) or the last -n bytes (n < 0); s when it is not longer.
std::string Trunc(std::int64_t n, std::string_view s);

// The bytes [start, end): start < 0 means from 0, end < 0 or past the end means to the end.
// Bounds the library cannot slice give Go's runtime texts
// ("runtime error: slice bounds out of range [3:1]").
Result<std::string> Substr(std::int64_t start, std::int64_t end, std::string_view s);

// s without white-space bytes (space, \t \n \v \f \r, 0x85, 0xA0); when any were removed every
// remaining byte is written as the code point of its value.
std::string NoSpace(std::string_view s);

// n spaces before s and after every "\n" in it. A negative n gives
// "strings: negative Repeat count".
Result<std::string> Indent(std::int64_t n, std::string_view s, std::size_t limit = kNoTextLimit);

// "\n" followed by Indent(n, s).
Result<std::string> NIndent(std::int64_t n, std::string_view s, std::size_t limit = kNoTextLimit);

// one when n == 1, else many.
std::string Plural(std::string_view one, std::string_view many, std::int64_t n);

// s repeated n times; "strings: negative Repeat count" or "strings: Repeat count causes overflow".
Result<std::string> Repeat(std::int64_t n, std::string_view s, std::size_t limit = kNoTextLimit);

// Every occurrence of old replaced by with; an empty old inserts with around every character.
std::string Replace(std::string_view old, std::string_view with, std::string_view s);

// Leading and trailing Unicode white space removed.
std::string Trim(std::string_view s);

// Leading and trailing characters that appear in cutset removed.
std::string TrimAll(std::string_view cutset, std::string_view s);

std::string TrimPrefix(std::string_view prefix, std::string_view s);
std::string TrimSuffix(std::string_view suffix, std::string_view s);
bool Contains(std::string_view sub, std::string_view s);
bool HasPrefix(std::string_view prefix, std::string_view s);
bool HasSuffix(std::string_view suffix, std::string_view s);

// Go's strings.SplitN: n < 0 every piece, n == 0 none, else at most n pieces (the last holds
// the rest); an empty sep splits after each UTF-8 sequence.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, std::int64_t n);

// splitList: every piece of s between occurrences of sep.
std::vector<std::string> SplitList(std::string_view sep, std::string_view s);

// The pieces keyed "_0", "_1", ... in order (split and splitn give a dictionary).
using KeyedPieces = std::vector<std::pair<std::string, std::string>>;
KeyedPieces Split(std::string_view sep, std::string_view s);
KeyedPieces SplitNKeyed(std::string_view sep, std::int64_t n, std::string_view s);

// Go's %q of each text, joined by spaces.
std::string Quote(const std::vector<std::string>& texts);

// Each text in single quotes (nothing escaped), joined by spaces.
std::string SQuote(const std::vector<std::string>& texts);

// The texts in bytewise order.
std::vector<std::string> SortAlpha(std::vector<std::string> texts);

// The texts joined by single spaces.
std::string Cat(const std::vector<std::string>& texts);

} // namespace ostrel::tmplfn
