/*
 * Tests of FastCGI record framing: writing records with an 8-byte header and padding, splitting
 * long streams, reassembling records from arbitrary chunks, and encoding name-value pairs.
 * RecordReader is filled with Feed and drained with Next, which gives an error for a malformed
 * header, an empty optional while no complete record is buffered, and otherwise the next record;
 * Empty tells whether buffered bytes remain. DecodePairs must refuse any length that would read
 * past its input.
 */
#include "lib/fcgi/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace ostrel::fcgi {
namespace {

using namespace std::string_literals;

TEST(Record, FramesWithHeaderAndPaddingToEightBytes) {
  std::string out;
  // The header holds version 1, the type, request id 0x0102 big-endian, content length 3 and
  // padding 5, so the record takes 8 + 3 + 5 = 16 bytes.
  AppendRecord(out, kStdout, 0x0102, "abc");
  EXPECT_EQ(out,
            "\x01\x06\x01\x02\x00\x03\x05\x00"
            "abc\0\0\0\0\0"s);

  out.clear();
  // Empty content yields a bare header with no padding.
  AppendRecord(out, kStdin, 1, "");
  EXPECT_EQ(out, "\x01\x05\x00\x01\x00\x00\x00\x00"s);

  out.clear();
  // The 8-byte body holds the 32-bit application status big-endian, then the protocol status and
  // three zero bytes.
  AppendEndRequest(out, 7, 0x01020304, kUnknownRole);
  EXPECT_EQ(out, "\x01\x03\x00\x07\x00\x08\x00\x00\x01\x02\x03\x04\x03\x00\x00\x00"s);
}

TEST(Record, StreamsAreSplitIntoRecordsOfAtMost65535Bytes) {
  // One byte over two full records gives sizes max, max and 1; no empty record follows, since the
  // loop ends when Next finds nothing buffered.
  const std::string content(2 * kMaxContentLen + 1, 'x');
  std::string out;
  AppendStream(out, kStdout, 1, content);
  RecordReader reader;
  reader.Feed(out);
  std::vector<std::size_t> sizes;
  std::string joined;
  while (true) {
    auto r = reader.Next();
    ASSERT_TRUE(r.has_value());
    if (!*r) {
      break;
    }
    sizes.push_back((*r)->content.size());
    joined += (*r)->content;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaxContentLen, kMaxContentLen, 1}));
  EXPECT_EQ(joined, content);
  EXPECT_TRUE(reader.Empty());
}

TEST(RecordReader, ReassemblesRecordsFedOneByteAtATime) {
  std::string in;
  AppendRecord(in, kParams, 3, "hello");   // 3 padding bytes
  AppendRecord(in, kStdin, 3, "12345678"); // none
  // A peer may send any padding, not only up to a multiple of 8.
  in += "\x01\x05\x00\x03\x00\x01\x0a\x00"s + "z" + std::string(10, '\xff');
  // Feeding one byte at a time makes the reader keep partial headers, contents and padding across
  // calls; after each byte, all complete records are drained.
  RecordReader reader;
  std::vector<Record> got;
  for (char c : in) {
    reader.Feed(std::string_view(&c, 1));
    while (true) {
      auto r = reader.Next();
      ASSERT_TRUE(r.has_value());
      if (!*r) {
        break;
      }
      got.push_back(std::move(**r));
    }
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, kParams);
  EXPECT_EQ(got[0].requestId, 3);
  EXPECT_EQ(got[0].content, "hello");
  EXPECT_EQ(got[1].content, "12345678");
  EXPECT_EQ(got[2].content, "z");
  EXPECT_TRUE(reader.Empty());
}

TEST(RecordReader, HoldsATruncatedRecordAndRefusesOtherVersions) {
  RecordReader partial;
  partial.Feed("\x01\x05\x00\x01\x00\x10\x00\x00short"s); // claims 16 bytes, has 5
  auto r = partial.Next();
  ASSERT_TRUE(r.has_value());
  // Holding no record is not an error: the result has a value with nothing in it, and the bytes
  // stay buffered.
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(partial.Empty());

  // A version other than 1 is refused as soon as its byte is seen, even with fewer than 8 bytes
  // buffered.
  for (std::string bad : {"\x02\x05\x00\x01\x00\x00\x00\x00"s, "\x00"s, "\xff\x01"s}) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(bad[0])));
    RecordReader reader;
    reader.Feed(bad);
    auto next = reader.Next();
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(Is(next.error(), ErrMalformed)) << next.error().Text();
    EXPECT_NE(next.error().Text().find("version"), std::string::npos);
  }
}

// A length below 128 takes one byte, and from 128 on it takes four with the top bit set. For 128
// and 1, that is 4 + 1 + 128 + 1 = 134 bytes, written as 5 + 129.
TEST(Pairs, UseTheShortLengthBelow128AndTheLongFormFrom128) {
  struct Case {
    std::size_t nameLen, valueLen, encodedLen;
  };

  const Case cases[] = {
      {1, 0, 2 + 1},
      {127, 127, 2 + 254},
      {128, 1, 5 + 129},
      {3, 70000, 5 + 70003},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{}", c.nameLen, c.valueLen));
    const std::string name(c.nameLen, 'n');
    const std::string value(c.valueLen, 'v');
    std::string bytes;
    AppendPair(bytes, name, value);
    EXPECT_EQ(bytes.size(), c.encodedLen);
    // A trailing pair with an empty value checks that decoding continues after a long pair and
    // accepts a zero length.
    AppendPair(bytes, "K", "");
    auto pairs = DecodePairs(bytes);
    ASSERT_TRUE(pairs.has_value()) << pairs.error().Text();
    EXPECT_EQ(*pairs, (std::vector<Pair>{{name, value}, {"K", ""}}));
  }
  // The 4-byte form written by hand: the top bit is a flag, not part of the length.
  auto handMade = DecodePairs("\x80\x00\x00\x01\x01"
                              "Ab"s);
  ASSERT_TRUE(handMade.has_value());
  EXPECT_EQ(*handMade, (std::vector<Pair>{{"A", "b"}}));
}

TEST(Pairs, RefuseLengthsThatRunPastTheEnd) {
  const std::string cases[] = {
      "\x05\x00"
      "abc"s, // name beyond
      "\x01\x05"
      "abc"s,          // value beyond
      "\x01"s,         // value length missing
      "\x80\x00\x01"s, // 4-byte length cut short
      "\xff\xff\xff\xff\x00"
      "x"s, // 2^31-1: must not wrap
      "\x01\xff\xff\xff\xff"
      "x"s, // same on the value
      "\x01\x01"
      "ab"
      "\x7f\x00"s, // good pair, then a bad one
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    // Each input must fail as a whole with ErrMalformed, even when a good pair comes before the
    // bad one.
    auto pairs = DecodePairs(bytes);
    ASSERT_FALSE(pairs.has_value());
    EXPECT_TRUE(Is(pairs.error(), ErrMalformed));
  }
}

} // namespace
} // namespace ostrel::fcgi
