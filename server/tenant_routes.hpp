// Stand-ins for the tenant API's two entry points until the request gate and the site handlers
// exist: each answers 501 with a PublicError, so that routing can be seen from outside.
#pragma once

#include "conf/config.hpp"
#include "lib/http/request.hpp"
#include "lib/http/response.hpp"

namespace ostrel::server {

// "the tenant API is not implemented yet"
extern const Error ErrNotImplemented;

// The tenant's item route ("<root>/<tenant>/{vhostNm}").
void ServeHTTPVHost(const conf::Tenant& tenant, http::ResponseWriter& w, http::Request& r);

// The tenant's collection route ("<root>/<tenant>/" and below).
void ServeHTTP(const conf::Tenant& tenant, http::ResponseWriter& w, http::Request& r);

} // namespace ostrel::server
