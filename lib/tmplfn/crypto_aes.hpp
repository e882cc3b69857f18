// encryptAES, decryptAES: AES-256-CBC with the library's key rule (the password's bytes, cut or
// zero-filled to 32), PKCS#7 padding and a random IV sent in front, all in padded base64.
#pragma once

#include "lib/base/error.hpp"

#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// base64(IV ‖ ciphertext); "" for an empty plaintext.
Result<std::string> EncryptAES(std::string_view password, std::string_view plaintext);

// The inverse of EncryptAES; "" for "". The padding is removed by the value of the last byte
// without further checks, as the library does, so a wrong password gives garbage rather than an
// error. Inputs the library fails on fail here with the same texts (bad base64, a ciphertext
// shorter than the IV or not made of whole blocks, a padding value past the start).
Result<std::string> DecryptAES(std::string_view password, std::string_view b64);

} // namespace ostrel::tmplfn
