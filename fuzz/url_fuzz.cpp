// Fuzzes the URL and duration parsers: any input must end in a value or an error, and what they
// print must read back to the same text wherever Go's own printers guarantee it (checked against
// Go on the differential test's corpora and on a larger random run).
#include "lib/base/duration.hpp"
#include "lib/base/quote.hpp"
#include "lib/url/url.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what, std::string_view detail) {
  if (!ok) {
    std::fprintf(stderr, "url_fuzz: %s: %s\n", what, ostrel::GoQuote(detail).c_str());
    std::abort();
  }
}

using ParseFn = ostrel::Result<ostrel::url::URL> (*)(std::string_view);

void exerciseUrl(const ostrel::url::URL& u, ParseFn parse) {
  const std::string s = u.String();
  // Two cases print a text that Go (and so Ostrel) does not read back the same, and are exempt:
  // a path starting with "//" after no authority prints as one, so it is read back as a host
  // (Parse("/%2Fx{") and Parse("http:/%2Fx{") print "//x%7B" and "http://x%7B"); and an IPv6 zone
  // may hold raw non-ASCII bytes but not the escapes they print as.
  const bool readsAsAuthority = u.Host.empty() && !u.User && (u.Scheme.empty() || u.OmitHost)
                                && u.EscapedPath().starts_with("//");
  const std::size_t zone = u.Host.starts_with('[') ? u.Host.find('%') : std::string::npos;
  const bool nonAsciiZone =
      zone != std::string::npos && std::any_of(u.Host.begin() + zone, u.Host.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
      });
  if (!readsAsAuthority && !nonAsciiZone) {
    const auto again = parse(s);
    check(again.has_value(), "String() does not parse back", s);
    check(again->String() == s, "String() is not stable across a reparse", s);
  }
  (void)u.Hostname();
  (void)u.Port();
  (void)u.RequestURI();
  (void)u.EscapedFragment();
  // Encoding the query and parsing it again gives the same parameters.
  const ostrel::url::Values q = u.Query();
  const std::string encoded = q.Encode();
  const auto reparsed = ostrel::url::ParseQuery(encoded);
  check(reparsed.has_value(), "Values::Encode() does not parse back", encoded);
  check(*reparsed == q, "Values::Encode() loses parameters", encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (const auto u = ostrel::url::Parse(in)) {
    exerciseUrl(*u, &ostrel::url::Parse);
  }
  // A request URI has no fragment, so its text is read back the same way, not with Parse.
  if (const auto u = ostrel::url::ParseRequestURI(in)) {
    exerciseUrl(*u, &ostrel::url::ParseRequestURI);
  }
  if (const auto v = ostrel::url::QueryUnescape(in)) {
    check(ostrel::url::QueryUnescape(ostrel::url::QueryEscape(*v)) == *v,
          "QueryEscape does not round trip",
          *v);
  }
  if (const auto v = ostrel::url::PathUnescape(in)) {
    check(ostrel::url::PathUnescape(ostrel::url::PathEscape(*v)) == *v,
          "PathEscape does not round trip",
          *v);
  }

  if (const auto d = ostrel::Duration::Parse(in)) {
    const std::string s = d->String();
    const auto again = ostrel::Duration::Parse(s);
    check(again.has_value() && *again == *d, "Duration::String() does not parse back", s);
  }
  (void)ostrel::GoQuote(in);
  return 0;
}
