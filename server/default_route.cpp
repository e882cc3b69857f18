#include "server/default_route.hpp"

namespace ostrel::server {

void DefaultRoute::ServeHTTP(http::ResponseWriter& w, http::Request& r) const {
  if (log != nullptr) {
    log->Debug("server.DefaultRoute.ServeHTTP: No existing path '{}' (client {}); redirecting to "
               "'{}'",
               r.URL.String(),
               r.RemoteAddr,
               kApiDocsUrl);
  }
  // Set directly rather than through http::Redirect: that one adds an HTML body for GET.
  w.Header().Set("Location", std::string(kApiDocsUrl));
  w.WriteHeader(http::StatusFound);
}

} // namespace ostrel::server
