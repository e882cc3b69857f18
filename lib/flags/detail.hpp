// Helpers shared by the parser and the help page of lib/flags; not part of its interface.
#pragma once

#include "lib/flags/parser.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::flags::detail {

// How the option is named in messages: "-t, --conf-type", or the one form it has.
std::string OptionName(const Option& o);

// True when s holds an invalid byte or a rune that does not print, so that showing it takes
// quoting.
bool NeedsQuote(std::string_view s);

// The byte length of the UTF-8 sequence that starts s (1 for an invalid byte; 0 for "").
std::size_t SequenceLength(std::string_view s);

// The number of code points of s (an invalid byte counts as one).
std::size_t CodePoints(std::string_view s);

} // namespace ostrel::flags::detail
