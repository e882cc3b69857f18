// Fuzzes the template parser: any text must end in trees or an error, within the nesting limit
// and without reading outside the input, and a tree's printed form must parse back to itself.
#include "lib/base/quote.hpp"
#include "lib/tmpl/parse.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what, std::string_view detail) {
  if (!ok) {
    std::fprintf(stderr, "tmpl_parse_fuzz: %s: %s\n", what, ostrel::GoQuote(detail).c_str());
    std::abort();
  }
}

void exercise(std::string_view text, const ostrel::tmpl::ParseOptions& options) {
  const auto trees = ostrel::tmpl::Parse("t", text, options);
  if (!trees) {
    check(trees.error().Text().starts_with("template: t:"),
          "error without its prefix",
          trees.error().Text());
    return;
  }
  for (const auto& [name, tree] : *trees) {
    check(tree.root != nullptr, "tree without a root", name);
    const std::string printed = tree.root->String();
    (void)tree.ErrorLocation(*tree.root);
    (void)ostrel::tmpl::IsEmptyTree(tree.root.get());
    // The printed form drops trim markers (and comments, unless kept) and spells else-if out;
    // reading it again must give the same form. (It may fail to parse when a text ends in part of a
    // delimiter.)
    ostrel::tmpl::ParseOptions plain;
    plain.maxDepth = options.maxDepth;
    plain.keepComments = options.keepComments;
    if (const auto again = ostrel::tmpl::Parse(name, printed, plain)) {
      const auto it = again->find(name);
      check(it != again->end() && it->second.root->String() == printed,
            "printed form does not read back to itself",
            printed);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  exercise(in, {});
  // Again with comments kept, a small nesting limit and a function check that knows some names.
  ostrel::tmpl::ParseOptions o;
  o.keepComments = true;
  o.maxDepth = 8;
  o.hasFunction = [](std::string_view name) { return name.size() % 2 == 0; };
  exercise(in, o);
  return 0;
}
