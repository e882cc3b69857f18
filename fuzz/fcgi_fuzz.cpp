// Fuzzes the FastCGI connection state machine: any byte stream ends in answers or an error, every
// answer is a well-formed record stream within the limits, and how the bytes are split between
// reads never changes what is answered.
#include "lib/fcgi/record.hpp"
#include "lib/fcgi/session.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace ostrel::fcgi;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fcgi_fuzz: %s\n", what);
    std::abort();
  }
}

constexpr Limits kLimits{.maxParamBytes = 512, .maxBodyBytes = 1024};

struct Outcome {
  std::string out;
  bool failed = false;
  bool closed = false;
};

// Feeds text in pieces of the given size (0: all at once).
Outcome run(std::string_view text, std::size_t piece) {
  Outcome o;
  Session s(
      [](const Request& r, ResponseStream& w) {
        check(r.body.size() <= kLimits.maxBodyBytes, "body beyond its limit");
        std::size_t paramBytes = 0;
        for (const Pair& p : r.params) {
          paramBytes += p.name.size() + p.value.size();
        }
        check(paramBytes <= kLimits.maxParamBytes, "params beyond their limit");
        (void)w.Write(r.body);
        // Large enough to need several records.
        (void)w.Write(std::string(r.params.size() * 40000, 'p'));
      },
      SessionOptions{.limits = kLimits, .maxConns = 4, .maxReqs = 4},
      [&o](std::string_view bytes) {
        o.out.append(bytes);
        return ostrel::Error();
      });
  while (!text.empty()) {
    const std::size_t n = piece == 0 ? text.size() : std::min(piece, text.size());
    auto st = s.Feed(text.substr(0, n));
    text.remove_prefix(n);
    if (!st) {
      check(!st.error().Text().empty(), "error without a text");
      o.failed = true;
      break;
    }
    if (*st == ConnStatus::Close) {
      o.closed = true;
      break;
    }
  }
  return o;
}

void checkAnswer(const std::string& out) {
  RecordReader reader;
  reader.Feed(out);
  while (true) {
    auto r = reader.Next();
    check(r.has_value(), "answer with a bad version");
    if (!*r) {
      break;
    }
    check((*r)->content.size() <= kMaxContentLen, "record too long");
  }
  check(reader.Empty(), "answer ends mid-record");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = data[0] % 17;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = run(text, 0);
  const Outcome split = run(text, piece);
  checkAnswer(whole.out);
  check(whole.out == split.out, "splitting the input changed the answer");
  check(whole.failed == split.failed && whole.closed == split.closed,
        "splitting the input changed the outcome");

  // Name-value pairs: what decodes re-encodes to the same pairs.
  if (auto pairs = DecodePairs(text)) {
    std::string again;
    for (const Pair& p : *pairs) {
      AppendPair(again, p.name, p.value);
    }
    auto back = DecodePairs(again);
    check(back.has_value() && *back == *pairs, "pairs did not survive a round trip");
  }
  return 0;
}
