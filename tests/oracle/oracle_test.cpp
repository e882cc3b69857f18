// Differential test: Ostrel's URL, duration and quoting code against Go's own, on the corpora in
// this folder. The Go side (oracle.go, built at build time) and this side print one normalised
// line per case and operation; every line must be identical.
#include "lib/base/duration.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"
#include "lib/url/url.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifndef OSTREL_ORACLE_GO
// An empty path means Go was not found when the build was configured; compareWithGo skips in that
// case.
#define OSTREL_ORACLE_GO ""
#endif
#ifndef OSTREL_ORACLE_CORPUS
// When this is left empty, shipped() yields paths under "/".
#define OSTREL_ORACLE_CORPUS ""
#endif

namespace ostrel {
namespace {

// Returns the digit's value, 0 to 15, or -1 for any character that is not a hex digit; the caller
// rejects the literal on -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}


// The Go string literal forms the corpora use: \\ \" \a \b \f \n \r \t \v \xNN \uXXXX \UXXXXXXXX.
std::optional<std::string> unquote(std::string_view lit) {
  // Rejects anything not enclosed in double quotes at both ends; the quotes are stripped before
  // decoding.
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') {
    return std::nullopt;
  }
  lit = lit.substr(1, lit.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < lit.size(); ++i) {
    if (lit[i] != '\\') {
      // An unescaped quote inside the literal would have ended it, so the line is not one literal.
      if (lit[i] == '"') {
        return std::nullopt;
      }
      out += lit[i];
      continue;
    }
    if (++i == lit.size()) {
      return std::nullopt;
    }
    const char e = lit[i];
    // simple and meaning are parallel: the index of the escape letter picks the character. For
    // example, 'n' at index 5 gives '\n' at index 5.
    const std::string_view simple = "\\\"abfnrtv";
    const std::string_view meaning = "\\\"\a\b\f\n\r\t\v";
    if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
      out += meaning[k];
      continue;
    }
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    // i points at the escape letter, and its digits occupy i+1 through i+digits. For "\x4" the
    // content is 3 characters long with i = 1, and 1 + 2 >= 3 rejects it.
    if (digits == 0 || i + digits >= lit.size()) {
      return std::nullopt;
    }
    std::uint32_t v = 0;
    for (std::size_t j = 1; j <= digits; ++j) {
      if (hexValue(lit[i + j]) < 0) {
        return std::nullopt;
      }
      v = v << 4 | static_cast<std::uint32_t>(hexValue(lit[i + j]));
    }
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(v);
    } else {
      AppendRune(out, v);
    }
  }
  return out;
}

// cases keeps the file's order, which must match the order of Go's output. A non-empty error means
// the corpus was not usable.
struct Corpus {
  std::vector<std::string> cases;
  std::string error;
};

Corpus readCorpus(const std::string& path) {
  Corpus c;
  std::ifstream in(path);
  if (!in) {
    c.error = "cannot open " + path;
    return c;
  }
  std::string line;
  // n counts every line, including comments and blank lines, so error messages point at the real
  // line in the file.
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    // Lines starting with a quote are decoded as Go literals; any other line is taken exactly as
    // written.
    if (line[0] == '"') {
      auto s = unquote(line);
      if (!s) {
        c.error = fmt::format("{}:{}: a literal this test cannot read", path, n);
        return c;
      }
      c.cases.push_back(std::move(*s));
    } else {
      c.cases.push_back(line);
    }
  }
  return c;
}

// Quoting every field makes empty strings and control bytes visible, and lets the lines compare
// byte for byte with Go's.
std::string q(std::string_view s) {
  return GoQuote(s);
}

const char* b(bool v) {
  return v ? "true" : "false";
}

// Prints the parsed fields, the values derived from them, and whether String() parses back to
// itself.
std::string urlFields(const url::URL& u) {
  std::string user = "nil";
  if (u.User) {
    user =
        fmt::format("{}:{}:{}", q(u.User->username), q(u.User->password), b(u.User->passwordSet));
  }
  const std::string s = u.String();
  std::string out = fmt::format(
      "scheme={} opaque={} user={} host={} path={} rawpath={} omithost={} forcequery={} "
      "rawquery={} frag={} rawfrag={}",
      q(u.Scheme),
      q(u.Opaque),
      user,
      q(u.Host),
      q(u.Path),
      q(u.RawPath),
      b(u.OmitHost),
      b(u.ForceQuery),
      q(u.RawQuery),
      q(u.Fragment),
      q(u.RawFragment));
  out += fmt::format(" string={} hostname={} port={} escpath={} escfrag={} requri={} isabs={}",
                     q(s),
                     q(u.Hostname()),
                     q(u.Port()),
                     q(u.EscapedPath()),
                     q(u.EscapedFragment()),
                     q(u.RequestURI()),
                     b(u.IsAbs()));
  // The query is parsed a second time to get the error that Query() does not return.
  // QUERY-MISMATCH flags when the two parses disagree on the number of keys.
  const auto parsed = url::ParseQuery(u.RawQuery);
  out += fmt::format(
      " query={} queryerr={}", q(u.Query().Encode()), q(parsed ? "" : parsed.error().Text()));
  if (parsed && parsed->m.size() != u.Query().m.size()) {
    out += " QUERY-MISMATCH";
  }
  // The output is reparse=same when the output of String() parses back to the same text, the new
  // text when it differs, or the error when it no longer parses.
  if (auto r = url::Parse(s); !r) {
    out += fmt::format(" reparse=error:{}", q(r.error().Text()));
  } else if (r->String() != s) {
    out += fmt::format(" reparse={}", q(r->String()));
  } else {
    out += " reparse=same";
  }
  return out;
}

