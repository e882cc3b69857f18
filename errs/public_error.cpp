#include "errs/public_error.hpp"

#include "errs/errs.hpp"
#include "lib/base/json.hpp"

#include <fmt/format.h>

namespace ostrel::errs {

namespace {

struct Reason {
  int code;
  std::string_view text;
};

constexpr Reason reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

} // namespace

std::string_view StatusText(int code) {
  for (const Reason& r : reasons) {
    if (r.code == code) {
      return r.text;
    }
  }
  return "";
}

std::string PublicError::Text() const {
  std::string s = fmt::format(
      "Request {} ({}, '{}'): {}", ReqId.String(), Status, StatusText(Status), orig.Text());
  if (masked) {
    s += fmt::format(" (masked as: '{}')", masked.Text());
  }
  return s;
}

Result<std::string> PublicError::MarshalJSON() const {
  // An empty cause cannot come from the constructors, but a hand-built record must still never
  // leak an empty or internal text to the client.
  const std::string& clientText =
      masked ? masked.Text() : (orig ? orig.Text() : errPubGeneric.Text());
  const std::string id = ReqId.String();

  JsonWriter w;
  w.BeginObject();
  w.Key("error").String(fmt::format("An error was received.\nIf opening a ticket, provide the "
                                    "req_id/{} '{}'.\nThe error received was:\n\n'{}'",
                                    CorrelationHeader,
                                    id,
                                    clientText));
  w.Key("error_short").String(clientText);
  w.Key("req_id").String(id);
  w.Key("status_code").Int(Status);
  if (std::string_view reason = StatusText(Status); !reason.empty()) {
    w.Key("status_str").String(reason);
  }
  w.EndObject();
  if (w.Err()) {
    return Fail(w.Err());
  }
  return w.str();
}

void PublicError::Write(ResponseSink& w) const {
  int status = Status;
  std::string body;
  if (Result<std::string> json = MarshalJSON()) {
    body = std::move(*json);
  } else {
    status = 500;
    body = json.error().Text();
  }
  body += '\n';
  // A length set for some earlier body would cut this one short or make the client wait.
  w.DelHeader("Content-Length");
  // Served as plain text on purpose: clients and browsers must never interpret the document.
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(body);
}

Error PublicError::ToError() const {
  return NewTypedError(Text(), *this);
}

PublicError NewPublicError(const Uuid& reqId, const Error& cause, int status) {
  if (const PublicError* existing = As<PublicError>(cause)) {
    PublicError rec = *existing;
    rec.Status = status;
    return rec;
  }
  return PublicError{reqId, cause, Error(), status};
}

PublicError NewGenericPublicError(const Uuid& reqId, int status) {
  return PublicError{reqId, errPubGeneric, Error(), status};
}

void WritePublicError(const PublicError* rec, ResponseSink& w) {
  if (rec != nullptr) {
    rec->Write(w);
  }
}

} // namespace ostrel::errs
