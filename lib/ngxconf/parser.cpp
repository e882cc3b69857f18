#include "lib/ngxconf/parser.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace ostrel::ngxconf {

const Error ErrUnknownDirective = NewError("unknown nginx directive");
const Error ErrTooDeep = NewError("nginx configuration nested too deeply");
const Error ErrIncludeCycle = NewError("nginx configuration includes itself");

namespace {

// A configuration file is text someone wrote; anything larger is a mistake (a device, a log
// file named by a glob) that would otherwise be read into memory whole.
constexpr std::size_t kMaxFileSize = std::size_t{256} << 20;

// Buffers larger than this are not kept for the next parse.
constexpr std::size_t kKeptBuffer = std::size_t{64} << 10;

// The body of a block, as nginx reads it.
enum class Body {
  Directives,
  Entries,            // read by the block's own handler; "include" is just an entry
  EntriesWithInclude, // the handler follows "include PATH;" itself
  Code,
};

Body bodyOf(std::string_view name) {
  if (name == "types" || name == "map" || name == "geo") {
    return Body::EntriesWithInclude;
  }
  if (name == "split_clients" || name == "charset_map" || name == "geoip2") {
    return Body::Entries;
  }
  if (name.ends_with("_by_lua_block")) {
    return Body::Code;
  }
  return Body::Directives;
}

// A growable byte buffer that is not cleared on growth, unlike std::string::resize.
struct Buffer {
  std::unique_ptr<char[]> data;
  std::size_t cap = 0;

  void grow(std::size_t keep, std::size_t to) {
    auto bigger = std::make_unique_for_overwrite<char[]>(to);
    std::copy_n(data.get(), keep, bigger.get());
    data = std::move(bigger);
    cap = to;
  }
};

// One buffer per level of include, reused from one parse to the next: most files are small, and
// allocating (and releasing) a fresh buffer for each would cost as much as parsing it.
thread_local std::vector<Buffer> tlsBuffers;

struct FileId {
  dev_t dev;
  ino_t ino;

  bool operator==(const FileId&) const = default;
};

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}

  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }

private:
  int fd_;
};

// Reads fd to its end into buf; returns the length, or a negated errno. A read that does not
// fill the buffer is taken as the end of the file. That holds for regular files, which is all
// nginx reads too (it reads a configuration file by its stat size), and saves the system call
// that would confirm it: on small files, a third of the cost of reading them.
long long readAll(int fd, Buffer& buf) {
  constexpr std::size_t kInitial = 16 << 10;
  if (buf.cap == 0) {
    buf.grow(0, kInitial);
  }
  std::size_t len = 0;
  for (;;) {
    if (len == buf.cap) {
      if (buf.cap > kMaxFileSize) {
        return -EFBIG;
      }
      buf.grow(len, std::min(buf.cap * 2, kMaxFileSize + 1));
    }
    const ssize_t n = ::read(fd, buf.data.get() + len, buf.cap - len);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -errno;
    }
    len += static_cast<std::size_t>(n);
    if (n == 0 || len < buf.cap) {
      return static_cast<long long>(len);
    }
  }
}

std::string dirOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

void findAll(const std::vector<Directive>& directives,
             std::string_view name,
             std::vector<const Directive*>& out) {
  for (const Directive& d : directives) {
    if (d.name == name) {
      out.push_back(&d);
    }
    if (d.block && d.blockKind == BlockKind::Directives) {
      findAll(*d.block, name, out);
    }
  }
}

class Parser {
public:
  Parser(const Options& options, std::string_view mainFile) : options_(options) {
    if (options.followIncludes) {
      root_ = options.includeRoot.empty() ? dirOf(mainFile) : options.includeRoot;
      if (!root_.empty() && !root_.ends_with('/')) {
        root_ += '/';
      }
    }
  }

  ~Parser() {
    for (Buffer& b : tlsBuffers) {
      if (b.cap > kKeptBuffer) {
        b = Buffer();
      }
    }
  }

