/*
 * Checks the file helpers against the real file system. WriteFile must create parent directories,
 * truncate, and set the exact mode whatever the umask. WriteFile and ReadFile report trouble as
 * non-fatal gtest failures. TempDir must be fresh and removed with its contents, and ScopedEnv
 * must restore a variable's earlier value or absence.
 */
#include "tests/support/files.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace ostrel::support {
namespace {

// Keeps the permission and set-id/sticky bits (07777) and drops the file-type bits; a failed stat
// is only an expectation failure, so the zeroed struct then yields 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};

  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(WriteFile, MakesParentsTruncatesAndSetsTheExactMode) {
  const TempDir dir;
  // A 077 mask would turn a plain open with 0664 into 0600, so passing here shows WriteFile sets
  // the mode explicitly; the old mask is put back at once.
  const mode_t oldMask = umask(077);
  // The length-7 constructor keeps the bytes after the embedded NUL, so binary content is checked
  // too.
  const std::string path = WriteFile(dir / "a/b/c.conf", std::string("bin\0ary", 7), 0664);
  umask(oldMask);
  EXPECT_EQ(path, dir / "a/b/c.conf");
  EXPECT_EQ(ReadFile(path), std::string("bin\0ary", 7));
  EXPECT_EQ(modeOf(path), 0664u);

  // Rewriting with 5 bytes over 7 proves truncation, and the new mode proves an existing file's
  // mode is changed.
  WriteFile(path, "short", 0600);
  EXPECT_EQ(ReadFile(path), "short");
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(WriteFile, TroubleIsATestFailure) {
  const TempDir dir;
  WriteFile(dir / "file", "x");
  // "file" is a regular file, so making it a parent directory fails and must surface as a gtest
  // failure naming the mkdir step.
  EXPECT_NONFATAL_FAILURE(WriteFile(dir / "file/below", "x"), "WriteFile: mkdir");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(ReadFile(dir / "missing"), ""), "no such file or directory");
}

TEST(TempDir, IsFreshAndGoesAwayWithEverythingInIt) {
  std::string kept;
  {
    const TempDir a;
    const TempDir b;
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_TRUE(std::filesystem::is_directory(a.Path()));
    EXPECT_TRUE(std::filesystem::is_empty(a.Path()));
    WriteFile(a / "deep/down/file", "x");
    kept = a.Path();
  }
  EXPECT_FALSE(Exists(kept));
}

TEST(ScopedEnv, PutsTheOldStateBack) {
  const char* name = "OSTREL_SCOPED_ENV_TEST";
  unsetenv(name);
  {
    const ScopedEnv set(name, "one");
    EXPECT_STREQ(std::getenv(name), "one");
    {
      // nullopt unsets the variable, which differs from the empty value set in the next block.
      const ScopedEnv unset(name, std::nullopt);
      EXPECT_EQ(std::getenv(name), nullptr);
    }
    EXPECT_STREQ(std::getenv(name), "one");
    {
      const ScopedEnv empty(name, "");
      EXPECT_STREQ(std::getenv(name), "");
    }
    EXPECT_STREQ(std::getenv(name), "one");
  }
  EXPECT_EQ(std::getenv(name), nullptr);
}

} // namespace
} // namespace ostrel::support
