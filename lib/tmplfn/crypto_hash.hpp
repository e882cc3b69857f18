// sha1sum, sha256sum, sha512sum, adler32sum: checksums of a text as the template library prints
// them.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// Lower-case hexadecimal digests.
std::string Sha1Sum(std::string_view s);
std::string Sha256Sum(std::string_view s);
std::string Sha512Sum(std::string_view s);

// The Adler-32 checksum as an unsigned decimal number.
std::string Adler32Sum(std::string_view s);

} // namespace ostrel::tmplfn
