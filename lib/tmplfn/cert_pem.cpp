/*
 * Finds and decodes the first PEM block in a text, and writes blocks back. DecodePem looks for a
 * BEGIN line, reads the type, skips header lines (lines containing a colon), finds the matching
 * END line, strips blanks from the body and base64-decodes it. Most mismatches resume the search
 * after the BEGIN just tried, so a later well-formed block can still be found. Text that ends
 * inside headers stops the search outright.
 */
#include "lib/tmplfn/cert_pem.hpp"

#include "lib/tmplfn/encoding_base.hpp"

namespace ostrel::tmplfn {

namespace {

// Each marker includes the newline before it, so it matches only at a line start. The substr(1)
// forms match the same markers at the very start of the remaining text.
constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trimRightBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// One line without its "\n" or "\r\n" and without trailing blanks, and what follows it.
std::pair<std::string_view, std::string_view> getLine(std::string_view data) {
  std::size_t i = data.find('\n');
  std::size_t next = 0;
  if (i == std::string_view::npos) {
    i = data.size();
    next = i;
  } else {
    next = i + 1;
    if (i > 0 && data[i - 1] == '\r') {
      --i;
    }
  }
  return {trimRightBlanks(data.substr(0, i)), data.substr(next)};
}

} // namespace

std::optional<PemBlock> DecodePem(std::string_view data) {
  std::string_view rest = data;
  for (;;) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (std::size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }

    auto [typeLine, afterType] = getLine(rest);
    rest = afterType;
    // A BEGIN line not closed by dashes is not a block; the search goes on from the next line.
    if (!typeLine.ends_with(kDashes)) {
      continue;
    }
    typeLine.remove_suffix(kDashes.size());

    bool headers = false;
    bool truncated = false;
    for (;;) {
      // If the text runs out while still in headers, the whole decode gives up instead of
      // searching further.
      if (rest.empty()) {
        truncated = true;
        break;
      }
      auto [line, next] = getLine(rest);
      // A line without a colon ends the headers. It is the first body line and is not consumed.
      if (line.find(':') == std::string_view::npos) {
        break;
      }
      headers = true;
      rest = next;
    }
    if (truncated) {
      return std::nullopt;
    }

    std::size_t endIndex = 0;
    std::size_t endTrailerIndex = 0;
    // Without headers an empty body may put the END line right after the BEGIN line.
    if (!headers && rest.starts_with(kEnd.substr(1))) {
      endTrailerIndex = kEnd.size() - 1;
    } else {
      // In the other branch endIndex stays 0, so the empty-body case decodes an empty body.
      endIndex = rest.find(kEnd);
      if (endIndex == std::string_view::npos) {
        continue;
      }
      endTrailerIndex = endIndex + kEnd.size();
    }

    std::string_view endTrailer = rest.substr(endTrailerIndex);
    // The END line must repeat the type: for "CERTIFICATE", the 16 characters after "-----END "
    // must be "CERTIFICATE-----".
    std::size_t trailerLen = typeLine.size() + kDashes.size();
    if (endTrailer.size() < trailerLen) {
      continue;
    }
    std::string_view restOfEndLine = endTrailer.substr(trailerLen);
    endTrailer = endTrailer.substr(0, trailerLen);
    if (!endTrailer.starts_with(typeLine) || !endTrailer.ends_with(kDashes)) {
      continue;
    }
    // Only blanks may follow the END trailer on its line.
    if (!getLine(restOfEndLine).first.empty()) {
      continue;
    }

    std::string body;
    for (char c : rest.substr(0, endIndex)) {
      if (c != ' ' && c != '\t') {
        body.push_back(c);
      }
    }
    // A body that is not valid base64 does not end the search.
    Result<std::string> bytes = DecodeBase64(body);
    if (!bytes) {
      continue;
    }
    return PemBlock{std::string(typeLine), std::move(*bytes)};
  }
}

std::string EncodePem(std::string_view type, std::string_view bytes) {
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  std::string b64 = B64Enc(bytes);
  // append with a count past the end takes only what is left, so the last line may be shorter than
  // 64.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out.push_back('\n');
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

} // namespace ostrel::tmplfn
