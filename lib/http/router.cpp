/*
 * Compiles each path template into an RE2 expression at registration, and at serve time tries the
 * routes in registration order. add splits the template at its top-level braces, quotes the
 * literal text and turns each variable into a named group. It then appends the optional slash and
 * the end anchor, and requires the group count to equal the variable count, so group i+1 always
 * holds variable i. ServeHTTP redirects unclean paths first, then takes the first matching route.
 * It sets that route's variables on the request, may redirect for a slash mismatch, and otherwise
 * calls the route's handler; when no route matches, the not-found handler runs.
 */
#include "lib/http/router.hpp"

#include "lib/base/path.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <map>

namespace ostrel::http {

// varNames is in group order; pattern is the expression text kept for Routes.
struct Router::route {
  std::string tpl;
  std::string pattern;
  std::vector<std::string> varNames;
  std::unique_ptr<re2::RE2> re;
  bool prefix = false;
  Handler handler;
};

namespace {

// Start and end (one past "}") of every top-level "{...}" of s; nested braces belong to a
// variable's pattern.
Result<std::vector<std::pair<size_t, size_t>>> braceIndices(std::string_view s) {
  std::vector<std::pair<size_t, size_t>> out;
  // Only the outermost braces are recorded. In "/a/{id:[0-9]{2}}", the "{2}" stays inside the
  // variable's pattern.
  int level = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') {
      if (++level == 1) {
        start = i;
      }
    } else if (s[i] == '}') {
      if (--level == 0) {
        out.emplace_back(start, i + 1);
      } else if (level < 0) {
        // A "}" with no open brace drives level to -1 and stops the scan; the check below then
        // reports it as unbalanced.
        break;
      }
    }
  }
  if (level != 0) {
    return Fail(NewError(fmt::format("mux: unbalanced braces in \"{}\"", s)));
  }
  return out;
}

// Escapes RE2 metacharacters so literal template text matches only itself: "/a.b" becomes "/a\.b".
std::string quoteMeta(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

} // namespace

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) {
    return "/";
  }
  // For example, "a//b/./" becomes "/a//b/./", Clean gives "/a/b" and the kept trailing slash
  // gives "/a/b/". The np != "/" test keeps "/" from becoming "//".
  std::string withSlash = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = Clean(withSlash);
  if (withSlash.back() == '/' && np != "/") {
    np += '/';
  }
  return np;
}

void NotFound(ResponseWriter& w, Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // nosniff stops clients from reading the plain-text body as another type.
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(StatusNotFound);
  w.Write("404 page not found\n");
}

Router::Router(StrictSlash strictSlash) : strictSlash(strictSlash), notFound(NotFound) {}

Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Error Router::HandleFunc(std::string_view tpl, Handler handler) {
  return add(tpl, std::move(handler), false);
}

Error Router::PathPrefix(std::string_view tpl, Handler handler) {
  return add(tpl, std::move(handler), true);
}

void Router::NotFoundHandler(Handler handler) {
  notFound = std::move(handler);
}