  Error parseText(std::string_view text, std::string_view file, std::vector<Directive>& out) {
    Tokenizer tz(text, file);
    return parseBody(tz, out, Body::Directives, false);
  }

  // Reads the file at path and parses it into out. includer is the tokenizer standing on the
  // include directive that names the file, nullptr for the main file.
  Error parseFile(const std::string& path,
                  std::vector<Directive>& out,
                  Body body,
                  const Tokenizer* includer) {
    // nginx words these failures of an included file as it does; the main file's failure is an
    // ordinary system error.
    auto fail = [&](const char* op, int err) {
      Error cause = NewPathError(op, path, err);
      if (includer == nullptr) {
        return cause;
      }
      return includer->ErrorHere(
          fmt::format("{}() \"{}\" failed ({}: {})", op, path, err, std::strerror(err)),
          std::move(cause));
    };

    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      return fail("open", errno);
    }
    bool tracked = false;
    if (options_.followIncludes) {
      struct stat st {};

      if (::fstat(fd.get(), &st) != 0) {
        return fail("fstat", errno);
      }
      const FileId id{st.st_dev, st.st_ino};
      if (std::ranges::find(reading_, id) != reading_.end()) {
        return includer->ErrorHere(fmt::format("include cycle: \"{}\" is already being read", path),
                                   ErrIncludeCycle);
      }
      reading_.push_back(id);
      tracked = true;
    }

    if (tlsBuffers.empty()) {
      tlsBuffers.resize(kMaxIncludeDepth + 1);
    }
    Buffer& buf = tlsBuffers[includeDepth_];
    const long long n = readAll(fd.get(), buf);
    if (n < 0) {
      return fail("read", static_cast<int>(-n));
    }

    Tokenizer tz(std::string_view(buf.data.get(), static_cast<std::size_t>(n)), path);
    Error err = parseBody(tz, out, body, false);
    if (tracked) {
      reading_.pop_back();
    }
    return err;
  }

