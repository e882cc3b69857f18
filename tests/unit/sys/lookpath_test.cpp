/*
 * These tests cover LookPath, which searches $PATH for an executable the way Go's exec.LookPath
 * does. The fixture builds a temporary tree in SetUp. Each case then sets PATH and the working
 * directory, and TearDown restores both and removes the tree. Results are checked by their text,
 * and errors also by identity: ErrNotFound, ErrDot and PathError.
 */
#include "lib/sys/lookpath.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ostrel::sys {
namespace {

namespace fs = std::filesystem;

// A temporary tree of candidate programs; $PATH and the working directory are put back after.
class LookPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces XXXXXX in place, which is why it is given the string's mutable buffer.
    std::string tmpl = (fs::temp_directory_path() / "ostrel-lookpath-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* path = std::getenv("PATH")) {
      oldPath_ = path;
    }
    // The working directory is saved because cases change into the tree. TearDown changes back
    // before removing the tree.
    oldCwd_ = fs::current_path();

    // The tree holds pairs that make the search order show: tool is in both directories, plain is
    // unexecutable in bin1, and sub is a directory in bin1 but a file in bin2. groupx has only the
    // group execute bit, link points to bin2/onlytwo, and dangling points to a missing file.
    fs::create_directories(dir_ / "bin1" / "sub");
    fs::create_directories(dir_ / "bin2");
    file("bin1/tool", 0755);
    file("bin2/tool", 0755);
    file("bin2/onlytwo", 0755);
    file("bin1/plain", 0644);
    file("bin2/plain", 0755);
    file("bin2/sub", 0755);
    file("bin1/groupx", 0010);
    fs::create_symlink(dir_ / "bin2" / "onlytwo", dir_ / "bin1" / "link");
    fs::create_symlink(dir_ / "bin2" / "absent", dir_ / "bin1" / "dangling");
  }

  void TearDown() override {
    fs::current_path(oldCwd_);
    if (oldPath_) {
      setenv("PATH", oldPath_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    fs::remove_all(dir_);
  }

  void file(const std::string& rel, mode_t mode) {
    const std::string path = (dir_ / rel).string();
    // The temporary stream is flushed and closed at the end of this statement, so chmod below sets
    // the final mode regardless of the umask.
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), mode);
  }

  // s with every "$D" replaced by the test's directory.
  std::string expand(std::string s) const {
    // The search resumes at the replacement's start. For example, "$D/bin1:$D/bin2" has both
    // occurrences replaced.
    for (std::size_t at = s.find("$D"); at != std::string::npos; at = s.find("$D", at)) {
      s.replace(at, 2, dir_.string());
    }
    return s;
  }

  fs::path dir_;
  std::optional<std::string> oldPath_;
  fs::path oldCwd_;
};

TEST_F(LookPathTest, SearchesPathLikeGo) {
  struct Case {
    std::string_view name;
    std::optional<std::string> path; // $PATH, unset when empty optional
    std::string cwd;                 // relative to the test directory
    std::string file;
    std::string want; // the result, or the error text
    bool ok;
  };

  // The two error suffixes follow the quoted name. The first is ErrNotFound and the second is
  // ErrDot, whose text mentions the current directory.
  const std::string notFound = ": executable file not found in $PATH";
  const std::string dot = ": cannot run executable found relative to current directory";
  // The cases show that a name containing a slash skips the search. An empty or relative PATH
  // element is refused with ErrDot when the file is found through it, and an absolute element
  // listed earlier still wins. "$D//bin1/" yields a cleaned "$D/bin1/tool".
  const Case cases[] = {
      {"first element wins", "$D/bin1:$D/bin2", "", "tool", "$D/bin1/tool", true},
      {"later element", "$D/bin1:$D/bin2", "", "onlytwo", "$D/bin2/onlytwo", true},
      {"skips a file without execute bits", "$D/bin1:$D/bin2", "", "plain", "$D/bin2/plain", true},
      {"skips a directory", "$D/bin1:$D/bin2", "", "sub", "$D/bin2/sub", true},
      {"any execute bit counts", "$D/bin1", "", "groupx", "$D/bin1/groupx", true},
      {"symbolic link kept as found", "$D/bin1", "", "link", "$D/bin1/link", true},
      {"dangling link", "$D/bin1", "", "dangling", "exec: \"dangling\"" + notFound, false},
      {"result is cleaned", "$D//bin1/:$D/bin2", "", "tool", "$D/bin1/tool", true},
      {"missing", "$D/bin1:$D/bin2", "", "missing", "exec: \"missing\"" + notFound, false},
      {"empty name", "$D/bin1", "", "", "exec: \"\"" + notFound, false},
      {"name quoted Go-style", "$D/bin1", "", "a\"b\n", "exec: \"a\\\"b\\n\"" + notFound, false},
      {"empty PATH has no elements", "", "bin1", "tool", "exec: \"tool\"" + notFound, false},
      {"unset PATH", std::nullopt, "bin1", "tool", "exec: \"tool\"" + notFound, false},
      {"empty element is the working directory",
       "/nonexistent:",
       "bin1",
       "tool",
       "exec: \"tool\"" + dot,
       false},
      {"dot element", ".", "bin1", "tool", "exec: \"tool\"" + dot, false},
      {"relative element", "bin2", "", "onlytwo", "exec: \"onlytwo\"" + dot, false},
      {"absolute element before dot", "$D/bin2:.", "bin1", "tool", "$D/bin2/tool", true},
      {"slash: taken as it is", "", "", "$D/bin1/tool", "$D/bin1/tool", true},
      {"slash: relative to the working directory", "", "bin1", "./tool", "./tool", true},
      {"slash: missing",
       "$D/bin1",
       "",
       "$D/nope/tool",
       "exec: \"$D/nope/tool\": stat $D/nope/tool: no such file or directory",
       false},
      {"slash: not executable",
       "$D/bin1",
       "",
       "$D/bin1/plain",
       "exec: \"$D/bin1/plain\": permission denied",
       false},
      {"slash: directory",
       "$D/bin1",
       "",
       "$D/bin1/sub",
       "exec: \"$D/bin1/sub\": permission denied",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path) {
      setenv("PATH", expand(*c.path).c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    // An empty cwd means the test directory itself.
    fs::current_path(dir_ / c.cwd);
    const Result<std::string> got = LookPath(expand(c.file));
    // The stream shows either the found path or the error, so a mismatch in either direction can
    // be read.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().Text());
    EXPECT_EQ(got ? *got : got.error().Text(), expand(c.want));
  }
}

// Is and As see through the message text. The not-found and found-relative errors match their
// sentinels, and a stat failure is a PathError with op "stat" and ENOENT.
TEST_F(LookPathTest, ErrorsKeepTheirIdentity) {
  setenv("PATH", expand("$D/bin1").c_str(), 1);
  EXPECT_TRUE(Is(LookPath("missing").error(), ErrNotFound));

  setenv("PATH", ".", 1);
  fs::current_path(dir_ / "bin1");
  EXPECT_TRUE(Is(LookPath("tool").error(), ErrDot));

  const Error stat = LookPath(expand("$D/nope/tool")).error();
  const PathError* pe = As<PathError>(stat);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "stat");
  EXPECT_EQ(pe->err, ENOENT);
}

} // namespace
} // namespace ostrel::sys