// Each case yields three lines: P for Parse, R for ParseRequestURI, and E for escaping and
// JoinHostPort. Go must print the same lines in the same order.
std::vector<std::string> urlLines(const std::string& s) {
  std::vector<std::string> lines;
  if (auto u = url::Parse(s); !u) {
    lines.push_back(fmt::format("P {} err={}", q(s), q(u.error().Text())));
  } else {
    lines.push_back(fmt::format("P {} {}", q(s), urlFields(*u)));
  }
  if (auto u = url::ParseRequestURI(s); !u) {
    lines.push_back(fmt::format("R {} err={}", q(s), q(u.error().Text())));
  } else {
    lines.push_back(fmt::format("R {} {}", q(s), urlFields(*u)));
  }
  const auto qu = url::QueryUnescape(s);
  const auto pu = url::PathUnescape(s);
  lines.push_back(fmt::format("E {} qesc={} pesc={} qunesc={} qerr={} punesc={} perr={} join={}",
                              q(s),
                              q(url::QueryEscape(s)),
                              q(url::PathEscape(s)),
                              q(qu ? *qu : ""),
                              q(qu ? "" : qu.error().Text()),
                              q(pu ? *pu : ""),
                              q(pu ? "" : pu.error().Text()),
                              q(url::JoinHostPort(s, "80"))));
  return lines;
}

// 17 significant digits are enough to round-trip any double, so even the smallest difference from
// Go shows up.
std::string g17(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::vector<std::string> durationLines(const std::string& s) {
  const auto d = Duration::Parse(s);
  if (!d) {
    return {fmt::format("D {} err={}", q(s), q(d.error().Text()))};
  }
  std::string line = fmt::format("D {} ns={} string={} h={} m={} s={} ms={} us={} abs={}",
                                 q(s),
                                 d->Nanoseconds(),
                                 q(d->String()),
                                 g17(d->Hours()),
                                 g17(d->Minutes()),
                                 g17(d->Seconds()),
                                 d->Milliseconds(),
                                 d->Microseconds(),
                                 d->Abs().Nanoseconds());
  // The rounding units include the degenerate 0 and the odd 7 next to the usual units. 1 << 62 is
  // large enough for rounding to reach the edge of the int64 range.
  for (const Duration m :
       {Duration(0), Duration(7), Millisecond, Second, Hour, Duration(std::int64_t{1} << 62)}) {
    line += fmt::format(" r{}={} t{}={}",
                        m.Nanoseconds(),
                        d->Round(m).Nanoseconds(),
                        m.Nanoseconds(),
                        d->Truncate(m).Nanoseconds());
  }
  // Flags a duration whose String() does not parse back to an equal value.
  if (auto r = Duration::Parse(d->String()); !r || *r != *d) {
    line += " REPARSE-MISMATCH";
  }
  return {line};
}

std::vector<std::string> quoteLines(const std::string& s) {
  return {"Q " + q(s)};
}

// The Go oracle's stdout is split on '\n'. Any text after the final newline is not kept as a line.
std::vector<std::string> runGo(const std::string& mode, const std::string& corpus) {
  const std::string cmd = fmt::format("'{}' {} '{}'", OSTREL_ORACLE_GO, mode, corpus);
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    return lines;
  }
  std::string cur;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        lines.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += buf[i];
      }
    }
  }
  // A non-zero exit from the oracle fails the test, but the lines read so far are still returned.
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << "the Go oracle failed: " << cmd;
  return lines;
}

