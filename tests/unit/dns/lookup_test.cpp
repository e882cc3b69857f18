/*
 * Unit checks of DNS helpers that need no resolver: ordering SRV records with an injected random
 * source, parsing IP literals, validating host names, and LookupHost on a literal. SortSRV gets a
 * callback that records each bound it is asked for and returns scripted rolls (0 once they run
 * out), so every weighted pick is fixed and the draws can be asserted.
 */
#include "lib/dns/lookup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::dns {
namespace {

// The records are written as target, port, priority, weight. The expectations are consistent with
// records sorted by priority, then weight, within each priority; a roll r picks the first record
// whose running weight total exceeds r, and that record is swapped to the front. With light 40 and
// heavy 60, a roll of 10 picks light and a roll of 40 picks heavy.
TEST(SortSRV, FollowsPriorityThenWeightedPicks) {
  struct Case {
    std::string what;
    std::vector<SRV> in;
    std::vector<int> rolls;         // what the random source returns, in order
    std::vector<std::string> order; // targets after sorting
    std::vector<int> sums;          // the bounds the random source was asked for
  };

  const Case cases[] = {
      {"lower priority value first, no weights, no randomness",
       {{"b.", 1, 20, 0}, {"a.", 1, 10, 0}},
       {},
       {"a.", "b."},
       {}},
      {"a low roll picks the lighter record",
       {{"heavy.", 1, 10, 60}, {"light.", 1, 10, 40}},
       {10},
       {"light.", "heavy."},
       {100}},
      {"a high roll picks the heavier record",
       {{"heavy.", 1, 10, 60}, {"light.", 1, 10, 40}},
       {40},
       {"heavy.", "light."},
       {100}},
      {"zero weight is never picked while weight remains",
       {{"zero.", 1, 10, 0}, {"some.", 1, 10, 5}},
       {0},
       {"some.", "zero."},
       {5}},
      {"each priority is shuffled on its own",
       {{"d.", 1, 20, 0}, {"c.", 1, 20, 3}, {"b.", 1, 10, 1}, {"a.", 1, 10, 1}},
       {1, 0},
       {"a.", "b.", "c.", "d."},
       {2, 3}},
      {"picked records leave the draw",
       {{"x.", 1, 5, 1}, {"y.", 1, 5, 1}, {"z.", 1, 5, 1}},
       {2, 0},
       {"z.", "y.", "x."},
       {3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SRV> recs = c.in;
    std::vector<int> sums;
    std::size_t next = 0;
    // No draw happens for a group whose weights sum to zero or which has one record left, which is
    // why some cases record fewer bounds than records.
    SortSRV(recs, [&](int n) {
      sums.push_back(n);
      return next < c.rolls.size() ? c.rolls[next++] : 0;
    });
    std::vector<std::string> order;
    for (const SRV& r : recs) {
      order.push_back(r.Target);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(sums, c.sums);
  }
}

// Accepted input comes back in canonical text: IPv6 is lower-cased with zero runs compressed, and
// an IPv4-mapped address is shortened to IPv4. Brackets, zones, leading zeros, three-part forms,
// names and empty text give nullopt.
TEST(ParseIP, AcceptsOnlyPlainLiterals) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };

  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:DB8:0::1", "2001:db8::1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"010.1.2.3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"ldap.example.test", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseIP(c.in), c.out);
  }
}

// Labels may hold at most 63 bytes, must not be empty or start or end with a hyphen, and may
// contain underscores; the root . is valid. A name of only digits and dots is refused, as are
// spaces, backslash escapes and NUL bytes.
TEST(IsDomainName, RefusesWhatCannotBeAHostName) {
  struct Case {
    std::string name;
    bool ok;
  };

  const Case cases[] = {
      {"ldap1.example.test.", true},
      {"_ldap._tcp.example.test", true},
      {"a-b.test", true},
      {".", true},
      {std::string(63, 'a') + ".test", true},
      {std::string(64, 'a') + ".test", false},
      {"-a.test", false},
      {"a-.test", false},
      {"a..test", false},
      {"1.2.3.4", false},
      {"", false},
      {"a b.test", false},
      {"a\\032b.test.", false},
      {std::string("a\0b.test", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDomainName(c.name), c.ok);
  }
}

// A literal comes back unchanged as the only address.
TEST(LookupHost, LiteralNeedsNoResolver) {
  for (std::string ip : {"127.0.0.1", "::1"}) {
    auto r = LookupHost(ip);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, std::vector<std::string>{ip});
  }
}

} // namespace
} // namespace ostrel::dns
