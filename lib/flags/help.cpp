#include "lib/base/quote.hpp"
#include "lib/flags/detail.hpp"
#include "lib/flags/parser.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace ostrel::flags {

namespace {

// Room before the option column, and the least gap between the longest option and its text.
constexpr std::size_t kIndent = 2;
constexpr std::size_t kGap = 2;
// Narrower than this, wrapping would leave a word or two per line; overflow reads better.
constexpr std::size_t kMinWrap = 10;

std::string choicesText(const Option& o) {
  std::string out;
  if (o.choices.empty()) {
    return out;
  }
  out = "[";
  for (std::size_t i = 0; i < o.choices.size(); ++i) {
    out += i > 0 ? "|" : "";
    out += o.choices[i];
  }
  return out + "]";
}

// The first n code points of s.
std::string_view prefixOf(std::string_view s, std::size_t n) {
  std::size_t bytes = 0;
  for (; n > 0 && bytes < s.size(); --n) {
    bytes += detail::SequenceLength(s.substr(bytes));
  }
  return s.substr(0, bytes);
}

// Greedy wrapping at spaces into lines of at most width code points, joined by "\n" + indent.
// A word longer than a line is cut, each cut piece ending in "-". Explicit newlines start a new
// paragraph; an empty paragraph is an empty line.
std::string wrap(std::string_view text, std::size_t width, const std::string& indent) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view paragraph = text.substr(start, end - start);
    start = end + 1;

    std::string line;
    std::size_t lineWidth = 0;
    bool any = false;
    std::size_t pos = 0;
    while (pos < paragraph.size()) {
      if (paragraph[pos] == ' ') {
        ++pos;
        continue;
      }
      const auto wordEnd = std::min(paragraph.find(' ', pos), paragraph.size());
      std::string_view word = paragraph.substr(pos, wordEnd - pos);
      pos = wordEnd;
      std::size_t wordWidth = detail::CodePoints(word);
      if (lineWidth > 0 && lineWidth + 1 + wordWidth <= width) {
        line += ' ';
        line += word;
        lineWidth += 1 + wordWidth;
        continue;
      }
      if (lineWidth > 0) {
        lines.push_back(std::move(line));
        line.clear();
        lineWidth = 0;
      }
      while (wordWidth > width) {
        const std::string_view piece = prefixOf(word, width - 1);
        lines.push_back(std::string(piece) + "-");
        word.remove_prefix(piece.size());
        wordWidth -= width - 1;
      }
      line = word;
      lineWidth = wordWidth;
      any = true;
    }
    if (lineWidth > 0 || !any) {
      lines.push_back(std::move(line));
    }
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
      if (!lines[i].empty()) {
        out += indent;
      }
    }
    out += lines[i];
  }
  return out;
}

} // namespace

int TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
    return 80;
  }
  return ws.ws_col;
}

std::string Parser::Help(int columns) const {
  if (columns <= 0) {
    columns = TerminalColumns();
  }
  std::size_t maxLen = 0;
  bool hasShort = false;
  for (const Entry& e : entries_) {
    hasShort = hasShort || e.option.shortName != 0;
    maxLen = std::max(maxLen, detail::CodePoints(e.option.longName + choicesText(e.option)));
  }
  // "-x" takes two columns and ", --" four more ahead of the longest name.
  const std::size_t descStart = kIndent + maxLen + kGap + (hasShort ? 2 : 0) + (maxLen > 0 ? 4 : 0);
  const std::size_t width = std::max(
      kMinWrap,
      static_cast<std::size_t>(columns) > descStart ? columns - descStart : std::size_t{0});
  const std::string indent(descStart, ' ');

  std::string page = "Usage:\n  " + program_ + " [OPTIONS]\n";
  std::size_t group = titles_.size();
  for (const Entry& e : entries_) {
    const Option& o = e.option;
    if (e.group != group) {
      group = e.group;
      page += "\n" + titles_[group] + ":\n";
    }
    std::string line(kIndent, ' ');
    if (o.shortName != 0) {
      line += '-';
      line += o.shortName;
    } else if (hasShort) {
      line += "  ";
    }
    if (!o.longName.empty()) {
      line += o.shortName != 0 ? ", " : hasShort ? "  " : "";
      line += "--" + o.longName;
    }
    if (o.arg != Arg::None) {
      line += "=" + choicesText(o);
    }

    std::string desc = o.description;
    if (o.defaultValue && !o.defaultValue->empty()) {
      const std::string& d = *o.defaultValue;
      desc += " (default: " + (detail::NeedsQuote(d) ? GoQuote(d) : d) + ")";
    }
    if (!o.env.empty()) {
      desc += " [$" + o.env + "]";
    }
    if (desc.find_first_not_of(' ') != std::string::npos) {
      const std::size_t written = detail::CodePoints(line);
      line.append(written < descStart ? descStart - written : 0, ' ');
      line += wrap(desc, width, indent);
    }
    page += line + "\n";
  }
  return page;
}

} // namespace ostrel::flags
