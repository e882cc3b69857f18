/*
 * Generates RSA, ECDSA (P-256), Ed25519 and DSA keys with OpenSSL, reads a private key from the
 * first PEM block according to its block type, and writes a key back as PEM. Each key lives in a
 * PrivateKey whose shared_ptr frees the EVP_PKEY through own(), so OpenSSL objects are released on
 * every return path. Parsing tells the DER forms apart with isPkcs8 and decodeWhole. When a body
 * is not in the form its block type names, wrongForm probes the other forms to name a parser that
 * would read it. GenPrivateKey runs generation and then PrivateKeyPem, and returns any failure as
 * text instead of an error.
 */
#include "lib/tmplfn/cert_key.hpp"

#include "lib/tmplfn/cert_pem.hpp"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace ostrel::tmplfn {

namespace {

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Hands p to a shared_ptr that calls EVP_PKEY_free, so copies of a PrivateKey share one EVP_PKEY
// and the last copy frees it.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* p) {
  return std::shared_ptr<EVP_PKEY>(p, &EVP_PKEY_free);
}

Result<PrivateKey> generateEc() {
  // EVP_PKEY_Q_keygen returns null on any failure, and that is the only failure reported here.
  EVP_PKEY* p = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (p == nullptr) {
    return Fail(NewError("ecdsa key generation failed"));
  }
  return PrivateKey{KeyKind::Ecdsa, own(p)};
}

Result<PrivateKey> generateEd25519() {
  EVP_PKEY* p = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (p == nullptr) {
    return Fail(NewError("ed25519 key generation failed"));
  }
  return PrivateKey{KeyKind::Ed25519, own(p)};
}

// Works in two stages: first the domain parameters (2048-bit P, 256-bit Q), then a key from a
// context built on those parameters.
Result<PrivateKey> generateDsa() {
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* params = nullptr;
  if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1
      || EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 2048) != 1
      || EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 256) != 1
      || EVP_PKEY_paramgen(pctx.get(), &params) != 1) {
    return Fail(NewError("dsa parameter generation failed"));
  }
  // Taken under ownership only after paramgen succeeded, so params is freed whether key generation
  // below fails or succeeds.
  std::shared_ptr<EVP_PKEY> paramsOwned = own(params);
  PkeyCtx kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &key) != 1) {
    return Fail(NewError("dsa key generation failed"));
  }
  return PrivateKey{KeyKind::Dsa, own(key)};
}

