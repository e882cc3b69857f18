/*
 * Serves a tenant's two HTTP routes, the site collection and a single site, behind a common gate.
 * serveRoute makes a request identifier; gateRequest then sets the correlation and version headers
 * and logs the request with the Authorization value redacted. It checks Basic credentials through
 * the supplied login function and the method against the caller's permission, writing every
 * refusal itself. Only when the gate sets proceed does serveRoute dispatch by method to the
 * collection or item handlers. httpParse runs the gate alone with an identifier the caller already
 * holds.
 */
#include "conf/tenant_gate.hpp"

#include "conf/tenant_sites.hpp"
#include "errs/errs.hpp"
#include "lib/base/strings.hpp"
#include "version/version.hpp"

#include <fmt/format.h>

#include <cassert>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace ostrel::conf {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

// Lets a PublicError answer through an HTTP response writer.
class writerSink final : public errs::ResponseSink {
public:
  explicit writerSink(http::ResponseWriter& w) : w_(w) {}

  void DelHeader(std::string_view key) override { w_.Header().Del(key); }

  void SetHeader(std::string_view key, std::string_view value) override {
    w_.Header().Set(key, std::string(value));
  }

  void WriteHeader(int status) override { w_.WriteHeader(status); }

  void Write(std::string_view body) override { w_.Write(body); }

private:
  http::ResponseWriter& w_;
};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The identifier every log line and error answer of the request carries. The kernel's random
// source does not fail once the system has booted, but the fallback behind it may throw; a request
// that cannot be told apart from others in the log is refused rather than served.
Result<Uuid> newRequestId() {
  try {
    return Uuid::NewV4();
  } catch (const std::exception& e) {
    return Fail(NewError(fmt::format("no random source for a request identifier: {}", e.what())));
  }
}

// Uses Add, so the challenge is appended to any WWW-Authenticate values already on the response.
void addChallenge(http::ResponseWriter& w, const Tenant& t) {
  w.Header().Add("WWW-Authenticate",
                 fmt::format("Basic realm=\"{}\", type=1, title=\"Authentication Required for {}\"",
                             t.Name(),
                             t.Name()));
}

// A GET on the collection route that asks for names only. Only the method exactly as received
// counts, so "get" always reads the sites in full.
bool listFlag(const http::Request& r, RouteKind kind) {
  if (kind != RouteKind::Collection || r.Method != "GET") {
    return false;
  }
  // The value is lowered before comparing, so "TRUE" or "Yes" also count. Any other value, or
  // none, gives the full read.
  const std::string v = ToLowerUnicode(r.URL.Query().Get("list"));
  return v == "true" || v == "1" || v == "yes" || v == "y";
}

void dispatchCollection(
    Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId, bool list) {
  log::Logger& log = *t.log;
  // The method is upper-cased here, while listFlag looked only at an exact "GET". So "get" with
  // list=true reaches read, not list; LIST always lists.
  const std::string method = ToUpper(r.Method);
  const std::string id = reqId.String();
  if (method == "GET" && list) {
    log.Debug("conf.Tenant.ServeHTTP: GET .../?list=true called from {}...", id);
    conf::list(t, w, r, reqId);
  } else if (method == "GET") {
    log.Debug("conf.Tenant.ServeHTTP: GET called from {}...", id);
    read(t, w, r, reqId);
  } else if (method == "HEAD") {
    log.Debug("conf.Tenant.ServeHTTP: HEAD called from {}.", id);
    // HEAD on the collection answers 200 with no body and calls no handler.
    w.WriteHeader(http::StatusOK);
  } else if (method == "LIST") {
    log.Debug("conf.Tenant.ServeHTTP: LIST called from {}...", id);
    conf::list(t, w, r, reqId);
  } else if (method == "POST") {
    log.Debug("conf.Tenant.ServeHTTP: POST called from {}...", id);
    create(t, w, r, reqId);
  } else {
    log.Error("conf.Tenant.ServeHTTP: Request {} specified an unsupported/invalid method: {}",
              id,
              method);
    writePublicError(w,
                     errs::NewPublicError(reqId, errs::ErrBadMethod, http::StatusMethodNotAllowed));
  }
}

