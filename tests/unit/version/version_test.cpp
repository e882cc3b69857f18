/*
 * Tests Version(Settings), which turns build setting strings into a BuildInfo. The tests check its
 * short text, its semantic version parts, the fields it copies, and when broken numeric settings
 * come back as an error. They also check the Detail and Meta reports, FormatTime's rendering of
 * UTC instants across leap-year rules and wide year ranges, the process-wide record set by
 * SetCurrent and read by Current, and that the settings compiled into the binary give a record
 * without error.
 */
#include "version/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::version {
namespace {

// A 40-character hex text used wherever a full commit hash is needed.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

TEST(Version, ShortTextAndSemanticVersionParts) {
  struct Case {
    std::string name;
    Settings settings;
    std::string shortText;
    std::string pre;
    std::string build;
    std::uint64_t major, minor, patch;
  };

  // The short text is the tag, or the source control name when there is no tag, then "-" and Pre,
  // then "+" and Build. Pre is the full hash without a tag, and the short commit only when commits
  // follow the tag. Major, Minor and Patch stay 0 unless the short text is a valid semantic
  // version: "v2.3-abc+1" and the leading-zero "0123456" are not. Only exactly "1" marks a dirty
  // build.
  const Case cases[] = {
      {"tag, no commits, clean",
       {.version = "v2.3.1", .commitShort = "abc1234", .numCommitsAfterTag = "0"},
       "v2.3.1",
       "",
       "",
       2,
       3,
       1},
      {"tag, commits after it",
       {.version = "v2.3.1", .commitShort = "abc1234", .numCommitsAfterTag = "4"},
       "v2.3.1-abc1234+4",
       "abc1234",
       "4",
       2,
       3,
       1},
      {"tag, no commits, dirty",
       {.version = "v2.3.1", .numCommitsAfterTag = "0", .isDirty = "1"},
       "v2.3.1+0.dirty",
       "",
       "0.dirty",
       2,
       3,
       1},
      {"tag, commits, dirty",
       {.version = "v1.2.3", .commitShort = "abc", .numCommitsAfterTag = "3", .isDirty = "1"},
       "v1.2.3-abc+3.dirty",
       "abc",
       "3.dirty",
       1,
       2,
       3},
      {"no tag: source control and full commit",
       {.sourceControl = "git", .commitHash = kHash, .commitShort = "0123456"},
       std::string("git-") + kHash,
       kHash,
       "",
       0,
       0,
       0},
      {"no tag, dirty, commits",
       {.sourceControl = "git", .commitHash = "h", .numCommitsAfterTag = "2", .isDirty = "1"},
       "git-h+2.dirty",
       "h",
       "2.dirty",
       0,
       0,
       0},
      {"no tag, no commit", {.sourceControl = "git"}, "git", "", "", 0, 0, 0},
      {"all empty", {}, "", "", "", 0, 0, 0},
      {"only \"1\" is dirty", {.version = "v1.0.0", .isDirty = "TRUE"}, "v1.0.0", "", "", 1, 0, 0},
      {"\"true\" is clean", {.version = "v1.0.0", .isDirty = "true"}, "v1.0.0", "", "", 1, 0, 0},
      {"\" 1\" is clean", {.version = "v1.0.0", .isDirty = " 1"}, "v1.0.0", "", "", 1, 0, 0},
      {"pre-release tag with commits",
       {.version = "v1.0.0-rc.1", .commitShort = "abc1234", .numCommitsAfterTag = "2"},
       "v1.0.0-rc.1-abc1234+2",
       "abc1234",
       "2",
       1,
       0,
       0},
      {"commit count with white space",
       {.version = "v2.3.1", .commitShort = "abc1234", .numCommitsAfterTag = " 4\n"},
       "v2.3.1-abc1234+4",
       "abc1234",
       "4",
       2,
       3,
       1},
      {"tag with commits but no short commit",
       {.version = "v1.2.3", .numCommitsAfterTag = "4"},
       "v1.2.3+4",
       "",
       "4",
       1,
       2,
       3},
      {"shorthand tag", {.version = "v2"}, "v2", "", "", 2, 0, 0},
      {"shorthand tag with commits is no semantic version",
       {.version = "v2.3", .commitShort = "abc", .numCommitsAfterTag = "1"},
       "v2.3-abc+1",
       "abc",
       "1",
       0,
       0,
       0},
      {"short commit of digits with a leading zero is no semantic version",
       {.version = "v2.3.1", .commitShort = "0123456", .numCommitsAfterTag = "1"},
       "v2.3.1-0123456+1",
       "0123456",
       "1",
       0,
       0,
       0},
      {"tag that is no version", {.version = "release-1"}, "release-1", "", "", 0, 0, 0},
      {"number too big for the field",
       {.version = "v99999999999999999999.1.2"},
       "v99999999999999999999.1.2",
       "",
       "",
       0,
       1,
       2},
      {"commit count that is no number, with a tag",
       {.version = "v2.3.1", .commitShort = "abc1234", .numCommitsAfterTag = "-1"},
       "v2.3.1",
       "",
       "",
       2,
       3,
       1},
  };
  // Each row is checked in full, so one wrong part names its case through the trace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [info, err] = Version(c.settings);
    // No row is expected to fail; the "-1" count is dropped without an error because "v2.3.1" is
    // still a valid semantic version.
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(info.Short(), c.shortText);
    EXPECT_EQ(info.Pre, c.pre);
    EXPECT_EQ(info.Build, c.build);
    EXPECT_EQ(info.Major, c.major);
    EXPECT_EQ(info.Minor, c.minor);
    EXPECT_EQ(info.Patch, c.patch);
  }
}

