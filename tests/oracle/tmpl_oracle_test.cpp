// Differential test of the template engine and its function library against Go's text/template
// with the library's own Go package: every case of tests/fixtures/tmpl_corpus renders through both
// and must give the same output, or the same error text.
#include "lib/tmpl/template.hpp"
#include "lib/tmplfn/encoding_base.hpp"
#include "lib/tmplfn/funcs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef OSTREL_TMPL_ORACLE_GO
// Command that runs the Go oracle; each corpus path is appended to it in single quotes, and an
// empty value makes the test skip.
#define OSTREL_TMPL_ORACLE_GO ""
#endif
#ifndef OSTREL_TMPL_CORPUS
// Directory scanned for the corpus; only its .txt files are read.
#define OSTREL_TMPL_CORPUS ""
#endif

namespace ostrel {
namespace {

// One corpus case; file is the base name of its corpus file and name the header text, both shown
// in failure traces.
struct Case {
  std::string file;
  std::string name;
  std::optional<std::string> data; // JSON; absent means nil data
  std::string text;
  std::optional<std::string> shape; // RE2 pattern the whole output must match
  bool known = false;               // a mismatch already reported; counted apart
};

// Result of one render; after an execution error, out keeps whatever was written before the
// failure, and err is set exactly when rendering failed.
struct Outcome {
  std::string out;
  std::optional<std::string> err;
};

// Reads a corpus file with the same sectioning rules as the Go side (tmpl_oracle.go).
std::vector<Case> readCorpus(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string raw = ss.str();
  std::vector<std::string> lines;
  // Splits on '\n' only, so a file ending in a newline yields a final empty line: "a\nb\n" gives
  // "a", "b", "".
  for (std::size_t pos = 0;;) {
    std::size_t nl = raw.find('\n', pos);
    lines.push_back(raw.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) {
      break;
    }
    pos = nl + 1;
  }
  std::vector<Case> cases;
  std::string section;
  std::vector<std::string> body;
  // Stores the lines gathered since the last header into the open section of the newest case,
  // joined with '\n'; lines before the first case and under other headers are dropped.
  auto flush = [&] {
    if (cases.empty()) {
      return;
    }
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
      text += (i ? "\n" : "") + body[i];
    }
    if (section == "data") {
      cases.back().data = text;
    } else if (section == "template") {
      cases.back().text = text;
    }
    body.clear();
    section.clear();
  };
  for (const std::string& line : lines) {
    if (line.starts_with("=== ")) {
      flush();
      Case c;
      c.file = path.filename().string();
      c.name = line.substr(4);
      c.name.erase(c.name.find_last_not_of(" \t\r") + 1);
      cases.push_back(std::move(c));
    } else if (!cases.empty() && line.starts_with("--- ")) {
      flush();
      std::string rest = line.substr(4);
      std::string word = rest.substr(0, rest.find(' '));
      if (word == "data" || word == "template") {
        section = word;
      } else if (word == "shape") {
        // The pattern is everything after "shape ": "--- shape a.*b" gives "a.*b", and a bare "---
        // shape" gives an empty pattern.
        cases.back().shape = rest.size() > 6 ? rest.substr(6) : "";
      } else if (word == "known") {
        cases.back().known = true;
      }
    } else if (!section.empty()) {
      body.push_back(line);
    }
  }
  flush();
  // The file's final newline leaves an empty last line, which the join turns into a trailing '\n';
  // removing one keeps a closing "x" as "x".
  if (!cases.empty() && raw.ends_with('\n') && cases.back().text.ends_with('\n')) {
    cases.back().text.pop_back();
  }
  return cases;
}

// Builds data the way encoding/json fills an interface value, so both sides see null, bool,
// string, list, string-keyed map, and a float for every number.
tmpl::Value fromJson(const nlohmann::json& j) {
  switch (j.type()) {
  case nlohmann::json::value_t::null:
    return tmpl::Value::Nil();
  case nlohmann::json::value_t::boolean:
    return tmpl::Value::Bool(j.get<bool>());
  case nlohmann::json::value_t::string:
    return tmpl::Value::String(j.get<std::string>());
  case nlohmann::json::value_t::array: {
    std::vector<tmpl::Value> items;
    for (const auto& e : j) {
      items.push_back(fromJson(e));
    }
    return tmpl::Value::List(std::move(items));
  }
  case nlohmann::json::value_t::object: {
    tmpl::MapEntries m;
    for (const auto& [k, v] : j.items()) {
      m.insert_or_assign(tmpl::Value::String(k), fromJson(v));
    }
    return tmpl::Value::Map(std::move(m));
  }
  default: // encoding/json decodes every number into float64
    return tmpl::Value::Float(j.get<double>());
  }
}

const tmpl::FuncMap& libraryFuncs() {
  static const tmpl::FuncMap funcs = tmplfn::TemplateFuncs();
  return funcs;
}

Outcome renderOurs(const Case& c) {
  Outcome o;
  tmpl::Value data;
  // Missing or blank data leaves data default-constructed, standing for nil data; malformed JSON
  // makes parse throw.
  if (c.data && c.data->find_first_not_of(" \t\n") != std::string::npos) {
    data = fromJson(nlohmann::json::parse(*c.data));
  }
  auto t = tmpl::Template::New("t");
  t.Funcs(libraryFuncs());
  if (Error err = t.Parse(c.text)) {
    o.err = err.Text();
    return o;
  }
  if (Error err = t.Execute(o.out, data)) {
    o.err = err.Text();
  }
  return o;
}

// Runs the Go oracle on every corpus file; one JSON line per case, in file order.
std::vector<Outcome> renderGo(const std::vector<std::filesystem::path>& files) {
  std::string cmd = OSTREL_TMPL_ORACLE_GO;
  for (const auto& f : files) {
    cmd += " '" + f.string() + "'";
  }
  std::vector<Outcome> outs;
  // If the command cannot be started the list stays empty and the size assertion in the test
  // reports it.
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    return outs;
  }
  std::string all;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
    all.append(buf, n);
  }
  pclose(p);
  std::istringstream lines(all);
  // Each line is a JSON object: out and err hold base64 bytes or null, and fail tells whether the
  // oracle failed; bytes that do not decode become a marker text that will not match.
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line);
    Outcome o;
    auto bytes = [&](const char* key) -> std::string {
      if (j[key].is_null()) {
        return "";
      }
      auto d = tmplfn::DecodeBase64(j[key].get<std::string>());
      return d ? *d : "<undecodable>";
    };
    o.out = bytes("out");
    if (j["fail"].get<bool>()) {
      o.err = bytes("err");
    }
    outs.push_back(std::move(o));
  }
  return outs;
}

