/*
 * Exercises the logger core. Level names and `FormatLine` are tested as pure functions, with the
 * time zone pinned by `TimeZone` and the time fixed by `At`. A `MemoryDestination` records what a
 * Logger delivers, and the `Probe` destination counts set-ups, writes and closes, so fan-out,
 * replacement by name, shutdown and destruction can be checked. A formatter for `Counted` shows
 * that dropped debug messages are never formatted. The final test logs, churns destinations and
 * shuts down from several threads, then counts what reached memory.
 */
#include "lib/log/logger.hpp"
#include "lib/log/memory_destination.hpp"
#include "tests/unit/log/test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// Counts how often it is formatted, to show that dropped messages cost nothing.
struct Counted {
  // Shared counter that the formatter below increments once per formatting. It is atomic because
  // the counter is shared by pointer.
  std::atomic<int>* formatted;
};

} // namespace

// Inherits the `string_view` formatter, so the same format specs parse. `format` bumps the
// counter, then writes the fixed text "counted".
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const Counted& c, Ctx& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace ostrel::log {
namespace {

using testing::At;
using testing::kDec15;
using testing::TimeZone;

TEST(LevelName, NamesEveryLevel) {
  struct Case {
    Level level;
    std::string_view name;
    int number;
  };

  // The numbers follow syslog severity order, 0 to 7. The cast to 42 checks that a value outside
  // the enum is named "UNKNOWN" and keeps its number.
  const Case cases[] = {
      {Level::Emergency, "EMERGENCY", 0},
      {Level::Alert, "ALERT", 1},
      {Level::Critical, "CRITICAL", 2},
      {Level::Error, "ERROR", 3},
      {Level::Warning, "WARNING", 4},
      {Level::Notice, "NOTICE", 5},
      {Level::Info, "INFO", 6},
      {Level::Debug, "DEBUG", 7},
      {static_cast<Level>(42), "UNKNOWN", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LevelName(c.level), c.name);
    EXPECT_EQ(static_cast<int>(c.level), c.number);
  }
}

TEST(FormatLine, LaysOutTimeLocationPrefixLevelAndMessage) {
  TimeZone tz("UTC0");
  // One fixed location for every record, so the expected `file:line` text can be built once for
  // all cases.
  constexpr auto here = std::source_location::current();
  const std::string loc = std::string(here.file_name()) + ":" + std::to_string(here.line());

  struct Case {
    std::string_view name;
    Level level;
    std::string message;
    std::string_view prefix;
    bool debug;
    std::string want;
  };

  // With debug on, "file:line: " goes before the prefix at any level. A message that already ends
  // in a line feed gets no second one. An empty prefix leaves no extra space before the level.
  const Case cases[] = {
      {"plain",
       Level::Info,
       "main: Ostrel version v1.2.3",
       "Ostrel",
       false,
       "2026/12/15 07:00:00 Ostrel [INFO] main: Ostrel version v1.2.3\n"},
      {"debug shows the location",
       Level::Debug,
       "main: x",
       "Ostrel",
       true,
       "2026/12/15 07:00:00 " + loc + ": Ostrel [DEBUG] main: x\n"},
      {"debug on also locates other levels",
       Level::Error,
       "boom",
       "Ostrel",
       true,
       "2026/12/15 07:00:00 " + loc + ": Ostrel [ERROR] boom\n"},
      {"inner line feeds kept",
       Level::Warning,
       "a\n\tSTDOUT: \n\tSTDERR: b",
       "Ostrel",
       false,
       "2026/12/15 07:00:00 Ostrel [WARNING] a\n\tSTDOUT: \n\tSTDERR: b\n"},
      {"final line feed not doubled",
       Level::Error,
       "x\n\tSTDERR: y\n",
       "Ostrel",
       false,
       "2026/12/15 07:00:00 Ostrel [ERROR] x\n\tSTDERR: y\n"},
      {"empty message",
       Level::Notice,
       "",
       "Ostrel",
       false,
       "2026/12/15 07:00:00 Ostrel [NOTICE] \n"},
      {"no prefix", Level::Info, "m", "", false, "2026/12/15 07:00:00 [INFO] m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record holds level, message, call site and time. Every case is stamped at `kDec15`.
    Record r{c.level, c.message, here, At(kDec15)};
    EXPECT_EQ(FormatLine(r, LineFormat{c.prefix, c.debug}), c.want);
  }
}

TEST(FormatLine, UsesLocalTimeWithTwoDigitFields) {
  struct Case {
    const char* tz;
    std::time_t secs;
    std::string_view want;
  };

  // POSIX TZ offsets are written west-positive. "XST-2" is two hours ahead of UTC, so time 0 shows
  // as 02:00, and "XST+5" turns 07:00 UTC into 02:00. The last case checks that single-digit month
  // and day are zero-padded.
  const Case cases[] = {
      {"UTC0", 0, "1970/01/01 00:00:00 "},
      {"XST-2", 0, "1970/01/01 02:00:00 "},      // two hours east of UTC
      {"XST+5", kDec15, "2026/12/15 02:00:00 "}, // five hours west
      {"UTC0", 1772755198, "2026/03/05 23:59:58 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone tz(c.tz);
    Record r{Level::Info, "m", std::source_location::current(), At(c.secs)};
    // Only the date, time and following space are compared. The rest of the line is not part of
    // this test.
    EXPECT_EQ(FormatLine(r, {"P", false}).substr(0, c.want.size()), c.want);
  }
}

class LoggerTest : public ::testing::Test {
protected:
  LoggerTest() {
    // The copy handed to the logger shares its records with `mem`, as the checks on `mem` below
    // rely on.
    EXPECT_FALSE(logger.AddDestination("mem", std::make_unique<MemoryDestination>(mem)));
  }

  Logger logger{"Ostrel", false};
  MemoryDestination mem;
};

TEST_F(LoggerTest, EachLevelReachesTheDestinationFormatted) {
  logger.Info("conf.NewConf: Reading '{}'.", "/etc/ostrel.conf");
  logger.Notice("n {} {}", 1, std::string("two"));
  logger.Warning("w {:>3}", 7);
  logger.Error("e {}", std::string_view("v"));
  logger.Critical("c");
  // `Log` takes its text as it is, so the braces stay unformatted.
  logger.Log(Level::Alert, "already {} text");

  EXPECT_TRUE(mem.Has(Level::Info, "conf.NewConf: Reading '/etc/ostrel.conf'."));
  EXPECT_TRUE(mem.Has(Level::Notice, "n 1 two"));
  EXPECT_TRUE(mem.Has(Level::Warning, "w   7"));
  EXPECT_TRUE(mem.Has(Level::Error, "e v"));
  EXPECT_TRUE(mem.Has(Level::Critical, "c"));
  EXPECT_TRUE(mem.Has(Level::Alert, "already {} text"));
  // `Has` needs both the same level and the exact message. `Contains`, checked next, matches a
  // substring.
  EXPECT_FALSE(mem.Has(Level::Info, "n 1 two")); // the level is part of the match
  EXPECT_TRUE(mem.Contains(Level::Info, "Reading"));
  EXPECT_FALSE(mem.Has(Level::Info, "Reading"));
  EXPECT_EQ(mem.Records().size(), 6u);
}

TEST_F(LoggerTest, DebugSwitchDropsDebugMessagesWithoutFormattingThem) {
  std::atomic<int> formatted = 0;
  // With debug off, the counter stays at 0 across both calls. This proves the arguments were never
  // formatted, not merely that the output was discarded.
  logger.Debug("off {}", Counted{&formatted});
  logger.Log(Level::Debug, "off too");
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(mem.Count(Level::Debug), 0u);

  logger.SetDebug(true);
  EXPECT_TRUE(logger.DebugOn());
  logger.Debug("on {}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_TRUE(mem.Has(Level::Debug, "on counted"));

  // Other levels never depend on the switch.
  logger.SetDebug(false);
  // The counter reaches 2 here, and Info is delivered although debug was switched back off.
  logger.Info("info {}", Counted{&formatted});
  EXPECT_TRUE(mem.Has(Level::Info, "info counted"));
}

TEST_F(LoggerTest, RecordsTheCallersLocationAndShowsItOnlyWithDebug) {
  TimeZone tz("UTC0");
  // Fixes every record's time at `kDec15`, so the formatted lines below can be compared exactly.
  logger.SetClock([] { return At(kDec15); });
  logger.Info("where am I");
  const int line = __LINE__ - 1;
  logger.SetDebug(true);
  logger.Debug("and now");
  const int debugLine = __LINE__ - 1;

  const auto records = mem.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].where.line(), static_cast<unsigned>(line));
  EXPECT_EQ(records[1].where.line(), static_cast<unsigned>(debugLine));
  const std::string file = records[0].where.file_name();
  // Only the end of the path is checked, since `source_location` may report the file with a
  // leading directory prefix.
  EXPECT_TRUE(file.ends_with("tests/unit/log/logger_test.cpp")) << file;

  const auto lines = mem.Lines();
  EXPECT_EQ(lines[0], "2026/12/15 07:00:00 Ostrel [INFO] where am I\n");
  EXPECT_EQ(lines[1],
            "2026/12/15 07:00:00 " + file + ":" + std::to_string(debugLine)
                + ": Ostrel [DEBUG] and now\n");
}

TEST_F(LoggerTest, ARunTimeFormatErrorIsLoggedNotThrown) {
  // `fmt::runtime` skips the compile-time check. The argument-count mismatch is then caught while
  // logging and reported as an Info message naming the format string, and the next call still
  // works.
  logger.Info(fmt::runtime("{} and {}"), 1);
  logger.Info(fmt::runtime("fine {}"), 2);
  EXPECT_TRUE(mem.Contains(Level::Info, "log: bad format string '{} and {}'"));
  EXPECT_TRUE(mem.Has(Level::Info, "fine 2"));
}

// A destination that reports its life cycle into shared counters.
struct Probe : Destination {
  // The counters are atomics because the churn thread in the last test updates them while other
  // threads log.
  struct Counts {
    std::atomic<int> setups = 0, writes = 0, closes = 0;
  };

  // A default `Error` is the success value, so `Setup` succeeds unless an error is supplied.
  Probe(Counts* c, ostrel::Error setupErr = {}) : counts(c), err(std::move(setupErr)) {}

  ostrel::Error Setup() override {
    ++counts->setups;
    return err;
  }

  void Write(const Record&, const LineFormat&) override { ++counts->writes; }

  void Close() override { ++counts->closes; }

  Counts* counts;
  ostrel::Error err;
};

TEST(Logger, FansOutToNamedDestinationsAndReplacesByName) {
  Logger logger("P", false);
  Probe::Counts a, b, c;
  ASSERT_FALSE(logger.AddDestination("a", std::make_unique<Probe>(&a)));
  ASSERT_FALSE(logger.AddDestination("b", std::make_unique<Probe>(&b)));
  logger.Info("one");
  EXPECT_EQ(a.writes, 1);
  EXPECT_EQ(b.writes, 1);

  // Same name: the old destination is closed and gets nothing more.
  ASSERT_FALSE(logger.AddDestination("a", std::make_unique<Probe>(&c)));
  // Replacing a destination by name closes the old one exactly once. From then on only the new one
  // receives writes.
  EXPECT_EQ(a.closes, 1);
  logger.Info("two");
  EXPECT_EQ(a.writes, 1);
  EXPECT_EQ(c.writes, 1);
  EXPECT_EQ(b.writes, 2);

  // `RemoveDestination` returns true only when the name was present. The second call finds
  // nothing, and `b` is still closed only once.
  EXPECT_TRUE(logger.RemoveDestination("b"));
  EXPECT_FALSE(logger.RemoveDestination("b"));
  EXPECT_EQ(b.closes, 1);
  logger.Info("three");
  EXPECT_EQ(b.writes, 2);
  EXPECT_EQ(c.writes, 2);
}

TEST(Logger, AFailedSetupIsReturnedAndTheDestinationLeftOut) {
  const ostrel::Error errBroken = NewError("broken");
  Logger logger("P", false);
  Probe::Counts counts;
  ostrel::Error err = logger.AddDestination("x", std::make_unique<Probe>(&counts, errBroken));
  EXPECT_TRUE(Is(err, errBroken));
  logger.Error("dropped");
  EXPECT_EQ(counts.writes, 0);
  EXPECT_FALSE(logger.RemoveDestination("x"));
  // A null destination is refused with an error.
  EXPECT_TRUE(logger.AddDestination("y", nullptr));
}

TEST(Logger, ShutdownClosesOnceAndDropsLaterMessages) {
  Probe::Counts counts;
  MemoryDestination mem;
  {
    // Debug is on here, so the "after" Debug call is dropped only because of the shutdown.
    Logger logger("P", true);
    ASSERT_FALSE(logger.AddDestination("probe", std::make_unique<Probe>(&counts)));
    ASSERT_FALSE(logger.AddDestination("mem", std::make_unique<MemoryDestination>(mem)));
    logger.Info("before");
    logger.Shutdown();
    EXPECT_EQ(counts.closes, 1);
    logger.Error("after");
    logger.Debug("after");
    // A second `Shutdown` changes nothing. The close count stays at 1.
    logger.Shutdown();

    Probe::Counts late;
    EXPECT_TRUE(
        Is(logger.AddDestination("late", std::make_unique<Probe>(&late)), ErrLoggerShutDown));
    EXPECT_EQ(late.closes, 1); // set up, then refused: released again
  }
  EXPECT_EQ(counts.closes, 1); // the destructor does not close twice
  EXPECT_EQ(counts.writes, 1);
  // The memory store outlives the logger that owned its destination.
  EXPECT_EQ(mem.Records().size(), 1u);
  EXPECT_TRUE(mem.Has(Level::Info, "before"));
}

TEST(Logger, DestructorShutsDown) {
  Probe::Counts counts;
  {
    Logger logger("P", false);
    ASSERT_FALSE(logger.AddDestination("probe", std::make_unique<Probe>(&counts)));
  }
  EXPECT_EQ(counts.closes, 1);
}

// Logging, adding and removing destinations and shutting down from many threads at once: every
// message logged before the shutdown reaches the memory destination whole.
TEST(Logger, ManyThreadsAtOnce) {
  // Debug is on, so every message reaches memory. That is 8 threads × 300 = 2400 records, of which
  // the odd `i`, 150 per thread, give 1200 Debug records. The thread and index in each text make
  // all 2400 distinct.
  Logger logger("P", true);
  MemoryDestination mem;
  ASSERT_FALSE(logger.AddDestination("mem", std::make_unique<MemoryDestination>(mem)));
  constexpr int threads = 8, perThread = 300;
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          if (i % 2 == 0) {
            logger.Info("thread {} message {}", t, i);
          } else {
            logger.Debug("thread {} message {}", t, i);
          }
        }
      });
    }
    // Each added-then-removed Probe must be closed exactly once, even while other threads are
    // logging.
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        Probe::Counts counts;
        EXPECT_FALSE(logger.AddDestination("churn", std::make_unique<Probe>(&counts)));
        logger.RemoveDestination("churn");
        EXPECT_EQ(counts.closes, 1);
      }
    });
  }
  // The `jthread` vector went out of scope above, which joined every worker. All messages were
  // logged before this shutdown.
  logger.Shutdown();

  std::set<std::string> seen;
  for (const Record& r : mem.Records()) {
    seen.insert(r.message);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
  EXPECT_EQ(mem.Records().size(), static_cast<std::size_t>(threads * perThread));
  EXPECT_EQ(mem.Count(Level::Debug), static_cast<std::size_t>(threads * perThread / 2));
}

} // namespace
} // namespace ostrel::log
