// Splitting template text into tokens: text, delimiters and the words inside actions.
#pragma once

#include "lib/base/error.hpp"
#include "lib/tmpl/ast.hpp"

#include <array>
#include <string>
#include <string_view>

namespace ostrel::tmpl {

enum class ItemType {
  Error,        // val is the message; nothing follows
  Bool,         // true, false
  Char,         // a printable ASCII character inside an action: the comma and other stray marks
  CharConstant, // 'a'
  Comment,      // with its "/*" and "*/"
  Complex,      // 1+2i
  Assign,       // =
  Declare,      // :=
  Eof,
  Field,      // .Name
  Identifier, // a name not starting with '.'
  LeftDelim,
  LeftParen,
  Number, // including imaginary numbers (2i)
  Pipe,
  RawString, // with its back quotes
  RightDelim,
  RightParen,
  Space,  // a run of spaces, tabs, carriage returns and newlines
  String, // with its double quotes
  Text,
  Variable, // $, $x
  // Keywords come after every other type.
  Keyword,
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  ItemType type = ItemType::Error;
  Pos pos = 0;          // byte offset of the item in the input
  std::string_view val; // the item's text (a view into the input, or the error message)
  int line = 0;         // 1-based line at the start of the item

  // How a parse error names the item: "EOF", <keyword>, or its quoted text, cut after ten
  // characters ("\"0123456789\"...").
  std::string String() const;
};

struct LexOptions {
  std::string_view leftDelim = "{{";
  std::string_view rightDelim = "}}";
  bool emitComments = false;
  bool breakIsKeyword = true;    // false when a function named "break" exists
  bool continueIsKeyword = true; // likewise for "continue"
};

// Produces the items of one input on demand. The input and the delimiters must outlive the lexer
// and the items it hands out. After an Error or Eof item, further calls return an empty Error item.
class Lexer {
public:
  Lexer(std::string_view input, const LexOptions& options);

  Item NextItem();

private:
  enum class State {
    Text,
    LeftDelim,
    Comment,
    RightDelim,
    InsideAction,
    Space,
    Identifier,
    Field,
    Variable,
    Char,
    Number,
    Quote,
    RawQuote,
    Done,
  };

  static constexpr char32_t eof = static_cast<char32_t>(-1);

  char32_t next();
  char32_t peek();
  void backup();
  void push(const Item& it);
  void emit(ItemType t);
  void ignore();
  bool accept(std::string_view valid);
  void acceptRun(std::string_view valid);
  State errorf(std::string message);
  bool atTerminator();
  bool atRightDelim(bool& trimSpaces) const;
  bool scanNumber();

  State lexText();
  State lexLeftDelim();
  State lexComment();
  State lexRightDelim();
  State lexInsideAction();
  State lexSpace();
  State lexIdentifier();
  State lexFieldOrVariable(ItemType t);
  State lexVariable();
  State lexChar();
  State lexNumber();
  State lexQuote();
  State lexRawQuote();

  std::string_view input_;
  std::string_view leftDelim_;
  std::string_view rightDelim_;
  bool emitComments_;
  bool breakIsKeyword_;
  bool continueIsKeyword_;
  Pos pos_ = 0;
  Pos start_ = 0;
  bool atEOF_ = false;
  int parenDepth_ = 0;
  int line_ = 1;
  int startLine_ = 1;
  State state_ = State::Text;
  // Items lexed but not yet handed out; one step of the state machine emits at most two.
  std::array<Item, 2> items_;
  std::size_t itemHead_ = 0;
  std::size_t itemCount_ = 0;
  std::string errorText_; // the val of the error item
};

// Helpers shared with the parser.

// Fills the readings of n from n.text, for an item of type Number, CharConstant or Complex.
// The error's text is the bare message ("integer overflow: \"08\"", "invalid syntax").
Error ReadNumber(NumberNode& n, ItemType t);

// The value of a String or RawString item, with Go's escapes; the error's text is
// "invalid syntax".
Result<std::string> UnquoteString(std::string_view quoted);

// Letters, digits and '_' as the language defines them for names (Unicode letters and decimal
// digits).
bool IsAlphaNumeric(char32_t r);

// "U+0023 '#'" (the quoted character only when it is printable), as messages name runes.
std::string RuneDescription(char32_t r);

} // namespace ostrel::tmpl
