/*
 * Reads the process table straight from /proc and keeps no state between calls: a Process carries
 * only its pid, and each accessor builds a /proc/PID path with procPath and reads it anew through
 * readFile, readLink or listIds. Processes and Children both rely on listIds, which gathers the
 * numeric entries of a directory in ascending order without repeats. Children reads each thread's
 * children file and hands the whole query to ChildrenFromStat, which scans every process's stat
 * for its parent pid, only when a live thread lacks that file. User and group ids come from one
 * line of /proc/PID/status, parsed by statusIds.
 */
#include "lib/sys/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace ostrel::sys {

const Error ErrProcessNotRunning = NewError("process does not exist");

namespace {

// An empty leaf names the process directory itself: procPath(12, "") is "/proc/12", while
// procPath(12, "comm") is "/proc/12/comm".
std::string procPath(int pid, std::string_view leaf) {
  std::string path = "/proc/" + std::to_string(pid);
  if (!leaf.empty()) {
    path += '/';
    path += leaf;
  }
  return path;
}

// A pid or tid as /proc names it: decimal digits only, positive.
std::optional<int> parseId(std::string_view text) {
  int id = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, id);
  // from_chars accepts a leading minus, so the id <= 0 test rejects "-5" as well as "0"; ptr !=
  // end rejects trailing text such as "12a", and a name like "self" does not parse at all.
  if (text.empty() || ec != std::errc() || ptr != end || id <= 0) {
    return std::nullopt;
  }
  return id;
}

Result<std::string> readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Fail(NewPathError("open", path, errno));
  }
  std::string data;
  std::array<char, 4096> buf;
  // Reads to end of file rather than trusting a single read, so contents longer than one 4096-byte
  // chunk arrive whole; a read interrupted by a signal (EINTR) is simply retried.
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) {
      data.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // errno is saved first because close may change it.
      const int err = errno;
      close(fd);
      return Fail(NewPathError("read", path, err));
    }
  }
  close(fd);
  return data;
}

Result<std::string> readLink(const std::string& path) {
  // readlink neither appends a NUL nor reports truncation, so the buffer starts at 256 bytes and
  // doubles until the result is shorter than it: a 300-byte target reads 256 bytes, the buffer
  // grows to 512, and the second call returns 300.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) {
      return Fail(NewPathError("readlink", path, errno));
    }
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The numerically named entries of a /proc directory, ascending.
Result<std::vector<int>> listIds(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    return Fail(NewPathError("open", dir, errno));
  }
  std::vector<int> ids;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first is what tells the
    // two apart.
    errno = 0;
    const dirent* entry = readdir(d);
    if (entry == nullptr) {
      const int err = errno;
      closedir(d);
      // A directory of a process that just ended reads as gone; what was read stays valid.
      if (err != 0 && err != ENOENT && err != ESRCH) {
        return Fail(NewPathError("readdirent", dir, err));
      }
      break;
    }
    if (std::optional<int> id = parseId(entry->d_name)) {
      ids.push_back(*id);
    }
  }
  // readdir promises no order, so sorting and dropping repeats are what make the list ascending
  // with each id once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The parent pid from the text of /proc/PID/stat. The name in parentheses may itself hold
// parentheses and spaces, so the fields after it are found from the last ")".
std::optional<int> parentFromStat(std::string_view stat) {
  // For "42 (a) b) S 7 ..." the last ")" ends the name, leaving " S 7 ...": the first field is the
  // state S, the second the parent pid 7.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = stat.substr(close + 1); // " S PPID ..."
  std::array<std::string_view, 2> fields{};
  for (std::string_view& field : fields) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(begin);
    // The last field has no space after it; min turns npos into the end of the text.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  int ppid = 0;
  const auto [ptr, ec] =
      std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), ppid);
  if (ec != std::errc() || ptr != fields[1].data() + fields[1].size()) {
    return std::nullopt;
  }
  return ppid;
}

// The four ids of the "Uid:" or "Gid:" line of /proc/PID/status.
Result<std::vector<std::uint32_t>> statusIds(const Process& p, std::string_view key) {
  const std::string path = procPath(p.pid, "status");
  Result<std::string> status = readFile(path);
  if (!status) {
    return Fail(status.error());
  }
  std::string_view text = *status;
  const std::string prefix = std::string(key) + ":";
  std::size_t at = 0;
  // The prefix carries the colon so only the exact key matches, and the first matching line
  // decides the result; after the last line eol equals the size, so at passes it and the loop
  // ends.
  while (at < text.size()) {
    const std::size_t eol = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    if (!line.starts_with(prefix)) {
      continue;
    }
    line.remove_prefix(prefix.size());
    std::vector<std::uint32_t> ids;
    // Each id must be followed by a space, a tab or the line's end: "Uid:\t1000\t1000\t0\t0" gives
    // 1000, 1000, 0, 0, while "1000x" fails the whole call. As many ids are returned as the line
    // holds.
    while (!line.empty()) {
      const std::size_t begin = line.find_first_not_of(" \t");
      if (begin == std::string_view::npos) {
        break;
      }
      line.remove_prefix(begin);
      std::uint32_t id = 0;
      const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), id);
      if (ec != std::errc() || (ptr != line.data() + line.size() && *ptr != ' ' && *ptr != '\t')) {
        return Fail(NewError("parse " + path + ": bad " + std::string(key) + " line"));
      }
      ids.push_back(id);
      line.remove_prefix(static_cast<std::size_t>(ptr - line.data()));
    }
    return ids;
  }
  return Fail(NewError("parse " + path + ": no " + std::string(key) + " line"));
}

} // namespace

