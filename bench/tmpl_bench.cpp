// Parse and execute of a site template shaped like the service's default one, against Go's
// text/template with the function library on the same template and data in the same run.
//
// The figures: our parse and execute times (Google Benchmark), Go's (the template oracle's -bench
// mode), the execute ratio against the limit (ours at least 2x faster than Go's), and the heap
// allocations of one execute for a small and a large site, counted by replacing operator new:
// the count must not grow with the bytes written.
#include "lib/tmpl/template.hpp"
#include "lib/tmplfn/funcs.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#ifndef OSTREL_TMPL_BENCH_TEMPLATE
#define OSTREL_TMPL_BENCH_TEMPLATE ""
#endif
#ifndef OSTREL_TMPL_ORACLE_GO
#define OSTREL_TMPL_ORACLE_GO ""
#endif

namespace {

// Counts every call to the replaced global operator new. Relaxed ordering is enough because the
// code reads only the total before and after a loop.
std::atomic<std::uint64_t> gAllocs{0};

} // namespace

void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null without failing, so a zero-byte request is raised to one byte and a
  // null result then means only exhaustion.
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    return p;
  }
  throw std::bad_alloc();
}

// Both forms of delete pair with the malloc in operator new; the sized form ignores the size.
void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace ostrel;
using tmpl::Value;

constexpr double kLimit = 2.0; // Go's execute time over ours, at least
// Passed to the Go side as its execute count.
constexpr int kGoExecutes = 200000;

// Builds a method that takes no arguments and returns a fixed string slice. The list Value is made
// here once, outside any timed or counted loop, and the lambda returns the captured one.
tmpl::FuncPtr stringsMethod(std::string name, std::vector<std::string> items) {
  Value list = Value::StringList(items);
  return std::make_shared<const tmpl::Func>(
      std::move(name),
      tmpl::Signature{{}, nullptr, tmpl::StringSliceType(), false},
      [list](std::span<const Value>) -> Result<Value> { return list; });
}

class TenantRecord : public tmpl::Record {
public:
  // The function-local static is built on the first call, so every TenantRecord reports the same
  // type pointer.
  tmpl::TypePtr GoType() const override {
    static const tmpl::TypePtr t =
        tmpl::NamedType(tmpl::Kind::Struct, "main.benchTenant", {"Name"});
    return t;
  }

  std::vector<std::pair<std::string, Value>> Fields() const override { return {{"Name", name_}}; }

  std::optional<Value> Field(std::string_view n) const override {
    return n == "Name" ? std::optional<Value>(name_) : std::nullopt;
  }

private:
  Value name_ = Value::String("Acme");
};

// The site the Go side builds in tmpl_oracle.go's benchData, with every list repeated `scale`
// times.
class SiteRecord : public tmpl::Record {
public:
  // Each pass appends three host names, two access-log and one error-log line, so scale 100 gives
  // 300, 200 and 100 entries.
  explicit SiteRecord(int scale) {
    std::vector<std::string> fqdns, alogs, elogs;
    for (int i = 0; i < scale; ++i) {
      fqdns.insert(fqdns.end(), {"shop.example.com", "www.shop.example.com", "shop.example.net"});
      alogs.insert(
          alogs.end(),
          {"/var/log/ostrel/acme/shop.access.log combined", "syslog:server=unix:/dev/log"});
      elogs.push_back("/var/log/ostrel/acme/shop.error.log warn");
    }
    fqdns_ = stringsMethod("GetFqdns", fqdns);
    alogs_ = stringsMethod("GetALogStrs", alogs);
    elogs_ = stringsMethod("GetELogStrs", elogs);
  }

  tmpl::TypePtr GoType() const override {
    static const tmpl::TypePtr t =
        tmpl::PointerTo(tmpl::NamedType(tmpl::Kind::Struct,
                                        "main.benchSite",
                                        {"Name", "Tenant", "Target", "fqdns", "alogs", "elogs"}));
    return t;
  }

  // Only Name, Tenant and Target are fields; the lists are reached only through the three method
  // names below.
  std::vector<std::pair<std::string, Value>> Fields() const override {
    return {{"Name", name_}, {"Tenant", tenant_}, {"Target", target_}};
  }

  std::optional<Value> Field(std::string_view n) const override {
    if (n == "Name") {
      return name_;
    }
    if (n == "Tenant") {
      return tenant_;
    }
    if (n == "Target") {
      return target_;
    }
    return std::nullopt;
  }

  // Any other name gets nullptr.
  tmpl::FuncPtr Method(std::string_view n) const override {
    if (n == "GetFqdns") {
      return fqdns_;
    }
    if (n == "GetALogStrs") {
      return alogs_;
    }
    if (n == "GetELogStrs") {
      return elogs_;
    }
    return nullptr;
  }

private:
  Value name_ = Value::String("Shop-Frontend");
  Value tenant_ = Value::FromRecord(std::make_shared<TenantRecord>());
  Value target_ = Value::String("http://10.1.2.3:8080/app/");
  tmpl::FuncPtr fqdns_, alogs_, elogs_;
};

