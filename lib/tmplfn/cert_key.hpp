// genPrivateKey, and the private keys behind the certificate kernels: generation, the PEM forms
// the library reads (PKCS#1 RSA, SEC1 EC, DSA, PKCS#8) and the form it writes back for each kind.
#pragma once

#include "lib/base/error.hpp"

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// "rsa" or "" (RSA-4096), "dsa" (L2048 N256), "ecdsa" (P-256), "ed25519": the PEM text of a new
// key; any other type gives "Unknown type <type>" in its place.
std::string GenPrivateKey(std::string_view type);

enum class KeyKind { Rsa, Ecdsa, Ed25519, Dsa };

struct PrivateKey {
  KeyKind kind = KeyKind::Rsa;
  std::shared_ptr<EVP_PKEY> pkey;
};

// A new RSA key of the given size.
Result<PrivateKey> GenerateRsaKey(int bits);

// The first PEM block of text read as a private key by its block type: "PRIVATE KEY" (PKCS#8 of
// RSA, EC or Ed25519), "RSA PRIVATE KEY", "EC PRIVATE KEY" (P-224/256/384/521), "DSA PRIVATE KEY".
// Errors read like the library's ("no PEM data in input", "invalid private key type X", ...).
Result<PrivateKey> ParsePrivateKeyPem(std::string_view text);

// The PEM the library writes for a key: PKCS#1 "RSA PRIVATE KEY", SEC1 "EC PRIVATE KEY" (named
// curve and public key included), "DSA PRIVATE KEY" (version, P, Q, G, Y, X), and PKCS#8
// "PRIVATE KEY" for Ed25519.
Result<std::string> PrivateKeyPem(const PrivateKey& key);

} // namespace ostrel::tmplfn
