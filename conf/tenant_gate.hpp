// The tenant API's request gate and method dispatch, with the login passed in so that tests can
// drive every refusal without a directory; Tenant's entry points pass Tenant::AuthUser.
#pragma once

#include "conf/config.hpp"
#include "errs/public_error.hpp"
#include "lib/base/uuid.hpp"
#include "lib/http/header.hpp"
#include "lib/http/request.hpp"
#include "lib/http/response.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace ostrel::conf {

// One login: user name and password as the client sent them.
using LoginFunc = std::function<AuthResult(std::string_view user, std::string_view password)>;

// The gate of Tenant::httpParse with the login given explicitly.
GateResult gateRequest(Tenant& t,
                       http::ResponseWriter& w,
                       http::Request& r,
                       const Uuid& reqId,
                       RouteKind kind,
                       const LoginFunc& login);

// One request on one of the tenant's routes: identifier, gate, dispatch by method.
void serveRoute(
    Tenant& t, http::ResponseWriter& w, http::Request& r, RouteKind kind, const LoginFunc& login);

// The request's headers as the debug log shows them: one "Name: value" line per value, joined by
// "\n\t", with every Authorization value cut down to its scheme word and " [REDACTED]".
std::string headerLogLines(const http::Header& h);

// An Authorization value as the log may show it. Only a scheme word followed by credentials keeps
// its first word ("Basic [REDACTED]"); a single word could itself be the secret, and an empty or
// blank value has nothing worth showing, so both become "[REDACTED]".
std::string redactAuthorization(std::string_view value);

// Sends rec as the complete answer on w.
void writePublicError(http::ResponseWriter& w, const errs::PublicError& rec);

} // namespace ostrel::conf
