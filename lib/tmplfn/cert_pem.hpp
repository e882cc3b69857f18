// PEM blocks as Go's encoding/pem reads and writes them, for the certificate and key kernels.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

struct PemBlock {
  std::string type;  // the word(s) between "BEGIN " and "-----"
  std::string bytes; // the decoded body
};

// The first well-formed block in text (anything before it is skipped, headers are read and
// dropped); nullopt when there is none.
std::optional<PemBlock> DecodePem(std::string_view text);

// "-----BEGIN type-----\n", the base64 body in lines of 64, "-----END type-----\n".
std::string EncodePem(std::string_view type, std::string_view bytes);

} // namespace ostrel::tmplfn