void dispatchItem(Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId) {
  log::Logger& log = *t.log;
  const std::string method = ToUpper(r.Method);
  const std::string id = reqId.String();
  if (method == "GET") {
    log.Debug("conf.Tenant.ServeHTTPVHost: GET called from {}...", id);
    // HEAD reads the site like GET but with HeadOnly::yes.
    readVhost(t, w, r, reqId, HeadOnly::no);
  } else if (method == "HEAD") {
    log.Debug("conf.Tenant.ServeHTTPVHost: HEAD called from {}.", id);
    readVhost(t, w, r, reqId, HeadOnly::yes);
  } else if (method == "PATCH") {
    log.Debug("conf.Tenant.ServeHTTPVHost: PATCH called from {}...", id);
    update(t, w, r, reqId);
  } else if (method == "DELETE") {
    log.Debug("conf.Tenant.ServeHTTPVHost: DELETE called from {}...", id);
    deleteVhost(t, w, r, reqId);
  } else {
    log.Error(
        "conf.Tenant.ServeHTTPVHost: Request {} specified an unsupported/invalid method: '{}'",
        id,
        method);
    writePublicError(w,
                     errs::NewPublicError(reqId, errs::ErrBadMethod, http::StatusMethodNotAllowed));
  }
}

} // namespace

// Keeps the first word (the scheme) and hides the rest: "  Basic dXNlcg== " gives "Basic
// [REDACTED]". An empty value, or one with no whitespace after trimming, is replaced whole.
std::string redactAuthorization(std::string_view value) {
  const std::string_view v = TrimSpace(value);
  std::size_t end = 0;
  while (end < v.size() && !isAsciiSpace(v[end])) {
    ++end;
  }
  if (v.empty() || end == v.size()) {
    return std::string(kRedacted);
  }
  return fmt::format("{} {}", v.substr(0, end), kRedacted);
}

// One "Name: value" line per value, joined by newline and tab to fit the indented debug message.
// The Authorization name is matched without regard to case.
std::string headerLogLines(const http::Header& h) {
  std::string out;
  for (const auto& [name, values] : h.m) {
    const bool secret = EqualFold(name, "Authorization");
    for (const std::string& value : values) {
      if (!out.empty()) {
        out += "\n\t";
      }
      fmt::format_to(
          std::back_inserter(out), "{}: {}", name, secret ? redactAuthorization(value) : value);
    }
  }
  return out;
}

void writePublicError(http::ResponseWriter& w, const errs::PublicError& rec) {
  writerSink sink(w);
  rec.Write(sink);
}

GateResult gateRequest(Tenant& t,
                       http::ResponseWriter& w,
                       http::Request& r,
                       const Uuid& reqId,
                       RouteKind kind,
                       const LoginFunc& login) {
  assert(t.log != nullptr && "a tenant serves only after prep");
  log::Logger& log = *t.log;
  const std::string id = reqId.String();

  // 1. Both headers go on every answer, refusals included, so a client can always quote the
  // identifier.
  w.Header().Set(errs::CorrelationHeader, id);
  w.Header().Set("X-Api-Version", version::Current().Short());

  // 2-4. The request, and its headers without the credentials.
  log.Info("conf.Tenant.httpParse: Request {}:\n\tRemote:     {}\n\tRequest:    {} {}\n\tUser "
           "Agent: {}",
           id,
           r.RemoteAddr,
           r.Method,
           r.URL.String(),
           r.Header.Get("User-Agent"));
  // The header dump is built only when debug logging is on.
  if (log.DebugOn()) {
    log.Debug("conf.Tenant.httpParse: Request {} headers:\n\t{}", id, headerLogLines(r.Header));
  }

  // 5. Credentials.
  const std::optional<http::BasicCredentials> creds = r.BasicAuth();
  // No Basic credentials: a 401 with a challenge, and a result carrying no error.
  if (!creds) {
    addChallenge(w, t);
    log.Debug("conf.Tenant.httpParse: Request {} did not provide auth.", id);
    writePublicError(w, errs::NewPublicError(reqId, errs::ErrBadAuth, http::StatusUnauthorized));
    return {};
  }

  // 6. The directory decides who the caller is and what the caller may do.
  const AuthResult auth = login(creds->user, creds->password);
  // An unknown user gets the same 401 as wrong credentials, but its error is returned, so
  // serveRoute logs it.
  if (Is(auth.err, errs::ErrNoUser)) {
    addChallenge(w, t);
    log.Debug("conf.Tenant.httpParse: Request {} failed auth; no such user.", id);
    writePublicError(w, errs::NewPublicError(reqId, errs::ErrBadAuth, http::StatusUnauthorized));
    return {.err = auth.err};
  }
  // A login with no error but not authenticated counts as bad credentials. No error is returned,
  // so only the notice is logged.
  if (Is(auth.err, errs::ErrBadAuth) || (!auth.err && !auth.authenticated)) {
    addChallenge(w, t);
    log.Notice("conf.Tenant.httpParse: Request {} (User '{}', Tenant '{}') failed authentication; "
               "invalid credentials.",
               id,
               creds->user,
               t.Name());
    writePublicError(w, errs::NewPublicError(reqId, errs::ErrBadAuth, http::StatusUnauthorized));
    return {};
  }
  // Any other login error is answered with a generic 500 that omits the cause; the cause stays in
  // the log and is returned.
  if (auth.err) {
    log.Error("conf.Tenant.httpParse: Received error for request {} when attempting auth: {}",
              id,
              auth.err.Text());
    writePublicError(w, errs::NewGenericPublicError(reqId, http::StatusInternalServerError));
    return {.err = auth.err};
  }

  // 7-8. The method's right.
  const bool list = listFlag(r, kind);
  // A caller with no permission record is judged against a default-constructed Permission.
  const Authorization authz = getAuthorization(r.Method, auth.perms.value_or(Permission{}), list);
  // A method getAuthorization does not recognise is 405; a recognised but forbidden one is 403.
  if (!authz.known) {
    log.Debug("conf.Tenant.httpParse: Request {} attempted an invalid method '{}'.", id, r.Method);
    writePublicError(w,
                     errs::NewPublicError(reqId, errs::ErrBadMethod, http::StatusMethodNotAllowed));
    return {.list = list, .proceed = false, .err = {}};
  }
  if (!authz.allowed) {
    log.Debug("conf.Tenant.httpParse: Request {} failed authorization; insufficient privileges.",
              id);
    writePublicError(w, errs::NewPublicError(reqId, errs::ErrBadPerms, http::StatusForbidden));
    return {.list = list, .proceed = false, .err = {}};
  }
  log.Debug("conf.Tenant.httpParse: Request {} has passed preparation.", id);
  return {.list = list, .proceed = true, .err = {}};
}

