// An HTTP request as a handler sees it, built from the CGI parameters a web server passes along.
#pragma once

#include "lib/base/error.hpp"
#include "lib/http/header.hpp"
#include "lib/url/url.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::http {

using Params = std::vector<std::pair<std::string, std::string>>;

// User name and password of an "Authorization: Basic ..." header.
struct BasicCredentials {
  std::string user;
  std::string password;

  bool operator==(const BasicCredentials&) const = default;
};

struct Request {
  std::string Method;
  std::string Proto; // "HTTP/1.1"
  int ProtoMajor = 0;
  int ProtoMinor = 0;
  // Absolute ("http://host/path?query") when the web server passed a host, else path?query.
  url::URL URL;
  http::Header Header;
  std::string Host;
  std::string RemoteAddr; // "addr:port", "[v6addr]:port"
  int64_t ContentLength = 0;
  bool TLS = false; // the client reached the web server over TLS
  std::string Body;

  // The value of route variable name set by the router, "" when there is none.
  std::string Var(std::string_view name) const;

  const std::map<std::string, std::string, std::less<>>& Vars() const { return vars; }

  void SetVars(std::map<std::string, std::string, std::less<>> v) { vars = std::move(v); }

  // The credentials of a Basic "Authorization" header: the scheme word in any letter case,
  // standard base64 with padding, user and password split at the first ":". Absent, another
  // scheme, bad base64 or no ":" all give nullopt.
  std::optional<BasicCredentials> BasicAuth() const;

private:
  std::map<std::string, std::string, std::less<>> vars;
};

// Builds a request from CGI parameters (a later duplicate of a name wins) and the request body:
// REQUEST_METHOD and SERVER_PROTOCOL are required; REQUEST_URI (or SCRIPT_NAME, PATH_INFO and
// QUERY_STRING) with HTTP_HOST gives the URL; HTTP_* become headers ("HTTP_USER_AGENT" ->
// "User-Agent"); CONTENT_TYPE becomes "Content-Type", CONTENT_LENGTH the content length;
// REMOTE_ADDR and REMOTE_PORT the remote address; HTTPS "on"/"ON"/"1" marks TLS.
Result<Request> RequestFromParams(const Params& params, std::string body);

// Decodes standard base64 with padding; line breaks are skipped. nullopt on malformed input.
std::optional<std::string> DecodeBase64(std::string_view s);

} // namespace ostrel::http
