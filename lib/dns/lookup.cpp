#include "lib/dns/lookup.hpp"

#include "lib/base/strings.hpp"

#include <ares.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <sstream>
#include <utility>

namespace ostrel::dns {

const Error ErrNoSuchHost = NewError("no such host");
const Error ErrTimeout = NewError("i/o timeout");

bool IsNotFound(const Error& err) {
  return Is(err, ErrNoSuchHost);
}

namespace {

// c-ares wants its global state made once, before the first channel.
Error libraryInit() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) {
    return NewError(fmt::format("dns: resolver initialisation failed: {}", ares_strerror(status)));
  }
  return {};
}

// How long to wait for a name server and how often to ask. c-ares reads only its own option
// names from resolv.conf, so the system resolver's "timeout:" and "attempts:" are read here, with
// the system resolver's defaults when absent.
struct Patience {
  int timeoutMs = 5000;
  int attempts = 2;
};

Patience readPatience() {
  Patience p;
  std::ifstream in("/etc/resolv.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "options") {
      continue;
    }
    while (words >> word) {
      auto value = [&](std::string_view key) -> std::optional<int> {
        if (!word.starts_with(key)) {
          return std::nullopt;
        }
        int v = 0;
        const char* first = word.data() + key.size();
        const char* last = word.data() + word.size();
        auto [end, ec] = std::from_chars(first, last, v);
        if (ec != std::errc() || end != last) {
          return std::nullopt;
        }
        return v;
      };
      // The system resolver clamps both to these ranges.
      if (auto v = value("timeout:")) {
        p.timeoutMs = std::clamp(*v, 1, 30) * 1000;
      } else if (auto v = value("attempts:")) {
        p.attempts = std::clamp(*v, 1, 5);
      }
    }
  }
  return p;
}

// One resolver channel for one lookup: it reads the system's configuration when made, and
// nothing else ever touches it, which keeps concurrent lookups independent.
class Channel {
public:
  static Result<Channel> New() {
    if (Error err = libraryInit()) {
      return Fail(err);
    }
    ares_channel ch = nullptr;
    const Patience patience = readPatience();
    ares_options opts{};
    opts.timeout = patience.timeoutMs;
    opts.tries = patience.attempts;
    if (int st = ares_init_options(&ch, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
        st != ARES_SUCCESS) {
      return Fail(NewError(
          fmt::format("dns: reading the resolver configuration failed: {}", ares_strerror(st))));
    }
    return Channel(ch);
  }

  Channel(Channel&& o) noexcept : ch_(std::exchange(o.ch_, nullptr)) {}

  Channel& operator=(Channel&&) = delete;

  ~Channel() {
    if (ch_ != nullptr) {
      ares_destroy(ch_);
    }
  }

  ares_channel get() const { return ch_; }

  // "127.0.0.1:53": the first name server the channel asks, for error texts.
  std::string server() const {
    ares_addr_port_node* servers = nullptr;
    if (ares_get_servers_ports(ch_, &servers) != ARES_SUCCESS || servers == nullptr) {
      return "";
    }
    char buf[INET6_ADDRSTRLEN] = {};
    std::string text;
    if (inet_ntop(servers->family, &servers->addr, buf, sizeof buf) != nullptr) {
      int port = servers->udp_port != 0 ? servers->udp_port : 53;
      text = servers->family == AF_INET6 ? fmt::format("[{}]:{}", buf, port)
                                         : fmt::format("{}:{}", buf, port);
    }
    ares_free_data(servers);
    return text;
  }

  // Drives the channel until done() says every callback ran or nothing is left to wait for.
  void run(const std::function<bool()>& done) {
    while (!done()) {
      ares_socket_t socks[ARES_GETSOCK_MAXNUM];
      int bits = ares_getsock(ch_, socks, ARES_GETSOCK_MAXNUM);
      std::vector<pollfd> fds;
      for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short ev = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) {
          ev |= POLLIN;
        }
        if (ARES_GETSOCK_WRITABLE(bits, i)) {
          ev |= POLLOUT;
        }
        if (ev != 0) {
          fds.push_back(pollfd{socks[i], ev, 0});
        }
      }
      timeval tv{};
      timeval* tvp = ares_timeout(ch_, nullptr, &tv);
      if (fds.empty() && tvp == nullptr) {
        // No socket and no timer: the channel has nothing in flight; the callbacks have run.
        return;
      }
      // Rounded up so that a wake-up never comes before c-ares's own timer is due.
      int ms = tvp == nullptr ? -1 : static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
      int n = poll(fds.data(), fds.size(), ms);
      if (n < 0 && errno != EINTR) {
        ares_cancel(ch_);
        return;
      }
      if (n <= 0) {
        ares_process_fd(ch_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        continue;
      }
      for (const pollfd& p : fds) {
        bool readable = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        bool writable = (p.revents & POLLOUT) != 0;
        if (readable || writable) {
          ares_process_fd(
              ch_, readable ? p.fd : ARES_SOCKET_BAD, writable ? p.fd : ARES_SOCKET_BAD);
        }
      }
    }
  }

private:
  explicit Channel(ares_channel ch) : ch_(ch) {}

