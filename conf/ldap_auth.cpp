// The directory login: connections to the tenant's LDAP endpoints, the bind as the user, the SELF
// search and the rights the user's groups grant. This is the only file that speaks to libldap.
#include "conf/ldap_auth.hpp"

#include "errs/errs.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"

#include <ldap.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openldap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace ostrel::conf {

const Error ErrEmptyPassword =
    NewError("ldap: empty password refused: an unauthenticated bind is not allowed");

namespace {

// The connect limit of every dial; later operations have no limit of their own.
constexpr int kConnectTimeoutSeconds = 60;

constexpr std::string_view kDefaultLdapiPath = "/var/run/slapd/ldapi";

// Messages of tenants without a logger go nowhere.
log::Logger& nullLogger() {
  static log::Logger quiet("", false);
  return quiet;
}

Error ldapFailure(int code, std::string diagnostic = {}) {
  LdapError e{code, ldap_err2string(code), std::move(diagnostic)};
  std::string text = fmt::format("ldap: {} ({})", e.Message, code);
  if (!e.Diagnostic.empty()) {
    text += ": " + e.Diagnostic;
  }
  return NewTypedError(std::move(text), std::move(e));
}

// The failure of the last operation on ld, with the library's or the server's diagnostic.
Error ldapFailureOf(::ldap* ld, int code) {
  std::string diagnostic;
  char* msg = nullptr;
  if (ld != nullptr && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &msg) == LDAP_OPT_SUCCESS
      && msg != nullptr) {
    diagnostic = msg;
    ldap_memfree(msg);
  }
  return ldapFailure(code, std::move(diagnostic));
}

// libldap sets up its global state (and the TLS library's) on first use; doing that once before
// any two logins can race on it keeps the first concurrent logins safe.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    int version = LDAP_VERSION3;
    ldap_set_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, "ldap://127.0.0.1") == LDAP_SUCCESS) {
      int isServer = 0;
      ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &isServer);
      ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
  });
}

