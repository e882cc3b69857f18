#include "conf/tenant_sites.hpp"

#include "conf/tenant_gate.hpp"
#include "errs/public_error.hpp"

#include <string_view>

namespace ostrel::conf {

// Site management is not part of this build yet. Each handler still answers as a failed handler
// will (a generic 500 tied to the request), so clients and the gate's tests see the final shape of
// an answer; the debug line says which handler the request reached.

namespace {

void notYetServed(Tenant& t,
                  http::ResponseWriter& w,
                  std::string_view handler,
                  const Uuid& reqId,
                  std::string_view detail = "") {
  t.log->Debug("conf.Tenant.{}: Request {}{} cannot be served: site management is not available "
               "in this build.",
               handler,
               reqId.String(),
               detail);
  writePublicError(w, errs::NewGenericPublicError(reqId, http::StatusInternalServerError));
}

} // namespace

void read(Tenant& t, http::ResponseWriter& w, http::Request&, const Uuid& reqId) {
  notYetServed(t, w, "read", reqId);
}

void list(Tenant& t, http::ResponseWriter& w, http::Request&, const Uuid& reqId) {
  notYetServed(t, w, "list", reqId);
}

void readVhost(
    Tenant& t, http::ResponseWriter& w, http::Request&, const Uuid& reqId, HeadOnly headOnly) {
  notYetServed(t, w, "readVhost", reqId, headOnly == HeadOnly::yes ? " (head only)" : "");
}

void create(Tenant& t, http::ResponseWriter& w, http::Request&, const Uuid& reqId) {
  notYetServed(t, w, "create", reqId);
}

void update(Tenant& t, http::ResponseWriter& w, http::Request&, const Uuid& reqId) {
  notYetServed(t, w, "update", reqId);
}

void deleteVhost(Tenant& t, http::ResponseWriter& w, http::Request&, const Uuid& reqId) {
  notYetServed(t, w, "delete", reqId);
}

} // namespace ostrel::conf