// Reads the whole template file on each call; BM_Parse calls it before its loop so the file read
// is not timed.
std::string templateText() {
  std::ifstream in(OSTREL_TMPL_BENCH_TEMPLATE);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const tmpl::FuncMap& funcs() {
  // Built once and shared by every parse, so building the function library is never part of a
  // timed parse.
  static const tmpl::FuncMap m = ostrel::tmplfn::TemplateFuncs();
  return m;
}

// A parse failure ends the process with status 1, since no figure is meaningful without the
// template.
tmpl::Template parsed() {
  auto t = tmpl::Template::New("default");
  t.Funcs(funcs());
  if (Error err = t.Parse(templateText())) {
    std::fprintf(stderr, "parse: %s\n", err.Text().c_str());
    std::exit(1);
  }
  return t;
}

void BM_Parse(benchmark::State& state) {
  const std::string text = templateText();
  for (auto _ : state) {
    // A fresh Template each iteration, so every timed parse starts from an empty one with the same
    // functions.
    auto t = tmpl::Template::New("default");
    t.Funcs(funcs());
    benchmark::DoNotOptimize(t.Parse(text));
  }
}

BENCHMARK(BM_Parse);

void BM_Execute(benchmark::State& state) {
  const tmpl::Template t = parsed();
  const Value site = Value::FromRecord(std::make_shared<SiteRecord>(1));
  std::string out;
  for (auto _ : state) {
    // The same string is cleared and reused, so after the first iteration its capacity stays and
    // growing the buffer is not timed.
    out.clear();
    if (Error err = t.Execute(out, site)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Uses the last iteration's output size for every iteration, since each execute renders the same
  // site.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

BENCHMARK(BM_Execute);

// Keeps the per-iteration times of the runs for the comparison with Go.
class Capture : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Per-iteration time in the reporter's time unit, keyed by the name given to BENCHMARK; a
      // later run with the same name overwrites an earlier one.
      ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> ns;
};

// Allocations of one execute of a site whose lists are `scale` times the usual length.
void allocations(int scale) {
  const tmpl::Template t = parsed();
  const Value site = Value::FromRecord(std::make_shared<SiteRecord>(scale));
  std::string out;
  // The reserve and the execute below, both before the count starts, keep string growth and
  // first-use allocations out of the figure.
  out.reserve(1 << 20);
  (void)t.Execute(out, site);
  constexpr int kRuns = 100;
  std::size_t bytes = 0;
  const std::uint64_t before = gAllocs.load();
  for (int i = 0; i < kRuns; ++i) {
    out.clear();
    (void)t.Execute(out, site);
    bytes = out.size();
  }
  // Average over the 100 executes; bytes is the last output's size. With scale 100 the per-byte
  // figure should be far smaller than with scale 1 if the count does not grow with output.
  const double perExec = static_cast<double>(gAllocs.load() - before) / kRuns;
  std::printf("allocations per execute (lists x%d): %.1f for %zu output bytes (%.4f per byte)\n",
              scale,
              perExec,
              bytes,
              perExec / static_cast<double>(bytes));
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Capture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Run after the benchmarks, so their allocations are not mixed into these counts.
  allocations(1);
  allocations(100);

  if (std::string_view(OSTREL_TMPL_ORACLE_GO).empty()) {
    std::printf("Go was not found when the build was configured: no comparison\n");
    return 0;
  }
  // The Go side is expected to print three integers: parse ns, execute ns and output bytes.
  const std::string cmd = fmt::format(
      "{} -bench {} {}", OSTREL_TMPL_ORACLE_GO, OSTREL_TMPL_BENCH_TEMPLATE, kGoExecutes);
  FILE* p = popen(cmd.c_str(), "r");
  long long goParse = 0, goExec = 0, goBytes = 0;
  // The short-circuit keeps fscanf off a null stream.
  const bool ok =
      p != nullptr && std::fscanf(p, "%lld %lld %lld", &goParse, &goExec, &goBytes) == 3;
  if (p != nullptr) {
    pclose(p);
  }
  // A non-positive Go execute time would make the ratio meaningless, so it counts as no timing.
  if (!ok || goExec <= 0) {
    std::fprintf(stderr, "the Go side gave no timing\n");
    return 1;
  }
  // Only lengths are compared, as a cheap check that both sides rendered the same text.
  std::string ours;
  (void)parsed().Execute(ours, Value::FromRecord(std::make_shared<SiteRecord>(1)));
  if (static_cast<long long>(ours.size()) != goBytes) {
    std::fprintf(stderr,
                 "the two sides rendered different texts: %zu and %lld bytes\n",
                 ours.size(),
                 goBytes);
    return 1;
  }
  const double ourParse = reporter.ns["BM_Parse"];
  const double ourExec = reporter.ns["BM_Execute"];
  std::printf("parse:   ours %.0f ns, Go %lld ns (Go/ours %.2f)\n",
              ourParse,
              goParse,
              static_cast<double>(goParse) / ourParse);
  // Go 9000 ns against ours 3000 ns gives 3.0, which meets the limit of 2.0.
  const double ratio = static_cast<double>(goExec) / ourExec;
  std::printf("execute: ours %.0f ns, Go %lld ns (%lld bytes): Go/ours %.2f, limit >= %.1f: %s\n",
              ourExec,
              goExec,
              goBytes,
              ratio,
              kLimit,
              ratio >= kLimit ? "OK" : "TOO SLOW");
  // Exit status 1 when execute is too slow.
  return ratio >= kLimit ? 0 : 1;
}
