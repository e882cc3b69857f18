/*
 * Splits a Go layout into literal text and its first element. NextLayoutChunk scans left to right,
 * and at each byte a switch decides whether a reference-time token starts there, trying longer
 * tokens before their own prefixes. The first match returns the text before it, the element, and
 * the text after it; callers loop on that suffix. With no element found, the whole layout is the
 * prefix and the element is None.
 */
#include "lib/tmplfn/time_layout.hpp"

namespace ostrel::tmplfn {

namespace {

bool startsWithLower(std::string_view s) {
  // Keeps "Jan" and "Mon" from matching inside words such as "Janet" or "Monkey".
  return !s.empty() && s[0] >= 'a' && s[0] <= 'z';
}

} // namespace

bool LayoutDigitAt(std::string_view s, std::size_t i) {
  // Bounds-checked, so callers may probe past the end of s.
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

LayoutChunk NextLayoutChunk(std::string_view layout) {
  auto at = [&](std::size_t i, LayoutElem elem, std::size_t len) {
    // The prefix is layout[0, i) and the suffix starts after the len bytes of the element.
    return LayoutChunk{layout.substr(0, i), elem, layout.substr(i + len)};
  };
  auto has = [&](std::size_t i, std::string_view word) {
    return layout.substr(i).starts_with(word);
  };
  for (std::size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
    case 'J':
      if (has(i, "Jan")) {
        if (has(i, "January")) {
          return at(i, LayoutElem::LongMonth, 7);
        }
        if (!startsWithLower(layout.substr(i + 3))) {
          return at(i, LayoutElem::Month, 3);
        }
      }
      break;
    case 'M':
      if (has(i, "Mon")) {
        if (has(i, "Monday")) {
          return at(i, LayoutElem::LongWeekDay, 6);
        }
        if (!startsWithLower(layout.substr(i + 3))) {
          return at(i, LayoutElem::WeekDay, 3);
        }
      }
      if (has(i, "MST")) {
        return at(i, LayoutElem::TZ, 3);
      }
      break;
    case '0':
      if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
        constexpr LayoutElem std0x[] = {LayoutElem::ZeroMonth,
                                        LayoutElem::ZeroDay,
                                        LayoutElem::ZeroHour12,
                                        LayoutElem::ZeroMinute,
                                        LayoutElem::ZeroSecond,
                                        LayoutElem::Year};
        // The second digit indexes the table: "01" is ZeroMonth, "02" ZeroDay, on to "06", the
        // two-digit Year.
        return at(i, std0x[layout[i + 1] - '1'], 2);
      }
      if (has(i, "002")) {
        return at(i, LayoutElem::ZeroYearDay, 3);
      }
      break;
    case '1':
      if (has(i, "15")) {
        return at(i, LayoutElem::Hour, 2);
      }
      // Any other '1' is a numeric month, so a digit 1 in the literal text of a layout is always
      // read as a month.
      return at(i, LayoutElem::NumMonth, 1);
    case '2':
      if (has(i, "2006")) {
        return at(i, LayoutElem::LongYear, 4);
      }
      return at(i, LayoutElem::Day, 1);
    case '_':
      if (has(i, "_2")) {
        // "_2006" is a literal "_" and a year.
        if (has(i + 1, "2006")) {
          // The prefix keeps the underscore and the suffix skips the five bytes of "_2006".
          return LayoutChunk{layout.substr(0, i + 1), LayoutElem::LongYear, layout.substr(i + 5)};
        }
        return at(i, LayoutElem::UnderDay, 2);
      }
      // Reached only when the byte after '_' is not '2', so "__2" is never shadowed by "_2".
      if (has(i, "__2")) {
        return at(i, LayoutElem::UnderYearDay, 3);
      }
      break;
    case '3':
      return at(i, LayoutElem::Hour12, 1);
    case '4':
      return at(i, LayoutElem::Minute, 1);
    case '5':
      return at(i, LayoutElem::Second, 1);
    case 'P':
      if (has(i, "PM")) {
        return at(i, LayoutElem::PM, 2);
      }
      break;
    case 'p':
      if (has(i, "pm")) {
        return at(i, LayoutElem::pm, 2);
      }
      break;
    case '-':
      // Longer zone forms come first; "-0700" would otherwise match the front of "-070000".
      if (has(i, "-070000")) {
        return at(i, LayoutElem::NumSecondsTz, 7);
      }
      if (has(i, "-07:00:00")) {
        return at(i, LayoutElem::NumColonSecondsTZ, 9);
      }
      if (has(i, "-0700")) {
        return at(i, LayoutElem::NumTZ, 5);
      }
      if (has(i, "-07:00")) {
        return at(i, LayoutElem::NumColonTZ, 6);
      }
      if (has(i, "-07")) {
        return at(i, LayoutElem::NumShortTZ, 3);
      }
      break;
    case 'Z':
      if (has(i, "Z070000")) {
        return at(i, LayoutElem::ISO8601SecondsTZ, 7);
      }
      if (has(i, "Z07:00:00")) {
        return at(i, LayoutElem::ISO8601ColonSecondsTZ, 9);
      }
      if (has(i, "Z0700")) {
        return at(i, LayoutElem::ISO8601TZ, 5);
      }
      if (has(i, "Z07:00")) {
        return at(i, LayoutElem::ISO8601ColonTZ, 6);
      }
      if (has(i, "Z07")) {
        return at(i, LayoutElem::ISO8601ShortTZ, 3);
      }
      break;
    case '.':
    case ',':
      // A run of one repeated digit, 0 or 9, not followed by another digit.
      if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
        const char ch = layout[i + 1];
        std::size_t j = i + 1;
        while (j < layout.size() && layout[j] == ch) {
          ++j;
        }
        // A run followed by another digit is not a fraction: in ".01" the ".0" is skipped, the
        // loop moves on, and the '0' then matches "01" as ZeroMonth with "." as prefix.
        if (!LayoutDigitAt(layout, j)) {
          LayoutChunk c =
              at(i, ch == '0' ? LayoutElem::FracSecond0 : LayoutElem::FracSecond9, j - i);
          // digits excludes the separator while the element length j - i includes it: ".000" has
          // length 4 and digits 3.
          c.digits = static_cast<int>(j - (i + 1));
          c.separator = layout[i];
          return c;
        }
      }
      break;
    default:
      break;
    }
  }
  return LayoutChunk{layout, LayoutElem::None, {}};
}

} // namespace ostrel::tmplfn
