// Fuzzes request building, routing and response rendering: the input is CGI parameters as
// "NAME=value" lines up to an empty line, then the body. Any input must end in a response whose
// header block cannot be split or extended by what the client sent.
#include "lib/base/quote.hpp"
#include "lib/http/header.hpp"
#include "lib/http/request.hpp"
#include "lib/http/response.hpp"
#include "lib/http/router.hpp"
#include "lib/http/sniff.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what, std::string_view detail) {
  if (!ok) {
    std::fprintf(stderr, "http_fuzz: %s: %s\n", what, ostrel::GoQuote(detail).c_str());
    std::abort();
  }
}

ostrel::http::Router makeRouter() {
  using namespace ostrel::http;
  Router r(StrictSlash::yes);
  auto echo = [](ResponseWriter& w, Request& req) {
    // Whatever the client controls goes into headers, to prove the rendering keeps it in place.
    w.Header().Set("X-Var", req.Var("vhostNm"));
    w.Header().Set("X-Agent", req.Header.Get("User-Agent"));
    if (auto creds = req.BasicAuth()) {
      w.Header().Set("X-User", creds->user);
    }
    w.Write(req.Body);
  };
  (void)r.HandleFunc("/api/acme/{vhostNm}", echo);
  (void)r.PathPrefix("/api/acme/", echo);
  r.NotFoundHandler([](ResponseWriter& w, Request& req) {
    w.Header().Set("Location", req.URL.String());
    w.WriteHeader(StatusFound);
  });
  return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ostrel::http::Router router = makeRouter();
  std::string_view in(reinterpret_cast<const char*>(data), size);

  ostrel::http::Params params;
  while (!in.empty()) {
    const size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
    if (line.empty()) {
      break;
    }
    const size_t eq = line.find('=');
    params.emplace_back(std::string(line.substr(0, eq)),
                        eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1)));
  }

  const std::string path = params.empty() ? "" : params.front().second;
  const std::string clean = ostrel::http::CleanRequestPath(path);
  check(ostrel::http::CleanRequestPath(clean) == clean, "cleaning is not idempotent", path);
  (void)ostrel::http::DetectContentType(in);

  auto req = ostrel::http::RequestFromParams(params, std::string(in));
  if (!req) {
    return 0;
  }
  ostrel::http::BufferedResponseWriter w;
  router.ServeHTTP(w, *req);
  const std::string out = w.Bytes();
  check(out.starts_with("Status: "), "no status line", out);
  const size_t end = out.find("\r\n\r\n");
  check(end != std::string::npos, "no end of headers", out);
  // Every line of the header block is the status or one "Name: value" field.
  size_t at = out.find("\r\n") + 2;
  while (at < end + 2) {
    const size_t eol = out.find("\r\n", at);
    const std::string_view line(out.data() + at, eol - at);
    const size_t colon = line.find(": ");
    check(colon != std::string_view::npos, "header line without a name", line);
    check(ostrel::http::ValidHeaderFieldName(line.substr(0, colon)), "bad header name", line);
    check(line.find('\n') == std::string_view::npos && line.find('\r') == std::string_view::npos,
          "line break in a header",
          line);
    at = eol + 2;
  }
  return 0;
}