std::string objText(const ASN1_OBJECT* obj) {
  char buf[128];
  // With its last argument set to 1, OBJ_obj2txt gives the dotted numeric OID rather than a name.
  // A non-positive result gives an empty string.
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The curves Go's x509 package knows; keys on any other curve are refused as it refuses them.
bool isGoCurve(const EVP_PKEY* p) {
  char name[64];
  std::size_t len = 0;
  // A key that reports no group name counts as an unknown curve.
  if (EVP_PKEY_get_utf8_string_param(p, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    return false;
  }
  std::string_view n(name, len);
  // Accepts both the NIST names and the SEC/X9.62 aliases of the same four curves, because the
  // reported name may be either.
  return n == "P-224" || n == "P-256" || n == "P-384" || n == "P-521" || n == "secp224r1"
         || n == "prime256v1" || n == "secp384r1" || n == "secp521r1";
}

// Only the outcome of a full PKCS#8 PrivateKeyInfo parse is kept. The parsed structure is freed at
// once.
bool isPkcs8(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  PKCS8_PRIV_KEY_INFO_free(info);
  return info != nullptr;
}

// d2i of one key structure that must use all of der.
EVP_PKEY* decodeWhole(int type, std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EVP_PKEY* key = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
  // d2i advances p past what it read. A key that ends before der does leaves trailing bytes, so it
  // is freed and the decode counts as a failure.
  if (key != nullptr && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// The three DER layouts a key body can have. In isForm, Pkcs1 is probed as RSA and Sec1 as EC.
enum class KeyForm { Pkcs1, Sec1, Pkcs8 };

bool isForm(KeyForm form, std::string_view der) {
  switch (form) {
  case KeyForm::Pkcs8:
    return isPkcs8(der);
  case KeyForm::Pkcs1:
  case KeyForm::Sec1: {
    // OpenSSL also reads PKCS#8 under these calls; that form is told apart first.
    if (isPkcs8(der)) {
      return false;
    }
    EVP_PKEY* key = decodeWhole(form == KeyForm::Pkcs1 ? EVP_PKEY_RSA : EVP_PKEY_EC, der);
    EVP_PKEY_free(key);
    // A failed probe must not leave entries on the OpenSSL error queue for later calls to find.
    ERR_clear_error();
    return key != nullptr;
  }
  }
  return false;
}

// The error for a key body that is not in the form its PEM type announces; when it is in another
// form the text says which, as Go's parsers do.
std::string wrongForm(KeyForm expected, std::string_view der, std::string_view otherwise) {
  struct Hint {
    KeyForm form;
    std::string_view parser;
  };

  // The forms are probed in this fixed order, skipping the expected one, and the first match names
  // its parser. For example, an EC body in an "RSA PRIVATE KEY" block yields "use
  // ParseECPrivateKey instead". When nothing matches, otherwise is returned as given.
  static constexpr Hint kHints[] = {{KeyForm::Sec1, "ParseECPrivateKey"},
                                    {KeyForm::Pkcs8, "ParsePKCS8PrivateKey"},
                                    {KeyForm::Pkcs1, "ParsePKCS1PrivateKey"}};
  for (const Hint& h : kHints) {
    if (h.form != expected && isForm(h.form, der)) {
      return fmt::format("x509: failed to parse private key (use {} instead for this key format)",
                         h.parser);
    }
  }
  return std::string(otherwise);
}

// The algorithm OID is mapped to a KeyKind before conversion. So a PKCS#8 body of any other
// algorithm, DSA included, is refused with its OID in the text rather than converted.
Result<PrivateKey> parsePkcs8(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())),
      &PKCS8_PRIV_KEY_INFO_free);
  if (!info) {
    ERR_clear_error();
    return Fail(NewError("decoding PEM as PKCS#8: "
                         + wrongForm(KeyForm::Pkcs8, der, "x509: failed to parse private key")));
  }
  const ASN1_OBJECT* alg = nullptr;
  // Only the algorithm OID is fetched; the other outputs are not needed.
  if (PKCS8_pkey_get0(&alg, nullptr, nullptr, nullptr, info.get()) != 1) {
    return Fail(NewError("decoding PEM as PKCS#8: x509: failed to parse private key"));
  }
  KeyKind kind;
  switch (OBJ_obj2nid(alg)) {
  case NID_rsaEncryption:
    kind = KeyKind::Rsa;
    break;
  case NID_X9_62_id_ecPublicKey:
    kind = KeyKind::Ecdsa;
    break;
  case NID_ED25519:
    kind = KeyKind::Ed25519;
    break;
  default:
    return Fail(NewError(fmt::format(
        "decoding PEM as PKCS#8: x509: PKCS#8 wrapping contained private key with unknown "
        "algorithm: {}",
        objText(alg))));
  }
  // The algorithm has already been checked, so a null here means the inner key body did not
  // decode.
  EVP_PKEY* key = EVP_PKCS82PKEY(info.get());
  if (key == nullptr) {
    return Fail(NewError("decoding PEM as PKCS#8: x509: failed to parse private key"));
  }
  // Wrapped before the curve check, so the key is freed when its curve is refused.
  PrivateKey out{kind, own(key)};
  if (kind == KeyKind::Ecdsa && !isGoCurve(key)) {
    return Fail(NewError("decoding PEM as PKCS#8: x509: unknown elliptic curve"));
  }
  return out;
}

} // namespace

Result<PrivateKey> GenerateRsaKey(int bits) {
  // bits is passed through unchecked. OpenSSL decides which sizes it accepts, and a refusal
  // becomes the generic message.
  EVP_PKEY* p = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (p == nullptr) {
    return Fail(NewError("rsa key generation failed"));
  }
  return PrivateKey{KeyKind::Rsa, own(p)};
}

