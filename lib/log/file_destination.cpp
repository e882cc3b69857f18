// Line-oriented destinations: a log file opened for appending, and an inherited stream.
#include "lib/base/path.hpp"
#include "lib/log/destinations.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace ostrel::log {
namespace {

// Several threads and processes append to the same file: a line handed to the kernel in one
// write(2) on an O_APPEND descriptor lands whole, so each line goes out in one call. The loop
// only continues a write that a signal or a full pipe cut short.
void writeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Like mkdir -p: every missing directory of path is created with mode 0777 (before the umask).
Error makeDirs(const std::string& path) {
  struct stat st {};

  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return {};
    }
    return NewPathError("mkdir", path, ENOTDIR);
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error err = makeDirs(parent)) {
      return err;
    }
  }
  if (::mkdir(path.c_str(), 0777) != 0) {
    const int err = errno;
    // Someone else may have created it between our stat and mkdir.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {};
    }
    return NewPathError("mkdir", path, err);
  }
  return {};
}

// An existing file opened for appending, or a missing one created (0600) with its directories.
Result<int> openLogFile(const std::string& path) {
  constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path.c_str(), flags);
  if (fd >= 0) {
    return fd;
  }
  if (errno != ENOENT) {
    return Fail(NewPathError("open", path, errno));
  }
  if (Error err = makeDirs(Dir(path))) {
    return Fail(err);
  }
  fd = ::open(path.c_str(), flags | O_CREAT, 0600);
  if (fd < 0) {
    return Fail(NewPathError("open", path, errno));
  }
  return fd;
}

class FileDestination : public Destination {
public:
  explicit FileDestination(std::string path) : path_(std::move(path)) {}

  ~FileDestination() override { Close(); }

  Error Setup() override {
    if (fd_ >= 0) {
      return {};
    }
    Result<int> fd = openLogFile(path_);
    if (!fd) {
      return fd.error();
    }
    fd_ = *fd;
    return {};
  }

  void Write(const Record& record, const LineFormat& format) override {
    if (fd_ >= 0) {
      writeLine(fd_, FormatLine(record, format));
    }
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::string Describe() const override { return "file " + path_; }

private:
  const std::string path_;
  int fd_ = -1; // changed only by Setup and Close, which never overlap Write
};

class StreamDestination : public Destination {
public:
  explicit StreamDestination(int fd) : fd_(fd) {}

  void Write(const Record& record, const LineFormat& format) override {
    if (!closed_) {
      writeLine(fd_, FormatLine(record, format));
    }
  }

  // The descriptor belongs to the process (standard error), so it stays open.
  void Close() override { closed_ = true; }

  std::string Describe() const override { return "stream " + std::to_string(fd_); }

private:
  const int fd_;
  bool closed_ = false; // changed only by Close, which never overlaps Write
};

} // namespace

std::unique_ptr<Destination> NewFileDestination(std::string path) {
  return std::make_unique<FileDestination>(std::move(path));
}

std::unique_ptr<Destination> NewStreamDestination(int fd) {
  return std::make_unique<StreamDestination>(fd);
}

} // namespace ostrel::log
