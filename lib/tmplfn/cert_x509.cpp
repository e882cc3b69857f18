/*
 * Builds X.509 certificates with OpenSSL: self-signed CA certificates, self-signed leaf
 * certificates, and leaf certificates signed by a given CA. Each uses either a new RSA-2048 key or
 * a key given as PEM. Each entry point turns its inputs into a CertRequest and a PrivateKey.
 * create then fills in the certificate (random serial, validity from now, key usages, basic
 * constraints, key ids, alternative names), signs it with the Signer, and returns the certificate
 * and the subject key as PEM. The order of checks decides which error is reported when several
 * inputs are bad. BuildCustomCert only checks a given base64 certificate and key and returns their
 * decoded text.
 */
#include "lib/tmplfn/cert_x509.hpp"

#include "lib/base/quote.hpp"
#include "lib/base/strings.hpp"
#include "lib/tmplfn/cert_key.hpp"
#include "lib/tmplfn/cert_pem.hpp"
#include "lib/tmplfn/encoding_base.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>

namespace ostrel::tmplfn {

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

// Size of every RSA key generated in this file; GenPrivateKey's default of 4096 is separate.
constexpr int kDefaultRsaBits = 2048;

// What differs between the certificates the kernels make.
struct CertRequest {
  // A view into the caller's text, so the request must not outlive it.
  std::string_view cn;
  std::vector<std::string> ipBytes; // 4 bytes for IPv4 (also IPv4-mapped IPv6), else 16
  std::vector<std::string> dns;
  std::int64_t days = 0;
  bool isCA = false;
};

// The signer of a certificate: its key, and its certificate unless self-signed.
struct Signer {
  PrivateKey key;
  // Borrowed, not owned. Null means the certificate is signed by its own key and names itself as
  // issuer.
  X509* cert = nullptr;
};

Error creating(std::string_view why) {
  return NewError("error creating certificate: " + std::string(why));
}

Result<std::vector<std::string>> parseIps(const std::vector<std::string>& ips) {
  std::vector<std::string> out;
  for (const std::string& ip : ips) {
    unsigned char buf[16];
    // inet_pton reads a C string and would stop at an embedded NUL; such texts are refused instead
    // of being read short.
    if (ip.find('\0') == std::string::npos && inet_pton(AF_INET, ip.c_str(), buf) == 1) {
      out.emplace_back(reinterpret_cast<const char*>(buf), 4);
    } else if (ip.find('\0') == std::string::npos && inet_pton(AF_INET6, ip.c_str(), buf) == 1) {
      static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      bool mapped = std::equal(kMapped, kMapped + 12, buf);
      out.emplace_back(reinterpret_cast<const char*>(buf) + (mapped ? 12 : 0), mapped ? 4 : 16);
    } else {
      return Fail(NewError("error parsing ip: " + ip));
    }
  }
  return out;
}

// The PrintableString alphabet as Go's encoder uses it (no "*" or "&").
bool isPrintable(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
              || (c >= '\'' && c <= ')') || (c >= '+' && c <= '/') || c == ' ' || c == ':'
              || c == '=' || c == '?';
    if (!ok) {
      return false;
    }
  }
  return true;
}

bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // Fails only on a rune error of width one, which is what an invalid byte decodes to. An
    // encoded U+FFFD is three bytes wide and passes.
    if (d.rune == kRuneError && d.size == 1) {
      return false;
    }
    s.remove_prefix(d.size);
  }
  return true;
}

Result<NamePtr> subjectName(std::string_view cn) {
  NamePtr name(X509_NAME_new(), &X509_NAME_free);
  if (!name) {
    return Fail(NewError("out of memory"));
  }
  // An empty cn gives a subject with no entries. Otherwise PrintableString is used when every byte
  // is in that alphabet, UTF8String when not, and text that is not UTF-8 is refused.
  if (cn.empty()) {
    return name;
  }
  int type = V_ASN1_PRINTABLESTRING;
  if (!isPrintable(cn)) {
    if (!validUtf8(cn)) {
      return Fail(NewError("asn1: string not valid UTF-8"));
    }
    type = V_ASN1_UTF8STRING;
  }
  if (X509_NAME_add_entry_by_NID(name.get(),
                                 NID_commonName,
                                 type,
                                 reinterpret_cast<const unsigned char*>(cn.data()),
                                 static_cast<int>(cn.size()),
                                 -1,
                                 0)
      != 1) {
    return Fail(NewError("asn1: cannot encode common name"));
  }
  return name;
}