// Percent-encodes everything but unreserved characters: libldap reads an ldapi socket path from
// the URI's host part.
std::string encodeSocketPath(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Building a TLS context reads and parses the platform's whole CA bundle, which costs far more
// than a login itself; so each verification mode gets one context, built on first use and shared
// by every handle from then on (libldap counts the references). The host name check happens per
// connection, so sharing the context shares nothing of one tenant's endpoint with another's.
Result<void*> sharedTlsContext(bool insecureSkipVerify) {
  static std::mutex mu;
  static void* contexts[2] = {nullptr, nullptr}; // guarded by mu; kept for the process's life
  std::lock_guard lock(mu);
  void*& ctx = contexts[insecureSkipVerify ? 1 : 0];
  if (ctx != nullptr) {
    return ctx;
  }
  LDAP* ld = nullptr;
  if (int rc = ldap_initialize(&ld, "ldap://127.0.0.1"); rc != LDAP_SUCCESS) {
    return Fail(ldapFailure(rc));
  }
  LdapConn owner(ld);
  int requireCert = insecureSkipVerify ? LDAP_OPT_X_TLS_NEVER : LDAP_OPT_X_TLS_DEMAND;
  int minProtocol = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
  int isServer = 0;
  // A new handle starts with no trust anchors of its own, so a context built for it would trust
  // nothing: hand it the ones the platform configured (ldap.conf, LDAPTLS_CACERT...).
  for (int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
    char* path = nullptr;
    if (ldap_get_option(nullptr, option, &path) == LDAP_OPT_SUCCESS && path != nullptr) {
      const int rc = ldap_set_option(ld, option, path);
      ldap_memfree(path);
      if (rc != LDAP_OPT_SUCCESS) {
        return Fail(ldapFailureOf(ld, rc));
      }
    }
  }
  for (auto [option, value] : {std::pair<int, const void*>{LDAP_OPT_X_TLS_REQUIRE_CERT, &requireCert},
                               {LDAP_OPT_X_TLS_PROTOCOL_MIN, &minProtocol},
                               // Last: the context is built from the options above.
                               {LDAP_OPT_X_TLS_NEWCTX, &isServer}}) {
    if (int rc = ldap_set_option(ld, option, value); rc != LDAP_OPT_SUCCESS) {
      return Fail(ldapFailureOf(ld, rc));
    }
  }
  void* built = nullptr;
  if (int rc = ldap_get_option(ld, LDAP_OPT_X_TLS_CTX, &built);
      rc != LDAP_OPT_SUCCESS || built == nullptr) {
    return Fail(ldapFailureOf(ld, rc != LDAP_OPT_SUCCESS ? rc : LDAP_LOCAL_ERROR));
  }
  ctx = built; // the reference taken by the get is the one kept
  return ctx;
}

// The options every handle gets before it connects: protocol 3, no referral chasing (a login
// talks to one server), the connect limit, and the shared TLS context of the tenant's
// verification mode, so that one tenant's AllowInvalidCert never leaks into another's
// connections. The handle's own require-cert setting decides the host name check.
Error setHandleOptions(LDAP* ld, const LdapTlsSettings& tls) {
  int version = LDAP_VERSION3;
  timeval connectLimit{kConnectTimeoutSeconds, 0};
  int requireCert = tls.insecureSkipVerify ? LDAP_OPT_X_TLS_NEVER : LDAP_OPT_X_TLS_DEMAND;
  int minProtocol = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
  int deref = LDAP_DEREF_ALWAYS;
  auto ctx = sharedTlsContext(tls.insecureSkipVerify);
  if (!ctx) {
    return ctx.error();
  }

  struct Option {
    int option;
    const void* value;
  };

  const Option options[] = {
      {LDAP_OPT_PROTOCOL_VERSION, &version},
      {LDAP_OPT_REFERRALS, LDAP_OPT_OFF},
      {LDAP_OPT_NETWORK_TIMEOUT, &connectLimit},
      {LDAP_OPT_DEREF, &deref},
      {LDAP_OPT_X_TLS_REQUIRE_CERT, &requireCert},
      {LDAP_OPT_X_TLS_PROTOCOL_MIN, &minProtocol},
      {LDAP_OPT_X_TLS_CTX, *ctx},
  };
  for (const Option& o : options) {
    if (int rc = ldap_set_option(ld, o.option, o.value); rc != LDAP_OPT_SUCCESS) {
      return ldapFailureOf(ld, rc);
    }
  }
  return {};
}

// A TCP connection to host:port made by us, for the one case libldap cannot do itself: dialling
// an address while checking the certificate against another name.
Result<int> connectTcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return Fail(NewError(fmt::format("dial tcp {}:{}: {}", host, port, gai_strerror(rc))));
  }
  Error last;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = NewSysError("socket", errno);
      continue;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n = 0;
      do {
        n = poll(&p, 1, kConnectTimeoutSeconds * 1000);
      } while (n < 0 && errno == EINTR);
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (n == 0) {
        soErr = ETIMEDOUT;
      } else if (n < 0) {
        soErr = errno;
      } else {
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      }
      rc = soErr == 0 ? 0 : -1;
      errno = soErr;
    }
    if (rc == 0) {
      // libldap expects a blocking socket.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      freeaddrinfo(res);
      return fd;
    }
    last = NewError(fmt::format("dial tcp {}:{}: connect: {}", host, port, ErrnoText(errno)));
    close(fd);
  }
  freeaddrinfo(res);
  return Fail(last ? last : NewError(fmt::format("dial tcp {}:{}: no address", host, port)));
}

std::string lowerScheme(const LdapUri& u) {
  return ToLower(u.u.Scheme);
}

// A server name as DNS may give it ("ldap1.example.test.") and as a certificate carries it.
std::string certName(std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  return std::string(name);
}

