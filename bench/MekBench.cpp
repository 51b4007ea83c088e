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
BENCHMARK(BM_StandIn_BoxPayload)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_UnboxPayload)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ready_Module)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ready_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_ReadyServices)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_ReadyJson)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Module)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Baseline)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Escape_Memcpy)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_InitServices)->Apply(SizesFlag)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_Module)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_Baseline)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandIn_ApplyServices)->Apply(SizesPlain)->MinTime(0.1)->Unit(benchmark::kMillisecond)->UseRealTime();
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
          medians.insert(name);
        }
      } else if (!medians.count(name)) {
        times[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(iRuns);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

double TimeOf(const CollectingReporter& iReporter, const std::string& iName) {
  const auto it = iReporter.times.find(iName);
  return it == iReporter.times.end() ? NAN : it->second;
}

void PrintTable(const CollectingReporter& r) {
  auto t = [&](const std::string& name) { return TimeOf(r, name); };
  auto exponent = [&](const std::string& prefix, const std::string& suffix) {
    return std::log(t(prefix + "/100000" + suffix) / t(prefix + "/1000" + suffix)) / std::log(100.0);
  };
  // The stand-in's parts of decoding: boxing the page's message, and the copy Unbox gives of it.
  const double decodeHost = t("BM_StandIn_BoxPayload/20000/0") + t("BM_StandIn_UnboxPayload/20000/0");
  const double decodePlainHost = t("BM_StandIn_BoxPayload/20000/1") + t("BM_StandIn_UnboxPayload/20000/1");
  const double decode = t("BM_Decode_Module/20000/0");
  const double decodePlain = t("BM_Decode_Module/20000/1");
  const double escapeHost0 = t("BM_StandIn_InitServices/20000/0");
  const double escapeHost1 = t("BM_StandIn_InitServices/20000/1");
  const double escape0 = t("BM_Escape_Module/20000/0");
  const double escape1 = t("BM_Escape_Module/20000/1");

  std::printf("\n%-58s %10s %8s %6s\n", "hot path at 20,000 paths (ms; ratio against its baseline)", "ms", "ratio", "goal");
  auto row = [](const char* what, double ms, double ratio, const char* goal) {
    std::printf("%-58s %10.2f %8.2f %6s\n", what, ms, ratio, goal);
  };
  row("DecodePageMessage e2e / single-pass decoder", decode, decode / t("BM_Decode_Baseline/20000/0"), "");
  row("  module share (e2e - boxing, unboxing) / single-pass decoder", decode - decodeHost,
      (decode - decodeHost) / t("BM_Decode_Baseline/20000/0"), "1.5");
  row("DecodePageMessage without % e2e / memcpy", decodePlain, decodePlain / t("BM_Decode_Memcpy/20000/0"), "");
  row("  module share (e2e - boxing, unboxing) / memcpy", decodePlain - decodePlainHost,
      (decodePlain - decodePlainHost) / t("BM_Decode_Memcpy/20000/0"), "3");
  const double ready = t("BM_Ready_Module/20000/0");
  const double readyServices = t("BM_StandIn_ReadyServices/20000/0");
  const double readyJson = t("BM_StandIn_ReadyJson/20000/0");
  row("ready handshake e2e / streaming writer", ready, ready / t("BM_Ready_Baseline/20000/0"), "2");
  row("  stand-in services and script copy (share of e2e)", readyServices, readyServices / ready, "");
  row("  host JSON tree, writing and freeing (share of e2e)", readyJson, readyJson / ready, "");
  // Measured alone these parts run with colder caches than inside the handshake and add up to about
  // all of it, so no module share is derived from them; a profile gives the split inside one run.
  row("escaping, no escapes, Init e2e / memcpy", escape0, escape0 / t("BM_Escape_Memcpy/20000/0"), "");
  row("  module share (e2e - stand-in) / memcpy", escape0 - escapeHost0,
      (escape0 - escapeHost0) / t("BM_Escape_Memcpy/20000/0"), "2");
  row("escaping, 1 in 10 escaped, Init e2e / without", escape1, escape1 / escape0, "");
  row("  module share with / module share without", escape1 - escapeHost1,
      (escape1 - escapeHost1) / (escape0 - escapeHost0), "3");
  const double apply = t("BM_Apply_Module/20000/0");
  const double applyServices = t("BM_StandIn_ApplyServices/20000/0");
  row("apply e2e / single-pass parse", apply, apply / t("BM_Apply_Baseline/20000/0"), "2");
  row("  stand-in identifier services (share of e2e)", applyServices, applyServices / apply, "");
  row("  module share (e2e - services) / single-pass parse", apply - applyServices,
      (apply - applyServices) / t("BM_Apply_Baseline/20000/0"), "2");
  const double selection = t("BM_Selection_Module/");
  std::printf("%-58s %10.2f %8.2f %6s\n", "selection forwarding, 10,000 changes / baseline", selection,
              selection / t("BM_Selection_Baseline/"), "-");
  std::printf("%-58s %10.2f\n", "  per change (us)", selection * 1000.0 / kSelectionChanges);

  std::printf("\n%-58s %10s %6s\n", "scaling exponent, 1,000 -> 100,000 paths", "exponent", "goal");
  auto scale = [&](const char* what, const std::string& prefix, const std::string& suffix) {
    std::printf("%-58s %10.3f %6s\n", what, exponent(prefix, suffix), "1.1");
  };
  scale("DecodePageMessage e2e", "BM_Decode_Module", "/0");
  scale("DecodePageMessage without % e2e", "BM_Decode_Module", "/1");
  scale("ready handshake e2e", "BM_Ready_Module", "/0");
  scale("escaping e2e, no escapes", "BM_Escape_Module", "/0");
  scale("escaping e2e, 1 in 10 escaped", "BM_Escape_Module", "/1");
  scale("apply e2e", "BM_Apply_Module", "/0");
  // The same growth for plain copies: from 1,000 paths (in the caches) to 100,000 (tens of
  // megabytes in main memory) a memcpy itself grows faster than its input.
  scale("  for comparison: memcpy of the decoded value", "BM_Decode_Memcpy", "/0");
  scale("  for comparison: memcpy of the escaping text", "BM_Escape_Memcpy", "/0");
  scale("  for comparison: single-pass decoder", "BM_Decode_Baseline", "/0");
}

}  // namespace
}  // namespace mekbench

using namespace mekbench;

int main(int argc, char** argv) {
  // Large buffers stay in the heap once freed, as in a host process that has been running for a
  // while: otherwise glibc gives each buffer above its mmap threshold (at most 32 MB) a fresh
  // mapping, and every iteration of every benchmark, baselines included, pays the first touch of
  // each of its pages. MEK_BENCH_FRESH_PAGES=1 keeps glibc's defaults.
  if (!std::getenv("MEK_BENCH_FRESH_PAGES") && (mallopt(M_MMAP_MAX, 0) != 1 || mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1))
    Fail("the allocator settings were refused");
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
