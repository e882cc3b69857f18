/*
 * Encodes and decodes standard padded base64 and base32. B64Enc and B32Enc turn each 3- or 5-byte
 * group into 4 or 8 alphabet characters and pad the last group with "=". DecodeBase64 calls
 * base64Quantum once per group; each call consumes one group and reports the offset where the
 * input goes wrong. DecodeBase32 first strips line breaks, then decodes 8-character groups inline.
 * B64Dec and B32Dec return the error text in place of a result. Both decoders look characters up
 * in 256-entry reverse tables built at compile time by decodeMap.
 */
#include "lib/tmplfn/encoding_base.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace ostrel::tmplfn {

namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Marks bytes outside an alphabet; it cannot clash with a real index, since indices only run from
// 0 to 63.
constexpr std::uint8_t kInvalid = 0xff;

// Reverse lookup table: for base64, m['A'] is 0, m['/'] is 63, and every other byte is kInvalid.
constexpr std::array<std::uint8_t, 256> decodeMap(std::string_view alphabet) {
  std::array<std::uint8_t, 256> m{};
  m.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    m[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return m;
}

constexpr auto kBase64Map = decodeMap(kBase64);
constexpr auto kBase32Map = decodeMap(kBase32);

// Offsets are zero-based positions in the decoder's input; for base32 that input is the text after
// line breaks are removed.
Error corrupt(std::string_view what, std::size_t at) {
  return NewError(fmt::format("illegal {} data at input byte {}", what, at));
}

bool isLineBreak(char c) {
  return c == '\n' || c == '\r';
}

// One group of up to four characters, following Go's decodeQuantum step by step so that the
// reported offsets agree: line breaks anywhere are skipped, "=" padding must be complete and
// only line breaks may follow it. Trailing bits are not checked (Go's StdEncoding is not strict).
Error base64Quantum(std::string_view src, std::size_t& si, std::string& out, bool& done) {
  std::uint8_t dbuf[4] = {0, 0, 0, 0};
  int dlen = 4;
  for (int j = 0; j < 4; ++j) {
    if (si == src.size()) {
      if (j == 0) {
        done = true;
        return Error();
      }
      // Input ended in the middle of a group, and the offset is where that group began. For
      // example, "AAAAA" fails at 4.
      return corrupt("base64", si - static_cast<std::size_t>(j));
    }
    char in = src[si++];
    std::uint8_t v = kBase64Map[static_cast<unsigned char>(in)];
    if (v != kInvalid) {
      dbuf[j] = v;
      continue;
    }
    if (isLineBreak(in)) {
      // Line breaks do not count toward the four characters, so j is stepped back.
      --j;
      continue;
    }
    if (in != '=') {
      return corrupt("base64", si - 1);
    }
    // Padding: the group ends here.
    if (j < 2) {
      return corrupt("base64", si - 1);
    }
    // Two data characters need "==". For example, "AA=" with nothing after it fails at offset 3,
    // and "AA=A" fails at offset 2.
    if (j == 2) {
      while (si < src.size() && isLineBreak(src[si])) {
        ++si;
      }
      if (si == src.size()) {
        return corrupt("base64", src.size());
      }
      if (src[si] != '=') {
        return corrupt("base64", si - 1);
      }
      ++si;
    }
    while (si < src.size() && isLineBreak(src[si])) {
      ++si;
    }
    // Data after the padding is an error, but this group's bytes are appended first; the caller
    // then drops out along with the error.
    Error trailing;
    if (si < src.size()) {
      trailing = corrupt("base64", si);
    }
    // dlen counts data characters: 2 give one byte and 3 give two.
    dlen = j;
    std::uint32_t val =
        std::uint32_t{dbuf[0]} << 18 | std::uint32_t{dbuf[1]} << 12 | std::uint32_t{dbuf[2]} << 6;
    out.push_back(static_cast<char>(val >> 16));
    if (dlen == 3) {
      out.push_back(static_cast<char>(val >> 8));
    }
    done = true;
    return trailing;
  }
  std::uint32_t val = std::uint32_t{dbuf[0]} << 18 | std::uint32_t{dbuf[1]} << 12
                      | std::uint32_t{dbuf[2]} << 6 | std::uint32_t{dbuf[3]};
  out.push_back(static_cast<char>(val >> 16));
  out.push_back(static_cast<char>(val >> 8));
  out.push_back(static_cast<char>(val));
  return Error();
}

} // namespace