// Connects to the endpoint: TCP for ldap, TLS for ldaps, the Unix socket for ldapi. No StartTLS.
//
// libldap checks a server certificate against the host of the URI it dialled. When the TLS
// server name differs from that host (an alternate from the rotation pool is an address whose
// `name` is the host name it stands for), we make the TCP connection to the address ourselves
// and hand it to libldap with ldap_init_fd under a URI that carries the name: every later TLS
// step (the LDAPS handshake through ldap_install_tls, or StartTLS) then verifies the certificate
// against the name, with libldap's own checks, and never against the bare address. Verification
// is only ever turned off by AllowInvalidCert.
Result<std::unique_ptr<LdapConn>> connectEndpoint(const LdapUri& endpoint,
                                                  const LdapTlsSettings& tls) {
  initLibrary();
  const std::string scheme = lowerScheme(endpoint);
  LDAP* ld = nullptr;
  bool connected = false;
  if (scheme == "ldapi") {
    std::string path = endpoint.u.Path;
    if (path.empty() || path == "/") {
      path = kDefaultLdapiPath;
    }
    if (int rc = ldap_initialize(&ld, ("ldapi://" + encodeSocketPath(path)).c_str());
        rc != LDAP_SUCCESS) {
      return Fail(ldapFailure(rc));
    }
  } else if (scheme == "ldap" || scheme == "ldaps") {
    const std::string host = endpoint.u.Hostname();
    std::string port = endpoint.u.Port();
    if (port.empty()) {
      port = scheme == "ldaps" ? "636" : "389";
    }
    const std::string name = certName(tls.serverName);
    if (name.empty() || EqualFold(name, host)) {
      const std::string hostPort =
          host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
      if (int rc = ldap_initialize(&ld, (scheme + "://" + hostPort).c_str()); rc != LDAP_SUCCESS) {
        return Fail(ldapFailure(rc));
      }
    } else {
      auto fd = connectTcp(host, port);
      if (!fd) {
        return Fail(fd.error());
      }
      const std::string uri = scheme + "://"
                              + (name.find(':') != std::string::npos ? "[" + name + "]" : name)
                              + ":" + port;
      if (int rc = ldap_init_fd(*fd, LDAP_PROTO_TCP, uri.c_str(), &ld); rc != LDAP_SUCCESS) {
        close(*fd);
        return Fail(ldapFailure(rc));
      }
      connected = true;
    }
  } else {
    return Fail(errs::ErrBadUriScheme);
  }
  auto conn = std::make_unique<LdapConn>(ld);
  if (Error err = setHandleOptions(ld, tls)) {
    return Fail(err);
  }
  int rc = LDAP_SUCCESS;
  if (!connected) {
    rc = ldap_connect(ld);
  } else if (scheme == "ldaps") {
    rc = ldap_install_tls(ld);
  }
  if (rc != LDAP_SUCCESS) {
    return Fail(ldapFailureOf(ld, rc));
  }
  return conn;
}

// Writes s to out as Go's fmt pads it: width counted in runes, zeros only to the left.
void pad(std::string& out, std::string_view s, int width, bool minus, bool zero) {
  int runes = 0;
  for (std::string_view rest = s; !rest.empty(); ++runes) {
    rest.remove_prefix(DecodeRune(rest).size);
  }
  const int fill = width > runes ? width - runes : 0;
  if (minus) {
    out += s;
    out.append(fill, ' ');
  } else {
    out.append(fill, zero ? '0' : ' ');
    out += s;
  }
}

// The first n runes of s.
std::string_view truncateRunes(std::string_view s, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n && at < s.size(); ++i) {
    at += DecodeRune(s.substr(at)).size;
  }
  return s.substr(0, at);
}

bool canBackquote(std::string_view s) {
  for (std::string_view rest = s; !rest.empty();) {
    DecodedRune r = DecodeRune(rest);
    if (r.rune == kRuneError && r.size == 1) {
      return false;
    }
    if (r.rune == '`' || r.rune == 0xFEFF || (r.rune < ' ' && r.rune != '\t') || r.rune == 0x7F) {
      return false;
    }
    rest.remove_prefix(r.size);
  }
  return true;
}

std::string hexOf(std::string_view s, bool upper, bool sharp, bool space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (space && i > 0) {
      out += ' ';
    }
    if (sharp && (space || i == 0)) {
      out += upper ? "0X" : "0x";
    }
    const auto byte = static_cast<unsigned char>(s[i]);
    out += upper ? fmt::format("{:02X}", byte) : fmt::format("{:02x}", byte);
  }
  return out;
}

} // namespace

