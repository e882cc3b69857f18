// Go-compatible quoting of text for messages that must match Go programs byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// Double-quoted text as Go's strconv.Quote (and fmt's %q) writes it: printable runes kept, `"` and
// `\` backslash-escaped, the usual short escapes (\a \b \f \n \r \t \v), other control bytes and
// invalid UTF-8 bytes as \xNN, other non-printable runes as \uXXXX or \UXXXXXXXX (lower-case hex).
std::string GoQuote(std::string_view s);

// Double-quoted text as Go's time package writes it in duration errors: every byte below 0x20 or
// from 0x80 on as \xNN (lower-case hex), `"` and `\` backslash-escaped, everything else verbatim.
std::string GoTimeQuote(std::string_view s);

// Whether Go's strconv.IsPrint holds for the rune: letters, marks, numbers, punctuation, symbols
// and the ASCII space, as of the Unicode version Go 1.19 ships (13.0).
bool GoIsPrint(char32_t r);

} // namespace ostrel
