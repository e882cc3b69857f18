/*
 * Checks user and group lookups against the host's own password and group databases. Known names
 * and ids must resolve both ways to the same entry. Unknown names, unknown ids and names holding a
 * NUL must fail with fixed error text. Lookups from several threads at once must keep returning
 * the right entries. Every test reads only the returned Result values, and the thread test reads
 * its per-thread failure lists only after all threads have joined.
 */
#include "lib/sys/users.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ostrel::sys {
namespace {

// root and nobody exist on every Debian system, with these ids; nobody's group is nogroup.
TEST(Users, LooksUpByNameAndById) {
  struct Case {
    std::string name;
    std::uint32_t uid, gid;
    std::string home;
  };

  // Each case is looked up by name first and then by the uid that case expects, so both directions
  // are checked against one set of values.
  const Case cases[] = {{"root", 0, 0, "/root"}, {"nobody", 65534, 65534, "/nonexistent"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<User> byName = LookupUser(c.name);
    ASSERT_TRUE(byName) << byName.error().Text();
    EXPECT_EQ(byName->uid, c.uid);
    EXPECT_EQ(byName->gid, c.gid);
    EXPECT_EQ(byName->name, c.name);
    EXPECT_EQ(byName->home, c.home);

    // Looking up by the expected uid and comparing the name shows the id maps back to the same
    // entry, not just to some entry with that uid.
    const Result<User> byId = LookupUserId(c.uid);
    ASSERT_TRUE(byId) << byId.error().Text();
    EXPECT_EQ(byId->name, c.name);
    EXPECT_EQ(byId->gid, c.gid);
    EXPECT_EQ(byId->home, c.home);
  }
}

TEST(Groups, LooksUpByNameAndById) {
  struct Case {
    std::string name;
    std::uint32_t gid;
  };

  // Groups carry only a name and a gid here, so each case checks just the name-to-gid and
  // gid-to-name round trip.
  const Case cases[] = {{"root", 0}, {"nogroup", 65534}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Group> byName = LookupGroup(c.name);
    ASSERT_TRUE(byName) << byName.error().Text();
    EXPECT_EQ(byName->gid, c.gid);
    EXPECT_EQ(byName->name, c.name);

    const Result<Group> byId = LookupGroupId(c.gid);
    ASSERT_TRUE(byId) << byId.error().Text();
    EXPECT_EQ(byId->name, c.name);
  }
}

TEST(UsersAndGroups, UnknownEntriesInGoWording) {
  struct Case {
    std::string what;
    Error err;
    std::string text;
  };

  // Each error is built when the array is initialised, before the loop runs. The NUL cases use
  // explicit lengths: "root\0x" is 6 bytes, and "user: unknown user " is 19, so the expected text
  // is 25 bytes. The group prefix is 21 bytes, giving 27.
  const Case cases[] = {
      {"user name",
       LookupUser("ostrel-no-such-user").error(),
       "user: unknown user ostrel-no-such-user"},
      {"empty user name", LookupUser("").error(), "user: unknown user "},
      // Passed on as it is, the name would be cut at the NUL and find root.
      {"user name with NUL",
       LookupUser(std::string("root\0x", 6)).error(),
       std::string("user: unknown user root\0x", 25)},
      {"user id", LookupUserId(4000000000u).error(), "user: unknown userid 4000000000"},
      {"group name",
       LookupGroup("ostrel-no-such-group").error(),
       "group: unknown group ostrel-no-such-group"},
      {"group name with NUL",
       LookupGroup(std::string("root\0x", 6)).error(),
       std::string("group: unknown group root\0x", 27)},
      {"group id", LookupGroupId(4000000000u).error(), "group: unknown groupid 4000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing whole strings, NULs included, checks that the name is echoed byte for byte and not
    // cut off at the NUL.
    EXPECT_EQ(c.err.Text(), c.text);
  }
}

TEST(UsersAndGroups, SafeFromManyThreads) {
  // Each thread has its own vector, so no locking is needed to record failures.
  std::vector<std::string> failures[8];
  {
    // The jthreads join when this block ends, so every thread has finished before the failure
    // lists are read below.
    std::vector<std::jthread> threads;
    for (auto& out : failures) {
      threads.emplace_back([&out] {
        for (int i = 0; i < 200; ++i) {
          // Even iterations ask for root and gid 0, odd ones for nobody and 65534. Results leaking
          // between threads or between calls would then show up as a name mismatch.
          const Result<User> u = LookupUser(i % 2 == 0 ? "root" : "nobody");
          const Result<Group> g = LookupGroupId(i % 2 == 0 ? 0 : 65534);
          if (!u || !g || u->name != (i % 2 == 0 ? "root" : "nobody")
              || g->name != (i % 2 == 0 ? "root" : "nogroup")) {
            // Only the iteration index is recorded, which is enough to tell that some lookup in
            // this thread went wrong.
            out.push_back("lookup " + std::to_string(i));
          }
        }
      });
    }
  }
  for (const auto& out : failures) {
    // The streamed message is evaluated only when the check fails, and then the vector is
    // non-empty, so front() has an element to return.
    EXPECT_TRUE(out.empty()) << out.front();
  }
}

} // namespace
} // namespace ostrel::sys
