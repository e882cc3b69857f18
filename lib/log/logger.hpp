// A levelled logger with a prefix that fans each message out to named destinations.
//
// Usage:
//   log::Logger logger("Ostrel", debug);
//   auto dest = log::ChooseDestination(options);  // destinations.hpp
//   if (!dest) { ... dest.error() ... }
//   if (ostrel::Error err = logger.AddDestination("default", std::move(*dest))) { ... }
//   logger.Info("conf.NewConf: Reading '{}'.", path);
//
// Format strings are checked at compile time ({fmt} rules); a literal that does not match its
// arguments does not compile. Text known only at run time goes through Log() or fmt::runtime().
// Every call captures its source location; it is printed only when debug is on. Debug-level
// messages are neither formatted nor written while debug is off.
//
// All members are safe to call from many threads at once. After Shutdown (or destruction) the
// destinations are closed and later messages are dropped silently.
#pragma once

#include "lib/base/error.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel::log {

// Numbered as the system log's severities, so a level converts to a priority unchanged.
enum class Level : int {
  Emergency = 0,
  Alert = 1,
  Critical = 2,
  Error = 3,
  Warning = 4,
  Notice = 5,
  Info = 6,
  Debug = 7,
};

// "DEBUG", "INFO", "NOTICE", "WARNING", "ERROR", "CRITICAL", "ALERT", "EMERGENCY";
// "UNKNOWN" for a value outside the enumeration.
std::string_view LevelName(Level level);

// One message as handed to the destinations.
struct Record {
  Level level = Level::Info;
  std::string message;
  std::source_location where;
  std::chrono::system_clock::time_point time;
};

// What a destination needs from the logger to lay out a record.
struct LineFormat {
  std::string_view prefix;
  bool debug = false; // show the source location
};

// The text line used by file and stream destinations, newline included:
// "YYYY/MM/DD HH:MM:SS " (local time), with debug "FILE:LINE: ", then "PREFIX " (omitted when
// the prefix is empty), "[LEVEL] ", the message, and "\n" unless the message already ends in one.
std::string FormatLine(const Record& record, const LineFormat& format);

// Where messages go. Write may be called from several threads at once and must not block on
// other writers longer than the underlying system call; Setup and Close are never concurrent
// with Write or with each other.
class Destination {
public:
  virtual ~Destination() = default;

  // Prepares the destination (opens files, ...). Called by Logger::AddDestination; calling it
  // again on a destination that is ready does nothing.
  virtual ostrel::Error Setup() { return {}; }

  // Writes one record. Failures are not reported: there is nowhere left to report them.
  virtual void Write(const Record& record, const LineFormat& format) = 0;

  // Releases what Setup acquired. Writes after Close are dropped.
  virtual void Close() {}

  // A short human-readable description, e.g. "file /var/log/x.log".
  virtual std::string Describe() const { return "destination"; }
};

// A format string checked against its argument types at compile time, together with the
// location of the logging call (captured by the defaulted argument at the call site).
template <class... A>
struct Fmt {
  template <std::convertible_to<std::string_view> S>
  consteval Fmt(const S& text, std::source_location loc = std::source_location::current())
      : str(text), where(loc) {}

  // fmt::runtime(text): checked only when formatted; a bad format is logged as such.
  Fmt(fmt::basic_runtime<char> text, std::source_location loc = std::source_location::current())
      : str(text), where(loc) {}

  fmt::format_string<A...> str;
  std::source_location where;
};

class Logger {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Logger(std::string prefix, bool debug);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Runs the destination's Setup and, when it succeeds, adds it under name; a destination
  // already under that name is closed and replaced. On failure the destination is dropped and
  // Setup's error returned. After Shutdown this fails with ErrLoggerShutDown.
  ostrel::Error AddDestination(std::string name, std::unique_ptr<Destination> destination);

  // Closes and removes the named destination; false when there is none.
  bool RemoveDestination(std::string_view name);

  const std::string& Prefix() const { return prefix_; }

  bool DebugOn() const { return debug_.load(std::memory_order_relaxed); }

  void SetDebug(bool on) { debug_.store(on, std::memory_order_relaxed); }

  // Replaces the clock that stamps records (tests use a fixed one).
  void SetClock(Clock clock);

  template <class... A>
  void Debug(Fmt<std::type_identity_t<A>...> f, A&&... args) {
    emit(Level::Debug, f, std::forward<A>(args)...);
  }

  template <class... A>
  void Info(Fmt<std::type_identity_t<A>...> f, A&&... args) {
    emit(Level::Info, f, std::forward<A>(args)...);
  }

  template <class... A>
  void Notice(Fmt<std::type_identity_t<A>...> f, A&&... args) {
    emit(Level::Notice, f, std::forward<A>(args)...);
  }

  template <class... A>
  void Warning(Fmt<std::type_identity_t<A>...> f, A&&... args) {
    emit(Level::Warning, f, std::forward<A>(args)...);
  }

  template <class... A>
  void Error(Fmt<std::type_identity_t<A>...> f, A&&... args) {
    emit(Level::Error, f, std::forward<A>(args)...);
  }

  template <class... A>
  void Critical(Fmt<std::type_identity_t<A>...> f, A&&... args) {
    emit(Level::Critical, f, std::forward<A>(args)...);
  }

  // Logs a message that is already text (no formatting applied).
  void Log(Level level,
           std::string message,
           std::source_location where = std::source_location::current());

  // Closes every destination; later messages are dropped. Safe to call more than once.
  void Shutdown();

private:
  bool enabled(Level level) const { return level != Level::Debug || DebugOn(); }

  template <class... A>
  void emit(Level level, const Fmt<std::type_identity_t<A>...>& f, A&&... args) {
    if (!enabled(level)) {
      return;
    }
    std::string text;
    try {
      text = fmt::format(f.str, std::forward<A>(args)...);
    } catch (const fmt::format_error& e) {
      // Only a run-time format string can get here; keep the message rather than lose it.
      text = badFormat(fmt::string_view(f.str).data(), fmt::string_view(f.str).size(), e.what());
    }
    Log(level, std::move(text), f.where);
  }

  static std::string badFormat(const char* data, std::size_t size, const char* what);

  const std::string prefix_;
  std::atomic<bool> debug_;
  mutable std::shared_mutex mu_; // writers share it; set-up, removal and shutdown hold it alone
  std::vector<std::pair<std::string, std::unique_ptr<Destination>>> destinations_; // mu_
  bool shutDown_ = false;                                                          // mu_
  Clock clock_;                                                                    // mu_
};

// "log: logger is shut down": AddDestination after Shutdown.
extern const ostrel::Error ErrLoggerShutDown;

} // namespace ostrel::log
