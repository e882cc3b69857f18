/*
 * Both tenant entry points answer every request with status 501. answerNotImplemented gives each
 * request a fresh version 4 identifier, logs it at debug level when the tenant has a logger, and
 * puts it in the correlation header. It then hands the identifier, ErrNotImplemented and the
 * status to a PublicError, which writes through writerSink.
 */
#include "server/tenant_routes.hpp"

#include "errs/public_error.hpp"
#include "lib/base/uuid.hpp"

#include <string>

namespace ostrel::server {

const Error ErrNotImplemented = NewError("the tenant API is not implemented yet");

namespace {

constexpr int kStatusNotImplemented = 501;

// Lets a PublicError answer through an HTTP response writer.
class writerSink final : public errs::ResponseSink {
public:
  // Holds a reference to w, so the sink must not outlive the writer; here it lives only inside
  // answerNotImplemented.
  explicit writerSink(http::ResponseWriter& w) : w_(w) {}

  void DelHeader(std::string_view key) override { w_.Header().Del(key); }

  void SetHeader(std::string_view key, std::string_view value) override {
    w_.Header().Set(key, std::string(value));
  }

  void WriteHeader(int status) override { w_.WriteHeader(status); }

  void Write(std::string_view body) override { w_.Write(body); }

private:
  http::ResponseWriter& w_;
};

// entry only names the calling entry point in the log line.
void answerNotImplemented(const conf::Tenant& tenant,
                          std::string_view entry,
                          http::ResponseWriter& w,
                          http::Request& r) {
  const Uuid reqId = Uuid::NewV4();
  // With no tenant logger the answer is still sent; only the debug line is skipped.
  if (tenant.log != nullptr) {
    tenant.log->Debug("server.{}: Tenant '{}' request {} for '{}' (site '{}') is not served yet.",
                      entry,
                      tenant.Name(),
                      reqId.String(),
                      r.URL.String(),
                      r.Var("vhostNm"));
  }
  // The same identifier ties the debug line to the answer the client receives.
  w.Header().Set(errs::CorrelationHeader, reqId.String());
  writerSink sink(w);
  errs::NewPublicError(reqId, ErrNotImplemented, kStatusNotImplemented).Write(sink);
}

} // namespace

void ServeHTTPVHost(const conf::Tenant& tenant, http::ResponseWriter& w, http::Request& r) {
  answerNotImplemented(tenant, "ServeHTTPVHost", w, r);
}

void ServeHTTP(const conf::Tenant& tenant, http::ResponseWriter& w, http::Request& r) {
  answerNotImplemented(tenant, "ServeHTTP", w, r);
}

} // namespace ostrel::server
