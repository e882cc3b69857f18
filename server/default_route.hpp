// The catch-all route: every request that no tenant route takes is sent to the API documentation.
#pragma once

#include "lib/http/request.hpp"
#include "lib/http/response.hpp"
#include "lib/log/logger.hpp"

#include <string_view>

namespace ostrel::server {

// Where clients who ask for a path the API does not have are sent.
inline constexpr std::string_view kApiDocsUrl = "https://ostrel.example.org/docs/api/";

struct DefaultRoute {
  log::Logger* log = nullptr;

  // Answers 302 to kApiDocsUrl with no body.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
};

} // namespace ostrel::server
