// Hand-built FastCGI byte streams and a decoder of the responder's answers, for the fcgi tests.
#pragma once

#include "lib/fcgi/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrel::fcgi::testing {

inline std::string
Begin(std::uint16_t id, std::uint16_t role = kRoleResponder, std::uint8_t flags = 0) {
  std::string body{
      static_cast<char>(role >> 8), static_cast<char>(role & 0xff), static_cast<char>(flags)};
  body.append(5, '\0');
  std::string out;
  AppendRecord(out, kBeginRequest, id, body);
  return out;
}

inline std::string EncodePairs(const std::vector<Pair>& pairs) {
  std::string bytes;
  for (const Pair& p : pairs) {
    AppendPair(bytes, p.name, p.value);
  }
  return bytes;
}

// A whole stream: its content in records of at most chunk bytes, then the empty end record.
inline std::string Stream(std::uint8_t type,
                          std::uint16_t id,
                          std::string_view content,
                          std::size_t chunk = kMaxContentLen) {
  std::string out;
  while (!content.empty()) {
    const std::size_t n = std::min(chunk, content.size());
    AppendRecord(out, type, id, content.substr(0, n));
    content.remove_prefix(n);
  }
  AppendRecord(out, type, id, "");
  return out;
}

inline std::string Params(std::uint16_t id, const std::vector<Pair>& pairs) {
  return Stream(kParams, id, EncodePairs(pairs));
}

inline std::string Stdin(std::uint16_t id, std::string_view body) {
  return Stream(kStdin, id, body);
}

inline std::string Raw(std::uint8_t type, std::uint16_t id, std::string_view content) {
  std::string out;
  AppendRecord(out, type, id, content);
  return out;
}

// What the responder sent, decoded.
struct Answer {
  std::vector<Record> records;
  std::string stdoutText;   // all FCGI_STDOUT content, in order
  int endRequests = 0;      // FCGI_END_REQUEST records
  int protocolStatus = -1;  // of the last FCGI_END_REQUEST
  std::uint16_t endId = 0;  // of the last FCGI_END_REQUEST
  bool stdoutEnded = false; // an empty FCGI_STDOUT was sent
};

inline Answer Decode(const std::string& bytes) {
  Answer a;
  RecordReader reader;
  reader.Feed(bytes);
  while (true) {
    auto r = reader.Next();
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    if (!r || !*r) {
      break;
    }
    Record rec = std::move(**r);
    if (rec.type == kStdout) {
      EXPECT_LE(rec.content.size(), kMaxContentLen);
      a.stdoutText += rec.content;
      a.stdoutEnded = a.stdoutEnded || rec.content.empty();
    }
    if (rec.type == kEndRequest) {
      EXPECT_EQ(rec.content.size(), 8u);
      ++a.endRequests;
      a.protocolStatus = static_cast<unsigned char>(rec.content.at(4));
      a.endId = rec.requestId;
    }
    a.records.push_back(std::move(rec));
  }
  EXPECT_TRUE(reader.Empty()) << "answer ends mid-record";
  return a;
}

} // namespace ostrel::fcgi::testing
