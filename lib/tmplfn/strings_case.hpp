// camelcase, snakecase, kebabcase, swapcase, title, untitle, initials, upper, lower: case changes.
//
// Each follows the library's own algorithm (which is not always Unicode-correct): initials works on
// bytes, title treats only spaces and ASCII punctuation as word breaks, and so on.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// "some_words" -> "SomeWords", "HTTPServer" -> "Httpserver"; leading connectors kept.
std::string CamelCase(std::string_view s);

// "HTTPServer" -> "http_server", "Bld4Floor3rd" -> "bld4_floor_3rd".
std::string SnakeCase(std::string_view s);

// As SnakeCase with "-".
std::string KebabCase(std::string_view s);

// Upper and title case to lower; lower to upper (title case at a word start).
std::string SwapCase(std::string_view s);

// The first letter of each word in title case (Go's strings.Title).
std::string Title(std::string_view s);

// The first letter of each white-space separated word in lower case.
std::string Untitle(std::string_view s);

// The first byte of each white-space separated word, each byte written as the code point of its
// value.
std::string Initials(std::string_view s);

// Go's strings.ToUpper / ToLower (full Unicode simple mappings; invalid bytes become U+FFFD).
std::string Upper(std::string_view s);
std::string Lower(std::string_view s);

} // namespace ostrel::tmplfn
