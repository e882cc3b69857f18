/*
 * Parses JSON, TOML or YAML text into the shared Node tree, each parser turning its library's
 * errors into a failed Result. JSON goes through a SAX builder that keeps each literal's text and
 * every key, repeated ones included. TOML is converted recursively from toml++'s parsed table.
 * YAML is loaded by yaml-cpp and walked by yamlNode, which resolves plain scalars into kinds,
 * refuses duplicate keys, applies "<<" merges after the mapping's own keys, and caps node count,
 * depth and self-containment through one YamlWalk shared across the walk.
 */
#include "conf/tree.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <limits>
#include <sstream>
#include <unordered_map>

namespace ostrel::conf {

namespace {

// Builds the tree straight from the parser's events so number literals keep their text and every
// key is kept, in order, even when two differ only in letter case.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
  // Counts open containers: 1000 nested levels are accepted, and opening the 1001st fails.
  static constexpr std::size_t kMaxDepth = 1000;

  // Set when a value is put while no container is open: a top-level scalar, or the outermost
  // container when it closes.
  Node root;
  // Set by parse_error or by the depth refusal; ParseJson checks it after parsing.
  Error err;

  // pendingKey_ is only used when the innermost container is a Map; inside a List its stale value
  // is ignored.
  bool null() override { return put(Node{}, pendingKey_); }

  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.b = v;
    n.text = v ? "true" : "false";
    return put(std::move(n), pendingKey_);
  }

  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Int;
    n.i = v;
    n.text = std::to_string(v);
    return put(std::move(n), pendingKey_);
  }

  // Non-negative literals arrive here. For example, 9223372036854775808 is above INT64_MAX, so
  // overflow is set, i stays 0 and text keeps the digits.
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Int;
    n.text = std::to_string(v);
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      n.overflow = true;
    } else {
      n.i = static_cast<std::int64_t>(v);
    }
    return put(std::move(n), pendingKey_);
  }

  // The parsed double is ignored and the literal is kept, so "1.50" stays "1.50".
  bool number_float(number_float_t, const string_t& literal) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.text = literal;
    return put(std::move(n), pendingKey_);
  }

  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = v;
    return put(std::move(n), pendingKey_);
  }

  // A binary value is stored as a Null node.
  bool binary(binary_t&) override { return put(Node{}, pendingKey_); }

  bool start_object(std::size_t) override { return open(Node::Kind::Map); }

  // Not cleared after use: it is overwritten by the next key, and open() copies it for the
  // container being opened.
  bool key(string_t& k) override {
    pendingKey_ = k;
    return true;
  }

  bool end_object() override { return close(); }

  bool start_array(std::size_t) override { return open(Node::Kind::List); }

  bool end_array() override { return close(); }

  // Returning false stops the parse, so sax_parse reports failure.
  bool
  parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string text = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
    if (auto end = text.find("] "); text.starts_with('[') && end != std::string::npos) {
      text.erase(0, end + 2);
    }
    err = NewError(std::move(text));
    return false;
  }

private:
  // The key is saved on containerKeys_ because the container's own keys overwrite pendingKey_
  // before it closes.
  bool open(Node::Kind kind) {
    // The tree is walked recursively later; a file nested deeper than any configuration needs is
    // refused here rather than exhausting the stack.
    if (stack_.size() >= kMaxDepth) {
      err = NewError("exceeded max depth");
      return false;
    }
    Node n;
    n.kind = kind;
    stack_.push_back(std::move(n));
    containerKeys_.push_back(pendingKey_);
    return true;
  }

  // Relies on the parser pairing each end with its start; the finished container goes into its
  // parent, or becomes root, under the key saved at open.
  bool close() {
    Node done = std::move(stack_.back());
    stack_.pop_back();
    std::string key = std::move(containerKeys_.back());
    containerKeys_.pop_back();
    return put(std::move(done), key);
  }

  // Keys are pushed only for Maps, so keys[n] and items[n] stay paired, and Lists get no keys. An
  // exact duplicate key is appended like any other.
  bool put(Node n, const std::string& key) {
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    Node& top = stack_.back();
    if (top.kind == Node::Kind::Map) {
      top.keys.push_back(key);
    }
    top.items.push_back(std::move(n));
    return true;
  }

  std::vector<Node> stack_;
  std::vector<std::string> containerKeys_; // the key each open container will be stored under
  std::string pendingKey_;
};

} // namespace