// DER of a name, or an empty string if encoding fails; it is used only to compare names.
std::string nameDer(const X509_NAME* name) {
  unsigned char* der = nullptr;
  int len = i2d_X509_NAME(name, &der);
  if (len <= 0) {
    return "";
  }
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Seconds since the epoch of now + days·24h, where the day count is turned into nanoseconds in
// 64 bits the way the library does (so absurd counts wrap rather than fail).
std::pair<std::time_t, std::time_t> validity(std::int64_t days) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::uint64_t kDayNs = 86400ull * 1000000000ull;
  // Multiplied as unsigned so that overflow wraps rather than being undefined, then read back as
  // signed. For days = 1, span is 86400e9 and notAfter falls 86400 seconds after notBefore.
  auto span = static_cast<std::int64_t>(static_cast<std::uint64_t>(days) * kDayNs);
  constexpr std::int64_t kSecNs = 1000000000;
  std::int64_t endSec = span / kSecNs;
  // Division truncates toward zero, so a negative span leaves a negative remainder. For span =
  // -1.5e9, endSec is -1 and the remainder is tv_nsec - 5e8; below zero that borrows one more
  // second.
  std::int64_t endRem = now.tv_nsec + span % kSecNs; // in (-1e9, 2e9)
  if (endRem < 0) {
    --endSec;
  } else if (endRem >= kSecNs) {
    ++endSec;
  }
  return {now.tv_sec, static_cast<std::time_t>(now.tv_sec + endSec)};
}

