#include "lib/ngxconf/tokenizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace ostrel::ngxconf {

const Error ErrSyntax = NewError("nginx configuration syntax error");

namespace {

// nginx reads a file through a buffer of this size and refuses a word that fills it.
constexpr std::size_t kReadBuffer = 4096;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes) {
    set[static_cast<unsigned char>(c)] = true;
  }
  return set;
}

// The bytes that need the state machine: inside a plain word, inside each kind of quoted word,
// and inside a comment. Runs of other bytes are skipped in one go.
constexpr ByteSet kPlainStops = byteSet(" \t\r\n;{\\$");
constexpr ByteSet kDoubleQuotedStops = byteSet("\"\\\n");
constexpr ByteSet kSingleQuotedStops = byteSet("'\\\n");
constexpr ByteSet kCommentStops = byteSet("\n");

} // namespace

void Word::AppendTextTo(std::string& out) const {
  std::size_t done = 0;
  for (std::size_t i = raw.find('\\'); i != std::string_view::npos; i = raw.find('\\', i)) {
    out.append(raw, done, i - done);
    // A word never ends right after a backslash, so raw[i + 1] exists; the check only guards
    // against a Word made by hand.
    const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
    switch (next) {
    case '"':
    case '\'':
    case '\\':
      out += next;
      break;
    case 't':
      out += '\t';
      break;
    case 'r':
      out += '\r';
      break;
    case 'n':
      out += '\n';
      break;
    default:
      // Anything else keeps its backslash: regular expressions pass through unchanged.
      out += '\\';
      done = i + 1;
      i = done;
      continue;
    }
    done = i + 2;
    i = done;
  }
  out.append(raw, done);
}

std::string Word::Text() const {
  if (raw.find('\\') == std::string_view::npos) {
    return std::string(raw);
  }
  std::string out;
  out.reserve(raw.size());
  AppendTextTo(out);
  return out;
}

Error Tokenizer::ErrorAt(int line, int column, std::string message, Error cause) const {
  std::string text = fmt::format("{} in {}:{}", message, file_, line);
  return NewTypedError(std::move(text),
                       ParseError{std::string(file_), line, column, std::move(message)},
                       std::move(cause));
}

void Tokenizer::consume() {
  if (text_[pos_++] == '\n') {
    ++line_;
    lineStart_ = pos_;
  }
}

// The states and their order of tests are nginx's; keeping them identical is what makes every
// odd input (a quote after a quote, "#" after a quote, an escaped newline) come out the same.
Result<StatementEnd> Tokenizer::Next(std::vector<Word>& words) {
  words.clear();
  bool needSpace = false; // a closing quote was just read
  bool lastSpace = true;  // between words
  bool sharpComment = false;
  bool variable = false; // the previous byte was "$", so "{" does not end the word
  bool escaped = false;  // the previous byte was a backslash
  bool sQuoted = false;
  bool dQuoted = false;
  // Where nginx's pending data begins: it moves with each byte between words but stays put
  // through a comment and through the byte after a word, which the length limit counts.
  std::size_t start = pos_;
  int startLine = line_;
  int wordLine = 0;
  int wordColumn = 0;
  bool wordQuoted = false;

  for (;;) {
    // Only the bytes in the stop sets change the state here; skipping the others at once, no
    // further than the length limit, leaves everything as the byte-by-byte walk would.
    const ByteSet* stops = nullptr;
    if (sharpComment) {
      stops = &kCommentStops;
    } else if (!lastSpace && !needSpace && !escaped && !variable) {
      stops = dQuoted ? &kDoubleQuotedStops : sQuoted ? &kSingleQuotedStops : &kPlainStops;
    }
    if (stops != nullptr) {
      const std::size_t limit = std::min(text_.size(), start + kReadBuffer);
      while (pos_ < limit && !(*stops)[static_cast<unsigned char>(text_[pos_])]) {
        ++pos_;
      }
    }

    if (pos_ >= text_.size()) {
      if (!words.empty() || !lastSpace) {
        return Fail(ErrorHere("unexpected end of file, expecting \";\" or \"}\""));
      }
      return StatementEnd::FileEnd;
    }
    if (pos_ - start == kReadBuffer) {
      if (dQuoted || sQuoted) {
        return Fail(
            ErrorAt(startLine,
                    0,
                    fmt::format("too long parameter, probably missing terminating \"{}\" character",
                                dQuoted ? '"' : '\'')));
      }
      return Fail(
          ErrorAt(startLine,
                  0,
                  fmt::format("too long parameter \"{}...\" started", text_.substr(start, 10))));
    }

    const char ch = text_[pos_];
    consume();
    if (ch == '\n') {
      sharpComment = false;
    }
    if (sharpComment) {
      continue;
    }
    if (escaped) {
      escaped = false;
      continue;
    }

    if (needSpace) {
      if (isSpace(ch)) {
        lastSpace = true;
        needSpace = false;
        continue;
      }
      if (ch == ';') {
        return StatementEnd::Semicolon;
      }
      if (ch == '{') {
        return StatementEnd::BlockStart;
      }
      if (ch != ')') {
        return Fail(ErrorHere(fmt::format("unexpected \"{}\"", ch)));
      }
      // A ")" right after a quote begins the next word, as in `if ($a = "b")`.
      lastSpace = true;
      needSpace = false;
    }

    if (lastSpace) {
      start = pos_ - 1;
      startLine = line_;
      if (isSpace(ch)) {
        continue;
      }
      switch (ch) {
      case ';':
      case '{':
        if (words.empty()) {
          return Fail(ErrorHere(fmt::format("unexpected \"{}\"", ch)));
        }
        return ch == '{' ? StatementEnd::BlockStart : StatementEnd::Semicolon;
      case '}':
        if (!words.empty()) {
          return Fail(ErrorHere("unexpected \"}\""));
        }
        return StatementEnd::BlockEnd;
      case '#':
        sharpComment = true;
        continue;
      case '\\':
        escaped = true;
        break;
      case '"':
        ++start;
        dQuoted = true;
        break;
      case '\'':
        ++start;
        sQuoted = true;
        break;
      case '$':
        variable = true;
        break;
      default:
        break;
      }
      lastSpace = false;
      wordLine = line_;
      wordColumn = static_cast<int>(pos_ - lineStart_);
      wordQuoted = dQuoted || sQuoted;
      continue;
    }

    if (ch == '{' && variable) {
      continue;
    }
    variable = false;
    if (ch == '\\') {
      escaped = true;
      continue;
    }
    if (ch == '$') {
      variable = true;
      continue;
    }

    bool found = false;
    if (dQuoted) {
      if (ch == '"') {
        dQuoted = false;
        needSpace = true;
        found = true;
      }
    } else if (sQuoted) {
      if (ch == '\'') {
        sQuoted = false;
        needSpace = true;
        found = true;
      }
    } else if (isSpace(ch) || ch == ';' || ch == '{') {
      lastSpace = true;
      found = true;
    }
    if (!found) {
      continue;
    }

    words.push_back(Word{text_.substr(start, pos_ - 1 - start), wordLine, wordColumn, wordQuoted});
    if (ch == ';') {
      return StatementEnd::Semicolon;
    }
    if (ch == '{') {
      return StatementEnd::BlockStart;
    }
  }
}

