// The tenant API's site handlers, reached only through the gate: each is given the request's
// identifier, and answers every failure itself with a PublicError.
#pragma once

#include "conf/config.hpp"
#include "lib/base/uuid.hpp"
#include "lib/http/request.hpp"
#include "lib/http/response.hpp"

namespace ostrel::conf {

// Every site of the tenant in full (GET on the collection route).
void read(Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId);

// The names of the tenant's sites (GET with the list flag, or LIST).
void list(Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId);

// One site (GET or HEAD on the item route); with headOnly only the status is answered.
enum class HeadOnly { no, yes };
void readVhost(
    Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId, HeadOnly headOnly);

// A new site from the JSON body (POST on the collection route).
void create(Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId);

// A changed site from the JSON body (PATCH on the item route).
void update(Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId);

// Removes one site (DELETE on the item route). ("delete" itself is a C++ keyword.)
void deleteVhost(Tenant& t, http::ResponseWriter& w, http::Request& r, const Uuid& reqId);

} // namespace ostrel::conf
