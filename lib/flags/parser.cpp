#include "lib/flags/parser.hpp"

#include "lib/base/quote.hpp"
#include "lib/flags/detail.hpp"

#include <fmt/format.h>

#include <cassert>
#include <cstdlib>
#include <iostream>

namespace ostrel::flags {

const Error ErrHelp = NewError("flags: help requested");

namespace {

// Whether a word reads as an option rather than as a value or a stray argument. "-", "--" and
// words starting with three dashes do not.
bool looksLikeOption(std::string_view w) {
  if (w.size() > 1 && w[0] == '-' && w[1] != '-') {
    return true;
  }
  return w.size() > 2 && w[0] == '-' && w[1] == '-' && w[2] != '-';
}

// "a", "a or b", "a, b or c".
std::string allowedText(const std::vector<std::string>& choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) {
      out += i + 1 == choices.size() ? " or " : ", ";
    }
    out += choices[i];
  }
  return out;
}

Error checkChoice(const Option& o, const std::string& value) {
  if (o.choices.empty()) {
    return {};
  }
  for (const std::string& c : o.choices) {
    if (c == value) {
      return {};
    }
  }
  return NewError(fmt::format("Invalid value `{}' for option `{}'. Allowed values are: {}",
                              value,
                              detail::OptionName(o),
                              allowedText(o.choices)));
}

// A switch read from the environment or a default. Beyond the usual spellings the empty text
// means true, so that exporting the variable without a value turns the switch on.
Result<bool> parseSwitch(const Option& o, std::string_view text) {
  static constexpr std::string_view kTrue[] = {"", "1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) {
      return true;
    }
  }
  for (std::string_view f : kFalse) {
    if (text == f) {
      return false;
    }
  }
  return Fail(NewError(fmt::format(
      "invalid argument for flag `{}' (expected bool): strconv.ParseBool: parsing {}: invalid "
      "syntax",
      detail::OptionName(o),
      GoQuote(text))));
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

Parser::Parser(std::string program, std::vector<Group> groups) : program_(baseName(program)) {
  Group help{"Help Options", {}};
  help.options.push_back(Option{.shortName = 'h',
                                .longName = "help",
                                .description = "Show this help message",
                                .target = static_cast<bool*>(nullptr)});
  groups.push_back(std::move(help));
  for (Group& g : groups) {
    titles_.push_back(std::move(g.title));
    for (Option& o : g.options) {
      assert((o.shortName != 0 || !o.longName.empty()) && "an option needs a name");
      assert(std::holds_alternative<bool*>(o.target) == (o.arg == Arg::None)
             && "a switch needs a bool target, a value option a string target");
      const std::size_t index = entries_.size();
      if (o.shortName != 0) {
        [[maybe_unused]] const bool fresh = shortIndex_.emplace(o.shortName, index).second;
        assert(fresh && "short option names must be unique");
      }
      if (!o.longName.empty()) {
        [[maybe_unused]] const bool fresh = longIndex_.emplace(o.longName, index).second;
        assert(fresh && "long option names must be unique");
      }
      entries_.push_back(Entry{std::move(o), titles_.size() - 1, false});
    }
  }
  entries_.back().help = true;
}

const Parser::Entry* Parser::findShort(char c) const {
  const auto it = shortIndex_.find(c);
  return it == shortIndex_.end() ? nullptr : &entries_[it->second];
}

const Parser::Entry* Parser::findLong(std::string_view name) const {
  const auto it = longIndex_.find(name);
  return it == longIndex_.end() ? nullptr : &entries_[it->second];
}