std::optional<int> LdapResultCode(const Error& err) {
  if (const LdapError* e = As<LdapError>(err)) {
    return e->ResultCode;
  }
  return std::nullopt;
}

LdapConn::~LdapConn() {
  if (ld_ != nullptr) {
    ldap_unbind_ext_s(ld_, nullptr, nullptr);
  }
}

Error LdapConn::StartTLS() {
  if (int rc = ldap_start_tls_s(ld_, nullptr, nullptr); rc != LDAP_SUCCESS) {
    return ldapFailureOf(ld_, rc);
  }
  return {};
}

Error LdapConn::Bind(std::string_view name, std::string_view password) {
  if (password.empty()) {
    return ErrEmptyPassword;
  }
  std::string dn(name);
  std::string pw(password);
  berval cred{static_cast<ber_len_t>(pw.size()), pw.data()};
  int rc = ldap_sasl_bind_s(ld_, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  // The password copy is not needed any more; do not leave it lying in freed memory.
  std::fill(pw.begin(), pw.end(), '\0');
  if (rc != LDAP_SUCCESS) {
    return ldapFailureOf(ld_, rc);
  }
  return {};
}

Result<std::vector<LdapEntry>> LdapConn::Search(const SearchRequest& req) {
  std::vector<char*> attrs;
  for (const std::string& a : req.Attributes) {
    attrs.push_back(const_cast<char*>(a.c_str()));
  }
  attrs.push_back(nullptr);
  int deref = req.DerefAliases;
  ldap_set_option(ld_, LDAP_OPT_DEREF, &deref);
  timeval limit{req.TimeLimit, 0};
  LDAPMessage* res = nullptr;
  int rc = ldap_search_ext_s(ld_,
                             req.BaseDN.c_str(),
                             req.Scope,
                             req.Filter.c_str(),
                             attrs.data(),
                             req.TypesOnly ? 1 : 0,
                             nullptr,
                             nullptr,
                             req.TimeLimit > 0 ? &limit : nullptr,
                             req.SizeLimit,
                             &res);
  if (rc != LDAP_SUCCESS) {
    Error err = ldapFailureOf(ld_, rc);
    ldap_msgfree(res);
    return Fail(err);
  }
  std::vector<LdapEntry> entries;
  for (LDAPMessage* e = ldap_first_entry(ld_, res); e != nullptr; e = ldap_next_entry(ld_, e)) {
    LdapEntry entry;
    if (char* dn = ldap_get_dn(ld_, e)) {
      entry.DN = dn;
      ldap_memfree(dn);
    }
    BerElement* ber = nullptr;
    for (char* a = ldap_first_attribute(ld_, e, &ber); a != nullptr;
         a = ldap_next_attribute(ld_, e, ber)) {
      std::vector<std::string> values;
      if (berval** vals = ldap_get_values_len(ld_, e, a)) {
        for (berval** v = vals; *v != nullptr; ++v) {
          values.emplace_back((*v)->bv_val, (*v)->bv_len);
        }
        ldap_value_free_len(vals);
      }
      entry.Attributes.emplace_back(a, std::move(values));
      ldap_memfree(a);
    }
    if (ber != nullptr) {
      ber_free(ber, 0);
    }
    entries.push_back(std::move(entry));
  }
  ldap_msgfree(res);
  return entries;
}

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      out += fmt::format("\\{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormatBindName(std::string_view f, std::string_view arg) {
  std::string out;
  bool argUsed = false;
  bool reordered = false;
  std::size_t i = 0;
  const std::size_t n = f.size();
  while (i < n) {
    if (f[i] != '%') {
      std::size_t next = f.find('%', i);
      if (next == std::string_view::npos) {
        next = n;
      }
      out += f.substr(i, next - i);
      i = next;
      continue;
    }
    ++i;
    bool minus = false, sharp = false, space = false, zero = false;
    for (; i < n; ++i) {
      const char c = f[i];
      if (c == '#') {
        sharp = true;
      } else if (c == '0') {
        zero = !minus;
      } else if (c == '+') {
        // Go uses it only for ASCII-only %+q quoting; not worth copying for a bind name.
      } else if (c == '-') {
        minus = true;
        zero = false;
      } else if (c == ' ') {
        space = true;
      } else {
        break;
      }
    }
    bool goodIndex = true;
    // "[n]" picks the operand; only [1] exists here.
    auto argIndex = [&] {
      if (i >= n || f[i] != '[') {
        return;
      }
      reordered = true;
      const std::size_t close = f.find(']', i);
      if (close == std::string_view::npos) {
        // Go skips just the bracket and carries on parsing.
        goodIndex = false;
        ++i;
        return;
      }
      std::string_view digits = f.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool allDigits =
          !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
      if (allDigits && digits.find_first_not_of('0') == digits.size() - 1 && digits.back() == '1') {
        argUsed = false;
      } else {
        goodIndex = false;
      }
    };
    auto number = [&](int& v) {
      bool any = false;
      v = 0;
      while (i < n && f[i] >= '0' && f[i] <= '9') {
        if (v < 1'000'000) {
          v = v * 10 + (f[i] - '0');
        }
        ++i;
        any = true;
      }
      return any;
    };
    argIndex();
    int width = 0;
    if (i < n && f[i] == '*') {
      // The operand is text, not a width: Go reports it and uses the operand up.
      ++i;
      out += "%!(BADWIDTH)";
      argUsed = true;
    } else {
      number(width);
    }
    int prec = -1;
    if (i < n && f[i] == '.') {
      ++i;
      argIndex();
      if (i < n && f[i] == '*') {
        ++i;
        out += "%!(BADPREC)";
        argUsed = true;
      } else {
        number(prec);
      }
    }
    argIndex();
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    const DecodedRune verbRune = DecodeRune(f.substr(i));
    const std::string verb(f.substr(i, verbRune.size));
    i += verbRune.size;
    if (verb == "%") {
      out += '%';
      continue;
    }
    if (!goodIndex) {
      out += "%!" + verb + "(BADINDEX)";
      continue;
    }
    if (argUsed) {
      out += "%!" + verb + "(MISSING)";
      continue;
    }
    argUsed = true;
    std::string_view s = arg;
    if (verb == "s" || (verb == "v" && !sharp)) {
      pad(out, prec >= 0 ? truncateRunes(s, prec) : s, width, minus, zero);
    } else if (verb == "v" || verb == "q") {
      std::string_view t = prec >= 0 ? truncateRunes(s, prec) : s;
      std::string quoted =
          verb == "q" && sharp && canBackquote(t) ? "`" + std::string(t) + "`" : GoQuote(t);
      pad(out, quoted, width, minus, zero);
    } else if (verb == "x" || verb == "X") {
      std::string_view t = prec >= 0 ? s.substr(0, std::min<std::size_t>(prec, s.size())) : s;
      pad(out, hexOf(t, verb == "X", sharp, space), width, minus, zero);
    } else {
      out += "%!" + verb + "(string=" + std::string(s) + ")";
    }
  }
  if (!reordered && !argUsed) {
    out += "%!(EXTRA string=" + std::string(arg) + ")";
  }
  return out;
}

std::string GoSyntax(const Permission& p) {
  return fmt::format("conf.Permission{{Create:{}, Read:{}, Update:{}, Delete:{}, List:{}}}",
                     p.Create,
                     p.Read,
                     p.Update,
                     p.Delete,
                     p.List);
}

std::string GoSyntax(const std::vector<std::string>& values) {
  if (values.empty()) {
    return "[]string(nil)";
  }
  std::string out = "[]string{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += GoQuote(values[i]);
  }
  return out + "}";
}

