// A request router: path templates with variables ("/shop/{item}"), path-prefix routes, routes
// tried in registration order, path clean-up redirects and a not-found handler.
#pragma once

#include "lib/base/error.hpp"
#include "lib/http/response.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace ostrel::http {

// Whether a path template ending without "/" also takes the path with one (and the other way
// round), answering it with a 301 to the template's form rather than serving it.
enum class StrictSlash { no, yes };

// A registered route as set-up logs show it.
struct RouteInfo {
  std::string pathTemplate; // as registered: "/acme/{vhostNm}"
  std::string pathRegexp;   // what the decoded request path is matched against
};

// Templates: literal text with variables "{name}" (one path segment, "[^/]+") or
// "{name:pattern}" (an RE2 pattern without capturing groups, matched byte by byte: "." is one
// byte, and a class holds bytes, not characters). A full-path route matches the whole
// path; a prefix route matches every path beginning with its template. Matching is exact in
// letter case and runs on the decoded path.
//
// ServeHTTP answers a path that is not in clean form (empty, not starting with "/", holding "//",
// "." or ".." segments) with a 301 to the cleaned path (trailing "/" and query kept) before any
// route is tried. The first matching route serves, with its variables set on the request;
// without one the not-found handler does (a plain 404 unless replaced). Registration happens
// before serving; ServeHTTP may then run on many threads at once.
class Router {
public:
  explicit Router(StrictSlash strictSlash = StrictSlash::no);
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Adds a route for paths matching tpl as a whole. Fails on unbalanced braces, an empty name or
  // pattern, a repeated name, a pattern that does not compile or captures, or tpl not starting
  // with "/".
  Error HandleFunc(std::string_view tpl, Handler handler);

  // Adds a route for every path beginning with tpl (trailing-slash rules do not apply).
  Error PathPrefix(std::string_view tpl, Handler handler);

  void NotFoundHandler(Handler handler);

  // Every route in registration order.
  std::vector<RouteInfo> Routes() const;

  void ServeHTTP(ResponseWriter& w, Request& r) const;

private:
  struct route;

  Error add(std::string_view tpl, Handler handler, bool prefix);

  StrictSlash strictSlash;
  std::vector<std::unique_ptr<route>> routes;
  Handler notFound;
};

// The 404 answer of a router without its own not-found handler: "404 page not found".
void NotFound(ResponseWriter& w, Request& r);

// The form a router redirects an unclean path to: "/" for "", a leading "/" added, "//", "."
// and ".." segments resolved, a trailing "/" kept.
std::string CleanRequestPath(std::string_view p);

} // namespace ostrel::http
