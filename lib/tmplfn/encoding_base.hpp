// b64enc, b64dec, b32enc, b32dec: the standard padded base64 and base32 alphabets, decoded with
// the same leniency (line breaks skipped) and the same error texts as Go's encoding packages.
#pragma once

#include "lib/base/error.hpp"

#include <string>
#include <string_view>

namespace ostrel::tmplfn {

std::string B64Enc(std::string_view s);
std::string B32Enc(std::string_view s);

// The decoded bytes, or on bad input the error's text in their place (templates print it).
std::string B64Dec(std::string_view s);
std::string B32Dec(std::string_view s);

// Decoding that keeps success and failure apart, for kernels that take base64 input.
// Errors read "illegal base64 data at input byte N".
Result<std::string> DecodeBase64(std::string_view s);
Result<std::string> DecodeBase32(std::string_view s);

} // namespace ostrel::tmplfn
