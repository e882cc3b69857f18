// PublicError: the one record every refused or failed tenant API request is answered with.
//
// A record ties the answer to the request identifier (also returned in X-Correlation-ID) so an
// operator can find the request in the log. Handlers show catalogue errors through
// NewPublicError and hide internal failures behind NewGenericPublicError; the detail of those
// belongs in the handler's log line, never in the body.
#pragma once

#include "lib/base/error.hpp"
#include "lib/base/uuid.hpp"

#include <string>
#include <string_view>

namespace ostrel::errs {

// The response side of Write, kept abstract so that this folder does not depend on the HTTP
// layer; the HTTP response writer adapts itself to it.
class ResponseSink {
public:
  virtual ~ResponseSink() = default;
  virtual void DelHeader(std::string_view key) = 0;
  virtual void SetHeader(std::string_view key, std::string_view value) = 0;
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view body) = 0;
};

// The header that carries the request identifier; the body names it to the client.
inline constexpr std::string_view CorrelationHeader = "X-Correlation-ID";

struct PublicError {
  Uuid ReqId;
  Error orig;
  // Shown to the client in place of orig when set; orig still appears in Text() for the log.
  Error masked;
  int Status = 0;

  // "Request <id> (<status>, '<reason>'): <cause>[ (masked as: '<mask>')]".
  std::string Text() const;

  // The compact JSON document the client receives (without the trailing line feed).
  Result<std::string> MarshalJSON() const;

  // Sends the record as the complete answer: Content-Length dropped, served as text/plain with
  // nosniff, then the status and the JSON document plus one line feed. Headers set earlier
  // (correlation id, API version, WWW-Authenticate, Location) stay.
  void Write(ResponseSink& w) const;

  // The record as an error value: As<PublicError> finds it again.
  Error ToError() const;
};

// A record for a cause the client may read. When cause is, or wraps, a PublicError that record
// is returned with only its Status replaced, keeping its own identifier and errors.
PublicError NewPublicError(const Uuid& reqId, const Error& cause, int status);

// A record for an internal failure: the client only sees the generic text.
PublicError NewGenericPublicError(const Uuid& reqId, int status);

// Writes rec when there is one; no record sends nothing.
void WritePublicError(const PublicError* rec, ResponseSink& w);

} // namespace ostrel::errs