template <class Printer>
void compareWithGo(const std::string& mode, const std::string& path, Printer print) {
  // Without a Go binary the test is skipped, not failed.
  if (std::string_view(OSTREL_ORACLE_GO).empty()) {
    GTEST_SKIP() << "Go was not found when the build was configured; install golang-go and "
                    "reconfigure to run the differential test against Go";
  }
  const Corpus corpus = readCorpus(path);
  ASSERT_TRUE(corpus.error.empty()) << corpus.error;
  std::vector<std::string> ours;
  for (const std::string& c : corpus.cases) {
    for (std::string& line : print(c)) {
      ours.push_back(std::move(line));
    }
  }
  const std::vector<std::string> theirs = runGo(mode, path);
  // Lines are compared pairwise by index, so the counts must agree before any pair can be
  // compared.
  ASSERT_EQ(theirs.size(), ours.size()) << "Go printed a different number of lines for " << path;
  int differing = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != theirs[i]) {
      ++differing;
      // Every differing line is reported, not just the first, and the total is checked below.
      ADD_FAILURE() << "differs from Go:\n  go:   " << theirs[i] << "\n  ours: " << ours[i];
    }
  }
  EXPECT_EQ(differing, 0) << "of " << ours.size() << " lines for " << corpus.cases.size()
                          << " cases";
}

// Random texts put together from pieces that matter to the parsers, so that the differential
// test also covers combinations nobody wrote down. The generator is a fixed-seed mt19937, whose
// sequence the standard fixes, so every run checks the same cases.
std::string writeRandomCorpus(const std::string& name,
                              const std::vector<std::string_view>& pieces,
                              std::size_t count,
                              std::size_t maxPieces) {
  // A fixed seed makes every run generate the same corpus.
  std::mt19937 rng(20240611);
  std::ofstream out(name, std::ios::trunc);
  out << "# Generated by oracle_test; overwritten on every run.\n";
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    // n ranges from 0 to maxPieces, so the empty string is among the cases; with maxPieces 10 a
    // case has 0 to 10 pieces.
    const std::size_t n = rng() % (maxPieces + 1);
    for (std::size_t j = 0; j < n; ++j) {
      s += pieces[rng() % pieces.size()];
    }
    // Writing each case with GoQuote lets readCorpus decode it back byte for byte, including raw
    // bytes such as "\xff".
    out << GoQuote(s) << "\n";
  }
  return name;
}

std::size_t randomCount() {
  // OSTREL_ORACLE_RANDOM raises the number of random cases for a longer hunt by hand.
  if (const char* env = std::getenv("OSTREL_ORACLE_RANDOM")) {
    // A value that is not a number parses as 0, which gives no random cases.
    return static_cast<std::size_t>(std::strtoull(env, nullptr, 10));
  }
  return 3000;
}

std::string shipped(std::string_view name) {
  return std::string(OSTREL_ORACLE_CORPUS) + "/" + std::string(name);
}

TEST(GoOracle, Urls) {
  compareWithGo("url", shipped("urls.txt"), urlLines);
}

TEST(GoOracle, RandomUrls) {
  const std::vector<std::string_view> pieces = {
      "http", "ldap", "file", "x", "A",   "1",   "://",  ":",        "/",       "//",     "?",
      "#",    "@",    "[",    "]", "%",   "%25", "%2F",  "%zz",      "%41",     "%C3%A9", "%2",
      ".",    "..",   ";",    "&", "=",   "+",   " ",    "\xc3\xa9", "\xff",    "\x01",   "*",
      "~",    "!",    "'",    "(", "$",   ",",   "_",    "::1",      "fe80::1", "-",      "80",
      "\\",   "\"",   "<",    "{", "%20", "en0", "?a=1", "&b=2",     "#f",      "u:p@",   "_/"};
  // The corpus file is written relative to the current working directory, and the Go oracle reads
  // the same file.
  const std::string name = writeRandomCorpus("random_urls.txt", pieces, randomCount(), 10);
  compareWithGo("url", name, urlLines);
}

TEST(GoOracle, RandomDurations) {
  const std::vector<std::string_view> pieces = {
      "0",         "1", "5",    "9",  ".",   "ns", "us", "\xc2\xb5s",           "\xce\xbcs",
      "ms",        "s", "m",    "h",  "-",   "+",  "d",  "9223372036854775807", "2562047",
      "999999999", " ", "\xb5", "00", "3600"};
  const std::string name = writeRandomCorpus("random_durations.txt", pieces, randomCount(), 6);
  compareWithGo("duration", name, durationLines);
}

// OSTREL_ORACLE_EXTRA_URLS names a further corpus (for instance a fuzzer's corpus turned into
// quoted lines) to compare by hand; the test is skipped without it.
TEST(GoOracle, ExtraUrls) {
  const char* extra = std::getenv("OSTREL_ORACLE_EXTRA_URLS");
  // An unset or empty variable skips the test.
  if (extra == nullptr || *extra == 0) {
    GTEST_SKIP() << "set OSTREL_ORACLE_EXTRA_URLS to a corpus file to compare it with Go";
  }
  compareWithGo("url", extra, urlLines);
}

TEST(GoOracle, Durations) {
  compareWithGo("duration", shipped("durations.txt"), durationLines);
}

TEST(GoOracle, Quotes) {
  compareWithGo("quote", shipped("quotes.txt"), quoteLines);
}

} // namespace
} // namespace ostrel