TEST(Version, CopiesTheSettingsIntoTheRecord) {
  // Every field is set, so each copy into the record is checked; buildTime counts seconds since
  // the Unix epoch.
  const Settings settings{.sourceControl = "git",
                          .version = "v2.3.1",
                          .commitHash = kHash,
                          .commitShort = "0123456",
                          .numCommitsAfterTag = "7",
                          .isDirty = "1",
                          .buildTime = "1709647629",
                          .buildUser = "builder",
                          .buildSudoUser = "alice",
                          .buildHost = "ci-1"};
  const auto [info, err] = Version(settings);
  ASSERT_FALSE(err);
  EXPECT_EQ(info.TagVersion, "v2.3.1");
  // The commit count is parsed from the text "7" into a number.
  EXPECT_EQ(info.PostTagCommits, 7u);
  EXPECT_EQ(info.CommitHash, kHash);
  EXPECT_EQ(info.CommitId, "0123456");
  EXPECT_EQ(info.BuildUser, "builder");
  EXPECT_EQ(info.RealBuildUser, "alice");
  EXPECT_EQ(info.BuildTime, Time{std::chrono::seconds{1709647629}});
  EXPECT_EQ(info.BuildHost, "ci-1");
  EXPECT_TRUE(info.Dirty);
  EXPECT_EQ(info.SourceControl, "git");
}

