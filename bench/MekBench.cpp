// The benchmark program: registers the benchmarks of the module's hot paths driven through the
// stand-in host (each in its own *Bench.cpp, against a plain standard-library baseline of the same
// result), runs them and prints the table of ratios and scaling exponents.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace mekbench {
namespace {

// Sizes: 1,000 and 100,000 paths for the scaling exponent, 20,000 for the goals.
void Sizes(benchmark::internal::Benchmark* ioBench, bool iFlag = false) {
  for (const int n : {1000, 20000, 100000}) {
    ioBench->Args({n, 0});
    if (iFlag) ioBench->Args({n, 1});
  }
}

void SizesFlag(benchmark::internal::Benchmark* ioBench) { Sizes(ioBench, true); }
void SizesPlain(benchmark::internal::Benchmark* ioBench) { Sizes(ioBench, false); }

BENCHMARK(BM_Decode_Module)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Memcpy)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ready_Module)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ready_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ready_Memcpy)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Module)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Baseline)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Memcpy)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_Module)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Selection_Module)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Selection_Baseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The table ----

// Collects each run's real time per iteration (ms) by name while the console shows the runs. With
// repetitions, the median of the repetitions stands for the run.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& iRuns) override {
    for (const Run& run : iRuns) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          times[name] = run.GetAdjustedRealTime();
          counters[name] = run.counters;
          medians.insert(name);
        }
      } else if (!medians.count(name)) {
        times[name] = run.GetAdjustedRealTime();
        counters[name] = run.counters;
      }
    }
    ConsoleReporter::ReportRuns(iRuns);
  }
  std::map<std::string, double> times;
  std::map<std::string, benchmark::UserCounters> counters;
  std::set<std::string> medians;
};

double TimeOf(const CollectingReporter& iReporter, const std::string& iName) {
  const auto it = iReporter.times.find(iName);
  return it == iReporter.times.end() ? NAN : it->second;
}

// Decoding and escaping are to stay no worse than they were before the shared texts and the pooled
// JSON tree: their ratios then, the better of two full runs on this machine.
constexpr double kDecodeBefore = 1.30;
constexpr double kDecodePlainBefore = 5.72;
constexpr double kEscapeBefore = 4.01;
constexpr double kEscapedBefore = 1.48;

const char* Met(double iValue, double iGoal) { return std::isnan(iValue) ? "?" : iValue <= iGoal ? "yes" : "no"; }