Result<std::vector<Process>> Processes() {
  // Non-numeric entries of /proc such as "self" are left out by listIds.
  Result<std::vector<int>> pids = listIds("/proc");
  if (!pids) {
    return Fail(pids.error());
  }
  std::vector<Process> out;
  out.reserve(pids->size());
  for (int pid : *pids) {
    out.push_back(Process{pid});
  }
  return out;
}

Result<Process> NewProcess(int pid) {
  if (pid <= 0) {
    return Fail(NewError("invalid pid " + std::to_string(pid)));
  }
  const std::string path = procPath(pid, "");

  struct stat st {};

  // Only ENOENT becomes the sentinel; any other stat failure, a permission error for one, is
  // reported as a path error.
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return Fail(ErrProcessNotRunning);
    }
    return Fail(NewPathError("stat", path, errno));
  }
  return Process{pid};
}

Result<std::string> Name(const Process& p) {
  Result<std::string> comm = readFile(procPath(p.pid, "comm"));
  if (comm && comm->ends_with('\n')) {
    comm->pop_back();
  }
  return comm;
}

Result<std::vector<std::string>> CmdlineSlice(const Process& p) {
  Result<std::string> raw = readFile(procPath(p.pid, "cmdline"));
  if (!raw) {
    return Fail(raw.error());
  }
  std::vector<std::string> args;
  if (raw->empty()) {
    return args;
  }
  std::string_view rest = *raw;
  // Dropping one trailing NUL keeps "a\0b\0" from yielding a third, empty argument; a padded title
  // "x\0\0\0" still gives "x", "", "".
  if (rest.ends_with('\0')) {
    rest.remove_suffix(1);
  }
  for (;;) {
    const std::size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(nul + 1);
  }
  return args;
}

Result<std::string> Cmdline(const Process& p) {
  Result<std::vector<std::string>> args = CmdlineSlice(p);
  if (!args) {
    return Fail(args.error());
  }
  std::string line;
  for (const std::string& arg : *args) {
    if (arg.empty()) {
      continue;
    }
    if (!line.empty()) {
      line += ' ';
    }
    line += arg;
  }
  return line;
}

Result<std::vector<Process>> Children(const Process& p) {
  // Listing the task directory fails once the process is gone, so a vanished parent is an error
  // here, not an empty list.
  const std::string taskDir = procPath(p.pid, "task");
  Result<std::vector<int>> tids = listIds(taskDir);
  if (!tids) {
    return Fail(tids.error());
  }
  std::vector<Process> children;
  for (int tid : *tids) {
    const std::string threadDir = taskDir + "/" + std::to_string(tid);
    Result<std::string> list = readFile(threadDir + "/children");
    if (!list) {
      // Only a missing children file is tolerated; any other read error ends the call.
      const PathError* pe = As<PathError>(list.error());
      if (pe == nullptr || pe->err != ENOENT) {
        return Fail(list.error());
      }

      struct stat st {};

      // Children collected from threads already read are dropped: the fallback answers the whole
      // query.
      if (stat(threadDir.c_str(), &st) == 0) {
        // The thread is there but the file is not: a kernel built without it.
        return ChildrenFromStat(p);
      }
      continue; // the thread ended
    }
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t begin = rest.find_first_not_of(" \n");
      if (begin == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(begin);
      const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
      // Tokens that are not positive decimal ids are skipped. The linear search keeps each pid
      // once when several threads' files name it; the order is that of the threads, then of each
      // file, not sorted.
      if (std::optional<int> pid = parseId(rest.substr(0, end))) {
        if (std::find(children.begin(), children.end(), Process{*pid}) == children.end()) {
          children.push_back(Process{*pid});
        }
      }
      rest.remove_prefix(end);
    }
  }
  return children;
}

Result<std::vector<Process>> ChildrenFromStat(const Process& p) {
  // The parent itself must still be there; an empty list would hide that it is gone.
  if (Result<std::string> own = readFile(procPath(p.pid, "stat")); !own) {
    return Fail(own.error());
  }
  Result<std::vector<Process>> all = Processes();
  if (!all) {
    return Fail(all.error());
  }
  std::vector<Process> children;
  for (const Process& q : *all) {
    if (q.pid == p.pid) {
      continue;
    }
    Result<std::string> stat = readFile(procPath(q.pid, "stat"));
    if (!stat) {
      continue; // ended since the listing
    }
    // parentFromStat yields nothing for a stat it cannot parse, and an empty optional compares
    // unequal to any pid, so such a process is skipped.
    if (parentFromStat(*stat) == p.pid) {
      children.push_back(q);
    }
  }
  return children;
}

Result<std::string> Exe(const Process& p) {
  Result<std::string> exe = readLink(procPath(p.pid, "exe"));
  constexpr std::string_view kDeleted = " (deleted)";
  // Only the suffix at the very end is removed; a failed readlink passes through unchanged.
  if (exe && exe->ends_with(kDeleted)) {
    exe->resize(exe->size() - kDeleted.size());
  }
  return exe;
}

Result<std::string> Cwd(const Process& p) {
  return readLink(procPath(p.pid, "cwd"));
}

Result<std::vector<std::uint32_t>> Uids(const Process& p) {
  return statusIds(p, "Uid");
}

Result<std::vector<std::uint32_t>> Gids(const Process& p) {
  return statusIds(p, "Gid");
}

} // namespace ostrel::sys
