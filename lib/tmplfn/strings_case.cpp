/*
 * Converts text between word cases on UTF-8 runes. SnakeCase and KebabCase go through
 * camelToLower, which cuts the text into typed words with nextWord and writes them lower-cased,
 * joined by a connector byte; CamelCase walks the runes with one rune of lookbehind instead.
 * SwapCase, Title, Untitle, Upper and Lower map each rune through mapRunes, keeping their state in
 * the lambda between runes, while Initials works on bytes.
 */
#include "lib/tmplfn/strings_case.hpp"

#include "lib/base/strings.hpp"
#include "lib/tmplfn/strings_unicode.hpp"

namespace ostrel::tmplfn {

namespace {

bool isConnector(char32_t r) {
  return r == '-' || r == '_' || IsSpace(r);
}

// OR-ing 0x20 folds 'A'-'Z' onto 'a'-'z', and no other code point lands in that range, so only
// ASCII letters pass.
bool isAlphabet(char32_t r) {
  return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
}

enum class WordType { Invalid, Number, UpperCase, Alphabet, Connector, Punct, Other };

// A default Word, Invalid with both views empty, marks the end of the input.
struct Word {
  WordType type = WordType::Invalid;
  std::string_view text;
  std::string_view rest;
};

// The first valid rune at the front of s; invalid bytes before it count in the size. When only
// invalid bytes remain, the rune is prev.
DecodedRune nextValidRune(std::string_view s, char32_t prev) {
  std::size_t size = 0;
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    size += d.size;
    if (d.rune != kRuneError) {
      return {d.rune, size};
    }
    s.remove_prefix(d.size);
  }
  // Reached only for an all-invalid tail; extendWhile then tests prev again, so those bytes join
  // the word being built.
  return {prev, size};
}

// Splits off the next word: a run of connectors, of punctuation, of digits, an upper-case led word
// ("HTTPStatus" gives "HTTP" then "Status"), a lower-case word, or anything else.
Word nextWord(std::string_view str) {
  Word w;
  if (str.empty()) {
    return w;
  }
  std::size_t offset = 0;
  std::string_view rest = str;
  DecodedRune d = nextValidRune(rest, kRuneError);
  char32_t r = d.rune;
  std::size_t size = d.size;
  offset += size;
  if (r == kRuneError) {
    // Only invalid bytes remain: they form one Invalid word over the whole input.
    return {WordType::Invalid, str.substr(0, offset), str.substr(offset)};
  }
  // Invalid bytes before a rune ride along in its size, so they join the word when that rune is
  // accepted.
  auto extendWhile = [&](auto pred) {
    while (!rest.empty()) {
      d = nextValidRune(rest, r);
      r = d.rune;
      size = d.size;
      if (!pred(r)) {
        break;
      }
      offset += size;
      rest.remove_prefix(size);
    }
  };
  auto lowerAlpha = [](char32_t c) { return isAlphabet(c) && !IsUpper(c); };
  if (isConnector(r)) {
    w.type = WordType::Connector;
    rest.remove_prefix(size);
    extendWhile(isConnector);
  } else if (IsPunct(r)) {
    w.type = WordType::Punct;
    rest.remove_prefix(size);
    extendWhile(IsPunct);
  } else if (IsUpper(r)) {
    w.type = WordType::UpperCase;
    rest.remove_prefix(size);
    if (!rest.empty()) {
      d = nextValidRune(rest, r);
      r = d.rune;
      size = d.size;
      if (IsUpper(r)) {
        std::size_t prevSize = size;
        offset += size;
        rest.remove_prefix(size);
        while (!rest.empty()) {
          d = nextValidRune(rest, r);
          r = d.rune;
          size = d.size;
          if (!IsUpper(r)) {
            break;
          }
          prevSize = size;
          offset += size;
          rest.remove_prefix(size);
        }
        // "HTTPStatus": the "S" starts the next word.
        if (!rest.empty() && isAlphabet(r)) {
          // prevSize is the byte length of the last upper-case rune, so the word ends just before
          // it; a run at the end or before a digit stays whole ("HTTP2" keeps "HTTP").
          offset -= prevSize;
          rest = str.substr(offset);
        }
      } else if (isAlphabet(r)) {
        offset += size;
        rest.remove_prefix(size);
        extendWhile(lowerAlpha);
      }
    }
  } else if (isAlphabet(r)) {
    w.type = WordType::Alphabet;
    rest.remove_prefix(size);
    extendWhile(lowerAlpha);
  } else if (IsNumber(r)) {
    w.type = WordType::Number;
    rest.remove_prefix(size);
    extendWhile(IsNumber);
  } else {
    // Collects runes outside every earlier class; a connector, ASCII letter, number or punctuation
    // rune ends it.
    w.type = WordType::Other;
    rest.remove_prefix(size);
    extendWhile(
        [](char32_t c) { return !(isConnector(c) || isAlphabet(c) || IsNumber(c) || IsPunct(c)); });
  }
  w.text = str.substr(0, offset);
  w.rest = rest;
  return w;
}

// Other words either are already lower-case ASCII after a lower-case start or are copied
// unchanged; each connector rune becomes the single connector byte.
void appendLower(std::string& out, WordType type, std::string_view word, char connector) {
  if (type != WordType::UpperCase && type != WordType::Connector) {
    out += word;
    return;
  }
  while (!word.empty()) {
    const DecodedRune d = DecodeRune(word);
    word.remove_prefix(d.size);
    if (isConnector(d.rune)) {
      out += connector;
    } else if (IsUpper(d.rune)) {
      AppendRune(out, LowerRune(d.rune));
    } else {
      AppendRune(out, d.rune);
    }
  }
}

// Words are lower-cased and joined by the connector; a number sticks to the word before it unless
// letters follow it ("Bld4Floor" -> "bld4_floor", "HTTP2xx" -> "http_2xx").
std::string camelToLower(std::string_view str, char connector) {
  std::string out;
  if (str.empty()) {
    return out;
  }
  Word w = nextWord(str);
  auto isWordy = [](WordType t) { return t == WordType::Alphabet || t == WordType::Number; };
  // Each pass appends a word and, from its type and the next word's, decides whether a connector
  // goes between them; the last word is appended after the loop.
  while (!w.rest.empty()) {
    // Connector words are written in the Connector case instead, so "foo__Bar" keeps both
    // connectors as "foo__bar".
    if (w.type != WordType::Connector) {
      appendLower(out, w.type, w.text, connector);
    }
    const WordType prev = w.type;
    const std::string_view last = w.text;
    w = nextWord(w.rest);
    switch (prev) {
    // Letters and digits after a number are glued on; whatever follows gets a connector unless it
    // is punctuation, a connector or the end.
    case WordType::Number:
      while (isWordy(w.type)) {
        appendLower(out, w.type, w.text, connector);
        w = nextWord(w.rest);
      }
      if (w.type != WordType::Invalid && w.type != WordType::Punct
          && w.type != WordType::Connector) {
        out += connector;
      }
      break;
    case WordType::Connector:
      appendLower(out, prev, last, connector);
      break;
    case WordType::Punct:
      break;
    // A following word gets a connector unless it is a connector or punctuation. A following
    // number waits for what comes after it: letters start a new word with it ("HTTP2xx"), anything
    // else keeps it on this word ("Bld4Floor"); a number at the very end is left for the final
    // append.
    default: {
      if (w.type != WordType::Number) {
        if (w.type != WordType::Connector && w.type != WordType::Punct) {
          out += connector;
        }
        break;
      }
      if (w.rest.empty()) {
        break;
      }
      const std::string_view number = w.text;
      w = nextWord(w.rest);
      if (w.type != WordType::Alphabet) {
        appendLower(out, WordType::Number, number, connector);
        if (w.type != WordType::Connector && w.type != WordType::Punct) {
          out += connector;
        }
        break;
      }
      out += connector;
      appendLower(out, WordType::Number, number, connector);
      while (isWordy(w.type)) {
        appendLower(out, w.type, w.text, connector);
        w = nextWord(w.rest);
      }
      if (w.type != WordType::Invalid && w.type != WordType::Connector
          && w.type != WordType::Punct) {
        out += connector;
      }
      break;
    }
    }
  }
  // May be a trailing connector run, so "foo_" stays "foo_", or the empty Invalid word.
  appendLower(out, w.type, w.text, connector);
  return out;
}

// Applies f to every rune the way Go's strings.Map does: invalid bytes reach f as U+FFFD and
// are written as U+FFFD.
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = NextRune(s);
    s.remove_prefix(d.size);
    AppendRune(out, f(d.rune));
  }
  return out;
}

} // namespace