bool addConfExtension(X509* x, int nid, const char* value) {
  // Builds the extension from an OpenSSL config string such as "critical,CA:FALSE". X509_add_ext
  // stores its own copy, so the built one is freed here.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
  if (ext == nullptr) {
    return false;
  }
  bool ok = X509_add_ext(x, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// The id is the SHA-1 of the certificate's public key bits. It must run after X509_set_pubkey, or
// the bit string is missing and the call fails.
bool addSubjectKeyId(X509* x) {
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (bits == nullptr
      || EVP_Digest(
             bits->data, static_cast<std::size_t>(bits->length), digest, &len, EVP_sha1(), nullptr)
             != 1) {
    return false;
  }
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  bool ok = id != nullptr && ASN1_OCTET_STRING_set(id, digest, static_cast<int>(len)) == 1
            && X509_add1_ext_i2d(x, NID_subject_key_identifier, id, 0, X509V3_ADD_DEFAULT) == 1;
  ASN1_OCTET_STRING_free(id);
  return ok;
}

// Sets only the key id field of the extension; issuer and serial stay empty.
bool addAuthorityKeyId(X509* x, const ASN1_OCTET_STRING* keyId) {
  AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
  if (akid == nullptr) {
    return false;
  }
  akid->keyid = ASN1_OCTET_STRING_dup(keyId);
  bool ok = akid->keyid != nullptr
            && X509_add1_ext_i2d(x, NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT) == 1;
  AUTHORITY_KEYID_free(akid);
  return ok;
}

Error addSubjectAltNames(X509* x, const CertRequest& req, bool critical) {
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(sk_GENERAL_NAME_new_null(),
                                                                      &GENERAL_NAMES_free);
  // On success gn owns s and the stack owns gn. On each failure, only what is not yet owned
  // elsewhere is freed.
  auto push = [&](int type, std::string_view bytes) {
    GENERAL_NAME* gn = GENERAL_NAME_new();
    ASN1_STRING* s = ASN1_STRING_type_new(type == GEN_DNS ? V_ASN1_IA5STRING : V_ASN1_OCTET_STRING);
    if (gn == nullptr || s == nullptr
        || ASN1_STRING_set(s, bytes.data(), static_cast<int>(bytes.size())) != 1) {
      GENERAL_NAME_free(gn);
      ASN1_STRING_free(s);
      return false;
    }
    GENERAL_NAME_set0_value(gn, type, s);
    if (sk_GENERAL_NAME_push(names.get(), gn) <= 0) {
      GENERAL_NAME_free(gn);
      return false;
    }
    return true;
  };
  for (const std::string& d : req.dns) {
    std::string_view rest = d;
    while (!rest.empty()) {
      DecodedRune r = DecodeRune(rest);
      // Any rune at or above 0x80 is refused, with the name quoted. ASCII names are taken as they
      // are, with no check of DNS syntax.
      if (r.rune >= 0x80) {
        return creating("x509: " + GoQuote(d) + " cannot be encoded as an IA5String");
      }
      rest.remove_prefix(r.size);
    }
    if (!push(GEN_DNS, d)) {
      return creating("cannot encode alternate names");
    }
  }
  for (const std::string& ip : req.ipBytes) {
    if (!push(GEN_IPADD, ip)) {
      return creating("cannot encode alternate names");
    }
  }
  if (X509_add1_ext_i2d(x, NID_subject_alt_name, names.get(), critical ? 1 : 0, X509V3_ADD_DEFAULT)
      != 1) {
    return creating("cannot encode alternate names");
  }
  return Error();
}

// Ed25519 signs without a separate digest (null). ECDSA picks the digest by key size, e.g. P-384
// gives SHA-384 and P-521 SHA-512; every other kind uses SHA-256.
const EVP_MD* digestFor(const PrivateKey& key) {
  switch (key.kind) {
  case KeyKind::Ed25519:
    return nullptr;
  case KeyKind::Ecdsa: {
    int bits = EVP_PKEY_get_bits(key.pkey.get());
    return bits > 384 ? EVP_sha512() : bits > 256 ? EVP_sha384() : EVP_sha256();
  }
  default:
    return EVP_sha256();
  }
}

// Makes and signs the certificate for subjectKey, checking in the library's order so that the
// first failure reported is the same.
Result<Certificate>
create(const CertRequest& req, const PrivateKey& subjectKey, const Signer& signer) {
  // A DSA key can neither sign nor be certified here, and both cases are refused before any other
  // input is examined.
  if (signer.key.kind == KeyKind::Dsa) {
    return Fail(creating("x509: certificate private key does not implement crypto.Signer"));
  }
  if (subjectKey.kind == KeyKind::Dsa) {
    return Fail(creating("x509: unsupported public key type: *dsa.PublicKey"));
  }
  Result<NamePtr> subject = subjectName(req.cn);
  if (!subject) {
    return Fail(creating(subject.error().Text()));
  }
  // The CA key must be the private half of the CA certificate's public key, or the new certificate
  // would not verify against its issuer.
  if (signer.cert != nullptr
      && EVP_PKEY_eq(X509_get0_pubkey(signer.cert), signer.key.pkey.get()) != 1) {
    return Fail(creating("x509: provided PrivateKey doesn't match parent's PublicKey"));
  }
  const X509_NAME* issuer = signer.cert ? X509_get_subject_name(signer.cert) : subject->get();

  X509Ptr x(X509_new(), &X509_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  auto [notBefore, notAfter] = validity(req.days);
  // Version value 2 means X.509 v3, because the field counts from zero. The serial is 128 random
  // bits with no forced top bit, so it may encode shorter.
  if (!x || !serial || X509_set_version(x.get(), 2) != 1
      || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
      || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) == nullptr
      || X509_set_subject_name(x.get(), subject->get()) != 1
      || X509_set_issuer_name(x.get(), issuer) != 1
      || ASN1_TIME_set(X509_getm_notBefore(x.get()), notBefore) == nullptr
      || ASN1_TIME_set(X509_getm_notAfter(x.get()), notAfter) == nullptr
      || X509_set_pubkey(x.get(), subjectKey.pkey.get()) != 1) {
    ERR_clear_error();
    return Fail(creating("cannot build certificate"));
  }

  // Extensions in the order the library writes them.
  const char* usage = req.isCA ? "critical,digitalSignature,keyEncipherment,keyCertSign"
                               : "critical,digitalSignature,keyEncipherment";
  // The && chain stops at the first extension that fails, and the extensions are added in this
  // order.
  bool ok = addConfExtension(x.get(), NID_key_usage, usage)
            && addConfExtension(x.get(), NID_ext_key_usage, "serverAuth,clientAuth")
            && addConfExtension(
                x.get(), NID_basic_constraints, req.isCA ? "critical,CA:TRUE" : "critical,CA:FALSE")
            && (!req.isCA || addSubjectKeyId(x.get()));
  // The authority key id names the signer's key, unless the certificate names itself as issuer.
  std::string subjectDer = nameDer(subject->get());
  // Names are compared as DER. A leaf whose subject equals the CA's name gets no authority key id,
  // and neither does one whose CA has no subject key id.
  if (ok && signer.cert != nullptr && nameDer(issuer) != subjectDer) {
    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(signer.cert);
    if (keyId != nullptr && keyId->length > 0) {
      ok = addAuthorityKeyId(x.get(), keyId);
    }
  }
  if (!ok) {
    ERR_clear_error();
    return Fail(creating("cannot encode extensions"));
  }
  // The alternative-name extension is added only when there is at least one DNS name or IP.
  if (!req.dns.empty() || !req.ipBytes.empty()) {
    // A certificate without a subject is only named by its alternative names, which then must
    // be understood by whoever reads it.
    constexpr std::string_view kEmptyName("\x30\x00", 2);
    // Marked critical exactly when the subject is the entry-less name that subjectName gives for
    // an empty cn.
    if (Error err = addSubjectAltNames(x.get(), req, subjectDer == kEmptyName)) {
      ERR_clear_error();
      return Fail(err);
    }
  }
  // digestFor returns null for Ed25519, which X509_sign needs for that key type.
  if (X509_sign(x.get(), signer.key.pkey.get(), digestFor(signer.key)) <= 0) {
    ERR_clear_error();
    return Fail(creating("signing failed"));
  }

  unsigned char* der = nullptr;
  int len = i2d_X509(x.get(), &der);
  if (len <= 0) {
    return Fail(NewError("error pem-encoding certificate"));
  }
  std::string certDer(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  // Returns the subject key, not the signer's, written in PrivateKeyPem's form whatever form it
  // was read from.
  Result<std::string> keyPem = PrivateKeyPem(subjectKey);
  if (!keyPem) {
    return Fail(keyPem.error());
  }
  return Certificate{EncodePem("CERTIFICATE", certDer), std::move(*keyPem)};
}

Result<CertRequest> request(std::string_view cn,
                            const std::vector<std::string>& ips,
                            const std::vector<std::string>& dns,
                            std::int64_t days,
                            bool isCA) {
  // Only the IP texts can fail here; cn and the DNS names are checked later, in create.
  Result<std::vector<std::string>> ipBytes = parseIps(ips);
  if (!ipBytes) {
    return Fail(ipBytes.error());
  }
  return CertRequest{cn, std::move(*ipBytes), dns, days, isCA};
}

Result<X509Ptr> parseCertDer(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
  if (!cert) {
    ERR_clear_error();
    return Fail(NewError("x509: malformed certificate"));
  }
  // Bytes left after the certificate are refused, in addition to malformed DER.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(NewError("x509: trailing data"));
  }
  return cert;
}

Result<Certificate> selfSigned(const CertRequest& req, const PrivateKey& key) {
  return create(req, key, Signer{key, nullptr});
}

Result<PrivateKey> givenKey(std::string_view keyPem) {
  Result<PrivateKey> key = ParsePrivateKeyPem(keyPem);
  if (!key) {
    ERR_clear_error();
    // Every caller-given key is reported under the same prefix.
    return Fail(Wrap("parsing private key", key.error()));
  }
  return key;
}

Result<PrivateKey> newRsaKey() {
  Result<PrivateKey> key = GenerateRsaKey(kDefaultRsaBits);
  if (!key) {
    return Fail(Wrap("error generating rsa key", key.error()));
  }
  return key;
}

// Shared by GenSignedCert and GenSignedCertWithKey; a null key means "make a new RSA key" (done
// last, after everything that can fail has been checked).
Result<Certificate> signedBy(std::string_view cn,
                             const std::vector<std::string>& ips,
                             const std::vector<std::string>& dns,
                             std::int64_t days,
                             const Certificate& ca,
                             const PrivateKey* key) {
  // Checks run in this order: CA certificate, CA key, IPs, then the new key when key is null. A
  // bad IP is therefore reported before any RSA key is generated.
  std::optional<PemBlock> block = DecodePem(ca.Cert);
  if (!block) {
    return Fail(NewError("unable to decode certificate"));
  }
  Result<X509Ptr> caCert = parseCertDer(block->bytes);
  if (!caCert) {
    return Fail(Wrap("error parsing certificate: decodedSignerCert.Bytes", caCert.error()));
  }
  Result<PrivateKey> caKey = ParsePrivateKeyPem(ca.Key);
  if (!caKey) {
    ERR_clear_error();
    return Fail(Wrap("error parsing private key", caKey.error()));
  }
  Result<CertRequest> req = request(cn, ips, dns, days, false);
  if (!req) {
    return Fail(req.error());
  }
  // The signer borrows caCert's X509, which lives until this function returns and so through
  // create.
  Signer signer{*caKey, caCert->get()};
  if (key != nullptr) {
    return create(*req, *key, signer);
  }
  Result<PrivateKey> fresh = newRsaKey();
  if (!fresh) {
    return Fail(fresh.error());
  }
  return create(*req, *fresh, signer);
}

} // namespace

Result<Certificate> GenCA(std::string_view cn, std::int64_t days) {
  // A CA certificate carries no IPs or DNS names; create adds keyCertSign and a subject key id
  // because isCA is true.
  Result<PrivateKey> key = newRsaKey();
  if (!key) {
    return Fail(key.error());
  }
  return selfSigned(CertRequest{cn, {}, {}, days, true}, *key);
}

Result<Certificate> GenCAWithKey(std::string_view cn, std::int64_t days, std::string_view keyPem) {
  Result<PrivateKey> key = givenKey(keyPem);
  if (!key) {
    return Fail(key.error());
  }
  return selfSigned(CertRequest{cn, {}, {}, days, true}, *key);
}

Result<Certificate> GenSelfSignedCert(std::string_view cn,
                                      const std::vector<std::string>& ips,
                                      const std::vector<std::string>& dns,
                                      std::int64_t days) {
  // The IPs are checked before the costly RSA generation.
  Result<CertRequest> req = request(cn, ips, dns, days, false);
  if (!req) {
    return Fail(req.error());
  }
  Result<PrivateKey> key = newRsaKey();
  if (!key) {
    return Fail(key.error());
  }
  return selfSigned(*req, *key);
}

Result<Certificate> GenSelfSignedCertWithKey(std::string_view cn,
                                             const std::vector<std::string>& ips,
                                             const std::vector<std::string>& dns,
                                             std::int64_t days,
                                             std::string_view keyPem) {
  // Here the key is parsed before the IPs, so a bad key is reported first.
  Result<PrivateKey> key = givenKey(keyPem);
  if (!key) {
    return Fail(key.error());
  }
  Result<CertRequest> req = request(cn, ips, dns, days, false);
  if (!req) {
    return Fail(req.error());
  }
  return selfSigned(*req, *key);
}

Result<Certificate> GenSignedCert(std::string_view cn,
                                  const std::vector<std::string>& ips,
                                  const std::vector<std::string>& dns,
                                  std::int64_t days,
                                  const Certificate& ca) {
  return signedBy(cn, ips, dns, days, ca, nullptr);
}

Result<Certificate> GenSignedCertWithKey(std::string_view cn,
                                         const std::vector<std::string>& ips,
                                         const std::vector<std::string>& dns,
                                         std::int64_t days,
                                         const Certificate& ca,
                                         std::string_view keyPem) {
  Result<PrivateKey> key = givenKey(keyPem);
  if (!key) {
    return Fail(key.error());
  }
  // &*key points into this frame's Result, which outlives the call.
  return signedBy(cn, ips, dns, days, ca, &*key);
}

Result<Certificate> BuildCustomCert(std::string_view b64Cert, std::string_view b64Key) {
  // Both inputs are base64 of PEM text and are decoded before either is parsed; the certificate's
  // checks come before the key's.
  Result<std::string> cert = DecodeBase64(b64Cert);
  if (!cert) {
    return Fail(NewError("unable to decode base64 certificate"));
  }
  Result<std::string> key = DecodeBase64(b64Key);
  if (!key) {
    return Fail(NewError("unable to decode base64 private key"));
  }
  std::optional<PemBlock> block = DecodePem(*cert);
  if (!block) {
    return Fail(NewError("unable to decode certificate"));
  }
  if (Result<X509Ptr> parsed = parseCertDer(block->bytes); !parsed) {
    return Fail(Wrap("error parsing certificate: decodedCert.Bytes", parsed.error()));
  }
  if (Result<PrivateKey> parsed = ParsePrivateKeyPem(*key); !parsed) {
    ERR_clear_error();
    return Fail(Wrap("error parsing private key", parsed.error()));
  }
  // On success the decoded PEM texts are returned as given, not re-encoded.
  return Certificate{std::move(*cert), std::move(*key)};
}

} // namespace ostrel::tmplfn
