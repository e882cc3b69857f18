// regexMatch, regexFind, regexFindAll, regexReplaceAll, regexReplaceAllLiteral, regexSplit,
// regexQuoteMeta, regexEscape and their must* forms: Go's regexp package semantics on RE2.
//
// The plain forms report a bad expression the way the library's panics read
// ("regexp: Compile(`[`): error parsing regexp: missing closing ]: `[`"), except regexMatch,
// which answers false; the must* forms return Go's compile error itself
// ("error parsing regexp: missing closing ]: `[`").
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace ostrel::tmplfn {

// A compiled expression with Go's regexp methods.
class GoRegexp {
public:
  // Go's regexp.Compile; the error text is Go's ("error parsing regexp: ...").
  static Result<GoRegexp> Compile(std::string_view pattern);

  bool MatchString(std::string_view s) const;

  // The leftmost match; "" when there is none.
  std::string FindString(std::string_view s) const;

  // Successive non-overlapping matches, at most n of them (all when n < 0); an empty match right
  // after another match is skipped.
  std::vector<std::string> FindAllString(std::string_view s, std::int64_t n) const;

  // Every match replaced by repl with $1, ${1}, $name, ${name} and $$ expanded.
  std::string ReplaceAllString(std::string_view s, std::string_view repl) const;

  // Every match replaced by repl as it is.
  std::string ReplaceAllLiteralString(std::string_view s, std::string_view repl) const;

  // The pieces between matches; n < 0 all, n == 0 none, else at most n (the last holds the rest).
  std::vector<std::string> Split(std::string_view s, std::int64_t n) const;

private:
  struct Match {
    std::vector<std::int64_t> groups; // start, end per group; -1 for a group that did not take part
  };

  struct Subject;

  explicit GoRegexp(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}

  bool matchAt(const Subject& s, std::size_t pos, int groups, Match& m) const;
  std::vector<std::pair<std::size_t, std::size_t>> allMatches(const Subject& s,
                                                              std::int64_t n) const;
  template <class Repl>
  std::string replaceAll(const Subject& s, int groups, Repl repl) const;
  void expand(std::string& out, std::string_view repl, std::string_view s, const Match& m) const;

  std::shared_ptr<const re2::RE2> re_;
};

bool RegexMatch(std::string_view re, std::string_view s);
Result<bool> MustRegexMatch(std::string_view re, std::string_view s);
Result<std::string> RegexFind(std::string_view re, std::string_view s);
Result<std::string> MustRegexFind(std::string_view re, std::string_view s);
Result<std::vector<std::string>>
RegexFindAll(std::string_view re, std::string_view s, std::int64_t n);
Result<std::vector<std::string>>
MustRegexFindAll(std::string_view re, std::string_view s, std::int64_t n);
Result<std::string> RegexReplaceAll(std::string_view re, std::string_view s, std::string_view repl);
Result<std::string>
MustRegexReplaceAll(std::string_view re, std::string_view s, std::string_view repl);
Result<std::string>
RegexReplaceAllLiteral(std::string_view re, std::string_view s, std::string_view repl);
Result<std::string>
MustRegexReplaceAllLiteral(std::string_view re, std::string_view s, std::string_view repl);
Result<std::vector<std::string>>
RegexSplit(std::string_view re, std::string_view s, std::int64_t n);
Result<std::vector<std::string>>
MustRegexSplit(std::string_view re, std::string_view s, std::int64_t n);

// Every byte of \.+*?()|[]{}^$ preceded by a backslash (regexQuoteMeta and regexEscape).
std::string RegexQuoteMeta(std::string_view s);
std::string RegexEscape(std::string_view s);

} // namespace ostrel::tmplfn