Result<Node> ParseJson(std::string_view text) {
  JsonBuilder b;
  // The last argument makes the parse strict, so anything after the top-level value is an error.
  bool ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, true);
  if (!ok || b.err) {
    // The fallback message covers a failure that set no err.
    return Fail(b.err ? b.err : NewError("unexpected end of JSON input"));
  }
  return std::move(b.root);
}

} // namespace ostrel::conf

namespace ostrel::conf {

namespace {

// Recurses over tables and arrays; every node records the line where its source begins. Table
// entries are added in the table's iteration order.
Node tomlNode(const toml::node& n) {
  Node out;
  out.line = static_cast<int>(n.source().begin.line);
  switch (n.type()) {
  case toml::node_type::table: {
    out.kind = Node::Kind::Map;
    for (auto&& [k, v] : *n.as_table()) {
      out.keys.emplace_back(k.str());
      out.items.push_back(tomlNode(v));
    }
    break;
  }
  case toml::node_type::array:
    out.kind = Node::Kind::List;
    for (const toml::node& v : *n.as_array()) {
      out.items.push_back(tomlNode(v));
    }
    break;
  case toml::node_type::string:
    out.kind = Node::Kind::String;
    out.text = n.as_string()->get();
    break;
  case toml::node_type::integer:
    out.kind = Node::Kind::Int;
    out.i = n.as_integer()->get();
    // The text is rendered from the parsed value in decimal, so 0xFF becomes "255".
    out.text = std::to_string(out.i);
    break;
  case toml::node_type::boolean:
    out.kind = Node::Kind::Bool;
    out.b = n.as_boolean()->get();
    out.text = out.b ? "true" : "false";
    break;
  case toml::node_type::floating_point: {
    out.kind = Node::Kind::Float;
    std::ostringstream s;
    // The float's text comes from streaming toml++'s value, not from the literal as written.
    n.visit([&s](auto&& v) { s << v; });
    out.text = s.str();
    break;
  }
  default: {
    // Dates and times: no configuration key takes one.
    out.kind = Node::Kind::Other;
    std::ostringstream s;
    n.visit([&s](auto&& v) { s << v; });
    out.text = s.str();
    // Only dates, times and date-times reach here, and the tag tells them apart.
    out.tag = n.is_date() ? "date" : n.is_time() ? "time" : "datetime";
    break;
  }
  }
  return out;
}

} // namespace

Result<Node> ParseToml(std::string_view text) {
  try {
    toml::table t = toml::parse(text);
    Node root = tomlNode(t);
    root.line = 1;
    return root;
  } catch (const toml::parse_error& e) {
    return Fail(NewError(fmt::format("toml: line {}, column {}: {}",
                                     e.source().begin.line,
                                     e.source().begin.column,
                                     e.description())));
  }
}

namespace {

bool isYamlNull(std::string_view s) {
  // An empty scalar, as in "key:" with nothing after it, resolves to null.
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool isYamlBool(std::string_view s, bool& v) {
  // Only these three spellings of each word count, so "yes" and "on" stay strings.
  if (s == "true" || s == "True" || s == "TRUE") {
    v = true;
    return true;
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    v = false;
    return true;
  }
  return false;
}

// Reads a YAML integer scalar: decimal with an optional sign, 0x, 0o or 0b forms, "_" separators.
bool isYamlInt(std::string_view s, std::int64_t& v, bool& overflow) {
  // Underscores are removed first, so "1_000" reads as 1000, and "_" alone becomes empty and is
  // rejected.
  std::string digits;
  for (char c : s) {
    if (c != '_') {
      digits += c;
    }
  }
  if (digits.empty()) {
    return false;
  }
  bool neg = false;
  std::string_view d = digits;
  // The sign comes before the base prefix: "-0x10" gives -16.
  if (d[0] == '+' || d[0] == '-') {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  // A leading zero is not a prefix, so "010" is decimal 10.
  int base = 10;
  if (d.starts_with("0x")) {
    base = 16;
    d.remove_prefix(2);
  } else if (d.starts_with("0o")) {
    base = 8;
    d.remove_prefix(2);
  } else if (d.starts_with("0b")) {
    base = 2;
    d.remove_prefix(2);
  }
  if (d.empty()) {
    return false;
  }
  std::uint64_t acc = 0;
  bool tooBig = false;
  for (char c : d) {
    // Hex letters map to 10–15 and any other non-digit maps to 99, so each one fails the base
    // check: "0b12" fails at '2', and "1a" fails in base 10.
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : 99;
    if (digit >= base) {
      return false;
    }
    // Once set, tooBig stays set, but the remaining digits are still checked, so a long number
    // with a bad digit is rejected rather than treated as an overflow.
    tooBig = tooBig || __builtin_mul_overflow(acc, static_cast<std::uint64_t>(base), &acc)
             || __builtin_add_overflow(acc, static_cast<std::uint64_t>(digit), &acc);
  }
  // The negative side allows one more: "-9223372036854775808" gives acc = 2^63, and 0 - acc wraps
  // to the bit pattern of INT64_MIN.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (neg ? 1 : 0);
  if (tooBig || acc > limit) {
    // An out-of-range literal still counts as an integer; v is left untouched and the caller sees
    // overflow.
    overflow = true;
    return true;
  }
  v = neg ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
  return true;
}

bool isYamlFloat(std::string_view s) {
  static const std::string_view specials[] = {".inf",
                                              ".Inf",
                                              ".INF",
                                              "+.inf",
                                              "+.Inf",
                                              "+.INF",
                                              "-.inf",
                                              "-.Inf",
                                              "-.INF",
                                              ".nan",
                                              ".NaN",
                                              ".NAN"};
  for (auto sp : specials) {
    if (s == sp) {
      return true;
    }
  }
  // After the specials, the accepted form is [sign] digits [. digits] [e [sign] digits], with at
  // least one mantissa digit: ".5" and "1." pass, "." and "1e" fail. Plain integers also pass,
  // which is why resolveScalar tries int first.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
  }
  bool digits = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    ++i;
    digits = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      digits = true;
    }
  }
  if (!digits) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    bool exp = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      ++i;
      exp = true;
    }
    if (!exp) {
      return false;
    }
  }
  return i == s.size();
}