// The {:?} format quotes and escapes the strings, so newlines and other invisible characters show
// in failure messages.
std::string show(const Outcome& o) {
  std::string s = fmt::format("out={:?}", o.out);
  if (o.err) {
    s += fmt::format(" err={:?}", *o.err);
  }
  return s;
}

// Both renders must agree on failing, with identical error text; with a shape, the outputs need
// not be equal but each must wholly match it, (?s) letting . cross newlines, and a pattern RE2
// rejects counts as a mismatch.
bool same(const Case& c, const Outcome& ours, const Outcome& go) {
  if (ours.err.has_value() != go.err.has_value()) {
    return false;
  }
  if (ours.err && *ours.err != *go.err) {
    return false;
  }
  if (c.shape) {
    RE2 re("(?s)" + *c.shape);
    return re.ok() && RE2::FullMatch(ours.out, re) && RE2::FullMatch(go.out, re);
  }
  return ours.out == go.out;
}

TEST(TemplateOracle, CorpusMatchesGo) {
  if (std::string_view(OSTREL_TMPL_ORACLE_GO).empty()) {
    GTEST_SKIP() << "Go was not found when the build was configured";
  }
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(OSTREL_TMPL_CORPUS)) {
    if (e.path().extension() == ".txt") {
      files.push_back(e.path());
    }
  }
  // Sorted, and handed to Go in this same order, because Go's answers are paired with cases purely
  // by index.
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const auto& f : files) {
    auto more = readCorpus(f);
    cases.insert(cases.end(), more.begin(), more.end());
  }
  const std::vector<Outcome> goOuts = renderGo(files);
  ASSERT_EQ(goOuts.size(), cases.size()) << "the Go oracle did not answer every case";

  int passed = 0;
  int knownFailed = 0;
  std::vector<std::string> knownPassing;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(fmt::format("{}: {}", c.file, c.name));
    const Outcome ours = renderOurs(c);
    // A known case is counted either way and never fails the test; one that now matches is listed
    // so its mark can be removed.
    if (same(c, ours, goOuts[i])) {
      ++passed;
      if (c.known) {
        knownPassing.push_back(c.name);
      }
    } else if (c.known) {
      ++knownFailed;
    } else {
      ADD_FAILURE() << "\n  go:   " << show(goOuts[i]) << "\n  ours: " << show(ours)
                    << "\n  template: " << fmt::format("{:?}", c.text);
    }
  }
  std::printf("template corpus: %zu cases, %d identical, %d known mismatches\n",
              cases.size(),
              passed,
              knownFailed);
  for (const std::string& n : knownPassing) {
    std::printf("  known mismatch now matches, drop its mark: %s\n", n.c_str());
  }
}

} // namespace
} // namespace ostrel
