// A destination that keeps records in memory so tests can assert on what was logged.
//
// Copies share one store: hand a copy to the logger and keep the original to inspect it, even
// after the logger is gone:
//   log::MemoryDestination mem;
//   logger.AddDestination("mem", std::make_unique<log::MemoryDestination>(mem));
//   EXPECT_TRUE(mem.Has(log::Level::Info, "main: started"));
#pragma once

#include "lib/log/logger.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::log {

class MemoryDestination : public Destination {
public:
  MemoryDestination();

  void Write(const Record& record, const LineFormat& format) override;

  std::string Describe() const override { return "memory"; }

  // Every record written so far, in order.
  std::vector<Record> Records() const;

  // The lines a file destination would have written for those records.
  std::vector<std::string> Lines() const;

  // A record of this level whose message is exactly text.
  bool Has(Level level, std::string_view text) const;

  // A record of this level whose message contains text.
  bool Contains(Level level, std::string_view text) const;

  // The number of records of this level whose message contains text ("" counts them all).
  std::size_t Count(Level level, std::string_view text = "") const;

  void Clear();

private:
  struct Store {
    mutable std::mutex mu;
    std::vector<Record> records;    // mu
    std::vector<std::string> lines; // mu
  };

  std::shared_ptr<Store> store_;
};

} // namespace ostrel::log