// Resolves a scalar's tag the way YAML 1.2's core schema does; quoted and explicitly tagged
// scalars keep the tag they were given.
void resolveScalar(const YAML::Node& y, Node& out) {
  out.text = y.Scalar();
  const std::string& tag = y.Tag();
  std::string explicitTag;
  // yaml-cpp expands "!!x" to this 18-character prefix plus the suffix, so "tag:yaml.org,2002:int"
  // becomes "!!int".
  if (tag.starts_with("tag:yaml.org,2002:")) {
    explicitTag = "!!" + tag.substr(18);
  } else if (tag == "!") {
    explicitTag = "!!str";
  }
  // The checks run in the order null, bool, int. A tag that does not match its text falls through
  // to String and keeps the tag: "!!int abc" becomes kind String, tag "!!int".
  if (explicitTag.empty() || explicitTag == "!!null" || explicitTag == "!!bool"
      || explicitTag == "!!int") {
    bool b = false;
    std::int64_t i = 0;
    bool overflow = false;
    if ((explicitTag.empty() || explicitTag == "!!null") && isYamlNull(out.text)) {
      out.kind = Node::Kind::Null;
      out.tag = "!!null";
      return;
    }
    if ((explicitTag.empty() || explicitTag == "!!bool") && isYamlBool(out.text, b)) {
      out.kind = Node::Kind::Bool;
      out.b = b;
      out.tag = "!!bool";
      return;
    }
    if ((explicitTag.empty() || explicitTag == "!!int") && isYamlInt(out.text, i, overflow)) {
      out.kind = Node::Kind::Int;
      out.i = i;
      out.overflow = overflow;
      out.tag = "!!int";
      return;
    }
  }
  // Only untagged scalars can become Float; "1.5" and ".inf" land here because int was already
  // tried.
  if (explicitTag.empty() && isYamlFloat(out.text)) {
    out.kind = Node::Kind::Float;
    out.tag = "!!float";
    return;
  }
  out.kind = Node::Kind::String;
  out.tag = explicitTag.empty() ? "!!str" : explicitTag;
}