// Upper-cases the first rune of each word and drops a lone connector between words: "hello_world"
// becomes "HelloWorld"; in a connector run all but the last are kept ("a__b" becomes "A_B"), and a
// trailing connector stays.
std::string CamelCase(std::string_view str) {
  std::string out;
  if (str.empty()) {
    return out;
  }
  bool firstRuneUpper = false;
  char32_t r0 = 0;
  std::size_t size = 0;
  // Leading connectors appear in the output as they are.
  while (!str.empty()) {
    const DecodedRune d = DecodeRune(str);
    r0 = d.rune;
    size = d.size;
    str.remove_prefix(size);
    if (!isConnector(r0)) {
      // When that rune was already upper case, the upper-case runes right after it are lowered:
      // "HTTP_server" becomes "HttpServer".
      firstRuneUpper = IsUpper(r0);
      r0 = UpperRune(r0);
      break;
    }
    AppendRune(out, r0);
  }
  // The connectors are already written, so only a final non-connector rune is added, upper-cased.
  if (str.empty()) {
    if (size != 0 && !isConnector(r0)) {
      AppendRune(out, r0);
    }
    return out;
  }
  while (!str.empty()) {
    // r1 is written one step late so that a connector can be dropped once the rune after it is
    // known.
    const char32_t r1 = r0;
    const DecodedRune d = DecodeRune(str);
    r0 = d.rune;
    str.remove_prefix(d.size);
    if (isConnector(r0) && isConnector(r1)) {
      AppendRune(out, r1);
      continue;
    }
    if (isConnector(r1)) {
      firstRuneUpper = IsUpper(r0);
      r0 = UpperRune(r0);
    } else {
      if (firstRuneUpper) {
        if (IsUpper(r0)) {
          r0 = LowerRune(r0);
        } else {
          firstRuneUpper = false;
        }
      }
      AppendRune(out, r1);
    }
  }
  AppendRune(out, r0);
  return out;
}