  ares_channel ch_ = nullptr;
};

Error reason(int status) {
  switch (status) {
  case ARES_ENOTFOUND:
  case ARES_ENODATA:
  case ARES_EBADNAME:
    return ErrNoSuchHost;
  case ARES_ETIMEOUT:
    return ErrTimeout;
  case ARES_ESERVFAIL:
    return NewError("server failure");
  case ARES_EREFUSED:
    return NewError("query refused");
  case ARES_ECONNREFUSED:
    // What c-ares reports when every server answered with a refusal or a server failure.
    return NewError("server misbehaving: the query was refused or failed");
  case ARES_EFORMERR:
  case ARES_EBADRESP:
    return NewError("server misbehaving");
  default:
    return NewError(ToLower(ares_strerror(status)));
  }
}

// "lookup NAME on SERVER: REASON", wrapping the reason so that IsNotFound sees it.
Error lookupError(std::string_view name, const std::string& server, const Error& why) {
  std::string ctx = server.empty() ? fmt::format("lookup {}", name)
                                   : fmt::format("lookup {} on {}", name, server);
  return Wrap(ctx, why);
}

int randIntn(int n) {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, n - 1)(gen);
}

// Moves the records of one priority into the weighted random order of RFC 2782: each pick
// chooses among the remaining records with a chance proportional to its weight.
void shuffleByWeight(std::span<SRV> recs, const std::function<int(int)>& randIntn) {
  int sum = 0;
  for (const SRV& r : recs) {
    sum += r.Weight;
  }
  while (sum > 0 && recs.size() > 1) {
    int s = 0;
    int n = randIntn(sum);
    for (std::size_t i = 0; i < recs.size(); ++i) {
      s += recs[i].Weight;
      if (s > n) {
        if (i > 0) {
          std::swap(recs[0], recs[i]);
        }
        break;
      }
    }
    sum -= recs[0].Weight;
    recs = recs.subspan(1);
  }
}

} // namespace

void SortSRV(std::vector<SRV>& records, const std::function<int(int)>& randIntn) {
  // Zero weights sort first within a priority so that the weighted picks pass over them: they
  // end up last, which is where RFC 2782 puts records that should rarely be chosen.
  std::stable_sort(records.begin(), records.end(), [](const SRV& a, const SRV& b) {
    return a.Priority < b.Priority || (a.Priority == b.Priority && a.Weight < b.Weight);
  });
  std::span<SRV> all(records);
  std::size_t i = 0;
  for (std::size_t j = 1; j < all.size(); ++j) {
    if (all[i].Priority != all[j].Priority) {
      shuffleByWeight(all.subspan(i, j - i), randIntn);
      i = j;
    }
  }
  if (i < all.size()) {
    shuffleByWeight(all.subspan(i), randIntn);
  }
}

bool IsDomainName(std::string_view s) {
  if (s == ".") {
    return true;
  }
  std::size_t l = s.size();
  if (l == 0 || l > 254 || (l == 254 && s[l - 1] != '.')) {
    return false;
  }
  char last = '.';
  bool nonNumeric = false;
  int partLen = 0;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      nonNumeric = true;
      ++partLen;
    } else if (c >= '0' && c <= '9') {
      ++partLen;
    } else if (c == '-') {
      if (last == '.') {
        return false;
      }
      ++partLen;
      nonNumeric = true;
    } else if (c == '.') {
      if (last == '.' || last == '-' || partLen > 63 || partLen == 0) {
        return false;
      }
      partLen = 0;
    } else {
      return false;
    }
    last = c;
  }
  if (last == '-' || partLen > 63) {
    return false;
  }
  return nonNumeric;
}

