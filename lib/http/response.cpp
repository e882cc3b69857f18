/*
 * Implements the response side for handlers: reason phrases, HTTP dates, the buffered writer and
 * redirects. BufferedResponseWriter keeps a live header map plus a copy taken when the status is
 * first fixed, and collects the whole body; Bytes then renders the CGI form from that copy, so
 * header edits after the status never reach the output. Redirect works only through the
 * ResponseWriter interface, so it sets Location and Content-Type before calling WriteHeader,
 * because the copy is taken at that point.
 */
#include "lib/http/response.hpp"

#include "lib/base/path.hpp"
#include "lib/http/sniff.hpp"

#include <fmt/format.h>

#include <ctime>

namespace ostrel::http {

// A code without a phrase gives "", so Bytes renders 299 as "Status: 299 " with a trailing space
// before the CRLF.
std::string_view StatusText(int code) {
  switch (code) {
  case 100:
    return "Continue";
  case 101:
    return "Switching Protocols";
  case 102:
    return "Processing";
  case 103:
    return "Early Hints";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 203:
    return "Non-Authoritative Information";
  case 204:
    return "No Content";
  case 205:
    return "Reset Content";
  case 206:
    return "Partial Content";
  case 207:
    return "Multi-Status";
  case 208:
    return "Already Reported";
  case 226:
    return "IM Used";
  case 300:
    return "Multiple Choices";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 305:
    return "Use Proxy";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 402:
    return "Payment Required";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 407:
    return "Proxy Authentication Required";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 411:
    return "Length Required";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Request Entity Too Large";
  case 414:
    return "Request URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Requested Range Not Satisfiable";
  case 417:
    return "Expectation Failed";
  case 418:
    return "I'm a teapot";
  case 421:
    return "Misdirected Request";
  case 422:
    return "Unprocessable Entity";
  case 423:
    return "Locked";
  case 424:
    return "Failed Dependency";
  case 425:
    return "Too Early";
  case 426:
    return "Upgrade Required";
  case 428:
    return "Precondition Required";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 451:
    return "Unavailable For Legal Reasons";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  case 505:
    return "HTTP Version Not Supported";
  case 506:
    return "Variant Also Negotiates";
  case 507:
    return "Insufficient Storage";
  case 508:
    return "Loop Detected";
  case 510:
    return "Not Extended";
  case 511:
    return "Network Authentication Required";
  default:
    return "";
  }
}

std::string FormatHTTPDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // gmtime_r gives UTC fields: tm_wday 0 is Sunday, tm_mon runs 0..11 and tm_year counts from
  // 1900. The epoch therefore renders as "Thu, 01 Jan 1970 00:00:00 GMT".
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                     days[tm.tm_wday],
                     tm.tm_mday,
                     months[tm.tm_mon],
                     tm.tm_year + 1900,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec);
}

void BufferedResponseWriter::WriteHeader(int code) {
  // Only the first status counts, whether it came from WriteHeader or from the implicit 200 of
  // Write.
  if (status != 0) {
    return;
  }
  // A code such as 42 or 1000 becomes 500. The header copy made on the next line is what Bytes
  // renders.
  status = (code >= 100 && code <= 999) ? code : StatusInternalServerError;
  sent = header;
}

void BufferedResponseWriter::Write(std::string_view bytes) {
  if (status == 0) {
    // The first Write fixes the status at 200 and copies the headers at that moment.
    WriteHeader(StatusOK);
  }
  body.append(bytes);
}

std::string BufferedResponseWriter::Bytes() const {
  return Bytes(std::chrono::system_clock::now());
}

std::string BufferedResponseWriter::Bytes(std::chrono::system_clock::time_point now) const {
  // When nothing was written, no copy exists, so Bytes renders 200 with the live headers.
  const int code = status == 0 ? StatusOK : status;
  http::Header h = status == 0 ? header : sent;
  const bool notModified = code == StatusNotModified;
  // A 304 has no body, so headers that describe one are dropped and nothing is sniffed.
  if (notModified) {
    h.Del("Content-Type");
    h.Del("Content-Length");
    h.Del("Transfer-Encoding");
  } else if (h.Get("Content-Type").empty()) {
    h.Set("Content-Type", std::string(DetectContentType(body)));
  }
  if (h.Get("Date").empty()) {
    h.Set("Date", FormatHTTPDate(now));
  }
  std::string out = fmt::format("Status: {} {}\r\n", code, StatusText(code));
  out += h.Wire();
  out += "\r\n";
  if (!notModified) {
    out += body;
  }
  return out;
}

namespace {

// Each byte from 0x80 up becomes "%" plus lowercase hex, so 0xC3 gives "%c3". ASCII, including "%"
// and spaces, passes unchanged.
std::string hexEscapeNonASCII(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += fmt::format("%{:x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Escapes the five characters that would end an attribute value or open markup.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&#34;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace

void Redirect(ResponseWriter& w, const Request& r, std::string_view target, int code) {
  std::string loc(target);
  // Only a target that parses with neither scheme nor host is resolved. Anything else, including a
  // target that fails to parse, is sent as given.
  if (auto u = url::Parse(target); u && u->Scheme.empty() && u->Host.empty()) {
    std::string oldpath = r.URL.Path.empty() ? "/" : r.URL.Path;
    // A relative target replaces the last segment of the request path. For path "/a/c" and target
    // "b?x=1", this gives "/a/b?x=1". An empty target gives "/a/", which Clean turns into "/a" and
    // the trailing-slash rule restores to "/a/".
    if (loc.empty() || loc[0] != '/') {
      loc = oldpath.substr(0, oldpath.rfind('/') + 1) + loc;
    }
    std::string query;
    // The query is split off first so that Clean never rewrites it. In the example, "?x=1" is
    // appended again after "/a/b" is cleaned.
    if (size_t q = loc.find('?'); q != std::string::npos) {
      query = loc.substr(q);
      loc.resize(q);
    }
    const bool trailing = !loc.empty() && loc.back() == '/';
    loc = Clean(loc);
    // Clean drops a trailing "/", so it is put back when the joined path had one.
    if (trailing && loc.back() != '/') {
      loc += '/';
    }
    loc += query;
  }
  http::Header& h = w.Header();
  // This is checked before any header is set. A handler-set Content-Type suppresses both the added
  // type and the HTML body.
  const bool hadCT = h.m.contains("Content-Type");
  h.Set("Location", hexEscapeNonASCII(loc));
  // HEAD gets the type but no body, matching the headers a GET would receive.
  if (!hadCT && (r.Method == "GET" || r.Method == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  if (!hadCT && r.Method == "GET") {
    // The link uses the location HTML-escaped but not %-escaped, unlike the Location header.
    w.Write(fmt::format("<a href=\"{}\">{}</a>.\n\n", htmlEscape(loc), StatusText(code)));
  }
}

} // namespace ostrel::http