Error Router::add(std::string_view tpl, Handler handler, bool prefix) {
  // An empty template passes this check.
  if (!tpl.empty() && tpl[0] != '/') {
    return NewError(fmt::format("mux: path must start with a slash, got \"{}\"", tpl));
  }
  auto idxs = braceIndices(tpl);
  if (!idxs) {
    return idxs.error();
  }
  auto r = std::make_unique<route>();
  r->tpl = std::string(tpl);
  r->prefix = prefix;
  r->handler = std::move(handler);

  // The optional final "/" is folded into the expression, so the template's own "/" is dropped.
  const bool strict = !prefix && strictSlash == StrictSlash::yes;
  std::string_view body = tpl;
  // The indices from tpl still fit body, because the only character dropped is a final "/" that
  // lies after every closing brace.
  if (strict && body.ends_with('/')) {
    body.remove_suffix(1);
  }
  std::string pattern = "^";
  size_t end = 0;
  for (size_t i = 0; i < idxs->size(); ++i) {
    auto [open, close] = (*idxs)[i];
    pattern += quoteMeta(body.substr(end, open - end));
    end = close;
    // The two braces are excluded: "{id:[0-9]+}" at open 0, close 11 gives the 9 bytes
    // "id:[0-9]+". The split happens at the first ":", so a pattern may itself contain ":".
    std::string_view inner = body.substr(open + 1, close - open - 2);
    std::string_view name = inner;
    std::string_view patt = "[^/]+";
    if (size_t colon = inner.find(':'); colon != std::string_view::npos) {
      name = inner.substr(0, colon);
      patt = inner.substr(colon + 1);
    }
    if (name.empty() || patt.empty()) {
      return NewError(
          fmt::format("mux: missing name or pattern in \"{}\"", body.substr(open, close - open)));
    }
    for (const auto& existing : r->varNames) {
      if (existing == name) {
        return NewError(fmt::format("mux: duplicated route variable \"{}\"", name));
      }
    }
    r->varNames.emplace_back(name);
    // Groups are named v0, v1 and so on rather than by the variable, so any name text is accepted.
    pattern += fmt::format("(?P<v{}>{})", i, patt);
  }
  pattern += quoteMeta(body.substr(end));
  // For example, strict "/shop/{item}/" yields "^/shop/(?P<v0>[^/]+)[/]?$". A prefix route gets no
  // "$", so it matches every path that starts with the template.
  if (strict) {
    pattern += "[/]?";
  }
  if (!prefix) {
    pattern += '$';
  }

  RE2::Options opts;
  opts.set_log_errors(false);
  // Byte-wise, so that a path segment that is not UTF-8 after decoding still counts as a
  // segment instead of matching nothing.
  opts.set_encoding(RE2::Options::EncodingLatin1);
  r->re = std::make_unique<re2::RE2>(pattern, opts);
  if (!r->re->ok()) {
    return NewError(fmt::format("mux: invalid pattern in \"{}\": {}", tpl, r->re->error()));
  }
  // A capturing group in a user pattern, such as "(a|b)", would shift the group numbers that
  // ServeHTTP reads variables from.
  if (static_cast<size_t>(r->re->NumberOfCapturingGroups()) != r->varNames.size()) {
    return NewError(
        fmt::format("route {} contains capture groups in its regexp. Only non-capturing "
                    "groups are accepted: e.g. (?:pattern) instead of (pattern)",
                    tpl));
  }
  r->pattern = std::move(pattern);
  routes.push_back(std::move(r));
  return {};
}

std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> out;
  out.reserve(routes.size());
  for (const auto& r : routes) {
    out.push_back({r->tpl, r->pattern});
  }
  return out;
}

void Router::ServeHTTP(ResponseWriter& w, Request& req) const {
  const std::string& path = req.URL.Path;
  // The whole URL is copied so that host and query survive: "/a/../b?q" is answered with Location
  // "/b?q".
  if (std::string clean = CleanRequestPath(path); clean != path) {
    url::URL u = req.URL;
    u.Path = clean;
    w.Header().Set("Location", u.String());
    w.WriteHeader(StatusMovedPermanently);
    return;
  }

  for (const auto& r : routes) {
    const int n = r->re->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> groups(static_cast<size_t>(n) + 1);
    // The "^" in every pattern anchors the match at the start despite UNANCHORED. groups[0] is the
    // whole match, so variables start at index 1.
    if (!r->re->Match(path, 0, path.size(), RE2::UNANCHORED, groups.data(), n + 1)) {
      continue;
    }
    std::map<std::string, std::string, std::less<>> vars;
    for (size_t i = 0; i < r->varNames.size(); ++i) {
      vars[r->varNames[i]] = std::string(groups[i + 1].data(), groups[i + 1].size());
    }
    // Variables are set even when the request is then redirected for its trailing slash.
    req.SetVars(std::move(vars));

    if (!r->prefix && strictSlash == StrictSlash::yes) {
      const bool pathSlash = path.ends_with('/');
      const bool tplSlash = r->tpl.ends_with('/');
      // "/shop/x/" on template "/shop/{item}" is answered with a 301 to "/shop/x", and the reverse
      // adds the slash. If re-parsing fails, the handler serves the path as it is.
      if (pathSlash != tplSlash) {
        // Re-parsed from its text, as a client would send it again.
        auto u = url::Parse(req.URL.String());
        if (u) {
          if (pathSlash) {
            u->Path.pop_back();
          } else {
            u->Path += '/';
          }
          Redirect(w, req, u->String(), StatusMovedPermanently);
          return;
        }
      }
    }
    r->handler(w, req);
    return;
  }
  // Reached only when no route matched.
  notFound(w, req);
}

} // namespace ostrel::http
