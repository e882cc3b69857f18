#include "lib/tmplfn/crypto_hash.hpp"

#include <openssl/evp.h>

#include <cstdint>

namespace ostrel::tmplfn {

namespace {

std::string hexDigest(const EVP_MD* md, std::string_view s) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest only fails on allocation failure; an empty result is the honest answer then.
  if (EVP_Digest(s.data(), s.size(), digest, &len, md, nullptr) != 1) {
    return "";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

} // namespace

std::string Sha1Sum(std::string_view s) {
  return hexDigest(EVP_sha1(), s);
}

std::string Sha256Sum(std::string_view s) {
  return hexDigest(EVP_sha256(), s);
}

std::string Sha512Sum(std::string_view s) {
  return hexDigest(EVP_sha512(), s);
}

std::string Adler32Sum(std::string_view s) {
  constexpr std::uint32_t kMod = 65521;
  // 5552 is the largest run of bytes whose sums cannot overflow 32 bits before the reduction.
  constexpr std::size_t kRun = 5552;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  while (!s.empty()) {
    std::size_t n = s.size() < kRun ? s.size() : kRun;
    for (std::size_t i = 0; i < n; ++i) {
      a += static_cast<unsigned char>(s[i]);
      b += a;
    }
    a %= kMod;
    b %= kMod;
    s.remove_prefix(n);
  }
  return std::to_string((b << 16) | a);
}

} // namespace ostrel::tmplfn
