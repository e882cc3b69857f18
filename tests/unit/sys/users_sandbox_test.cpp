// User and group entries far larger than the lookup buffers start out, from a password and group
// database of the test's own bound over the system's (inside the sandbox's mount namespace).
#include "lib/sys/users.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ostrel::sys {
namespace {

class LargeEntries : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = "/home/" + std::string(100000, 'h');
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
    passwd += "longhome:x:4242:4243:" + std::string(50000, 'g') + ":" + home_ + ":/bin/sh\n";
    std::string group = "root:x:0:\nsmall:x:4243:\nbiggroup:x:4244:";
    for (int i = 0; i < 20000; ++i) {
      group += (i == 0 ? "" : ",") + ("member" + std::to_string(i));
    }
    group += "\n";
    bind(support::WriteFile(dir_ / "passwd", passwd), "/etc/passwd");
    bind(support::WriteFile(dir_ / "group", group), "/etc/group");
  }

  void TearDown() override {
    for (const char* target : {"/etc/group", "/etc/passwd"}) {
      umount(target);
    }
  }

  void bind(const std::string& from, const char* to) {
    ASSERT_EQ(mount(from.c_str(), to, nullptr, MS_BIND, nullptr), 0)
        << to << ": " << std::strerror(errno);
  }

  support::TempDir dir_;
  std::string home_;
};

TEST_F(LargeEntries, BuffersGrowUntilTheEntryFits) {
  const Result<User> byName = LookupUser("longhome");
  ASSERT_TRUE(byName) << byName.error().Text();
  EXPECT_EQ(byName->uid, 4242u);
  EXPECT_EQ(byName->gid, 4243u);
  EXPECT_EQ(byName->home, home_);

  const Result<User> byId = LookupUserId(4242);
  ASSERT_TRUE(byId) << byId.error().Text();
  EXPECT_EQ(byId->name, "longhome");
  EXPECT_EQ(byId->home, home_);

  const Result<Group> group = LookupGroup("biggroup");
  ASSERT_TRUE(group) << group.error().Text();
  EXPECT_EQ(group->gid, 4244u);

  const Result<Group> groupById = LookupGroupId(4244);
  ASSERT_TRUE(groupById) << groupById.error().Text();
  EXPECT_EQ(groupById->name, "biggroup");

  // Only the bound database answers now.
  EXPECT_FALSE(LookupUser("daemon"));
}

} // namespace
} // namespace ostrel::sys
