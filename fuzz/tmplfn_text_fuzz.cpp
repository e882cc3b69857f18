// Template text kernels on hostile input: time layouts and values, regular expressions with
// their replacement templates, version constraints, and the byte-based string cutters.
#include "lib/tmplfn/number_cast.hpp"
#include "lib/tmplfn/number_decimal.hpp"
#include "lib/tmplfn/regex_go.hpp"
#include "lib/tmplfn/semver_loose.hpp"
#include "lib/tmplfn/strings_case.hpp"
#include "lib/tmplfn/strings_text.hpp"
#include "lib/tmplfn/time_format.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::tmplfn;
  // One byte picks the kernel group and one sets the number, so at least one byte of text remains.
  if (size < 3) {
    return 0;
  }
  // A remainder of 8 selects the group; e.g. a first byte of 10 gives 2, the regular expressions.
  const int which = data[0] % 8;
  // Read as a signed byte, so n spans -128..127 and counts, widths and bounds also come out
  // negative; e.g. 0xFF gives -1.
  const auto n = static_cast<std::int64_t>(static_cast<std::int8_t>(data[1]));
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  // The text splits at its first line feed into a and b; with no line feed, b is empty.
  const std::size_t cut = rest.find('\n');
  const std::string_view a = rest.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? "" : rest.substr(cut + 1);
  switch (which) {
  case 0: {
    // a serves as both the parse layout and the format layout, so any layout that parses is
    // printed again.
    auto t = ParseInLocation(a, b, UTC());
    if (t) {
      (void)t->Format(a);
      (void)t->String();
    }
    break;
  }
  case 1:
    (void)GoTime::Unix(n * 1'000'000'007, n).Format(rest);
    break;
  case 2:
    (void)RegexReplaceAll(a, b, b);
    (void)RegexSplit(a, b, n);
    (void)RegexFindAll(a, b, n);
    break;
  case 3:
    (void)SemverCompare(a, b);
    break;
  case 4:
    (void)SnakeCase(rest);
    (void)CamelCase(rest);
    (void)SwapCase(rest);
    (void)Title(rest);
    (void)Initials(rest);
    break;
  case 5:
    (void)Wrap(n, rest);
    (void)WrapWith(n, "|", rest);
    (void)AbbrevBoth(n, n + 7, rest);
    (void)Substr(n, n * 3, rest);
    (void)Trunc(n, rest);
    break;
  case 6:
    (void)TextToInt64(rest);
    (void)DivF(TextToFloat64(a), {TextToFloat64(b)});
    (void)MulF(TextToFloat64(a), {TextToFloat64(b)});
    break;
  default:
    (void)TrimAll(a, b);
    (void)SplitN(b, a, n);
    (void)Replace(a, "-", b);
    break;
  }
  return 0;
}
