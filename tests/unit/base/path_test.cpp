/*
 * Checks the path helpers. The lexical functions Clean, Base, Dir, Ext, Join and IsAbs are checked
 * against Go's path results. Canonize makes a path absolute against the working directory, expands
 * a leading ~ or ~user and cleans it. It rewrites its argument in place and returns an empty Error
 * on success. CanonizeExists does the same and also reports whether the result exists. Temporary
 * directories hold the files, links and permission cases that the existence checks need.
 */
#include "lib/base/path.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel {
namespace {

TEST(PathLexical, CleanBaseDirExtAgreeWithGo) {
  struct Case {
    std::string_view in, clean, base, dir, ext;
  };

  // Clean drops ".." at the root ("/a/b/../../../.." becomes "/") but keeps leading ".." on
  // relative paths. Dir cleans everything before the last slash, so "a/.." has Dir "a". Ext starts
  // at the last dot of Base, so ".." gives ".".
  const Case cases[] = {
      {"", ".", ".", ".", ""},
      {".", ".", ".", ".", "."},
      {"..", "..", "..", ".", "."},
      {"/", "/", "/", "/", ""},
      {"//", "/", "/", "/", ""},
      {"///a//b///", "/a/b", "b", "/a/b", ""},
      {"a/b/../c", "a/c", "c", "a", ""},
      {"/../a", "/a", "a", "/", ""},
      {"../../a", "../../a", "a", "../..", ""},
      {"a/./b/", "a/b", "b", "a/b", ""},
      {"a//b", "a/b", "b", "a", ""},
      {"a/..", ".", "..", "a", "."},
      {"./a", "a", "a", ".", ""},
      {"a/b/../../..", "..", "..", ".", "."},
      {"abc/./../def/", "def", "def", "def", ""},
      {"/a/b/../../../..", "/", "..", "/", "."},
      {"a/../..", "..", "..", ".", "."},
      {"...", "...", "...", ".", "."},
      {"a/.../b", "a/.../b", "b", "a/...", ""},
      {"..a/.b", "..a/.b", ".b", "..a", ".b"},
      {"/./", "/", ".", "/", ""},
      {"/a/..b/..", "/a", "..", "/a/..b", "."},
      {"~/x/", "~/x", "x", "~/x", ""},
      {"dir/file.tar.gz", "dir/file.tar.gz", "file.tar.gz", "dir", ".gz"},
      {"a.b/c", "a.b/c", "c", "a.b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.clean);
    EXPECT_EQ(Base(c.in), c.base);
    EXPECT_EQ(Dir(c.in), c.dir);
    EXPECT_EQ(Ext(c.in), c.ext);
  }
}

TEST(PathLexical, JoinSkipsEmptyElementsAndCleans) {
  // Empty elements are skipped and the joined result is cleaned, so doubled slashes collapse and a
  // trailing ".." can cancel to ".". When no element is left, the result is "" rather than ".".
  EXPECT_EQ(Join({"a", "b", "../c"}), "a/c");
  EXPECT_EQ(Join({"a", "/b"}), "a/b");
  EXPECT_EQ(Join({"/a/", "/b/"}), "/a/b");
  EXPECT_EQ(Join({"a", "", "b"}), "a/b");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({"/", "a"}), "/a");
  EXPECT_EQ(Join({"/", ""}), "/");
  EXPECT_EQ(Join({"..", "a"}), "../a");
  EXPECT_EQ(Join({"a", ".."}), ".");
}

TEST(PathLexical, IsAbs) {
  EXPECT_TRUE(IsAbs("/"));
  EXPECT_TRUE(IsAbs("/a/../b"));
  EXPECT_FALSE(IsAbs(""));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs("~/a"));
}

std::string workingDir() {
  return std::filesystem::current_path().string();
}