Result<std::vector<std::string>> Parser::Parse(std::span<const std::string> args,
                                               const Io& io) const {
  std::ostream& out = io.out != nullptr ? *io.out : std::cout;
  std::ostream& errOut = io.err != nullptr ? *io.err : std::cerr;

  // Command-line values, one per entry; for a switch any value means "on".
  std::vector<std::optional<std::string>> given(entries_.size());
  std::vector<std::string> strays;
  bool help = false;
  // Scanning stops at the first error or help request, whichever comes first on the command
  // line: "--bogus -h" reports the unknown flag, "-h --bogus" shows the help page.
  Error firstErr;
  auto fail = [&](Error e) {
    if (!firstErr) {
      firstErr = std::move(e);
    }
  };
  auto index = [&](const Entry* e) { return static_cast<std::size_t>(e - entries_.data()); };
  auto setValue = [&](const Entry* e, std::string value) {
    if (Error err = checkChoice(e->option, value)) {
      fail(std::move(err));
      return;
    }
    given[index(e)] = std::move(value);
  };
  auto setSwitch = [&](const Entry* e, const std::optional<std::string>& attached) {
    if (attached) {
      fail(NewError(
          fmt::format("bool flag `{}' cannot have an argument", detail::OptionName(e->option))));
      return;
    }
    if (e->help) {
      help = true;
    }
    given[index(e)] = "";
  };

  std::size_t next = 0;
  // The value of a required-value option that has nothing attached: the following word. A word
  // that is refused stays in place to be read as what it is.
  auto takeNext = [&](const Entry* e) {
    const std::string name = detail::OptionName(e->option);
    if (next >= args.size()) {
      fail(NewError(fmt::format("expected argument for flag `{}'", name)));
    } else if (args[next] == "--") {
      fail(
          NewError(fmt::format("expected argument for flag `{}', but got double dash `--'", name)));
    } else if (looksLikeOption(args[next])) {
      fail(NewError(
          fmt::format("expected argument for flag `{}', but got option `{}'", name, args[next])));
    } else {
      setValue(e, args[next++]);
    }
  };
  auto apply = [&](const Entry* e, std::optional<std::string> attached) {
    switch (e->option.arg) {
    case Arg::None:
      setSwitch(e, attached);
      break;
    case Arg::Required:
      if (attached) {
        setValue(e, std::move(*attached));
      } else {
        takeNext(e);
      }
      break;
    case Arg::Optional:
      // A bare optional-value option changes nothing, so the environment and the default
      // still apply to it.
      if (attached) {
        setValue(e, std::move(*attached));
      }
      break;
    }
  };

  while (next < args.size() && !firstErr && !help) {
    const std::string& word = args[next++];
    if (word == "--") {
      strays.insert(strays.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
      break;
    }
    if (!looksLikeOption(word)) {
      strays.push_back(word);
      continue;
    }
    if (word[1] == '-') {
      std::string_view name = std::string_view(word).substr(2);
      std::optional<std::string> attached;
      if (const auto eq = name.find('='); eq != std::string_view::npos) {
        attached = std::string(name.substr(eq + 1));
        name = name.substr(0, eq);
      }
      if (const Entry* e = findLong(name)) {
        apply(e, std::move(attached));
      } else {
        fail(NewError(fmt::format("unknown flag `{}'", name)));
      }
      continue;
    }
    std::string_view cluster = std::string_view(word).substr(1);
    if (cluster.size() >= 2 && cluster[1] == '=') {
      // -t=json: the text after "=" is the value, as with the long form.
      if (const Entry* e = findShort(cluster[0])) {
        apply(e, std::string(cluster.substr(2)));
      } else {
        fail(NewError(fmt::format("unknown flag `{}'", cluster.substr(0, 1))));
      }
      continue;
    }
    // A cluster of switches (-dv); the first option that takes a value takes the rest of the
    // cluster, or the next word when it comes last.
    while (!cluster.empty() && !firstErr && !help) {
      const Entry* e = findShort(cluster[0]);
      if (e == nullptr) {
        fail(NewError(
            fmt::format("unknown flag `{}'", cluster.substr(0, detail::SequenceLength(cluster)))));
        break;
      }
      cluster.remove_prefix(1);
      if (e->option.arg == Arg::None) {
        setSwitch(e, std::nullopt);
        continue;
      }
      std::optional<std::string> attached;
      if (!cluster.empty()) {
        attached = std::string(cluster);
      }
      apply(e, std::move(attached));
      break;
    }
  }

  if (help) {
    out << Help(io.columns);
    out.flush();
    return Fail(ErrHelp);
  }
  auto report = [&](Error e) {
    errOut << e.Text() << '\n';
    errOut.flush();
    return Fail(std::move(e));
  };
  if (firstErr) {
    return report(firstErr);
  }

  // Resolve every option before writing any target, so that a failure leaves them untouched.
  std::vector<std::variant<bool, std::string>> values;
  values.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Option& o = entries_[i].option;
    std::optional<std::string> text = given[i];
    const bool fromCommandLine = text.has_value();
    if (!text && !o.env.empty()) {
      text = io.getenv ? io.getenv(o.env) : [&]() -> std::optional<std::string> {
        const char* v = std::getenv(o.env.c_str());
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
      }();
    }
    if (!text) {
      text = o.defaultValue;
    }
    if (o.arg == Arg::None) {
      bool on = fromCommandLine;
      if (!fromCommandLine && text) {
        auto parsed = parseSwitch(o, *text);
        if (!parsed) {
          return report(parsed.error());
        }
        on = *parsed;
      }
      values.emplace_back(on);
      continue;
    }
    if (!fromCommandLine && text) {
      if (Error e = checkChoice(o, *text)) {
        return report(e);
      }
    }
    values.emplace_back(text.value_or(""));
  }

  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Option& o = entries_[i].option;
    if (bool* const* b = std::get_if<bool*>(&o.target); b != nullptr && *b != nullptr) {
      if (const bool* v = std::get_if<bool>(&values[i])) {
        **b = *v;
      }
    } else if (std::string* const* s = std::get_if<std::string*>(&o.target);
               s != nullptr && *s != nullptr) {
      if (std::string* v = std::get_if<std::string>(&values[i])) {
        **s = std::move(*v);
      }
    }
  }
  return strays;
}

} // namespace ostrel::flags