std::optional<std::string> ParseIP(std::string_view text) {
  std::string s(text);
  char buf[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return std::string(buf);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    }
    return std::string(buf);
  }
  return std::nullopt;
}

Result<std::vector<SRV>>
LookupSRV(std::string_view service, std::string_view proto, std::string_view name) {
  std::string target = service.empty() && proto.empty()
                           ? std::string(name)
                           : fmt::format("_{}._{}.{}", service, proto, name);
  auto ch = Channel::New();
  if (!ch) {
    return Fail(ch.error());
  }
  if (!IsDomainName(target)) {
    return Fail(lookupError(target, ch->server(), ErrNoSuchHost));
  }

  struct Answer {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<SRV> records;
    bool badTarget = false;
  } answer;

  ares_search(
      ch->get(),
      target.c_str(),
      ns_c_in,
      ns_t_srv,
      [](void* arg, int status, int, unsigned char* abuf, int alen) {
        auto* a = static_cast<Answer*>(arg);
        a->done = true;
        a->status = status;
        if (status != ARES_SUCCESS) {
          return;
        }
        ares_srv_reply* reply = nullptr;
        a->status = ares_parse_srv_reply(abuf, alen, &reply);
        for (ares_srv_reply* r = reply; r != nullptr; r = r->next) {
          // Answers are fully qualified; the trailing dot says so, as callers expect.
          std::string host = r->host;
          if (host.empty() || host.back() != '.') {
            host += '.';
          }
          if (!IsDomainName(host)) {
            a->badTarget = true;
            continue;
          }
          a->records.push_back(SRV{host, r->port, r->priority, r->weight});
        }
        if (reply != nullptr) {
          ares_free_data(reply);
        }
      },
      &answer);
  ch->run([&] { return answer.done; });

  if (!answer.done) {
    return Fail(lookupError(target, ch->server(), NewError("lookup was cancelled")));
  }
  if (answer.status != ARES_SUCCESS) {
    return Fail(lookupError(target, ch->server(), reason(answer.status)));
  }
  if (answer.badTarget) {
    return Fail(
        lookupError(target,
                    ch->server(),
                    NewError("DNS response contained records which contain invalid names")));
  }
  SortSRV(answer.records, randIntn);
  return std::move(answer.records);
}

Result<std::vector<std::string>> LookupHost(std::string_view name) {
  if (ParseIP(name)) {
    return std::vector<std::string>{std::string(name)};
  }
  auto ch = Channel::New();
  if (!ch) {
    return Fail(ch.error());
  }
  if (!IsDomainName(name)) {
    return Fail(lookupError(name, ch->server(), ErrNoSuchHost));
  }

  struct Answer {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> addrs;
  } answer;

  std::string host(name);
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  ares_getaddrinfo(
      ch->get(),
      host.c_str(),
      nullptr,
      &hints,
      [](void* arg, int status, int, ares_addrinfo* result) {
        auto* a = static_cast<Answer*>(arg);
        a->done = true;
        a->status = status;
        if (result == nullptr) {
          return;
        }
        for (ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
          char buf[INET6_ADDRSTRLEN] = {};
          const void* addr = nullptr;
          if (n->ai_family == AF_INET) {
            addr = &reinterpret_cast<const sockaddr_in*>(n->ai_addr)->sin_addr;
          } else if (n->ai_family == AF_INET6) {
            addr = &reinterpret_cast<const sockaddr_in6*>(n->ai_addr)->sin6_addr;
          }
          if (addr != nullptr && inet_ntop(n->ai_family, addr, buf, sizeof buf) != nullptr) {
            std::string text = buf;
            // The same address may come from the hosts file and from DNS; list it once.
            if (std::find(a->addrs.begin(), a->addrs.end(), text) == a->addrs.end()) {
              a->addrs.push_back(std::move(text));
            }
          }
        }
        ares_freeaddrinfo(result);
      },
      &answer);
  ch->run([&] { return answer.done; });

  if (!answer.done) {
    return Fail(lookupError(name, ch->server(), NewError("lookup was cancelled")));
  }
  if (answer.status != ARES_SUCCESS) {
    return Fail(lookupError(name, ch->server(), reason(answer.status)));
  }
  if (answer.addrs.empty()) {
    return Fail(lookupError(name, ch->server(), ErrNoSuchHost));
  }
  return std::move(answer.addrs);
}

} // namespace ostrel::dns