// Lua's lexical rules as far as they matter for finding the closing brace: strings with
// backslash escapes, long brackets [[...]] / [==[...]==], and "--" comments (short or long).
Result<std::string_view> Tokenizer::ReadLuaBody() {
  const std::size_t begin = pos_;
  const std::size_t end = text_.size();
  // The level of a long bracket opening at pos_ ("[", any number of "=", "["), or -1.
  auto longBracketAt = [&](std::size_t at) -> int {
    if (at >= end || text_[at] != '[') {
      return -1;
    }
    std::size_t i = at + 1;
    while (i < end && text_[i] == '=') {
      ++i;
    }
    return i < end && text_[i] == '[' ? static_cast<int>(i - at - 1) : -1;
  };
  // Consumes the long bracket of the given level opening at pos_, up to its closing bracket.
  auto skipLongBracket = [&](int level) -> bool {
    for (int i = 0; i < level + 2; ++i) {
      consume();
    }
    while (pos_ < end) {
      if (text_[pos_] == ']') {
        std::size_t i = pos_ + 1;
        while (i < end && text_[i] == '=') {
          ++i;
        }
        if (i < end && text_[i] == ']' && static_cast<int>(i - pos_ - 1) == level) {
          while (pos_ <= i) {
            consume();
          }
          return true;
        }
      }
      consume();
    }
    return false;
  };

  int depth = 1;
  while (pos_ < end) {
    const char ch = text_[pos_];
    if (ch == '-' && pos_ + 1 < end && text_[pos_ + 1] == '-') {
      consume();
      consume();
      if (const int level = longBracketAt(pos_); level >= 0) {
        if (!skipLongBracket(level)) {
          break;
        }
      } else {
        while (pos_ < end && text_[pos_] != '\n') {
          consume();
        }
      }
      continue;
    }
    if (ch == '[') {
      if (const int level = longBracketAt(pos_); level >= 0) {
        if (!skipLongBracket(level)) {
          break;
        }
        continue;
      }
    }
    if (ch == '"' || ch == '\'') {
      consume();
      while (pos_ < end && text_[pos_] != ch) {
        if (text_[pos_] == '\\' && pos_ + 1 < end) {
          consume();
        }
        consume();
      }
      if (pos_ >= end) {
        break;
      }
      consume();
      continue;
    }
    if (ch == '{') {
      ++depth;
    } else if (ch == '}' && --depth == 0) {
      const std::string_view body = text_.substr(begin, pos_ - begin);
      consume();
      return body;
    }
    consume();
  }
  return Fail(ErrorHere("unexpected end of file, expecting \"}\""));
}

} // namespace ostrel::ngxconf
