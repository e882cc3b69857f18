// date, dateInZone/date_in_zone, htmlDate, htmlDateInZone, toDate, mustToDate, dateModify/
// date_modify, mustDateModify/must_date_modify, duration, durationRound, ago, unixEpoch, now.
//
// The library accepts several kinds of value for a time; the caller resolves them first: a time
// as it is, an integer as Unix seconds (GoTime::Unix), anything else as GoTime::Now().
#pragma once

#include "lib/base/duration.hpp"
#include "lib/base/error.hpp"
#include "lib/tmplfn/time_format.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::tmplfn {

// t in the Local zone, formatted with layout.
std::string Date(std::string_view layout, const GoTime& t);

// t in the named zone (IANA name, "UTC" or "Local"; an unknown zone means UTC), formatted.
std::string DateInZone(std::string_view layout, const GoTime& t, std::string_view zone);

// "2006-01-02" forms of the two above.
std::string HtmlDate(const GoTime& t);
std::string HtmlDateInZone(const GoTime& t, std::string_view zone);

// The text read with layout in the Local zone; Go's zero time when it does not parse.
GoTime ToDate(std::string_view layout, std::string_view value);
Result<GoTime> MustToDate(std::string_view layout, std::string_view value);

// t moved by a Go duration text ("-1.5h", "+90m"); t itself when the text is not one.
GoTime DateModify(std::string_view duration, const GoTime& t);
Result<GoTime> MustDateModify(std::string_view duration, const GoTime& t);

// duration: a count of seconds printed as a Go duration ("95" -> "1m35s"). The text form reads
// a base-10 integer (0 when it is not one; out-of-range values stick at the int64 limits).
std::string DurationOfSeconds(std::int64_t seconds);
std::string DurationOfSecondsText(std::string_view seconds);

// durationRound: the magnitude in its largest whole unit that it strictly exceeds
// (y = 365d, mo = 30d, d, h, m, s): "2h10m" -> "2h", "24h" -> "24h", "400h" -> "16d", "1s" -> "0s".
std::string DurationRound(Duration d);

// durationRound of a Go duration text (0 when it is not one).
std::string DurationRoundText(std::string_view text);

// durationRound of the time since t.
std::string DurationRoundSince(const GoTime& t, const GoTime& now);

// ago: the time from t to now rounded to whole seconds, as a Go duration.
std::string Ago(const GoTime& t, const GoTime& now);

// unixEpoch: the Unix seconds of t in decimal.
std::string UnixEpoch(const GoTime& t);

} // namespace ostrel::tmplfn
