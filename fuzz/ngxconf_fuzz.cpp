// Fuzzes the nginx configuration parser: any text must end in a tree or an error, within the
// depth limit, and accepting one more directive name must never turn a tree into an error.
#include "lib/ngxconf/parser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using ostrel::ngxconf::Config;
using ostrel::ngxconf::Directive;
using ostrel::ngxconf::Options;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ngxconf_fuzz: %s\n", what);
    std::abort();
  }
}

// Every directive has a position and a name, and blocks nest no deeper than the limit.
void checkTree(const std::vector<Directive>& ds, int depth) {
  check(depth <= ostrel::ngxconf::kMaxBlockDepth, "blocks nested beyond the limit");
  for (const Directive& d : ds) {
    check(d.line >= 1 && d.column >= 1, "directive without a position");
    check(d.file == "fuzz.conf", "directive from another file");
    if (d.block) {
      checkTree(*d.block, depth + 1);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Options plain;
  static const Options extra = [] {
    Options o;
    o.extraDirectives = {"custom_directive", "x"};
    return o;
  }();

  const auto a = ostrel::ngxconf::ParseString(text, "fuzz.conf", plain);
  const auto b = ostrel::ngxconf::ParseString(text, "fuzz.conf", extra);
  if (a) {
    check(b.has_value(), "an extra name made a valid text fail");
    check(a->directives == b->directives, "an extra name changed the tree");
  }
  if (!a && !b) {
    check(!a.error().Text().empty() && !b.error().Text().empty(), "error without a text");
  }
  if (b) {
    checkTree(b->directives, 0);
    for (const Directive* d : b->FindAll("x")) {
      check(d->name == "x", "FindAll returned another name");
    }
  }
  return 0;
}
