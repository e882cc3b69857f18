// Signed nanosecond durations that read and print their text exactly as Go's time.Duration does.
#pragma once

#include "lib/base/error.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace ostrel {

class Duration {
public:
  constexpr Duration() = default;

  constexpr explicit Duration(std::int64_t ns) : ns_(ns) {}

  // Reads "[+-]" then "0" or one or more NUMBER UNIT pairs (units ns, us, µs, μs, ms, s, m, h),
  // such as "300ms", "-1.5h" or "2h45m". Error texts are Go's time.ParseDuration texts.
  static Result<Duration> Parse(std::string_view text);

  // The canonical text: "1h2m3.5s", "1.5ms", "0s"; parsing it gives back the same duration.
  std::string String() const;

  constexpr std::int64_t Nanoseconds() const { return ns_; }

  double Hours() const;
  double Minutes() const;
  double Seconds() const;

  std::int64_t Milliseconds() const { return ns_ / 1'000'000; }

  std::int64_t Microseconds() const { return ns_ / 1'000; }

  // The absolute value; the most negative duration, which has no positive twin, gives the largest.
  Duration Abs() const;

  // Rounds halfway values away from zero; saturates at the largest and smallest durations. A
  // non-positive m leaves the duration unchanged.
  Duration Round(Duration m) const;

  // Rounds toward zero to a multiple of m; a non-positive m leaves the duration unchanged.
  Duration Truncate(Duration m) const;

  std::chrono::nanoseconds ToChrono() const { return std::chrono::nanoseconds(ns_); }

  auto operator<=>(const Duration&) const = default;

  // Arithmetic wraps around on overflow, as Go's int64 arithmetic does.
  friend constexpr Duration operator+(Duration a, Duration b) {
    return Duration(static_cast<std::int64_t>(static_cast<std::uint64_t>(a.ns_)
                                              + static_cast<std::uint64_t>(b.ns_)));
  }

  friend constexpr Duration operator-(Duration a, Duration b) {
    return Duration(static_cast<std::int64_t>(static_cast<std::uint64_t>(a.ns_)
                                              - static_cast<std::uint64_t>(b.ns_)));
  }

  friend constexpr Duration operator-(Duration a) { return Duration() - a; }

  friend constexpr Duration operator*(std::int64_t n, Duration a) {
    return Duration(static_cast<std::int64_t>(static_cast<std::uint64_t>(n)
                                              * static_cast<std::uint64_t>(a.ns_)));
  }

  friend constexpr Duration operator*(Duration a, std::int64_t n) { return n * a; }

private:
  std::int64_t ns_ = 0;
};

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1'000};
inline constexpr Duration Millisecond{1'000'000};
inline constexpr Duration Second{1'000'000'000};
inline constexpr Duration Minute{60'000'000'000};
inline constexpr Duration Hour{3'600'000'000'000};
inline constexpr Duration MinDuration{std::numeric_limits<std::int64_t>::min()};
inline constexpr Duration MaxDuration{std::numeric_limits<std::int64_t>::max()};

} // namespace ostrel