// Aliases let a few bytes of YAML stand for an exponential number of nodes, or for a node that
// contains itself; the tree is a copy, so its size and depth are capped far above any real
// configuration, and a node that is its own ancestor is refused.
constexpr std::size_t kMaxYamlNodes = 200'000;
constexpr std::size_t kMaxYamlDepth = 500;

// One instance serves the whole walk. The budget drops by one per node visited, so an alias used N
// times costs N copies of its subtree. ancestors holds the collections currently being walked.
struct YamlWalk {
  std::size_t budget = kMaxYamlNodes;
  std::vector<YAML::Node> ancestors;
};

// Declared ahead because mergeInto and yamlChildren call it and it calls them.
Result<Node> yamlNode(const YAML::Node& y, YamlWalk& walk);

// A "<<" key merges the mapping (or list of mappings) it names into the enclosing one; keys the
// enclosing mapping sets itself win, and among merged mappings the earlier one wins.
Error mergeInto(Node& out,
                std::unordered_map<std::string, std::size_t>& seen,
                const YAML::Node& source,
                int line,
                YamlWalk& walk) {
  // A scalar or null merge value leaves maps empty and fails after the loop.
  std::vector<YAML::Node> maps;
  if (source.IsMap()) {
    maps.push_back(source);
  } else if (source.IsSequence()) {
    for (const YAML::Node& m : source) {
      maps.push_back(m);
    }
  }
  for (const YAML::Node& m : maps) {
    if (!m.IsMap()) {
      return NewError(fmt::format(
          "yaml: unmarshal errors:\n  line {}: map merge requires map or sequence of maps as the "
          "value",
          line));
    }
    // Each merge source is walked in full, with its own merges applied and counted against the
    // budget, before its keys are filtered.
    auto merged = yamlNode(m, walk);
    if (!merged) {
      return merged.error();
    }
    for (std::size_t i = 0; i < merged->keys.size(); ++i) {
      // emplace inserts only absent keys, so own keys and earlier sources win: {a: 1, <<: [{a: 2,
      // b: 3}, {b: 4}]} gives a=1, b=3.
      if (seen.emplace(merged->keys[i], out.keys.size()).second) {
        out.keys.push_back(std::move(merged->keys[i]));
        out.items.push_back(std::move(merged->items[i]));
      }
    }
  }
  // An empty list also fails: "<<: []" collects no maps.
  if (maps.empty()) {
    return NewError(fmt::format(
        "yaml: unmarshal errors:\n  line {}: map merge requires map or sequence of maps as the "
        "value",
        line));
  }
  return {};
}

