// The logger's fan-out and the shared line layout of file and stream destinations.
#include "lib/log/logger.hpp"

#include <time.h>

#include <algorithm>
#include <mutex>

namespace ostrel::log {

// Returned by AddDestination when it finds shutDown_ set; Log ignores shutdown without any error.
const ostrel::Error ErrLoggerShutDown = NewError("log: logger is shut down");

std::string_view LevelName(Level level) {
  switch (level) {
  case Level::Emergency:
    return "EMERGENCY";
  case Level::Alert:
    return "ALERT";
  case Level::Critical:
    return "CRITICAL";
  case Level::Error:
    return "ERROR";
  case Level::Warning:
    return "WARNING";
  case Level::Notice:
    return "NOTICE";
  case Level::Info:
    return "INFO";
  case Level::Debug:
    return "DEBUG";
  }
  // Reached only for an int cast into Level outside 0..7, since the switch names every enumerator
  // and has no default.
  return "UNKNOWN";
}

std::string FormatLine(const Record& record, const LineFormat& format) {
  // localtime_r fills the caller's tm, so concurrent Log calls never share the static buffer that
  // localtime uses.
  const std::time_t secs = std::chrono::system_clock::to_time_t(record.time);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; fields are zero-padded to
  // fixed widths.
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ",
                                 tm.tm_year + 1900,
                                 tm.tm_mon + 1,
                                 tm.tm_mday,
                                 tm.tm_hour,
                                 tm.tm_min,
                                 tm.tm_sec);
  if (format.debug) {
    fmt::format_to(
        std::back_inserter(line), "{}:{}: ", record.where.file_name(), record.where.line());
  }
  if (!format.prefix.empty()) {
    line.append(format.prefix);
    line.push_back(' ');
  }
  fmt::format_to(std::back_inserter(line), "[{}] ", LevelName(record.level));
  line.append(record.message);
  // A message that brings its own final line feed must not leave an empty line behind it.
  if (line.back() != '\n') {
    line.push_back('\n');
  }
  return line;
}

Logger::Logger(std::string prefix, bool debug)
    : prefix_(std::move(prefix)),
      debug_(debug),
      clock_([] { return std::chrono::system_clock::now(); }) {}

Logger::~Logger() {
  Shutdown();
}

ostrel::Error Logger::AddDestination(std::string name, std::unique_ptr<Destination> destination) {
  if (!destination) {
    return NewError("log: no destination given for " + name);
  }
  // Set up outside the lock: the destination is not shared yet, and opening a file or a socket
  // must not hold up threads that are logging.
  if (ostrel::Error err = destination->Setup()) {
    return err;
  }
  // Kept outside the lock so the old destination's Close runs after the lock is released.
  std::unique_ptr<Destination> replaced;
  {
    std::unique_lock lock(mu_);
    // Checked under the lock so Shutdown cannot slip in between; the destination was set up but
    // never added, so it is closed here.
    if (shutDown_) {
      lock.unlock();
      destination->Close();
      return ErrLoggerShutDown;
    }
    auto it = std::find_if(destinations_.begin(), destinations_.end(), [&](const auto& entry) {
      return entry.first == name;
    });
    // A duplicate name is replaced in place, keeping its slot in the fan-out order.
    if (it != destinations_.end()) {
      replaced = std::move(it->second);
      it->second = std::move(destination);
    } else {
      destinations_.emplace_back(std::move(name), std::move(destination));
    }
  }
  // Once the exclusive lock was held and the entry swapped out, no Write can still be running on
  // it, so Close keeps the no-overlap rule.
  if (replaced) {
    replaced->Close();
  }
  return {};
}

bool Logger::RemoveDestination(std::string_view name) {
  std::unique_ptr<Destination> removed;
  {
    std::unique_lock lock(mu_);
    auto it = std::find_if(destinations_.begin(), destinations_.end(), [&](const auto& entry) {
      return entry.first == name;
    });
    if (it == destinations_.end()) {
      return false;
    }
    removed = std::move(it->second);
    destinations_.erase(it);
  }
  // Same reasoning as in AddDestination: the destination left the vector under the exclusive lock,
  // so no writer still holds it.
  removed->Close();
  return true;
}

void Logger::SetClock(Clock clock) {
  // Exclusive, because Log calls clock_ while holding only the shared lock.
  std::unique_lock lock(mu_);
  clock_ = std::move(clock);
}

void Logger::Log(Level level, std::string message, std::source_location where) {
  // Debug messages are dropped before any locking while debug is off.
  if (!enabled(level)) {
    return;
  }
  // Shared, so many threads fan out at once; each destination must cope with concurrent Write.
  std::shared_lock lock(mu_);
  if (shutDown_ || destinations_.empty()) {
    return;
  }
  const Record record{level, std::move(message), where, clock_()};
  const LineFormat format{prefix_, DebugOn()};
  for (const auto& entry : destinations_) {
    entry.second->Write(record, format);
  }
}

void Logger::Shutdown() {
  std::vector<std::pair<std::string, std::unique_ptr<Destination>>> closing;
  {
    std::unique_lock lock(mu_);
    shutDown_ = true;
    // Leaves destinations_ empty, so later Log calls return early; a second Shutdown swaps an
    // empty vector and closes nothing.
    closing.swap(destinations_);
  }
  for (auto& entry : closing) {
    entry.second->Close();
  }
}

std::string Logger::badFormat(const char* data, std::size_t size, const char* what) {
  return fmt::format("log: bad format string '{}': {}", std::string_view(data, size), what);
}

} // namespace ostrel::log