void PrintTable(const CollectingReporter& r) {
  auto t = [&](const std::string& name) { return TimeOf(r, name); };
  auto counter = [&](const std::string& name, const char* which) {
    const auto it = r.counters.find(name);
    if (it == r.counters.end()) return static_cast<double>(NAN);
    const auto found = it->second.find(which);
    return found == it->second.end() ? static_cast<double>(NAN) : static_cast<double>(found->second.value);
  };
  auto exponent = [&](const std::string& prefix, const std::string& suffix) {
    return std::log(t(prefix + "/100000" + suffix) / t(prefix + "/1000" + suffix)) / std::log(100.0);
  };

  std::printf("\n%-60s %9s %8s %6s %4s\n", "hot path at 20,000 paths", "ms", "ratio", "goal", "met");
  auto row = [](const char* what, double ms, double ratio, double goal) {
    std::printf("%-60s %9.2f %8.2f %6.2f %4s\n", what, ms, ratio, goal, Met(ratio, goal));
  };
  const double ready = t("BM_Ready_Module/20000/0");
  const double fast = t("BM_Ready_Baseline/20000/0");
  row("ready handshake e2e / fast writer", ready, ready / fast, 3);
  std::printf("%-60s %9.2f %8s %6d %4s\n", "ready handshake e2e, in ms", ready, "", 100, Met(ready, 100));
  row("  fast writer / memcpy of its script", fast, fast / t("BM_Ready_Memcpy/20000/0"), 8);
  const double apply = t("BM_Apply_Module/20000/0");
  row("apply e2e / single-pass parse", apply, apply / t("BM_Apply_Baseline/20000/0"), 2);
  const double decode = t("BM_Decode_Module/20000/0");
  row("DecodePageMessage e2e / single-pass decoder", decode, decode / t("BM_Decode_Baseline/20000/0"), kDecodeBefore);
  const double decodePlain = t("BM_Decode_Module/20000/1");
  row("DecodePageMessage without % e2e / memcpy", decodePlain, decodePlain / t("BM_Decode_Memcpy/20000/0"),
      kDecodePlainBefore);
  const double escape0 = t("BM_Escape_Module/20000/0");
  const double escape1 = t("BM_Escape_Module/20000/1");
  row("escaping, no escapes, Init e2e / memcpy", escape0, escape0 / t("BM_Escape_Memcpy/20000/0"), kEscapeBefore);
  row("escaping, 1 in 10 escaped, Init e2e / without", escape1, escape1 / escape0, kEscapedBefore);
  const double selection = t("BM_Selection_Module/");
  std::printf("%-60s %9.2f %8.2f %6s\n", "selection forwarding, 10,000 changes / baseline", selection,
              selection / t("BM_Selection_Baseline/"), "-");
  std::printf("%-60s %9.2f\n", "  per change (us)", selection * 1000.0 / kSelectionChanges);

  std::printf("\n%-60s %9s %8s %8s %6s %4s\n", "peak heap growth of one call", "MB", "B/path", "x text", "goal",
              "met");
  auto memory = [&](const char* what, const std::string& name) {
    const double perText = counter(name, "peak_per_text");
    std::printf("%-60s %9.1f %8.0f %8.2f %6d %4s\n", what, counter(name, "peak_MB"), counter(name, "peak_B_per_path"),
                perText, 3, Met(perText, 3));
  };
  memory("ready handshake, 20,000 paths (x its script)", "BM_Ready_Module/20000/0");
  memory("ready handshake, 100,000 paths (x its script)", "BM_Ready_Module/100000/0");
  memory("apply, 20,000 paths (x the page's message)", "BM_Apply_Module/20000/0");
  memory("apply, 100,000 paths (x the page's message)", "BM_Apply_Module/100000/0");

  std::printf("\n%-60s %9s %6s %4s\n", "scaling exponent, 1,000 -> 100,000 paths", "exponent", "goal", "met");
  auto scale = [&](const char* what, const std::string& prefix, const std::string& suffix, bool iGoal) {
    const double e = exponent(prefix, suffix);
    if (iGoal)
      std::printf("%-60s %9.3f %6.2f %4s\n", what, e, 1.1, Met(e, 1.1));
    else
      std::printf("%-60s %9.3f\n", what, e);
  };
  scale("ready handshake e2e", "BM_Ready_Module", "/0", true);
  scale("apply e2e", "BM_Apply_Module", "/0", true);
  scale("DecodePageMessage e2e", "BM_Decode_Module", "/0", true);
  scale("DecodePageMessage without % e2e", "BM_Decode_Module", "/1", true);
  scale("escaping e2e, no escapes", "BM_Escape_Module", "/0", true);
  scale("escaping e2e, 1 in 10 escaped", "BM_Escape_Module", "/1", true);
  // The same growth for plain copies and the baselines: from 1,000 paths (in the caches) to 100,000
  // (tens of megabytes in main memory) a memcpy itself grows faster than its input.
  scale("  for comparison: fast writer of the handshake", "BM_Ready_Baseline", "/0", false);
  scale("  for comparison: memcpy of the handshake's script", "BM_Ready_Memcpy", "/0", false);
  scale("  for comparison: single-pass decoder", "BM_Decode_Baseline", "/0", false);
  scale("  for comparison: memcpy of the decoded value", "BM_Decode_Memcpy", "/0", false);
  scale("  for comparison: memcpy of the escaping text", "BM_Escape_Memcpy", "/0", false);
}

}  // namespace
}  // namespace mekbench

using namespace mekbench;

namespace {

// "mek_bench --profile PATH PATHS": one call of a hot path (decode, ready, escape, apply) at PATHS
// paths, made through ProfiledCall, for a profiler to look at; scripts/bench.sh runs it under
// callgrind.
int Profile(const std::string& iPath, int iPaths) {
  if (iPath == "decode")
    ProfileDecode(iPaths);
  else if (iPath == "ready")
    ProfileReady(iPaths);
  else if (iPath == "escape")
    ProfileEscape(iPaths);
  else if (iPath == "apply")
    ProfileApply(iPaths);
  else
    Fail("no hot path named " + iPath + " (decode, ready, escape, apply)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Large buffers stay in the heap once freed, as in a host process that has been running for a
  // while: otherwise glibc gives each buffer above its mmap threshold (at most 32 MB) a fresh
  // mapping, and every iteration of every benchmark, baselines included, pays the first touch of
  // each of its pages. MEK_BENCH_FRESH_PAGES=1 keeps glibc's defaults.
  if (!std::getenv("MEK_BENCH_FRESH_PAGES") && (mallopt(M_MMAP_MAX, 0) != 1 || mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1))
    Fail("the allocator settings were refused");
  if (argc == 4 && std::string(argv[1]) == "--profile") {
    if (hostsim::LoadModule(MEK_MODULE_PATH) != S_OK) Fail("module did not load");
    hostsim::SetJournalEnabled(false);
    const int result = Profile(argv[2], std::atoi(argv[3]));
    hostsim::UnloadModule();
    return result;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (hostsim::LoadModule(MEK_MODULE_PATH) != S_OK) Fail("module did not load");
  hostsim::SetJournalEnabled(false);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter);
  ReleaseService();
  hostsim::ResetWorld();
  hostsim::UnloadModule();
  benchmark::Shutdown();
  return 0;
}
