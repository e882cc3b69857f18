// Parsing many small site files against merely reading them: the parser must cost little beyond
// the file system calls it cannot avoid.
//
// Writes 10,000 one-server site files into 100 directories of a scratch directory, then times,
// with a warm cache, opening + reading + closing every file against ParseFile on every file.
// The figure is the median ratio over many back-to-back pairs of timings of the same files.
#include "lib/ngxconf/parser.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kTenants = 100; // x kSitesPerTenant files: a multiple of kSlice
constexpr int kSitesPerTenant = 100;
constexpr int kRounds = 9;
constexpr std::size_t kSlice = 500; // files per timed pair
constexpr double kLimit = 1.5;

using Clock = std::chrono::steady_clock;

std::string siteFile(int tenant, int site) {
  return fmt::format("server {{\n"
                     "    listen 127.0.0.1:{};\n"
                     "    server_name site{}.t{}.example.test;\n"
                     "    location / {{\n"
                     "        proxy_pass http://127.0.0.1:9000;\n"
                     "    }}\n"
                     "}}\n",
                     8081 + site,
                     site,
                     tenant);
}

bool writeFile(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

// The reference: what any reader of these files must do at least.
std::size_t readAll(std::span<const std::string> paths) {
  static char buf[64 << 10];
  std::size_t total = 0;
  for (const std::string& p : paths) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(p.c_str());
      std::exit(1);
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    total += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  return total;
}

std::size_t parseAll(std::span<const std::string> paths) {
  const ostrel::ngxconf::Options options;
  std::size_t total = 0;
  for (const std::string& p : paths) {
    const auto c = ostrel::ngxconf::ParseFile(p, options);
    if (!c) {
      fmt::print(stderr, "{}\n", c.error().Text());
      std::exit(1);
    }
    total += c->FindAll("proxy_pass").size();
  }
  return total;
}

template <class F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = fmt::format("{}/ngxconf-bench-XXXXXX", tmp != nullptr ? tmp : "/tmp");
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }

  std::vector<std::string> paths;
  std::size_t bytes = 0;
  for (int t = 0; t < kTenants; ++t) {
    const std::string tenantDir = fmt::format("{}/t{}", dir, t);
    ::mkdir(tenantDir.c_str(), 0755);
    for (int s = 0; s < kSitesPerTenant; ++s) {
      paths.push_back(fmt::format("{}/51_site{}.conf", tenantDir, s));
      const std::string content = siteFile(t, s);
      bytes += content.size();
      if (!writeFile(paths.back(), content)) {
        std::perror(paths.back().c_str());
        return 1;
      }
    }
  }

  // One untimed pass of each warms the page and dentry caches and the allocator.
  const std::size_t readBytes = readAll(paths);
  const std::size_t found = parseAll(paths);
  if (readBytes != bytes || found != paths.size()) {
    fmt::print(
        stderr, "unexpected result: {} of {} bytes, {} proxy_pass\n", readBytes, bytes, found);
    return 1;
  }

  // The machine is shared, so load comes and goes: a read and a parse of the same slice of
  // files timed back to back see the same load, and the median of many such pairs ignores the
  // slices a burst of load disturbed.
  std::vector<double> ratios;
  double readTotal = 0;
  double parseTotal = 0;
  for (int r = 0; r < kRounds; ++r) {
    for (std::size_t at = 0; at < paths.size(); at += kSlice) {
      const auto slice = std::span(paths).subspan(at, kSlice);
      const double read = seconds([&] { readAll(slice); });
      const double parse = seconds([&] { parseAll(slice); });
      ratios.push_back(parse / read);
      readTotal += read;
      parseTotal += parse;
    }
  }
  std::ranges::sort(ratios);
  const double ratio = ratios[ratios.size() / 2];

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  const double perFile = 1e6 / static_cast<double>(paths.size() * kRounds);
  fmt::print("{} files, {} bytes; {} rounds\n", paths.size(), bytes, kRounds);
  fmt::print("read:  {:.2f} us/file\n", readTotal * perFile);
  fmt::print("parse: {:.2f} us/file\n", parseTotal * perFile);
  fmt::print("parse/read ratio: {:.2f} (limit {})\n", ratio, kLimit);
  return 0;
}
