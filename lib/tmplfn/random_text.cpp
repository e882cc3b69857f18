/*
 * Random texts and numbers from the kernel's random pool. FillRandom fills bytes through
 * getrandom, falling back to std::random_device, and RandomBelow turns those bytes into uniform
 * values by rejection. The rand* text functions pick each character from a fixed alphabet through
 * RandomBelow, RandBytes base64-encodes raw bytes, and Shuffle permutes code points. Counts above
 * kMaxRandomLength fail before anything is allocated.
 */
#include "lib/tmplfn/random_text.hpp"

#include "lib/base/strings.hpp"
#include "lib/base/uuid.hpp"
#include "lib/tmplfn/encoding_base.hpp"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <vector>

namespace ostrel::tmplfn {

namespace {

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

Error tooLong() {
  return NewError("runtime error: makeslice: len out of range");
}

// n <= 0 returns "" before the length check. Every alphabet passed here is non-empty, which
// RandomBelow needs.
Result<std::string> randomFrom(std::string_view alphabet, std::int64_t n) {
  std::string out;
  if (n <= 0) {
    return out;
  }
  if (n > kMaxRandomLength) {
    return Fail(tooLong());
  }
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    out.push_back(alphabet[RandomBelow(alphabet.size())]);
  }
  return out;
}

// The 95 printable ASCII characters, 32 through 126, built once on first use.
const std::string& asciiAlphabet() {
  static const std::string all = [] {
    std::string s;
    for (char c = 32; c < 127; ++c) {
      s.push_back(c);
    }
    return s;
  }();
  return all;
}

} // namespace

void FillRandom(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // getrandom can return fewer bytes than asked, so the loop continues from where it stopped.
    // EINTR is retried, while any other error leaves the remaining bytes to random_device.
    ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == out.size()) {
    return;
  }
  // Only kernels without getrandom get here; random_device reads the same pool.
  std::random_device rd;
  for (std::size_t i = got; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(rd());
  }
}

std::uint64_t RandomBelow(std::uint64_t n) {
  // Rejection keeps every value equally likely: draws from the incomplete top slice of the
  // 64-bit range are thrown away instead of being folded onto the small values.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    std::uint64_t v = 0;
    FillRandom(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
    if (v < limit) {
      return v % n;
    }
  }
}

Result<std::string> RandAlpha(std::int64_t n) {
  static const std::string alphabet = std::string(kUpper) + std::string(kLower);
  return randomFrom(alphabet, n);
}

Result<std::string> RandAlphaNum(std::int64_t n) {
  static const std::string alphabet =
      std::string(kUpper) + std::string(kLower) + std::string(kDigits);
  return randomFrom(alphabet, n);
}

Result<std::string> RandAscii(std::int64_t n) {
  return randomFrom(asciiAlphabet(), n);
}

Result<std::string> RandNumeric(std::int64_t n) {
  return randomFrom(kDigits, n);
}

Result<std::string> RandBytes(std::int64_t n) {
  if (n < 0 || n > kMaxRandomLength) {
    return Fail(tooLong());
  }
  // n = 0 gives an empty buffer and so an empty encoding.
  std::string buf(static_cast<std::size_t>(n), '\0');
  FillRandom(std::span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
  return B64Enc(buf);
}

Result<std::int64_t> RandInt(std::int64_t min, std::int64_t max) {
  if (max <= min) {
    return Fail(NewError("invalid argument to Intn"));
  }
  // The width of the range can exceed INT64_MAX; unsigned arithmetic carries it exactly.
  std::uint64_t width = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(min) + RandomBelow(width));
}

std::string Shuffle(std::string_view s) {
  std::vector<char32_t> runes;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    runes.push_back(d.rune);
    s.remove_prefix(d.size);
  }
  // Fisher–Yates: position i-1 is swapped with a uniformly chosen index in [0, i), so every order
  // of the code points is equally likely.
  for (std::size_t i = runes.size(); i > 1; --i) {
    std::swap(runes[i - 1], runes[RandomBelow(i)]);
  }
  std::string out;
  for (char32_t r : runes) {
    AppendRune(out, r);
  }
  return out;
}

std::string Uuidv4() {
  return Uuid::NewV4().String();
}

} // namespace ostrel::tmplfn