std::string GoSyntax(const SearchRequest& r) {
  return fmt::format("conf.SearchRequest{{BaseDN:{}, Scope:{}, DerefAliases:{}, SizeLimit:{}, "
                     "TimeLimit:{}, TypesOnly:{}, Filter:{}, Attributes:{}}}",
                     GoQuote(r.BaseDN),
                     r.Scope,
                     r.DerefAliases,
                     r.SizeLimit,
                     r.TimeLimit,
                     r.TypesOnly,
                     GoQuote(r.Filter),
                     GoSyntax(r.Attributes));
}

std::string GoSyntax(const LdapError& e) {
  return fmt::format("&conf.LdapError{{ResultCode:{}, Message:{}, Diagnostic:{}}}",
                     e.ResultCode,
                     GoQuote(e.Message),
                     GoQuote(e.Diagnostic));
}

Authorization getAuthorization(std::string_view method, const Permission& perms, bool list) {
  // Upper-cased as Go does, letter by letter: "poſt" is a POST there, and so it is here.
  std::string m;
  for (std::string_view rest = method; !rest.empty();) {
    DecodedRune r = DecodeRune(rest);
    AppendRune(m, UpperRune(r.rune));
    rest.remove_prefix(r.size);
  }
  if (m == "GET") {
    return {list ? perms.List : perms.Read, true};
  }
  if (m == "HEAD") {
    return {true, true};
  }
  if (m == "LIST") {
    return {perms.List, true};
  }
  if (m == "POST") {
    return {perms.Create, true};
  }
  if (m == "PATCH") {
    return {perms.Update, true};
  }
  if (m == "DELETE") {
    return {perms.Delete, true};
  }
  return {false, false};
}

