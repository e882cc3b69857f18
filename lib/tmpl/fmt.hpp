// Go's fmt printing over template Values: Sprint, Sprintln and Sprintf with Go's verbs, flags and
// error forms ("%!d(string=a)", "%!(EXTRA int=3)"), so templates print exactly as Go prints.
#pragma once

#include "lib/tmpl/value.hpp"

#include <span>
#include <string>
#include <string_view>

namespace ostrel::tmpl {

// fmt.Sprint: operands printed with %v, a space between two operands when neither is a string.
std::string Sprint(std::span<const Value> args);

// fmt.Sprintln: operands printed with %v, always space-separated, then a newline.
std::string Sprintln(std::span<const Value> args);

// fmt.Sprintf with every verb, flag, width, precision and argument index Go has.
std::string Sprintf(std::string_view format, std::span<const Value> args);

// How a template action prints its value: a pointer is followed once before printing (so a
// *T record prints as {..} rather than &{..}), a Stringer or error prints its text, and the
// invalid value prints "<no value>".
std::string SprintAction(const Value& v);

// The Go type text of a value, as %T prints it ("<nil>" for the invalid value).
std::string TypeString(const Value& v);

// strconv.Quote and strconv.QuoteToASCII.
std::string QuoteGo(std::string_view s, bool asciiOnly = false);

// strconv.FormatFloat(v, fmt, prec, bitSize) for fmt in 'e' 'E' 'f' 'g' 'G'; prec -1 is shortest.
std::string FormatFloat(double v, char fmt, int prec, int bitSize);

} // namespace ostrel::tmpl
