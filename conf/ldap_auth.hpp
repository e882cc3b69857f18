// The directory login's building blocks: LDAP connections, their TLS settings, the SELF search.
#pragma once

#include "conf/config.hpp"
#include "lib/base/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// libldap's handle; only ldap_auth.cpp sees its definition.
struct ldap;

namespace ostrel::conf {

// The LDAP result codes the login tells apart.
inline constexpr int kLdapInvalidCredentials = 49;
inline constexpr int kLdapNoResultsReturned = 94;

// An LDAP failure as an error payload. Codes above zero come from the server, negative ones are
// the client library's own (server down, time-out, local error, ...).
struct LdapError {
  int ResultCode = 0;
  std::string Message;    // the code's standard text
  std::string Diagnostic; // what the server (or the library) added, often empty
};

// The result code of an error made from an LDAP failure; nullopt for any other error.
std::optional<int> LdapResultCode(const Error& err);

// "an empty password is never sent": a simple bind without one would be an anonymous bind on
// many servers, so the client refuses it before anything goes out.
extern const Error ErrEmptyPassword;

// The TLS settings of one connection attempt. The minimum protocol is always TLS 1.2.
struct LdapTlsSettings {
  std::string serverName;          // the name the server's certificate must carry
  bool insecureSkipVerify = false; // set only from AllowInvalidCert
};

// The SELF search request: the parameters of one LDAP search.
struct SearchRequest {
  std::string BaseDN;
  int Scope = 2;        // whole subtree
  int DerefAliases = 3; // always
  int SizeLimit = 0;
  int TimeLimit = 0;
  bool TypesOnly = false;
  std::string Filter;
  std::vector<std::string> Attributes;
};

// One entry of a search result, attributes in the order the server sent them.
struct LdapEntry {
  std::string DN;
  std::vector<std::pair<std::string, std::vector<std::string>>> Attributes;
};

// One LDAP connection; unbound and closed when the object goes away. A connection belongs to one
// login and is never shared between threads.
class LdapConn {
public:
  explicit LdapConn(::ldap* ld) : ld_(ld) {}

  ~LdapConn();
  LdapConn(const LdapConn&) = delete;
  LdapConn& operator=(const LdapConn&) = delete;

  // The StartTLS extended operation with the TLS settings the connection was made with.
  Error StartTLS();

  // A simple bind. The empty password is refused locally with ErrEmptyPassword.
  Error Bind(std::string_view name, std::string_view password);

  // Runs the search and returns its entries (references are dropped).
  Result<std::vector<LdapEntry>> Search(const SearchRequest& req);

private:
  ::ldap* ld_;
};

// The assertion value of an equality filter (RFC 4515): "*", "(", ")", "\" and NUL written as a
// backslash and two hex digits; every other byte, invalid UTF-8 included, is kept as it is.
std::string EscapeFilterValue(std::string_view value);

// The bind name that BindFmt makes of a user name: the format applied with the user name as its
// single value, with the results of Go's fmt for one string operand ("%s", "%v", "%q", "%%", a
// wrong verb as "%!d(string=...)", a missing operand as "%!s(MISSING)", an unused one as a
// "%!(EXTRA string=...)" suffix).
std::string FormatBindName(std::string_view bindFmt, std::string_view user);

// The typed literal forms the login's log lines print ("%#v").
std::string GoSyntax(const Permission& p);
std::string GoSyntax(const SearchRequest& r);
std::string GoSyntax(const std::vector<std::string>& values);
std::string GoSyntax(const LdapError& e);

} // namespace ostrel::conf