Result<std::unique_ptr<LdapConn>> LdapServer::dial(log::Logger& log,
                                                   const LdapUri& endpoint,
                                                   const LdapTlsSettings& tls,
                                                   std::string_view configured) {
  const std::string ep = endpoint.String();
  auto conn = connectEndpoint(endpoint, tls);
  if (!conn) {
    log.Error(
        "conf.LdapServer.dial: Failed initial connection via '{}': {}", ep, conn.error().Text());
    return conn;
  }
  if (StartTLS.has_value() && !*StartTLS) {
    log.Debug("conf.LdapServer.dial: Connection for '{}' via '{}' succeeded.", configured, ep);
    return conn;
  }
  log.Debug("conf.LdapServer.dial: Initializing StartTLS for '{}'", ep);
  Error err = (*conn)->StartTLS();
  if (!err) {
    log.Debug("conf.LdapServer.dial: Connection for '{}' via '{}' succeeded.", configured, ep);
    return conn;
  }
  conn->reset();
  if (StartTLS.has_value()) {
    log.Error("conf.LdapServer.dial: Failed StartTLS initialization for '{}' via '{}': {}",
              configured,
              ep,
              err.Text());
    return Fail(err);
  }
  log.Warning("conf.LdapServer.dial: Failed StartTLS initialization for '{}' via '{}': {}",
              configured,
              ep,
              err.Text());
  log.Debug("conf.LdapServer.dial: Connection '{}' set to soft-fail; falling back to plaintext via "
            "'{}'",
            configured,
            ep);
  conn = connectEndpoint(endpoint, tls);
  if (!conn) {
    log.Error("conf.LdapServer.dial: Failed re-initialization for '{}' via '{}': {}",
              configured,
              ep,
              conn.error().Text());
    return conn;
  }
  log.Debug("conf.LdapServer.dial: Connection for '{}' via '{}' succeeded.", configured, ep);
  return conn;
}

