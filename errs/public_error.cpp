#include "errs/public_error.hpp"

#include "lib/http/response.hpp"

#include "errs/errs.hpp"
#include "lib/base/json.hpp"

#include <fmt/format.h>

namespace ostrel::errs {



std::string PublicError::Text() const {
  std::string s = fmt::format(
      "Request {} ({}, '{}'): {}", ReqId.String(), Status, http::StatusText(Status), orig.Text());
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
  if (std::string_view reason = http::StatusText(Status); !reason.empty()) {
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
