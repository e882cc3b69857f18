// Guessing a response's media type from its first bytes, for handlers that set no Content-Type.
#pragma once

#include <string_view>

namespace ostrel::http {

// How many leading bytes DetectContentType looks at.
inline constexpr size_t sniffLen = 512;

// The media type of data judged by its first 512 bytes: HTML (a leading tag such as "<html",
// "<p", "<!--" in any case, after white space), XML ("<?xml"), PDF, PostScript, text with a
// UTF-8 or UTF-16 byte-order mark, images (ICO, BMP, GIF, WebP, PNG, JPEG), audio and video (AIFF,
// MP3 with ID3, Ogg, MIDI, AVI, WAVE, WebM), fonts (TrueType, OpenType, collections, WOFF, WOFF2),
// archives (gzip, zip, RAR) and WebAssembly. Anything else is "text/plain; charset=utf-8" when it
// holds no control bytes that text lacks (the empty body included; JSON is text here), else
// "application/octet-stream".
std::string_view DetectContentType(std::string_view data);

} // namespace ostrel::http