void serveRoute(
    Tenant& t, http::ResponseWriter& w, http::Request& r, RouteKind kind, const LoginFunc& login) {
  assert(t.log != nullptr && "a tenant serves only after prep");
  log::Logger& log = *t.log;
  const std::string_view entry = kind == RouteKind::Collection ? "ServeHTTP" : "ServeHTTPVHost";

  // 1. The identifier comes before anything else.
  Result<Uuid> reqId = newRequestId();
  // Without an identifier, the request is answered 500 under the nil UUID. Both headers are set
  // here because the gate never runs.
  if (!reqId) {
    log.Error(
        "conf.Tenant.{}: Refusing request from {}: {}", entry, r.RemoteAddr, reqId.error().Text());
    const Uuid none = Uuid::Nil();
    w.Header().Set(errs::CorrelationHeader, none.String());
    w.Header().Set("X-Api-Version", version::Current().Short());
    writePublicError(w, errs::NewGenericPublicError(none, http::StatusInternalServerError));
    return;
  }
  const std::string id = reqId->String();

  // 2-4. The gate answers every refusal itself.
  const GateResult gate = gateRequest(t, w, r, *reqId, kind, login);
  // The gate has already written the response, so only logging is left.
  if (gate.err) {
    log.Error("conf.Tenant.{}: Received error when performing preliminary checks for {}: {}",
              entry,
              id,
              gate.err.Text());
    return;
  }
  if (!gate.proceed) {
    log.Debug("conf.Tenant.{}: Preventing further processing for request {}.", entry, id);
    return;
  }

  // 5.
  if (kind == RouteKind::Collection) {
    // The list flag the gate authorised is reused, so the dispatch matches the authorization
    // decision.
    dispatchCollection(t, w, r, *reqId, gate.list);
  } else {
    dispatchItem(t, w, r, *reqId);
  }
}

// Each entry point binds this tenant's AuthUser as the login function serveRoute calls.
void Tenant::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  serveRoute(*this, w, r, RouteKind::Collection, [this](std::string_view u, std::string_view p) {
    return AuthUser(u, p);
  });
}

void Tenant::ServeHTTPVHost(http::ResponseWriter& w, http::Request& r) {
  serveRoute(*this, w, r, RouteKind::Item, [this](std::string_view u, std::string_view p) {
    return AuthUser(u, p);
  });
}

// Runs only the gate with an identifier the caller supplies; nothing is dispatched here.
GateResult
Tenant::httpParse(http::ResponseWriter& w, http::Request& r, const Uuid& reqId, RouteKind kind) {
  return gateRequest(*this, w, r, reqId, kind, [this](std::string_view u, std::string_view p) {
    return AuthUser(u, p);
  });
}

} // namespace ostrel::conf