std::string SnakeCase(std::string_view s) {
  return camelToLower(s, '_');
}

std::string KebabCase(std::string_view s) {
  return camelToLower(s, '-');
}

// Lower-case runes become title case at the start and after a space, otherwise upper case, and
// upper- or title-case runes become lower case: "hello World" becomes "HELLO wORLD".
std::string SwapCase(std::string_view s) {
  bool afterSpace = true;
  return mapRunes(s, [&](char32_t r) {
    if (IsUpper(r) || IsTitle(r)) {
      r = LowerRune(r);
    } else if (IsLower(r)) {
      r = afterSpace ? TitleRune(r) : UpperRune(r);
    }
    afterSpace = IsSpace(r);
    return r;
  });
}

// A rune is title-cased when the input rune before it separates; the start counts as after a
// space. In ASCII all but digits, letters and '_' separate ("don't" becomes "Don'T"); beyond ASCII
// only spaces do.
std::string Title(std::string_view s) {
  auto isSeparator = [](char32_t r) {
    if (r < 0x80) {
      return !((r >= '0' && r <= '9') || isAlphabet(r) || r == '_');
    }
    if (IsLetter(r) || IsDigit(r)) {
      return false;
    }
    return IsSpace(r);
  };
  char32_t prev = ' ';
  return mapRunes(s, [&](char32_t r) {
    const bool start = isSeparator(prev);
    prev = r;
    return start ? TitleRune(r) : r;
  });
}

// Lower-cases the first rune of the text and the first rune after each run of spaces.
std::string Untitle(std::string_view s) {
  bool next = true;
  return mapRunes(s, [&](char32_t r) {
    if (IsSpace(r)) {
      next = true;
    } else if (next) {
      next = false;
      return LowerRune(r);
    }
    return r;
  });
}

// Scans bytes: the first byte of each space-separated word goes through AppendRune as the code
// point of that byte's value.
std::string Initials(std::string_view s) {
  std::string out;
  bool lastWasGap = true;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (IsSpace(b)) {
      lastWasGap = true;
    } else if (lastWasGap) {
      AppendRune(out, b);
      lastWasGap = false;
    }
  }
  return out;
}

std::string Upper(std::string_view s) {
  return mapRunes(s, UpperRune);
}

std::string Lower(std::string_view s) {
  return mapRunes(s, LowerRune);
}

} // namespace ostrel::tmplfn
