// Splits nginx configuration text into statements with nginx's own word rules and error texts.
//
// A statement is the words up to a ";" or "{", a lone "}" or the end of the text. The rules are
// nginx's, byte for byte, including its quirks: "#" starts a comment only between words, a
// backslash protects the next byte everywhere, "${" does not open a block, a ")" may follow a
// closing quote, and no word (nor comment) may fill nginx's 4096-byte read buffer.
#pragma once

#include "lib/base/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ngxconf {

// The payload of every parse error (As<ParseError>): where the reader was and what it found.
struct ParseError {
  std::string file;
  int line = 0;        // 1-based
  int column = 0;      // 1-based byte column; 0 when the message is not about a word
  std::string message; // nginx's own wording, without the location
};

// Text that is not valid nginx configuration. The error's text is "<message> in <file>:<line>".
extern const Error ErrSyntax;

// One word of a statement as it stands in the text.
struct Word {
  std::string_view raw; // quotes removed, escapes not yet translated
  int line = 0;         // of the word's first byte (an opening quote counts)
  int column = 0;
  bool quoted = false;

  // The word's value: \" \' \\ \t \r \n translated, every other backslash kept with its byte.
  std::string Text() const;
  void AppendTextTo(std::string& out) const;
};

enum class StatementEnd {
  Semicolon,  // the words end with ";"
  BlockStart, // the words end with "{"
  BlockEnd,   // a "}" with no words before it
  FileEnd,    // the end of the text with no words pending
};

class Tokenizer {
public:
  // file names the text in error messages; both must outlive the tokenizer.
  Tokenizer(std::string_view text, std::string_view file) : text_(text), file_(file) {}

  // Reads the next statement into words (which it clears first; the words view the text).
  Result<StatementEnd> Next(std::vector<Word>& words);

  // Reads the body of a block whose content is Lua code, right after its "{": everything up to
  // the matching "}", which is consumed. Braces inside Lua strings, long brackets and comments
  // do not count.
  Result<std::string_view> ReadLuaBody();

  // An error at the reader's current line, which is where nginx reports the problems it finds
  // once a statement has been read: "<message> in <file>:<line>", with a ParseError payload,
  // wrapping cause (by default ErrSyntax).
  Error ErrorHere(std::string message, Error cause = ErrSyntax) const {
    return ErrorAt(line_, 0, std::move(message), std::move(cause));
  }

  Error ErrorAt(int line, int column, std::string message, Error cause = ErrSyntax) const;

  int Line() const { return line_; }

  std::string_view File() const { return file_; }

private:
  void consume();

  std::string_view text_;
  std::string_view file_;
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0; // offset of the first byte of the current line
  int line_ = 1;
};

} // namespace ostrel::ngxconf
