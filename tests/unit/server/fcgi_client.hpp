// A minimal FastCGI client for tests: one request on a fresh connection to a Unix socket, the
// answer split into status, headers and body the way a web server reads it.
#pragma once

#include "lib/base/error.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

struct FcgiAnswer {
  Error err; // the exchange failed (no connection, malformed answer); nothing else is set
  int status = 0;
  std::map<std::string, std::string> headers; // first value of each, names as sent
  std::string body;
};

// Sends method and requestUri (path?query) as a web server would, with the Host "api.test" and
// the client 192.0.2.7:4711; extra are further CGI parameters.
FcgiAnswer FcgiRequest(const std::string& socketPath,
                       const std::string& method,
                       const std::string& requestUri,
                       const std::string& body = "",
                       const std::vector<std::pair<std::string, std::string>>& extra = {});

} // namespace ostrel::testing
