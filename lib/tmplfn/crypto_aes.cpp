/*
 * Encrypts and decrypts text with AES-256-CBC. EncryptAES pads the plaintext to whole 16-byte
 * blocks, draws a random IV, runs cbc and base64-encodes the IV followed by the ciphertext.
 * DecryptAES decodes with DecodeBase64, takes the first 16 bytes as the IV, runs cbc and strips
 * the padding using the last byte. Both get the key from keyFrom. Because cbc turns OpenSSL
 * padding off, all padding rules live in these two functions.
 */
#include "lib/tmplfn/crypto_aes.hpp"

#include "lib/tmplfn/encoding_base.hpp"
#include "lib/tmplfn/random_text.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

namespace ostrel::tmplfn {

namespace {

// AES block size in bytes; it is also the IV length and the unit of padding.
constexpr std::size_t kBlock = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Copies at most 32 password bytes and leaves the rest of the value-initialised array zero. So
// "abc" gives 0x61 0x62 0x63 and 29 zero bytes, and every password longer than 32 bytes acts as
// its first 32.
std::array<unsigned char, 32> keyFrom(std::string_view password) {
  std::array<unsigned char, 32> key{};
  for (std::size_t i = 0; i < key.size() && i < password.size(); ++i) {
    key[i] = static_cast<unsigned char>(password[i]);
  }
  return key;
}

// Runs AES-256-CBC over whole blocks, without OpenSSL's own padding handling.
Result<std::string> cbc(bool encrypt,
                        const std::array<unsigned char, 32>& key,
                        const unsigned char* iv,
                        std::string_view in) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // One spare block past the input covers what EVP_CipherUpdate may write. With padding off the
  // final call adds nothing, so n + tail comes out equal to the input size.
  std::string out(in.size() + kBlock, '\0');
  int n = 0;
  int tail = 0;
  // Any failing step, including input that is not whole blocks, gives the same generic error; ctx
  // frees itself on every path.
  if (!ctx
      || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0)
             != 1
      || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
      || EVP_CipherUpdate(ctx.get(),
                          reinterpret_cast<unsigned char*>(out.data()),
                          &n,
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()))
             != 1
      || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail)
             != 1) {
    return Fail(NewError("crypto/aes: cipher failed"));
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

} // namespace

Result<std::string> EncryptAES(std::string_view password, std::string_view plaintext) {
  if (plaintext.empty()) {
    return std::string();
  }
  std::string content(plaintext);
  // PKCS#7 padding is always 1 to 16 bytes, and a full extra block when the size is already a
  // multiple of 16. For example, 5 bytes get 11 bytes of value 11, and 16 bytes get 16 bytes of
  // value 16.
  std::size_t pad = kBlock - content.size() % kBlock;
  content.append(pad, static_cast<char>(pad));
  std::array<std::uint8_t, kBlock> iv{};
  FillRandom(iv);
  Result<std::string> sealed = cbc(true, keyFrom(password), iv.data(), content);
  if (!sealed) {
    return Fail(sealed.error());
  }
  // The IV goes first so that DecryptAES can read it back as the first block.
  return B64Enc(std::string(reinterpret_cast<const char*>(iv.data()), iv.size()) + *sealed);
}

Result<std::string> DecryptAES(std::string_view password, std::string_view b64) {
  if (b64.empty()) {
    return std::string();
  }
  Result<std::string> raw = DecodeBase64(b64);
  if (!raw) {
    return Fail(raw.error());
  }
  if (raw->size() < kBlock) {
    // The library slices the IV off a buffer sized for the whole input (line breaks included), so
    // which bound fails depends on that size.
    std::size_t capacity = b64.size() / 4 * 3;
    // For example, 20 base64 characters give a capacity of 15, which is below 16, so the capacity
    // form of the message is chosen.
    if (capacity < kBlock) {
      return Fail(NewError(fmt::format(
          "runtime error: slice bounds out of range [:{}] with capacity {}", kBlock, capacity)));
    }
    return Fail(NewError(
        fmt::format("runtime error: slice bounds out of range [{}:{}]", kBlock, raw->size())));
  }
  // body and the IV pointer passed below both point into raw, which stays alive until the end of
  // the function.
  std::string_view body = std::string_view(*raw).substr(kBlock);
  if (body.size() % kBlock != 0) {
    return Fail(NewError("crypto/cipher: input not full blocks"));
  }
  // Exactly 16 decoded bytes hold an IV and no ciphertext, so there is no last byte to read the
  // padding from.
  if (body.empty()) {
    return Fail(NewError("runtime error: index out of range [-1]"));
  }
  Result<std::string> plain =
      cbc(false, keyFrom(password), reinterpret_cast<const unsigned char*>(raw->data()), body);
  if (!plain) {
    return Fail(plain.error());
  }
  // pad can be 0 to 255 and is only refused when it exceeds the whole plaintext. For example, a
  // 16-byte plaintext ending in 32 gives "[:-16]".
  std::size_t pad = static_cast<unsigned char>(plain->back());
  if (pad > plain->size()) {
    return Fail(NewError(
        fmt::format("runtime error: slice bounds out of range [:{}]",
                    static_cast<std::int64_t>(plain->size()) - static_cast<std::int64_t>(pad))));
  }
  plain->resize(plain->size() - pad);
  return *plain;
}

} // namespace ostrel::tmplfn
