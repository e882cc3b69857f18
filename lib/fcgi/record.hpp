// FastCGI 1.0 wire format: record framing, record reader and name-value pair codec.
#pragma once

#include "lib/base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::fcgi {

inline constexpr std::uint8_t kVersion1 = 1;
inline constexpr std::size_t kHeaderLen = 8;
inline constexpr std::size_t kMaxContentLen = 65535;

// Record types.
inline constexpr std::uint8_t kBeginRequest = 1;
inline constexpr std::uint8_t kAbortRequest = 2;
inline constexpr std::uint8_t kEndRequest = 3;
inline constexpr std::uint8_t kParams = 4;
inline constexpr std::uint8_t kStdin = 5;
inline constexpr std::uint8_t kStdout = 6;
inline constexpr std::uint8_t kStderr = 7;
inline constexpr std::uint8_t kData = 8;
inline constexpr std::uint8_t kGetValues = 9;
inline constexpr std::uint8_t kGetValuesResult = 10;
inline constexpr std::uint8_t kUnknownType = 11;

// Roles of FCGI_BEGIN_REQUEST.
inline constexpr std::uint16_t kRoleResponder = 1;
inline constexpr std::uint16_t kRoleAuthorizer = 2;
inline constexpr std::uint16_t kRoleFilter = 3;

// FCGI_BEGIN_REQUEST flag: keep the connection open after the request.
inline constexpr std::uint8_t kFlagKeepConn = 1;

// protocolStatus of FCGI_END_REQUEST.
inline constexpr std::uint8_t kRequestComplete = 0;
inline constexpr std::uint8_t kCantMpxConn = 1;
inline constexpr std::uint8_t kOverloaded = 2;
inline constexpr std::uint8_t kUnknownRole = 3;

// Every malformed input (bad version, bad lengths, records out of order) Is this error.
extern const Error ErrMalformed;

struct Record {
  std::uint8_t type = 0;
  std::uint16_t requestId = 0;
  std::string content;
};

// Splits a byte stream into records. Memory stays bounded by one read plus one record, since a
// record's content and padding never exceed 65535 + 255 bytes.
class RecordReader {
public:
  void Feed(std::string_view bytes);

  // The next complete record; nullopt when more bytes are needed; ErrMalformed for a record of a
  // version other than 1 (the stream cannot be resynchronised after that).
  Result<std::optional<Record>> Next();

  // Drops every byte held, keeping the buffer's memory for the next stream.
  void Reset() {
    buf_.clear();
    pos_ = 0;
  }

  // True when no bytes of a partial record are held.
  bool Empty() const { return buf_.size() == pos_; }

private:
  std::string buf_;
  std::size_t pos_ = 0;
};

// Appends one record (header, content, padding to a multiple of 8). content must not exceed
// kMaxContentLen.
void AppendRecord(std::string& out,
                  std::uint8_t type,
                  std::uint16_t requestId,
                  std::string_view content);

// Appends a stream's content split into records of at most kMaxContentLen bytes. An empty content
// appends nothing (the empty record that ends a stream is written separately).
void AppendStream(std::string& out,
                  std::uint8_t type,
                  std::uint16_t requestId,
                  std::string_view content);

// An FCGI_END_REQUEST record.
void AppendEndRequest(std::string& out,
                      std::uint16_t requestId,
                      std::uint32_t appStatus,
                      std::uint8_t protocolStatus);

struct Pair {
  std::string name;
  std::string value;

  bool operator==(const Pair&) const = default;
};

// Appends a name-value pair, each length in the 1-byte form below 128 and the 4-byte form above.
void AppendPair(std::string& out, std::string_view name, std::string_view value);

// Decodes a complete sequence of name-value pairs; ErrMalformed when a length runs past the end.
Result<std::vector<Pair>> DecodePairs(std::string_view bytes);

} // namespace ostrel::fcgi