// A broken number setting is an error only when the short text is no semantic version; a good
// build time then clears a broken commit count.
TEST(Version, BrokenNumbersAndWhenTheyAreAnError) {
  struct Case {
    std::string name;
    Settings settings;
    std::string err; // "" for none
    std::uint64_t commits;
    Time buildTime;
  };

  const Time zero = kZeroTime;
  // A parse error surfaces only when the short text is not a semantic version. The build time's
  // outcome replaces the count's, and blank text counts as no setting. The count rejects any sign,
  // and 2^64 is one past its range. The build time accepts a sign and surrounding space, and 2^63
  // overflows while -2^63 fits.
  const Case cases[] = {
      {"bad build time, valid version", {.version = "v1.2.3", .buildTime = "abc"}, "", 0, zero},
      {"bad build time, no version",
       {.sourceControl = "git", .commitHash = "h", .buildTime = "abc"},
       "strconv.ParseInt: parsing \"abc\": invalid syntax",
       0,
       zero},
      {"bad commit count, no version",
       {.sourceControl = "git", .numCommitsAfterTag = "x"},
       "strconv.ParseUint: parsing \"x\": invalid syntax",
       0,
       zero},
      {"negative commit count",
       {.sourceControl = "git", .numCommitsAfterTag = "-3"},
       "strconv.ParseUint: parsing \"-3\": invalid syntax",
       0,
       zero},
      {"commit count out of range",
       {.numCommitsAfterTag = "18446744073709551616"},
       "strconv.ParseUint: parsing \"18446744073709551616\": value out of range",
       0,
       zero},
      {"bad commit count, good build time",
       {.sourceControl = "git", .numCommitsAfterTag = "x", .buildTime = "60"},
       "",
       0,
       Time{std::chrono::seconds{60}}},
      {"good commit count, bad build time",
       {.sourceControl = "git", .numCommitsAfterTag = "5", .buildTime = "1.5"},
       "strconv.ParseInt: parsing \"1.5\": invalid syntax",
       5,
       zero},
      {"build time out of range",
       {.buildTime = "9223372036854775808"},
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range",
       0,
       zero},
      {"blank numbers are none", {.numCommitsAfterTag = "  ", .buildTime = "\t"}, "", 0, zero},
      {"signed build times",
       {.buildTime = "-9223372036854775808"},
       "",
       0,
       Time{std::chrono::seconds{std::numeric_limits<std::int64_t>::min()}}},
      {"build time with plus sign", {.buildTime = " +42 "}, "", 0, Time{std::chrono::seconds{42}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [info, err] = Version(c.settings);
    // Text() of an Error that is not set is "", which stands for no error in these rows.
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(info.PostTagCommits, c.commits);
    EXPECT_EQ(info.BuildTime, c.buildTime);
  }
}

TEST(Version, DetailReport) {
  struct Case {
    std::string name;
    Settings settings;
    std::string detail;
  };

  // The first line is the short text, followed by a blank line. "Version Base" and the hash appear
  // only when commits follow a tag. The number block appears whenever a tag is set, even one that
  // is no version. A sudo user different from the build user gets two lines, and the zero time
  // prints as year 1.
  const Case cases[] = {
      {"all empty",
       {},
       "\n\n"
       "====\nSource Control: \n"
       "Version: (Unversioned)\nCommit Hash: \n"
       "# of Commits Since : 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\n"
       "Build User: \n"
       "Build Time: 0001-01-01 00:00:00 +0000 UTC\n"
       "Build Host: \n"},
      {"tag, no commits",
       {.sourceControl = "git",
        .version = "v2.3.1",
        .commitHash = kHash,
        .commitShort = "0123456",
        .numCommitsAfterTag = "0",
        .isDirty = "0",
        .buildTime = "1709647629",
        .buildUser = "builder",
        .buildSudoUser = "builder",
        .buildHost = "ci-1"},
       "v2.3.1\n\n"
       "====\nSource Control: git\n"
       "Version: v2.3.1\n"
       "# of Commits Since v2.3.1: 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\nMajor: 2\nMinor: 3\nPatch: 1\n"
       "====\n"
       "Build User: builder\n"
       "Build Time: 2024-03-05 14:07:09 +0000 UTC\n"
       "Build Host: ci-1\n"},
      // The short commit "0123456" is a numeric identifier with a leading zero, which makes the
      // short text no semantic version: the numbers stay 0.
      {"tag, commits after it, built under sudo",
       {.sourceControl = "git",
        .version = "v2.3.1",
        .commitHash = kHash,
        .commitShort = "0123456",
        .numCommitsAfterTag = "4",
        .isDirty = "1",
        .buildTime = "0",
        .buildUser = "root",
        .buildSudoUser = "alice",
        .buildHost = "desk"},
       "v2.3.1-0123456+4.dirty\n\n"
       "====\nSource Control: git\n"
       "Version Base: v2.3.1\nCommit Hash: 0123456789abcdef0123456789abcdef01234567\n"
       "# of Commits Since v2.3.1: 4\n"
       "Uncommitted/Unstaged Changes: yes (dirty/monkeypatched build)\n"
       "====\nMajor: 0\nMinor: 0\nPatch: 0\n"
       "====\n"
       "Real Build User: alice\nSudo Build User: root\n"
       "Build Time: 1970-01-01 00:00:00 +0000 UTC\n"
       "Build Host: desk\n"},
      {"no tag: named after the short commit, no number block",
       {.sourceControl = "git", .commitHash = kHash, .commitShort = "0123456", .buildUser = "u"},
       "git-0123456789abcdef0123456789abcdef01234567\n\n"
       "====\nSource Control: git\n"
       "Version: (Unversioned)\nCommit Hash: 0123456789abcdef0123456789abcdef01234567\n"
       "# of Commits Since 0123456: 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\n"
       "Build User: u\n"
       "Build Time: 0001-01-01 00:00:00 +0000 UTC\n"
       "Build Host: \n"},
      {"a tag that is no version still gets the number block",
       {.version = "release-1"},
       "release-1\n\n"
       "====\nSource Control: \n"
       "Version: release-1\n"
       "# of Commits Since release-1: 0\n"
       "Uncommitted/Unstaged Changes: no (clean build)\n"
       "====\nMajor: 0\nMinor: 0\nPatch: 0\n"
       "====\n"
       "Build User: \n"
       "Build Time: 0001-01-01 00:00:00 +0000 UTC\n"
       "Build Host: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BuildInfo info = Version(c.settings).info;
    EXPECT_EQ(info.Detail(), c.detail);
    // Meta is the tail of Detail, so both reports describe the build the same way.
    EXPECT_TRUE(c.detail.ends_with(info.Meta()));
  }
}

TEST(FormatTime, DateTimeAndZoneOfUtcInstants) {
  struct Case {
    std::int64_t secs;
    std::string text;
  };

  // The rows cover negative seconds, a century year with a leap day and one without, a year past
  // four digits, year 0, and a year before 0, which takes a sign.
  const Case cases[] = {
      {-62135596800, "0001-01-01 00:00:00 +0000 UTC"},
      {0, "1970-01-01 00:00:00 +0000 UTC"},
      {-1, "1969-12-31 23:59:59 +0000 UTC"},
      {1709647629, "2024-03-05 14:07:09 +0000 UTC"},
      {951782400, "2000-02-29 00:00:00 +0000 UTC"},
      {4107542399, "2100-02-28 23:59:59 +0000 UTC"},
      {4107542400, "2100-03-01 00:00:00 +0000 UTC"},
      {253402300799, "9999-12-31 23:59:59 +0000 UTC"},
      {253402300800, "10000-01-01 00:00:00 +0000 UTC"},
      {-62167219200, "0000-01-01 00:00:00 +0000 UTC"},
      {-62167219201, "-0001-12-31 23:59:59 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    EXPECT_EQ(FormatTime(Time{std::chrono::seconds{c.secs}}), c.text);
  }
  EXPECT_EQ(FormatTime(kZeroTime), "0001-01-01 00:00:00 +0000 UTC");
}

TEST(Version, CurrentRecordIsTheOneSet) {
  auto [info, err] = Version({.version = "v3.0.0"});
  ASSERT_FALSE(err);
  // SetCurrent replaces a process-wide record, so this test changes what Current returns in any
  // later test.
  SetCurrent(info);
  EXPECT_EQ(Current().Short(), "v3.0.0");
  EXPECT_EQ(Current().Major, 3u);
}

TEST(Version, CompiledInSettingsMakeAUsableRecord) {
  // The no-argument form reads the compiled-in settings, which must give a nonzero build time and
  // an isDirty of exactly "0" or "1".
  const auto [info, err] = Version();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_NE(info.BuildTime, kZeroTime);
  EXPECT_TRUE(BuildSettings().isDirty == "0" || BuildSettings().isDirty == "1");
}

} // namespace
} // namespace ostrel::version