Result<PrivateKey> ParsePrivateKeyPem(std::string_view text) {
  std::optional<PemBlock> block = DecodePem(text);
  if (!block) {
    return Fail(NewError("no PEM data in input"));
  }
  // A block typed plain "PRIVATE KEY" is PKCS#8. Any other type must end in " PRIVATE KEY", and
  // the word before that picks the decoder.
  if (block->type == "PRIVATE KEY") {
    return parsePkcs8(block->bytes);
  }
  constexpr std::string_view kSuffix = " PRIVATE KEY";
  if (!std::string_view(block->type).ends_with(kSuffix)) {
    return Fail(NewError("no private key data in PEM block of type " + block->type));
  }
  // The word before the suffix, e.g. "EC" for "EC PRIVATE KEY". A type of just " PRIVATE KEY"
  // gives an empty word, which falls through to the invalid-type error.
  std::string_view kind =
      std::string_view(block->type).substr(0, block->type.size() - kSuffix.size());
  const std::string& der = block->bytes;
  if (kind == "RSA") {
    // A PKCS#8 body is refused here even though OpenSSL's RSA decode could read it. wrongForm can
    // then point to the PKCS#8 parser instead.
    EVP_PKEY* key = isPkcs8(der) ? nullptr : decodeWhole(EVP_PKEY_RSA, der);
    if (key == nullptr) {
      ERR_clear_error();
      return Fail(NewError("parsing RSA private key from PEM: "
                           + wrongForm(KeyForm::Pkcs1, der, "x509: failed to parse private key")));
    }
    return PrivateKey{KeyKind::Rsa, own(key)};
  }
  if (kind == "EC") {
    EVP_PKEY* key = isPkcs8(der) ? nullptr : decodeWhole(EVP_PKEY_EC, der);
    if (key == nullptr) {
      ERR_clear_error();
      return Fail(
          NewError("parsing EC private key from PEM: "
                   + wrongForm(KeyForm::Sec1, der, "x509: failed to parse EC private key")));
    }
    PrivateKey out{KeyKind::Ecdsa, own(key)};
    // The same curve rule as for PKCS#8 EC keys, so both block types accept exactly the same
    // curves.
    if (!isGoCurve(key)) {
      return Fail(NewError("parsing EC private key from PEM: x509: unknown elliptic curve"));
    }
    return out;
  }
  if (kind == "DSA") {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // DSA gets no whole-input or PKCS#8 check, and any decode failure gets one fixed message.
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_DSA, nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr) {
      return Fail(NewError("parsing DSA private key from PEM: asn1: structure error"));
    }
    return PrivateKey{KeyKind::Dsa, own(key)};
  }
  return Fail(NewError("invalid private key type " + block->type));
}

// Picks the PEM type by key kind, then encodes with i2d_PrivateKey, whose DER layout follows the
// key's type.
Result<std::string> PrivateKeyPem(const PrivateKey& key) {
  std::string_view type;
  switch (key.kind) {
  case KeyKind::Rsa:
    type = "RSA PRIVATE KEY";
    break;
  case KeyKind::Ecdsa:
    type = "EC PRIVATE KEY";
    // Written the same whatever form the key was read from: uncompressed public point included,
    // curve given by name.
    if (EVP_PKEY_set_utf8_string_param(
            key.pkey.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed")
            != 1
        || EVP_PKEY_set_utf8_string_param(
               key.pkey.get(), OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_GROUP)
               != 1
        || EVP_PKEY_set_int_param(key.pkey.get(), OSSL_PKEY_PARAM_EC_INCLUDE_PUBLIC, 1) != 1) {
      return Fail(NewError("error pem-encoding key: cannot set EC encoding"));
    }
    break;
  case KeyKind::Dsa:
    type = "DSA PRIVATE KEY";
    break;
  case KeyKind::Ed25519:
    type = "PRIVATE KEY";
    break;
  }
  unsigned char* der = nullptr;
  // When der starts null, i2d allocates the buffer itself; its bytes are copied and the buffer is
  // released with OPENSSL_free.
  int len = i2d_PrivateKey(key.pkey.get(), &der);
  if (len <= 0) {
    return Fail(NewError("error pem-encoding key: cannot encode key"));
  }
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return EncodePem(type, bytes);
}

// Never reports failure through its type: an unknown type or any generation or encoding error
// comes back as the returned text.
std::string GenPrivateKey(std::string_view type) {
  // Starts in a failed state so that key always holds a value; each branch below overwrites it.
  Result<PrivateKey> key = Fail(Error());
  if (type.empty() || type == "rsa") {
    key = GenerateRsaKey(4096);
  } else if (type == "dsa") {
    key = generateDsa();
    if (!key) {
      // A DSA failure gets its own prefix and returns here, so it never reaches the generic
      // message below.
      return "failed to generate dsa params: " + key.error().Text();
    }
  } else if (type == "ecdsa") {
    key = generateEc();
  } else if (type == "ed25519") {
    key = generateEd25519();
  } else {
    return "Unknown type " + std::string(type);
  }
  if (!key) {
    return "failed to generate private key: " + key.error().Text();
  }
  Result<std::string> pem = PrivateKeyPem(*key);
  // On an encoding failure the error text takes the place of the PEM.
  return pem ? *pem : pem.error().Text();
}

} // namespace ostrel::tmplfn
