// randAlpha, randAlphaNum, randAscii, randNumeric, randBytes, randInt, shuffle, uuidv4: random
// texts and numbers, all drawn from the kernel's cryptographic random source.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// Counts above this are refused with Go's text for an impossible allocation ("runtime error:
// makeslice: len out of range") instead of exhausting the service's memory.
inline constexpr std::int64_t kMaxRandomLength = std::int64_t{1} << 24;

// n characters from [A-Za-z], [A-Za-z0-9], printable ASCII (32..126) or [0-9]; "" for n <= 0.
Result<std::string> RandAlpha(std::int64_t n);
Result<std::string> RandAlphaNum(std::int64_t n);
Result<std::string> RandAscii(std::int64_t n);
Result<std::string> RandNumeric(std::int64_t n);

// Padded standard base64 of n random bytes; a negative n is an error.
Result<std::string> RandBytes(std::int64_t n);

// A number in [min, max); an empty range is the error "invalid argument to Intn".
Result<std::int64_t> RandInt(std::int64_t min, std::int64_t max);

// The code points of s in random order (each invalid UTF-8 byte counts as one U+FFFD).
std::string Shuffle(std::string_view s);

// A random version-4 UUID in lower-case 8-4-4-4-12 form.
std::string Uuidv4();

// Shared by the other kernels: random bytes, and a uniform number below n (n > 0).
void FillRandom(std::span<std::uint8_t> out);
std::uint64_t RandomBelow(std::uint64_t n);

} // namespace ostrel::tmplfn
