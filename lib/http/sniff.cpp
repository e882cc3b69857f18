#include "lib/http/sniff.hpp"

#include <array>

namespace ostrel::http {

namespace {

bool isWS(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// A leading tag: the name matched in any letter case after white space, then " " or ">", so
// that "<bold" is not taken for "<b".
bool htmlSig(std::string_view data, std::string_view tag) {
  size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) {
    ++i;
  }
  data.remove_prefix(i);
  if (data.size() < tag.size() + 1) {
    return false;
  }
  for (size_t j = 0; j < tag.size(); ++j) {
    unsigned char c = static_cast<unsigned char>(data[j]);
    unsigned char t = static_cast<unsigned char>(tag[j]);
    if (t >= 'A' && t <= 'Z') {
      c &= 0xDF; // fold to upper case
    }
    if (c != t) {
      return false;
    }
  }
  const char end = data[tag.size()];
  return end == ' ' || end == '>';
}

// data begins with pattern where mask has its bits set ('\xFF' compares the byte, '\0' skips it).
bool maskedSig(std::string_view data,
               std::string_view mask,
               std::string_view pattern,
               bool skipWS) {
  if (skipWS) {
    size_t i = 0;
    while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) {
      ++i;
    }
    data.remove_prefix(i);
  }
  if (data.size() < pattern.size()) {
    return false;
  }
  for (size_t i = 0; i < pattern.size(); ++i) {
    if ((data[i] & mask[i]) != pattern[i]) {
      return false;
    }
  }
  return true;
}

// One signature: data must begin with pattern wherever mask has bits set; an empty mask compares
// every byte.
struct sig {
  std::string_view pattern;
  std::string_view type;
  std::string_view mask = {};
};

using namespace std::string_view_literals;

constexpr std::array htmlTags = {
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// Checked in this order after the HTML and XML signatures; the first match wins. The byte-order
// marks want four bytes, so a lone mark is not taken for text of that encoding.
constexpr std::array sigs = {
    sig{"%PDF-"sv, "application/pdf"sv},
    sig{"%!PS-Adobe-"sv, "application/postscript"sv},
    sig{"\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv, "\xFF\xFF\x00\x00"sv},
    sig{"\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"sv, "\xFF\xFF\x00\x00"sv},
    sig{"\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"sv, "\xFF\xFF\xFF\x00"sv},
    sig{"\x00\x00\x01\x00"sv, "image/x-icon"sv},
    sig{"\x00\x00\x02\x00"sv, "image/x-icon"sv},
    sig{"BM"sv, "image/bmp"sv},
    sig{"GIF87a"sv, "image/gif"sv},
    sig{"GIF89a"sv, "image/gif"sv},
    sig{"RIFF\x00\x00\x00\x00WEBPVP"sv,
        "image/webp"sv,
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv},
    sig{"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
    sig{"\xFF\xD8\xFF"sv, "image/jpeg"sv},
    sig{"FORM\x00\x00\x00\x00"
        "AIFF"sv,
        "audio/aiff"sv,
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv},
    sig{"ID3"sv, "audio/mpeg"sv},
    sig{"OggS\x00"sv, "application/ogg"sv},
    sig{"MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
    sig{"RIFF\x00\x00\x00\x00"
        "AVI "sv,
        "video/avi"sv,
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv},
    sig{"RIFF\x00\x00\x00\x00WAVE"sv,
        "audio/wave"sv,
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv},
    sig{"\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    sig{"\x00\x01\x00\x00"sv, "font/ttf"sv},
    sig{"OTTO"sv, "font/otf"sv},
    sig{"ttcf"sv, "font/collection"sv},
    sig{"wOFF"sv, "font/woff"sv},
    sig{"wOF2"sv, "font/woff2"sv},
    sig{"\x1F\x8B\x08"sv, "application/x-gzip"sv},
    sig{"PK\x03\x04"sv, "application/zip"sv},
    sig{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    sig{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv},
    sig{"\x00\x61\x73\x6D"sv, "application/wasm"sv},
};

// Bytes that plain text never holds: C0 controls other than tab, line feed, form feed, carriage
// return and escape.
bool isBinaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

} // namespace

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > sniffLen) {
    data = data.substr(0, sniffLen);
  }
  for (auto tag : htmlTags) {
    if (htmlSig(data, tag)) {
      return "text/html; charset=utf-8";
    }
  }
  if (maskedSig(data, "\xFF\xFF\xFF\xFF\xFF", "<?xml", true)) {
    return "text/xml; charset=utf-8";
  }
  for (const auto& e : sigs) {
    if (e.mask.empty() ? data.starts_with(e.pattern) : maskedSig(data, e.mask, e.pattern, false)) {
      return e.type;
    }
  }
  size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) {
    ++i;
  }
  for (; i < data.size(); ++i) {
    if (isBinaryByte(static_cast<unsigned char>(data[i]))) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

} // namespace ostrel::http
