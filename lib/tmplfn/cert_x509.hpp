// genCA, genCAWithKey, genSelfSignedCert, genSelfSignedCertWithKey, genSignedCert,
// genSignedCertWithKey, buildCustomCert: X.509 certificates and their keys as PEM texts.
//
// Every generated certificate has a random serial below 2^128, the common name as its only
// subject attribute, validity from now for the given number of days, key usages
// digitalSignature and keyEncipherment (CAs add keyCertSign), extended usages serverAuth and
// clientAuth, and basic constraints; IP and DNS lists become subject alternative names.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tmplfn {

// The library's certificate record; both members are PEM texts ending in "\n".
struct Certificate {
  std::string Cert;
  std::string Key;
};

// A self-signed CA with a new RSA-2048 key, or with the key given in PEM.
Result<Certificate> GenCA(std::string_view cn, std::int64_t days);
Result<Certificate> GenCAWithKey(std::string_view cn, std::int64_t days, std::string_view keyPem);

// A self-signed leaf certificate. Each IP must parse as an IPv4 or IPv6 address
// ("error parsing ip: <ip>" otherwise). The template binding is left to refuse list members that
// are not strings, with the library's texts "error parsing ip: <v> is not a string" and
// "error processing alternate dns name: <v> is not a string".
Result<Certificate> GenSelfSignedCert(std::string_view cn,
                                      const std::vector<std::string>& ips,
                                      const std::vector<std::string>& dns,
                                      std::int64_t days);
Result<Certificate> GenSelfSignedCertWithKey(std::string_view cn,
                                             const std::vector<std::string>& ips,
                                             const std::vector<std::string>& dns,
                                             std::int64_t days,
                                             std::string_view keyPem);

// A leaf certificate signed by ca (a record from GenCA or BuildCustomCert).
Result<Certificate> GenSignedCert(std::string_view cn,
                                  const std::vector<std::string>& ips,
                                  const std::vector<std::string>& dns,
                                  std::int64_t days,
                                  const Certificate& ca);
Result<Certificate> GenSignedCertWithKey(std::string_view cn,
                                         const std::vector<std::string>& ips,
                                         const std::vector<std::string>& dns,
                                         std::int64_t days,
                                         const Certificate& ca,
                                         std::string_view keyPem);

// A record from a base64-encoded PEM certificate and key, both checked to parse; the texts are
// kept as given.
Result<Certificate> BuildCustomCert(std::string_view b64Cert, std::string_view b64Key);

} // namespace ostrel::tmplfn