private:
  bool known(std::string_view name) const {
    return IsKnownDirective(name)
           || std::ranges::find(options_.extraDirectives, name) != options_.extraDirectives.end();
  }

  // Parses statements into out until the end of the file (isBlock false) or the "}" that closes
  // the block (isBlock true).
  Error parseBody(Tokenizer& tz, std::vector<Directive>& out, Body body, bool isBlock) {
    for (;;) {
      const auto end = tz.Next(words_);
      if (!end) {
        return end.error();
      }
      if (*end == StatementEnd::BlockEnd) {
        return isBlock ? Error() : tz.ErrorHere("unexpected \"}\"");
      }
      if (*end == StatementEnd::FileEnd) {
        return isBlock ? tz.ErrorHere("unexpected end of file, expecting \"}\"") : Error();
      }
      const bool opensBlock = *end == StatementEnd::BlockStart;
      if (opensBlock && body != Body::Directives) {
        return tz.ErrorHere("unexpected \"{\"");
      }

      Directive& d = out.emplace_back();
      words_[0].AppendTextTo(d.name);
      d.args.reserve(words_.size() - 1);
      for (std::size_t i = 1; i < words_.size(); ++i) {
        words_[i].AppendTextTo(d.args.emplace_back());
      }
      d.line = words_[0].line;
      d.column = words_[0].column;
      d.file = tz.File();

      if (body == Body::Directives && !known(d.name)) {
        return NewTypedError(
            fmt::format("unknown directive '{}' on line {}, column {}", d.name, d.line, d.column),
            ParseError{d.file, d.line, d.column, fmt::format("unknown directive \"{}\"", d.name)},
            ErrUnknownDirective);
      }

      const bool isInclude =
          options_.followIncludes && d.name == "include"
          && (body == Body::Directives || (body == Body::EntriesWithInclude && d.args.size() == 1));
      if (isInclude) {
        if (opensBlock) {
          return tz.ErrorHere("directive \"include\" is not terminated by \";\"");
        }
        if (d.args.size() != 1) {
          return tz.ErrorHere("invalid number of arguments in \"include\" directive");
        }
        // The include directive stays; out grows behind it, so d is not used past this point.
        const std::string pattern = d.args[0];
        if (Error err = include(tz, pattern, out, body)) {
          return err;
        }
        continue;
      }

      if (opensBlock) {
        if (Error err = parseBlock(tz, d)) {
          return err;
        }
      }
    }
  }

  Error parseBlock(Tokenizer& tz, Directive& d) {
    if (blockDepth_ >= kMaxBlockDepth) {
      return tz.ErrorHere(fmt::format("blocks nested deeper than {} levels", kMaxBlockDepth),
                          ErrTooDeep);
    }
    const Body inner = bodyOf(d.name);
    d.block.emplace();
    if (inner == Body::Code) {
      d.blockKind = BlockKind::Code;
      const auto code = tz.ReadLuaBody();
      if (!code) {
        return code.error();
      }
      d.args.emplace_back(*code);
      return {};
    }
    d.blockKind = inner == Body::Directives ? BlockKind::Directives : BlockKind::Entries;
    // Most blocks hold a few statements; growing from one by doubling would allocate thrice.
    d.block->reserve(4);
    ++blockDepth_;
    Error err = parseBody(tz, *d.block, inner, true);
    --blockDepth_;
    return err;
  }

  // nginx's include: a relative path is taken from the main file's directory; a path with a
  // glob character names the sorted matches, maybe none, and any other path must exist.
  Error
  include(const Tokenizer& tz, const std::string& pattern, std::vector<Directive>& out, Body body) {
    if (includeDepth_ >= kMaxIncludeDepth) {
      return tz.ErrorHere(fmt::format("includes nested deeper than {} levels", kMaxIncludeDepth),
                          ErrTooDeep);
    }
    const std::string path = pattern.starts_with('/') ? pattern : root_ + pattern;

    std::vector<std::string> files;
    if (path.find_first_of("*?[") == std::string::npos) {
      files.push_back(path);
    } else {
      glob_t g{};
      const int rc = ::glob(path.c_str(), GLOB_NOSORT, nullptr, &g);
      if (rc == 0) {
        files.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
      }
      ::globfree(&g);
      if (rc != 0 && rc != GLOB_NOMATCH) {
        return tz.ErrorHere(fmt::format("glob() \"{}\" failed", path));
      }
      // Bytewise, as nginx sorts them: it runs in the C locale whatever the environment says.
      std::ranges::sort(files);
    }

    ++includeDepth_;
    Error err;
    for (const std::string& file : files) {
      if ((err = parseFile(file, out, body, &tz))) {
        break;
      }
    }
    --includeDepth_;
    return err;
  }

  const Options& options_;
  std::string root_; // "" or ending with "/"
  std::vector<Word> words_;
  std::vector<FileId> reading_; // the files being read, outermost first
  int blockDepth_ = 0;
  int includeDepth_ = 0;
};

} // namespace

std::vector<const Directive*> Config::FindAll(std::string_view name) const {
  std::vector<const Directive*> out;
  findAll(directives, name, out);
  return out;
}

Result<Config> ParseFile(const std::string& path, const Options& options) {
  Config config;
  config.file = path;
  Parser parser(options, path);
  if (Error err = parser.parseFile(path, config.directives, Body::Directives, nullptr)) {
    return Fail(std::move(err));
  }
  return config;
}

Result<Config>
ParseString(std::string_view text, const std::string& fileName, const Options& options) {
  Config config;
  config.file = fileName;
  Parser parser(options, fileName);
  if (Error err = parser.parseText(text, fileName, config.directives)) {
    return Fail(std::move(err));
  }
  return config;
}

} // namespace ostrel::ngxconf