// Locking: endpointMu guards Uri, uriRotation and OrigUri. The endpoint is read (and a rotation
// run) under it, but the dial of the current endpoint runs without it, so that a slow but
// working directory does not serialise a tenant's logins. The failover walk (removing pool
// entries, dialling them, promoting the one that answers) holds it throughout: only one login
// walks, the others wait for its outcome instead of each consuming pool entries of a directory
// that is down. A login that waited and finds the current endpoint changed starts over once on
// the new one rather than walking a pool that the other login has already used up.
Result<std::unique_ptr<LdapConn>> LdapServer::getConn(log::Logger& log) {
  for (int round = 0;; ++round) {
    LdapUri current;
    std::string configured;
    LdapTlsSettings tls;
    {
      std::unique_lock lock(endpointMu);
      // 1.
      tls.serverName = Uri.u.Hostname();
      tls.insecureSkipVerify = AllowInvalidCert;
      configured = OrigUri ? OrigUri->String() : std::string();
      // 2.
      if (lowerScheme(Uri) == "ldapi") {
        current = Uri;
        lock.unlock();
        log.Debug("conf.LdapServer.getConn: URI '{}' is UDS/IPC; using directly and returning.",
                  current.String());
        return connectEndpoint(current, tls);
      }
      // 3.
      if (uriRotation.empty() || Uri.String().empty()) {
        if (Error err = rotateUri(log)) {
          log.Error("conf.LdapServer.getConn: Received error when rotating URIs for '{}': {}",
                    OrigUri ? OrigUri->String() : std::string(),
                    err.Text());
          return Fail(err);
        }
        configured = OrigUri ? OrigUri->String() : std::string();
      }
      current = Uri;
    }
    // 4., 5.
    log.Debug("conf.LdapServer.getConn: Attempting connection for '{}' via '{}'.",
              configured,
              current.String());
    auto conn = dial(log, current, tls, configured);
    if (conn) {
      log.Debug("conf.LdapServer.getConn: Successfully got connection on '{}' for '{}'",
                current.String(),
                configured);
      return conn;
    }
    Error lastErr = conn.error();
    // 6.
    log.Error("conf.LdapServer.getConn: Received error when dialing '{}' for '{}'; continuing: {}",
              current.String(),
              configured,
              lastErr.Text());
    std::lock_guard lock(endpointMu);
    if (round == 0 && Uri.String() != current.String()) {
      continue;
    }
    configured = OrigUri ? OrigUri->String() : std::string();
    for (int n = 1; !uriRotation.empty(); ++n) {
      LdapUri entry = std::move(uriRotation.front());
      uriRotation.erase(uriRotation.begin());
      log.Debug("conf.LdapServer.getConn: Trying alternate #{} from rotation pool ('{}') for '{}'.",
                n,
                entry.String(),
                configured);
      tls.serverName = entry.name;
      auto alt = dial(log, entry, tls, configured);
      if (alt) {
        log.Debug("conf.LdapServer.getConn: Successfully dialed {} ('{}') for '{}'; setting as new "
                  "default URI.",
                  n,
                  entry.String(),
                  configured);
        Uri = std::move(entry);
        return alt;
      }
      lastErr = alt.error();
      log.Warning("conf.LdapServer.getConn: Received error when dialing #{} ('{}') for '{}'; "
                  "removing and continuing: {}",
                  n,
                  entry.String(),
                  configured,
                  lastErr.Text());
    }
    // 7. The pool is empty now, so the next login starts with a fresh rotation.
    return Fail(lastErr);
  }
}

SearchRequest Tenant::getUserSearch(std::string_view user) const {
  log::Logger& lg = log != nullptr ? *log : nullLogger();
  lg.Debug("conf.Tenant.getUserSearch: Building LDAP search request for tenant '{}' using "
           "client-passed username '{}'.",
           name,
           user);
  SearchRequest req;
  if (!LDAP) {
    return req;
  }
  const LdapServer& l = *LDAP;
  std::string match = "(" + l.UserAttr + "=" + EscapeFilterValue(user) + ")";
  if (!TrimSpace(l.UserClass).empty()) {
    req.Filter = "(&" + match + "(objectClass=" + l.UserClass + "))";
  } else {
    req.Filter = std::move(match);
  }
  req.BaseDN = l.UserOU;
  req.Attributes = {"dn", l.GroupAttr, l.UserAttr, "objectClass"};
  lg.Debug("conf.Tenant.getUserSearch: Rendered LDAP search request for user '{}' on tenant "
           "'{}':\n\t{}",
           user,
           name,
           GoSyntax(req));
  return req;
}

