// Fuzzes the template kernels that read tenant-supplied encoded text: base64 and base32 decoding,
// PEM blocks, private keys, AES ciphertexts and "$VAR" expansion. Any input must end in a value
// or an error, and whatever decodes must encode back to a text that decodes the same.
#include "lib/tmplfn/cert_key.hpp"
#include "lib/tmplfn/cert_pem.hpp"
#include "lib/tmplfn/crypto_aes.hpp"
#include "lib/tmplfn/encoding_base.hpp"
#include "lib/tmplfn/env_expand.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "tmplfn_decode_fuzz: %s\n", what);
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::tmplfn;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto b64 = DecodeBase64(in)) {
    auto again = DecodeBase64(B64Enc(*b64));
    check(again && *again == *b64, "base64 round trip");
  }
  if (auto b32 = DecodeBase32(in)) {
    auto again = DecodeBase32(B32Enc(*b32));
    check(again && *again == *b32, "base32 round trip");
  }
  if (auto block = DecodePem(in)) {
    auto again = DecodePem(EncodePem(block->type, block->bytes));
    check(again && again->type == block->type && again->bytes == block->bytes, "PEM round trip");
  }
  if (auto key = ParsePrivateKeyPem(in)) {
    auto pem = PrivateKeyPem(*key);
    check(pem && ParsePrivateKeyPem(*pem).has_value(), "key written back does not read");
  }
  (void)DecryptAES("fuzz", in);
  std::string expanded = Expand(in, [](std::string_view name) { return std::string(name); });
  check(expanded.size() <= in.size(), "expansion by name grew the text");
  return 0;
}