std::string B64Enc(std::string_view s) {
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each whole 3-byte group becomes four characters; for example, "Man" (0x4D616E) becomes "TWFu".
  for (; i + 3 <= s.size(); i += 3) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(s[i])} << 16
                      | std::uint32_t{static_cast<unsigned char>(s[i + 1])} << 8
                      | std::uint32_t{static_cast<unsigned char>(s[i + 2])};
    out.push_back(kBase64[v >> 18 & 0x3f]);
    out.push_back(kBase64[v >> 12 & 0x3f]);
    out.push_back(kBase64[v >> 6 & 0x3f]);
    out.push_back(kBase64[v & 0x3f]);
  }
  std::size_t rest = s.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(s[i])} << 16;
    if (rest == 2) {
      v |= std::uint32_t{static_cast<unsigned char>(s[i + 1])} << 8;
    }
    out.push_back(kBase64[v >> 18 & 0x3f]);
    out.push_back(kBase64[v >> 12 & 0x3f]);
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=".
    out.push_back(rest == 2 ? kBase64[v >> 6 & 0x3f] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3);
  std::size_t si = 0;
  bool done = false;
  // done is set at the end of the input or after a padded group. Anything after padding is
  // therefore reported by base64Quantum rather than decoded.
  while (!done && si < s.size()) {
    if (Error err = base64Quantum(s, si, out, done)) {
      return Fail(err);
    }
  }
  return out;
}

std::string B64Dec(std::string_view s) {
  Result<std::string> r = DecodeBase64(s);
  // On failure the error message takes the place of the decoded text.
  return r ? *r : r.error().Text();
}

std::string B32Enc(std::string_view s) {
  std::string out;
  out.reserve((s.size() + 4) / 5 * 8);
  for (std::size_t i = 0; i < s.size(); i += 5) {
    // n is the 1 to 5 bytes of this group, zero-filled to 40 bits in v.
    std::size_t n = s.size() - i < 5 ? s.size() - i : 5;
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(s[i + k]) : 0);
    }
    // Characters that carry at least one input bit; the rest of the group is padding.
    static constexpr std::size_t kChars[] = {0, 2, 4, 5, 7, 8};
    for (std::size_t k = 0; k < 8; ++k) {
      // For example, one byte gives two characters and six "=", so "f" encodes as "MY======".
      out.push_back(k < kChars[n] ? kBase32[v >> (35 - 5 * k) & 0x1f] : '=');
    }
  }
  return out;
}

Result<std::string> DecodeBase32(std::string_view s) {
  // Go strips every line break first; offsets in errors count the stripped text.
  std::string src;
  src.reserve(s.size());
  for (char c : s) {
    if (!isLineBreak(c)) {
      src.push_back(c);
    }
  }
  // Error offsets count from the stripped text: olen minus what remains, adjusted for what this
  // group has already consumed.
  const std::size_t olen = src.size();
  std::string_view rest = src;
  std::string out;
  bool end = false;
  while (!rest.empty() && !end) {
    std::uint8_t dbuf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t dlen = 8;
    for (std::size_t j = 0; j < 8;) {
      if (rest.empty()) {
        return Fail(corrupt("base32", olen - rest.size() - j));
      }
      char in = rest[0];
      rest.remove_prefix(1);
      // "=" only counts as padding from a group's third character on and within the last eight
      // characters. Anywhere else it falls through to the lookup and is reported as an illegal
      // character.
      if (in == '=' && j >= 2 && rest.size() < 8) {
        // Padding must reach the group's eighth character; if too few characters are left, the
        // input ended early and the error is reported at its length.
        if (rest.size() + j < 8 - 1) {
          return Fail(corrupt("base32", olen));
        }
        // Each remaining position that exists must be "=". For example, "MY=A====" fails at offset
        // 2.
        for (std::size_t k = 0; k < 8 - 1 - j; ++k) {
          if (rest.size() > k && rest[k] != '=') {
            return Fail(corrupt("base32", olen - rest.size() + k - 1));
          }
        }
        dlen = j;
        end = true;
        // Groups of 1, 3 or 6 characters cannot end on a whole byte.
        if (dlen == 1 || dlen == 3 || dlen == 6) {
          return Fail(corrupt("base32", olen - rest.size() - 1));
        }
        break;
      }
      dbuf[j] = kBase32Map[static_cast<unsigned char>(in)];
      if (dbuf[j] == kInvalid) {
        return Fail(corrupt("base32", olen - rest.size() - 1));
      }
      ++j;
    }
    // Repacks eight 5-bit values into five bytes. Unused dbuf entries stay zero, so a partial
    // group only adds zero bits, which kBytes cuts off.
    char group[5] = {
        static_cast<char>(dbuf[0] << 3 | dbuf[1] >> 2),
        static_cast<char>(dbuf[1] << 6 | dbuf[2] << 1 | dbuf[3] >> 4),
        static_cast<char>(dbuf[3] << 4 | dbuf[4] >> 1),
        static_cast<char>(dbuf[4] << 7 | dbuf[5] << 2 | dbuf[6] >> 3),
        static_cast<char>(dbuf[6] << 5 | dbuf[7]),
    };
    // Bytes produced by dlen data characters: 8 give 5, 7 give 4, 5 give 3, 4 give 2 and 2 give 1.
    static constexpr std::size_t kBytes[] = {0, 0, 1, 0, 2, 3, 0, 4, 5};
    out.append(group, kBytes[dlen]);
  }
  return out;
}

std::string B32Dec(std::string_view s) {
  Result<std::string> r = DecodeBase32(s);
  return r ? *r : r.error().Text();
}

} // namespace ostrel::tmplfn