AuthResult Tenant::AuthUser(std::string_view user, std::string_view password) {
  log::Logger& lg = log != nullptr ? *log : nullLogger();
  if (!LDAP) {
    return {false, std::nullopt, NewError("the tenant has no LDAP settings")};
  }
  LdapServer& l = *LDAP;
  // 1., 2.
  const SearchRequest req = getUserSearch(user);
  const std::string bindName =
      TrimSpace(l.BindFmt).empty() ? std::string(user) : FormatBindName(l.BindFmt, user);
  // 3., 4.
  lg.Debug("conf.Tenant.AuthUser: Authing user '{}' for tenant '{}'.", user, name);
  auto conn = l.getConn(lg);
  if (!conn) {
    lg.Error("conf.Tenant.AuthUser: Received error when initializing LDAP connection for tenant "
             "'{}': {}",
             name,
             conn.error().Text());
    return {false, std::nullopt, conn.error()};
  }
  // 5.
  lg.Debug("conf.Tenant.AuthUser: Binding as '{}' for tenant '{}'.", bindName, name);
  if (Error err = (*conn)->Bind(bindName, password)) {
    if (Is(err, ErrEmptyPassword) || LdapResultCode(err) == kLdapInvalidCredentials) {
      lg.Notice("conf.Tenant.AuthUser: User '{}' for tenant '{}' failed auth: {}",
                user,
                name,
                err.Text());
      return {false, std::nullopt, errs::ErrBadAuth};
    }
    lg.Error("conf.Tenant.AuthUser: Bind for user '{}' for tenant '{}' encountered error: {}",
             user,
             name,
             err.Text());
    return {false, std::nullopt, err};
  }
  // 6.
  lg.Debug(
      "conf.Tenant.AuthUser: Authentication for user '{}' on tenant '{}' succeeded.", user, name);
  // 7.
  auto entries = (*conn)->Search(req);
  if (!entries) {
    const LdapError* le = As<LdapError>(entries.error());
    if (le == nullptr || le->ResultCode < 0) {
      // The library's own failures (connection lost, time-out, ...) are not LDAP results.
      lg.Error("conf.Tenant.AuthUser: Search for SELF for user '{}' for tenant '{}' encountered "
               "error: {}",
               user,
               name,
               le != nullptr ? GoSyntax(*le) : entries.error().Text());
      return {true, std::nullopt, entries.error()};
    }
    if (le->ResultCode == kLdapNoResultsReturned) {
      lg.Warning(
          "conf.Tenant.AuthUser: User '{}' for tenant '{}' unable to find SELF.", user, name);
      return {true, std::nullopt, errs::ErrNoUser};
    }
    lg.Error("conf.Tenant.AuthUser: User '{}' for tenant '{}' failed finding SELF: {}",
             user,
             name,
             GoSyntax(*le));
    return {true, std::nullopt, entries.error()};
  }
  // 8.
  if (entries->size() != 1) {
    lg.Debug("conf.Tenant.AuthUser: User '{}' for tenant '{}' unable to find SELF.", user, name);
    return {true, std::nullopt, errs::ErrNoUser};
  }
  const LdapEntry& self = entries->front();
  // 9.
  lg.Debug("conf.Tenant.AuthUser: User '{}' for tenant '{}' found SELF: {}", user, name, self.DN);
  // 10. A group given as null in the file decodes as a record with every right false, so it
  // grants nothing and never stands in the way of a login.
  Permission perms;
  if (l.Groups) {
    if (auto it = l.Groups->find(""); it != l.Groups->end()) {
      perms = it->second;
    }
  }
  lg.Debug("conf.Tenant.AuthUser: User '{}' for tenant '{}' default perms: {}",
           user,
           name,
           GoSyntax(perms));
  // 11. The attribute name must match exactly, letter case included.
  std::vector<std::string> groups;
  for (const auto& [attr, values] : self.Attributes) {
    if (attr == l.GroupAttr) {
      groups = values;
      break;
    }
  }
  lg.Debug("conf.Tenant.AuthUser: User '{}' for tenant '{}' groups:\n\t{}",
           user,
           name,
           GoSyntax(groups));
  // 12. Rights are only ever added.
  if (l.Groups) {
    for (const std::string& g : groups) {
      auto it = l.Groups->find(ToLowerUnicode(g));
      if (it == l.Groups->end()) {
        continue;
      }
      const Permission& p = it->second;
      perms.Create = perms.Create || p.Create;
      perms.Read = perms.Read || p.Read;
      perms.Update = perms.Update || p.Update;
      perms.Delete = perms.Delete || p.Delete;
      perms.List = perms.List || p.List;
    }
  }
  // 13.
  lg.Debug("conf.Tenant.AuthUser: User '{}' for tenant '{}' evaluated perms: {}",
           user,
           name,
           GoSyntax(perms));
  return {true, perms, {}};
}

} // namespace ostrel::conf
