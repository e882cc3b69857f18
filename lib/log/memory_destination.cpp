// Records kept in memory for tests.
#include "lib/log/memory_destination.hpp"

namespace ostrel::log {

// Copies copy the shared_ptr, so every copy reads and writes the same Store.
MemoryDestination::MemoryDestination() : store_(std::make_shared<Store>()) {}

void MemoryDestination::Write(const Record& record, const LineFormat& format) {
  // Formatted before locking so the mutex is held only for the two appends.
  std::string line = FormatLine(record, format);
  std::lock_guard lock(store_->mu);
  store_->records.push_back(record);
  store_->lines.push_back(std::move(line));
}

std::vector<Record> MemoryDestination::Records() const {
  std::lock_guard lock(store_->mu);
  // Returns a copy taken under the lock, a snapshot unaffected by later writes.
  return store_->records;
}

std::vector<std::string> MemoryDestination::Lines() const {
  std::lock_guard lock(store_->mu);
  return store_->lines;
}

// Exact match on the message, unlike Count and Contains, which look for a substring.
bool MemoryDestination::Has(Level level, std::string_view text) const {
  std::lock_guard lock(store_->mu);
  for (const Record& r : store_->records) {
    if (r.level == level && r.message == text) {
      return true;
    }
  }
  return false;
}

bool MemoryDestination::Contains(Level level, std::string_view text) const {
  return Count(level, text) > 0;
}

std::size_t MemoryDestination::Count(Level level, std::string_view text) const {
  std::lock_guard lock(store_->mu);
  std::size_t n = 0;
  for (const Record& r : store_->records) {
    // find("") returns 0, so an empty text counts every record of the level.
    if (r.level == level && r.message.find(text) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

void MemoryDestination::Clear() {
  std::lock_guard lock(store_->mu);
  store_->records.clear();
  store_->lines.clear();
}

} // namespace ostrel::log
