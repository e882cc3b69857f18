/*
 * Table tests for DetectContentType, which maps the leading bytes of a body to a MIME type, adding
 * a charset for the text kinds. Known signatures win, text without disallowed control bytes (JSON
 * included) falls back to text/plain, and a single disallowed byte anywhere in the inspected
 * window makes it application/octet-stream. A second test pins the window at 512 bytes.
 */
#include "lib/http/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::http {
namespace {

using namespace std::string_literals;

TEST(DetectContentType, Signatures) {
  struct Case {
    std::string_view name;
    std::string data;
    std::string_view want;
  };

  // HTML needs a known tag followed by a space or >, after optional white space and in any letter
  // case; <bold> and an unfinished <html stay text.
  const Case cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"text", "hello, world\n", "text/plain; charset=utf-8"},
      {"JSON is text", "{\"a\":[1,2]}", "text/plain; charset=utf-8"},
      {"UTF-8 text", "gr\xc3\xbc\xc3\x9f dich", "text/plain; charset=utf-8"},
      {"escape and form feed are text", "\x1b[1m\x0c", "text/plain; charset=utf-8"},
      {"html doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"html after white space, any case", " \n\t<HtMl>", "text/html; charset=utf-8"},
      {"html tag followed by space", "<p class=x>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"short tag", "<b>bold</b>", "text/html; charset=utf-8"},
      {"tag name must end", "<bold>", "text/plain; charset=utf-8"},
      {"tag alone without its end", "<html", "text/plain; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xff\xfeh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
      {"gif", "GIF89a\x01\x00", "image/gif"},
      {"gif87", "GIF87a", "image/gif"},
      {"png", "\x89PNG\r\n\x1a\n\x00\x00"s, "image/png"},
      {"jpeg", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"bmp", "BM\x00\x00"s, "image/bmp"},
      {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00"s, "image/x-icon"},
      {"webp", "RIFF\x10\x20\x00\x00WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x10\x20\x00\x00WAVEfmt "s, "audio/wave"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"mp3", "ID3\x03", "audio/mpeg"},
      {"woff2", "wOF2....", "font/woff2"},
      {"gzip", "\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar", "Rar!\x1a\x07\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01"s,
       "application/wasm"},
      {"binary", "\x00\x01\x02"s, "application/octet-stream"},
      {"binary after text", "abc\x01", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectContentType(c.data), c.want);
  }
}

// Only the first 512 bytes are read: a control byte at offset 512 goes unseen, while one at offset
// 511 is caught.
TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  std::string text(512, 'a');
  EXPECT_EQ(DetectContentType(text + "\x01"), "text/plain; charset=utf-8");
  text.back() = '\x01';
  EXPECT_EQ(DetectContentType(text), "application/octet-stream");
  // White space before a tag counts against the window too.
  EXPECT_EQ(DetectContentType(std::string(509, ' ') + "<p>"), "text/html; charset=utf-8");
  // With 510 spaces the window ends after "<p", so the tag is never closed and the content stays
  // plain text.
  EXPECT_EQ(DetectContentType(std::string(510, ' ') + "<p>"), "text/plain; charset=utf-8");
}

} // namespace
} // namespace ostrel::http
