/*
 * Implements the FastCGI 1.0 framing. RecordReader stores fed bytes in buf_, and Next hands out
 * whole records by moving pos_ forward. Feed drops the consumed prefix before appending. The
 * writers append 8-byte headers and pad each record's content to a multiple of 8. Name-value pairs
 * use a 1-byte length below 128 and a 4-byte length with its high bit set otherwise. Every
 * decoding error wraps ErrMalformed.
 */
#include "lib/fcgi/record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

namespace ostrel::fcgi {

const Error ErrMalformed = NewError("fcgi: malformed record stream");

namespace {

// Reads two bytes big-endian: 0x01 0x02 gives 258. The caller guarantees that at + 1 is in range.
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8)
                                    | static_cast<unsigned char>(b[at + 1]));
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

void putLen(std::string& out, std::size_t n) {
  if (n < 128) {
    out.push_back(static_cast<char>(n));
    return;
  }
  // The high bit marks the 4-byte form: 200 is written as 80 00 00 C8.
  const auto v = static_cast<std::uint32_t>(n) | 0x80000000u;
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

// Reads one length in either form; false when the bytes run out.
bool getLen(std::string_view b, std::size_t& at, std::size_t& n) {
  if (at >= b.size()) {
    return false;
  }
  const auto first = static_cast<unsigned char>(b[at]);
  // With the high bit clear, the byte itself is the length, 0 to 127.
  if ((first & 0x80) == 0) {
    n = first;
    at += 1;
    return true;
  }
  // The 4-byte form needs four bytes starting at at.
  if (b.size() - at < 4) {
    return false;
  }
  // The marker bit is masked off, which leaves a 31-bit length.
  n = (static_cast<std::size_t>(first & 0x7f) << 24)
      | (static_cast<std::size_t>(static_cast<unsigned char>(b[at + 1])) << 16)
      | (static_cast<std::size_t>(static_cast<unsigned char>(b[at + 2])) << 8)
      | static_cast<std::size_t>(static_cast<unsigned char>(b[at + 3]));
  at += 4;
  return true;
}

} // namespace

void RecordReader::Feed(std::string_view bytes) {
  // Drop what was consumed before growing, so the buffer never holds more than one partial record
  // besides the new bytes.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

Result<std::optional<Record>> RecordReader::Next() {
  const std::string_view rest = std::string_view(buf_).substr(pos_);
  if (rest.size() < kHeaderLen) {
    // A partial header still has its version byte checked, so a foreign stream fails at once
    // instead of waiting for 8 bytes.
    if (!rest.empty() && static_cast<unsigned char>(rest[0]) != kVersion1) {
      return Fail(WrapText(
          fmt::format("fcgi: unsupported protocol version {}", static_cast<unsigned char>(rest[0])),
          ErrMalformed));
    }
    return std::nullopt;
  }
  const auto version = static_cast<unsigned char>(rest[0]);
  if (version != kVersion1) {
    return Fail(
        WrapText(fmt::format("fcgi: unsupported protocol version {}", version), ErrMalformed));
  }
  // The header is laid out as version, type, request id (2 bytes), content length (2 bytes),
  // padding length and one reserved byte.
  const std::size_t contentLen = be16(rest, 4);
  const std::size_t paddingLen = static_cast<unsigned char>(rest[6]);
  // The reader waits until the content and its padding have both arrived. The total is at most 8 +
  // 65535 + 255 bytes.
  if (rest.size() < kHeaderLen + contentLen + paddingLen) {
    return std::nullopt;
  }
  Record r;
  r.type = static_cast<std::uint8_t>(rest[1]);
  r.requestId = be16(rest, 2);
  r.content.assign(rest.substr(kHeaderLen, contentLen));
  // The padding is skipped and never returned.
  pos_ += kHeaderLen + contentLen + paddingLen;
  // Once everything is consumed, the buffer is emptied here, which leaves Feed nothing to erase.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  return r;
}

void AppendRecord(std::string& out,
                  std::uint8_t type,
                  std::uint16_t requestId,
                  std::string_view content) {
  assert(content.size() <= kMaxContentLen);
  // The outer % 8 turns a full 8 into 0: 13 bytes of content get 3 bytes of padding, and 16 bytes
  // get none.
  const std::size_t padding = (8 - content.size() % 8) % 8;
  out.push_back(static_cast<char>(kVersion1));
  out.push_back(static_cast<char>(type));
  put16(out, requestId);
  put16(out, static_cast<std::uint16_t>(content.size()));
  out.push_back(static_cast<char>(padding));
  // This is the header's reserved byte.
  out.push_back('\0');
  out.append(content);
  out.append(padding, '\0');
}

void AppendStream(std::string& out,
                  std::uint8_t type,
                  std::uint16_t requestId,
                  std::string_view content) {
  while (!content.empty()) {
    // 70000 bytes become records of 65535 and 4465 bytes.
    const std::size_t n = std::min(content.size(), kMaxContentLen);
    AppendRecord(out, type, requestId, content.substr(0, n));
    content.remove_prefix(n);
  }
}

void AppendEndRequest(std::string& out,
                      std::uint16_t requestId,
                      std::uint32_t appStatus,
                      std::uint8_t protocolStatus) {
  std::string body;
  // The body is always 8 bytes: appStatus big-endian, protocolStatus, then 3 reserved bytes.
  body.push_back(static_cast<char>(appStatus >> 24));
  body.push_back(static_cast<char>((appStatus >> 16) & 0xff));
  body.push_back(static_cast<char>((appStatus >> 8) & 0xff));
  body.push_back(static_cast<char>(appStatus & 0xff));
  body.push_back(static_cast<char>(protocolStatus));
  body.append(3, '\0');
  AppendRecord(out, kEndRequest, requestId, body);
}

void AppendPair(std::string& out, std::string_view name, std::string_view value) {
  putLen(out, name.size());
  putLen(out, value.size());
  out.append(name);
  out.append(value);
}

Result<std::vector<Pair>> DecodePairs(std::string_view bytes) {
  std::vector<Pair> pairs;
  std::size_t at = 0;
  // Empty input gives an empty list of pairs.
  while (at < bytes.size()) {
    std::size_t nameLen = 0;
    std::size_t valueLen = 0;
    // Lengths come from the peer: compare them with what is left instead of adding them, so a
    // length near 2^31 cannot wrap the sum.
    if (!getLen(bytes, at, nameLen) || !getLen(bytes, at, valueLen) || nameLen > bytes.size() - at
        || valueLen > bytes.size() - at - nameLen) {
      return Fail(WrapText(fmt::format("fcgi: name-value pair at offset {} runs past the end", at),
                           ErrMalformed));
    }
    pairs.push_back(Pair{std::string(bytes.substr(at, nameLen)),
                         std::string(bytes.substr(at + nameLen, valueLen))});
    // Both length checks passed, so at never goes past the end of bytes.
    at += nameLen + valueLen;
  }
  return pairs;
}

} // namespace ostrel::fcgi
