/*
 * Test helpers for files, scratch directories and environment variables that report trouble as
 * non-fatal gtest failures and still return something usable. The internal writeFile and writeAll
 * return an Error, and the public WriteFile turns that Error into a failure message. TempDir picks
 * its base through tempBase and creates the directory with mkdtemp. It deletes the directory only
 * if it made it. ScopedEnv remembers the variable's earlier state and restores it in its
 * destructor.
 */
#include "tests/support/files.hpp"

#include "lib/base/error.hpp"
#include "tests/support/sandbox.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace ostrel::support {

namespace {

namespace fs = std::filesystem;

// Given to a TempDir that could not be made: every file operation below it fails (a regular
// file is no directory), so a test that carries on cannot write anywhere real.
constexpr const char* kNowhere = "/dev/null/ostrel-tempdir-failed";

// A write may take fewer bytes than asked, so each pass drops what was written and retries with
// the rest; EINTR retries without losing progress. An empty Error means everything was written.
Error writeAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return NewPathError("write", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The open mode is cut by the umask and ignored for a file that already exists, so fchmod
// afterwards sets exactly mode in both cases. The first failure wins: close always runs, but its
// error is kept only when nothing failed before.
Error writeFile(const std::string& path, std::string_view content, mode_t mode) {
  // For "a/b/c.txt" the parent is "a/b"; for a bare "c.txt" it is empty and no directory is made.
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return NewPathError("mkdir", parent.string(), ec.value());
    }
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return NewPathError("open", path, errno);
  }
  Error err = writeAll(fd, content, path);
  if (!err && fchmod(fd, mode) != 0) {
    err = NewPathError("chmod", path, errno);
  }
  if (close(fd) != 0 && !err) {
    err = NewPathError("close", path, errno);
  }
  return err;
}

// Inside the sandbox this is kScratchDir; elsewhere it is TMPDIR, or /tmp when TMPDIR is unset or
// empty.
std::string tempBase() {
  if (InSandbox()) {
    return std::string(kScratchDir);
  }
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

std::string WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  if (Error err = writeFile(path, content, mode)) {
    ADD_FAILURE() << "WriteFile: " << err.Text();
  }
  return path;
}

// Reads 64 KiB chunks until read returns 0; a read error throws away the partial content so the
// caller gets "".
std::string ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "ReadFile: " << NewPathError("open", path, errno).Text();
    return "";
  }
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      ADD_FAILURE() << "ReadFile: " << NewPathError("read", path, errno).Text();
      content.clear();
      break;
    }
    if (n == 0) {
      break;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return content;
}

bool Exists(const std::string& path) {
  struct stat st {};

  // lstat does not follow a final symbolic link, so a link whose target is missing still gives 0.
  return lstat(path.c_str(), &st) == 0;
}

void ClearDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    ADD_FAILURE() << "ClearDir: " << NewPathError("mkdir", dir, ec.value()).Text();
    return;
  }
  // When dir cannot be opened, the iterator is already at its end, the body never runs, and the
  // check after the loop reports it as "open".
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    fs::remove_all(entry.path(), ec);
    if (ec) {
      ADD_FAILURE() << "ClearDir: "
                    << NewPathError("remove", entry.path().string(), ec.value()).Text();
      return;
    }
  }
  if (ec) {
    ADD_FAILURE() << "ClearDir: " << NewPathError("open", dir, ec.value()).Text();
  }
}

TempDir::TempDir() {
  std::string pattern = tempBase() + "/ostrel-test-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so on success pattern holds the real directory
  // path.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "TempDir: " << NewPathError("mkdtemp", pattern, errno).Text();
    // made_ stays false, so the destructor never runs remove_all on this path.
    path_ = kNowhere;
    return;
  }
  path_ = std::move(pattern);
  made_ = true;
}

TempDir::~TempDir() {
  if (made_) {
    std::error_code ec;
    // The error_code form keeps remove_all from throwing in a destructor; a failed cleanup is
    // dropped silently.
    fs::remove_all(path_, ec);
  }
}

// Joins with one '/' and no normalising: "sub/f" gives "<dir>/sub/f".
std::string TempDir::operator/(std::string_view name) const {
  std::string path = path_;
  path += '/';
  path += name;
  return path;
}

// old_ records whether the variable was set at all, so one that was unset before is unset again
// rather than set to "".
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    old_ = old;
  }
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

} // namespace ostrel::support