Error yamlChildren(const YAML::Node& y, Node& out, YamlWalk& walk) {
  // Only collections are filled here; any other type leaves out untouched.
  switch (y.Type()) {
  case YAML::NodeType::Sequence:
    out.kind = Node::Kind::List;
    out.tag = "!!seq";
    for (const YAML::Node& item : y) {
      auto n = yamlNode(item, walk);
      if (!n) {
        return n.error();
      }
      out.items.push_back(std::move(*n));
    }
    return {};
  case YAML::NodeType::Map: {
    out.kind = Node::Kind::Map;
    out.tag = "!!map";
    std::unordered_map<std::string, std::size_t> seen; // key -> index, for duplicates
    std::vector<std::pair<YAML::Node, int>> merges;
    for (auto it = y.begin(); it != y.end(); ++it) {
      const YAML::Node k = it->first;
      // yaml-cpp marks are 0-based, hence the +1.
      const int keyLine = k.Mark().line + 1;
      // Maps or lists used as keys are refused; a null key becomes the empty string.
      if (!k.IsScalar() && !k.IsNull()) {
        return (NewError(fmt::format(
            "yaml: unmarshal errors:\n  line {}: a mapping key must be a scalar", keyLine)));
      }
      std::string key = k.IsNull() ? std::string() : k.Scalar();
      // Only a plain "<<" merges; a quoted "<<" is an ordinary key. Merges are deferred until all
      // own keys are in seen, so own keys win wherever the "<<" stands. Repeated "<<" keys are all
      // queued without a duplicate check.
      if (key == "<<" && k.Tag() == "?") {
        merges.emplace_back(it->second, keyLine);
        continue;
      }
      if (auto found = seen.find(key); found != seen.end()) {
        return (NewError(fmt::format(
            "yaml: unmarshal errors:\n  line {}: mapping key \"{}\" already defined at line {}",
            keyLine,
            key,
            out.items[found->second].line)));
      }
      const YAML::Node value = it->second;
      auto v = yamlNode(value, walk);
      if (!v) {
        return v.error();
      }
      if (v->kind == Node::Kind::Null) {
        v->line = keyLine; // an empty value has no position of its own
      }
      // The index into keys and items lets the duplicate message find the earlier value's line.
      seen.emplace(key, out.keys.size());
      out.keys.push_back(std::move(key));
      out.items.push_back(std::move(*v));
    }
    for (const auto& [source, line] : merges) {
      if (Error err = mergeInto(out, seen, source, line, walk)) {
        return err;
      }
    }
    return {};
  }
  default:
    return {};
  }
}

Result<Node> yamlNode(const YAML::Node& y, YamlWalk& walk) {
  // Checked before anything else, so scalars count too: the 200,001st visit fails.
  if (walk.budget == 0) {
    return Fail(NewError("yaml: document has too many nodes (aliases expanded)"));
  }
  --walk.budget;
  Node out;
  // A negative mark line means yaml-cpp has no position; it is stored as 0.
  out.line = y.Mark().line >= 0 ? y.Mark().line + 1 : 0;
  switch (y.Type()) {
  case YAML::NodeType::Null:
  case YAML::NodeType::Undefined:
    out.kind = Node::Kind::Null;
    out.tag = "!!null";
    return out;
  case YAML::NodeType::Scalar:
    resolveScalar(y, out);
    return out;
  default:
    break;
  }
  // Scalars return above and cannot contain themselves. An alias that reaches a collection still
  // on the stack is a cycle; the same anchor reused by siblings is not, because it was popped.
  for (const YAML::Node& a : walk.ancestors) {
    if (a.is(y)) {
      return Fail(NewError(fmt::format("yaml: line {}: anchor value contains itself", out.line)));
    }
  }
  // 500 nested collections are allowed; the 501st is refused.
  if (walk.ancestors.size() >= kMaxYamlDepth) {
    return Fail(
        NewError(fmt::format("yaml: line {}: exceeded max depth of {}", out.line, kMaxYamlDepth)));
  }
  // Pushed only around this node's children, so siblings never see each other as ancestors.
  walk.ancestors.push_back(y);
  Error err = yamlChildren(y, out, walk);
  walk.ancestors.pop_back();
  if (err) {
    return Fail(err);
  }
  return out;
}

} // namespace

Result<Node> ParseYaml(std::string_view text) {
  try {
    // Only the first document counts. (Reading all of them can loop forever on some malformed
    // inputs, a single "," among them.)
    YamlWalk walk;
    return yamlNode(YAML::Load(std::string(text)), walk);
  } catch (const YAML::DeepRecursion& e) {
    return Fail(NewError(fmt::format("yaml: line {}: nested too deeply", e.mark.line + 1)));
  } catch (const YAML::Exception& e) {
    return Fail(NewError(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg)));
  }
}

} // namespace ostrel::conf
