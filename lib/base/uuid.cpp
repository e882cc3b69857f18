/*
 * Creates, parses and prints 16-byte UUIDs held in Uuid::bytes. NewV4 fills the bytes from the
 * kernel's random source, then forces the version and variant bits; Parse and String convert
 * between those bytes and the 36-character hyphenated text.
 */
#include "lib/base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <random>

namespace ostrel {

namespace {

// Byte offsets of the four hyphens in the text form.
constexpr bool isHyphenAt(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void fillRandom(std::array<std::uint8_t, 16>& bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may return fewer bytes than asked, so filling resumes at got; EINTR is retried and
    // any other error stops the loop.
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == bytes.size()) {
    return;
  }
  // Only kernels without getrandom get here; random_device reads the same pool.
  std::random_device rd;
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(rd());
  }
}

} // namespace

Uuid Uuid::NewV4() {
  Uuid u;
  fillRandom(u.bytes);
  // The high nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
  // the variant.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);
  return u;
}

Result<Uuid> Uuid::Parse(std::string_view text) {
  // The fixed length also keeps text[i + 1] in range below, because every hex pair lies wholly
  // inside a group.
  if (text.size() != 36) {
    return Fail(NewError("invalid UUID length: " + std::to_string(text.size())));
  }
  Uuid u;
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenAt(i)) {
      if (text[i] != '-') {
        return Fail(NewError("invalid UUID format"));
      }
      ++i;
      continue;
    }
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return Fail(NewError("invalid UUID format"));
    }
    u.bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return u;
}

std::string Uuid::String() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 land at text offsets 8, 13, 18 and 23, where Parse
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

bool Uuid::IsNil() const {
  for (std::uint8_t b : bytes) {
    if (b != 0) {
      return false;
    }
  }
  return true;
}

} // namespace ostrel