TEST(Canonize, MakesAbsoluteAndCleans) {
  const std::string cwd = workingDir();

  struct Case {
    std::string in, want;
  };

  // Relative inputs resolve against the current directory, so the expected values are built from
  // it at run time. "/.." stays "/".
  const Case cases[] = {
      {"/etc/nginx/", "/etc/nginx"},
      {"/etc//nginx/./conf.d/../sites", "/etc/nginx/sites"},
      {"/..", "/"},
      {"/", "/"},
      {"rel/x/", Clean(cwd + "/rel/x")},
      {".", cwd},
      {"../up", Clean(cwd + "/../up")},
      // A "~" that is not the first character is an ordinary name.
      {"a/~/b", Clean(cwd + "/a/~/b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string path = c.in;
    ASSERT_FALSE(Canonize(path)) << path;
    EXPECT_EQ(path, c.want);
  }
}

TEST(Canonize, ExpandsTildeOfServiceUserAndNamedUser) {
  Result<std::string> home = HomeDir();
  ASSERT_TRUE(home.has_value()) << home.error().Text();

  struct Case {
    std::string in, want;
  };

  // A bare ~ uses the home that HomeDir reports for the effective user; "~root" looks root up by
  // name.
  const Case cases[] = {
      {"~", Clean(*home)},
      {"~/", Clean(*home)},
      {"~/logs/../ostrel.sock", Clean(*home + "/ostrel.sock")},
      // root is in every password database, with "/root" on the machines we run on.
      {"~root", "/root"},
      {"~root/.config//x/", "/root/.config/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string path = c.in;
    ASSERT_FALSE(Canonize(path));
    EXPECT_EQ(path, c.want);
  }
}

TEST(Canonize, ErrorsLeaveThePathUnchanged) {
  std::string empty;
  Error err = Canonize(empty);
  EXPECT_TRUE(Is(err, ErrEmptyPath));
  EXPECT_EQ(err.Text(), "empty path");
  EXPECT_EQ(empty, "");

  // The unknown user fails the lookup, and the argument keeps its original text without being
  // cleaned.
  std::string unknown = "~no-such-user-ostrel/x/../y";
  err = Canonize(unknown);
  EXPECT_EQ(err.Text(), "user: unknown user no-such-user-ostrel");
  EXPECT_EQ(unknown, "~no-such-user-ostrel/x/../y");

  // CanonizeExists reports the empty-path error through its Result, not as a false value.
  Result<bool> exists = CanonizeExists(empty);
  ASSERT_FALSE(exists.has_value());
  EXPECT_TRUE(Is(exists.error(), ErrEmptyPath));
}

TEST(Canonize, HomeComesFromPasswordDatabaseBeforeEnvironment) {
  // The effective user has a password entry here, so $HOME must not change the answer.
  Result<std::string> before = HomeDir();
  ASSERT_TRUE(before.has_value());
  const char* old = std::getenv("HOME");
  std::string saved = old != nullptr ? old : "";
  // HOME is restored before the ASSERT below. A failing ASSERT returns from the test and would
  // otherwise leave HOME changed for later tests.
  setenv("HOME", "/nonexistent-home-for-test", 1);
  Result<std::string> after = HomeDir();
  if (old != nullptr) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, *before);
}

class CanonizeExistsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel-path-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::create_directory(dir + "/sub");
    // fopen with "w" creates the empty file, and the unique_ptr closes it when SetUp returns.
    std::unique_ptr<FILE, decltype(&fclose)> f(fopen((dir + "/file").c_str(), "w"), &fclose);
    ASSERT_TRUE(f);
    // "dangling" targets a path that is never created, while "linkdir" points at the real sub
    // directory.
    std::filesystem::create_symlink(dir + "/missing", dir + "/dangling");
    std::filesystem::create_symlink(dir + "/sub", dir + "/linkdir");
  }

  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string dir;
};

TEST_F(CanonizeExistsTest, ReportsExistenceWithoutResolvingLinks) {
  struct Case {
    std::string suffix;
    bool exists;
    std::string canonical;
  };

  // Existence is judged on the path itself, so the dangling link counts as existing. A path below
  // a regular file, or below a missing entry, is reported as absent rather than as an error.
  const Case cases[] = {
      {"/sub/", true, "/sub"},
      {"/file", true, "/file"},
      {"/missing", false, "/missing"},
      {"/dangling", true, "/dangling"},
      {"/linkdir/../file", true, "/file"}, // lexical: not the parent of the link's target
      {"/file/below", false, "/file/below"},
      {"/missing/below", false, "/missing/below"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    std::string path = dir + c.suffix;
    Result<bool> exists = CanonizeExists(path);
    ASSERT_TRUE(exists.has_value()) << exists.error().Text();
    EXPECT_EQ(*exists, c.exists);
    EXPECT_EQ(path, dir + c.canonical);
  }
}

TEST_F(CanonizeExistsTest, OtherExaminationFailuresAreErrors) {
  // A 300-character component is over the name-length limit, so stat fails for a reason other than
  // not-found. That failure must surface as a PathError naming "stat" and the full path.
  std::string path = dir + "/" + std::string(300, 'n');
  Result<bool> exists = CanonizeExists(path);
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().Text(), "stat " + path + ": file name too long");
  const PathError* pe = As<PathError>(exists.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "stat");
  EXPECT_EQ(pe->path, path);

  // Root passes permission checks, so the locked-directory case runs only for other users. The
  // mode is restored before the ASSERT, so TearDown can still remove the tree when the check
  // fails.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((dir + "/sub").c_str(), 0), 0);
    std::string locked = dir + "/sub/x";
    exists = CanonizeExists(locked);
    chmod((dir + "/sub").c_str(), 0755);
    ASSERT_FALSE(exists.has_value());
    EXPECT_EQ(exists.error().Text(), "stat " + locked + ": permission denied");
  }
}

} // namespace
} // namespace ostrel
