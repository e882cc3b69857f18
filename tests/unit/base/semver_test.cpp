/*
 * Checks the semver helpers: validity, the canonical form, its major, major.minor, pre-release and
 * build parts, and the ordering given by SemverCompare. Versions need a leading "v". "v1" and
 * "v1.2" are shorthand that is filled out with zeros. Every getter returns "" for invalid input,
 * which the table relies on by leaving those columns empty.
 */
#include "lib/base/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

TEST(Semver, PartsOfValidAndInvalidVersions) {
  struct Case {
    std::string_view in;
    std::string_view canonical; // "" when invalid
    std::string_view major;
    std::string_view majorMinor;
    std::string_view prerelease;
    std::string_view build;
  };

  // The canonical form drops build metadata but keeps the pre-release. A version number may have
  // any length, so a major of twenty nines is still valid.
  const Case cases[] = {
      {"v1", "v1.0.0", "v1", "v1.0", "", ""},
      {"v1.2", "v1.2.0", "v1", "v1.2", "", ""},
      {"v1.2.3", "v1.2.3", "v1", "v1.2", "", ""},
      {"v0.0.0", "v0.0.0", "v0", "v0.0", "", ""},
      {"v10.20.30", "v10.20.30", "v10", "v10.20", "", ""},
      {"v1.0.0-alpha.beta", "v1.0.0-alpha.beta", "v1", "v1.0", "-alpha.beta", ""},
      {"v1.2.3-456-789", "v1.2.3-456-789", "v1", "v1.2", "-456-789", ""},
      {"v1.2.3-0a", "v1.2.3-0a", "v1", "v1.2", "-0a", ""},
      {"v1.2.3-0", "v1.2.3-0", "v1", "v1.2", "-0", ""},
      {"v1.2.3-pre+meta", "v1.2.3-pre", "v1", "v1.2", "-pre", "+meta"},
      {"v1.2.3+meta", "v1.2.3", "v1", "v1.2", "", "+meta"},
      {"v1.2.3+meta-pre.sha.256a", "v1.2.3", "v1", "v1.2", "", "+meta-pre.sha.256a"},
      // Leading zeros are refused in numbers, but build identifiers are no numbers.
      {"v1.2.3+007", "v1.2.3", "v1", "v1.2", "", "+007"},
      {"v99999999999999999999.0.1",
       "v99999999999999999999.0.1",
       "v99999999999999999999",
       "v99999999999999999999.0",
       "",
       ""},
      // Invalid: the shorthand forms carry no pre-release or build.
      {"v1-pre", "", "", "", "", ""},
      {"v1+meta", "", "", "", "", ""},
      {"v1.2-pre", "", "", "", "", ""},
      {"v1.2+meta", "", "", "", "", ""},
      {"v1.2-pre+meta", "", "", "", "", ""},
      {"v1-alpha.beta.gamma", "", "", "", "", ""},
      // Invalid: leading zeros, missing "v", wrong shape.
      {"v01.2.3", "", "", "", "", ""},
      {"v1.02.3", "", "", "", "", ""},
      {"v1.2.03", "", "", "", "", ""},
      {"v1.2.3-01", "", "", "", "", ""},
      {"v1.2.3-rc.01", "", "", "", "", ""},
      {"1.2.3", "", "", "", "", ""},
      {"V1.2.3", "", "", "", "", ""},
      {"v1.2.3.4", "", "", "", "", ""},
      {"v1.", "", "", "", "", ""},
      {"v1..2", "", "", "", "", ""},
      {"v", "", "", "", "", ""},
      {"", "", "", "", "", ""},
      {"bad", "", "", "", "", ""},
      {" v1.2.3", "", "", "", "", ""},
      {"v1.2.3 ", "", "", "", "", ""},
      {"v-1.2.3", "", "", "", "", ""},
      // Invalid: empty or unlawful identifiers.
      {"v1.2.3-", "", "", "", "", ""},
      {"v1.2.3+", "", "", "", "", ""},
      {"v1.2.3-+meta", "", "", "", "", ""},
      {"v1.2.3-a..b", "", "", "", "", ""},
      {"v1.2.3-a.", "", "", "", "", ""},
      {"v1.2.3+a..b", "", "", "", "", ""},
      {"v1.2.3+a.", "", "", "", "", ""},
      {"v1.2.3-a_b", "", "", "", "", ""},
      {"v1.2.3+a+b", "", "", "", "", ""},
      {"v1.2.3+meta-pre+x", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Validity is expected exactly when the canonical column is non-empty, so one column drives
    // both checks.
    EXPECT_EQ(SemverIsValid(c.in), !c.canonical.empty());
    EXPECT_EQ(SemverCanonical(c.in), c.canonical);
    EXPECT_EQ(SemverMajor(c.in), c.major);
    EXPECT_EQ(SemverMajorMinor(c.in), c.majorMinor);
    EXPECT_EQ(SemverPrerelease(c.in), c.prerelease);
    EXPECT_EQ(SemverBuild(c.in), c.build);
  }
}

// All invalid versions are equal and rank below every valid one. Numeric pre-release identifiers
// compare by value (2 < 10) and rank below alphanumeric ones, which compare in ASCII order. A list
// that is a prefix of a longer one ranks lower ("alpha" < "alpha.1"). Any pre-release ranks below
// its release. Numbers too large for any integer type still compare by value.
TEST(Semver, CompareFollowsPrecedenceOverAnyPair) {
  // Ascending; versions in one group are equal (same canonical form or both invalid).
  const std::vector<std::vector<std::string_view>> ascending = {
      {"bad", "", "v1.2-pre", "1.2.3", "v01.0.0"},
      {"v0.0.0"},
      {"v1.0.0-0"},
      {"v1.0.0-1"},
      {"v1.0.0-2"},
      {"v1.0.0-10"},
      {"v1.0.0-a"},
      {"v1.0.0-alpha"},
      {"v1.0.0-alpha.1"},
      {"v1.0.0-alpha.beta"},
      {"v1.0.0-beta"},
      {"v1.0.0-beta.2"},
      {"v1.0.0-beta.11"},
      {"v1.0.0-rc.1"},
      {"v1", "v1.0", "v1.0.0", "v1.0.0+build.1", "v1.0.0+other"},
      {"v1.2", "v1.2.0"},
      {"v1.2.3-456"},
      {"v1.2.3-456.789"},
      // "456-789" is one alphanumeric identifier, which ranks above the numeric "456".
      {"v1.2.3-456-789"},
      {"v1.2.3-456a"},
      {"v1.2.3-pre", "v1.2.3-pre+meta"},
      {"v1.2.3-pre.1"},
      {"v1.2.3-zzz"},
      {"v1.2.3", "v1.2.3+meta"},
      {"v1.10.0"},
      {"v2"},
      {"v10.0.0"},
      {"v99999999999999999999.0.0"},
      {"v100000000000000000000.0.0"},
  };
  // The expected sign comes only from row positions: -1 when i < j, 1 when i > j, 0 within one
  // row. Every pair is compared in both argument orders, so a wrong order on either side fails.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      for (std::string_view v : ascending[i]) {
        for (std::string_view w : ascending[j]) {
          SCOPED_TRACE(std::string(v) + " vs " + std::string(w));
          EXPECT_EQ(SemverCompare(v, w), want);
        }
      }
    }
  }
}

} // namespace
} // namespace ostrel
