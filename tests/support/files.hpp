// Files, scratch directories and environment variables for tests.
//
// The helpers report trouble as a test failure (ADD_FAILURE) and carry on, so that a test reads
// as a list of steps without error plumbing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::support {

// Writes content to path (creating the parent directories), with exactly the given mode whatever
// the umask. Returns path.
std::string WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// The whole content of path; "" (and a test failure) when it cannot be read.
std::string ReadFile(const std::string& path);

// True when something exists at path (a dangling symbolic link counts).
bool Exists(const std::string& path);

// Makes dir if need be and removes everything in it. The sandbox mounts a fresh tmpfs on each of
// its fixed paths, so a test empties such a directory rather than removing it.
void ClearDir(const std::string& dir);

// A new, empty directory that is removed with everything in it when the object goes away. Inside
// the sandbox it lies in the sandbox's scratch tmpfs, elsewhere under $TMPDIR (or /tmp).
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }

  // The path of name inside the directory.
  std::string operator/(std::string_view name) const;

private:
  std::string path_;
  bool made_ = false;
};

// Sets (or, with nullopt, removes) an environment variable and puts the old state back when the
// object goes away: the way for a test to give the code under test its own HOME, for instance.
// The environment is process-wide: use it while no other thread reads it.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

} // namespace ostrel::support
