// The response side of a handler: the writer interface, the buffered CGI-form writer a FastCGI
// responder sends, status texts, HTTP dates and redirects.
#pragma once

#include "lib/http/header.hpp"
#include "lib/http/request.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::http {

// Status codes the service's handlers use by name.
inline constexpr int StatusOK = 200;
inline constexpr int StatusMovedPermanently = 301;
inline constexpr int StatusFound = 302;
inline constexpr int StatusNotModified = 304;
inline constexpr int StatusBadRequest = 400;
inline constexpr int StatusUnauthorized = 401;
inline constexpr int StatusForbidden = 403;
inline constexpr int StatusNotFound = 404;
inline constexpr int StatusMethodNotAllowed = 405;
inline constexpr int StatusInternalServerError = 500;

// The reason phrase of code ("Moved Permanently"); "" for a code without one.
std::string_view StatusText(int code);

// t in the form HTTP dates take: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);

class ResponseWriter {
public:
  virtual ~ResponseWriter() = default;

  // The headers to send; changes after the status was written are not sent.
  virtual http::Header& Header() = 0;

  // Sets the status. Only the first call counts; Write without it means 200.
  virtual void WriteHeader(int code) = 0;

  virtual void Write(std::string_view bytes) = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Collects a whole response and renders it in the CGI form a web server reads from a FastCGI
// application: "Status: <code> <text>", the headers, an empty line, the body. Rendering adds a
// Date header and a Content-Type sniffed from the body when the handler set none (neither is
// added to a 304, which carries no body). Holding the response whole is what lets the content
// type be sniffed from the body even when the status was written first.
class BufferedResponseWriter final : public ResponseWriter {
public:
  http::Header& Header() override { return header; }

  // Codes outside 100..999 cannot be sent on a status line and are taken as 500.
  void WriteHeader(int code) override;

  void Write(std::string_view bytes) override;

  // The status written so far, 0 when none.
  int Status() const { return status; }

  const std::string& Body() const { return body; }

  // The CGI-form bytes, dated now (or at the given time, for reproducible output).
  std::string Bytes() const;
  std::string Bytes(std::chrono::system_clock::time_point now) const;

private:
  http::Header header;
  http::Header sent; // header as it was when the status was written
  int status = 0;
  std::string body;
};

// Answers with a redirect to target, as browsers expect it: a relative target is made absolute
// against the request path and cleaned (trailing "/" and query kept), non-ASCII bytes of the
// Location are %-escaped, and a GET (or HEAD) without a preset Content-Type gets a short HTML
// body (header only) with the link.
void Redirect(ResponseWriter& w, const Request& r, std::string_view target, int code);

} // namespace ostrel::http
