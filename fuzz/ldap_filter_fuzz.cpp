// Fuzzes what a client's Basic credentials travel through before they reach the directory: the
// header's base64, the split into user and password, the bind name format and the SELF search
// filter. No user name may add a term to the filter or read past its own value.
#include "conf/ldap_auth.hpp"
#include "lib/base/quote.hpp"
#include "lib/http/request.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what, std::string_view detail) {
  if (!ok) {
    std::fprintf(stderr, "ldap_filter_fuzz: %s: %s\n", what, ostrel::GoQuote(detail).c_str());
    std::abort();
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// The escaped value holds no filter syntax of its own and decodes back to the user name.
void checkEscaped(std::string_view user, std::string_view escaped) {
  std::string decoded;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    check(c != '(' && c != ')' && c != '*' && c != '\0', "metacharacter left", escaped);
    if (c != '\\') {
      decoded += c;
      continue;
    }
    check(i + 2 < escaped.size(), "short escape", escaped);
    const int hi = hexValue(escaped[i + 1]);
    const int lo = hexValue(escaped[i + 2]);
    check(hi >= 0 && lo >= 0, "bad escape", escaped);
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  check(decoded == user, "escape does not round-trip", user);
}

ostrel::conf::Tenant makeTenant() {
  ostrel::conf::Tenant t;
  t.name = "acme";
  t.LDAP.emplace();
  t.LDAP->UserAttr = "uid";
  t.LDAP->GroupAttr = "memberOf";
  t.LDAP->UserOU = "ou=people,dc=example,dc=test";
  return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // The input as the user name.
  static conf::Tenant tenant = makeTenant();
  const std::string escaped = conf::EscapeFilterValue(in);
  checkEscaped(in, escaped);
  const conf::SearchRequest req = tenant.getUserSearch(in);
  check(req.Filter == "(uid=" + escaped + ")", "filter shape", req.Filter);

  // Up to the first NUL a bind format, after it the user name.
  const std::size_t nul = in.find('\0');
  const std::string_view format = in.substr(0, nul);
  const std::string_view user = nul == std::string_view::npos ? "" : in.substr(nul + 1);
  const std::string bindName = conf::FormatBindName(format, user);
  if (format.find('%') == std::string_view::npos) {
    check(bindName == std::string(format) + "%!(EXTRA string=" + std::string(user) + ")",
          "format without verbs",
          bindName);
  }

  // The input as the credentials of a Basic header.
  (void)http::DecodeBase64(in);
  http::Request r;
  r.Header.Set("Authorization", "Basic " + std::string(in));
  if (auto creds = r.BasicAuth()) {
    check(creds->user.find(':') == std::string::npos, "user name with a colon", creds->user);
  }
  return 0;
}
