// Benchmarks of applying the paths the dialog's page sends.
#include "BenchSupport.h"

namespace mekbench {

// ---- Apply ----

namespace {

// The paths of an encoded "ApplyButton" message, decoded and parsed in one pass.
std::vector<std::vector<std::string>> BaselineParsePaths(const std::u16string& iMessage) {
  std::vector<std::vector<std::string>> paths;
  const std::size_t n = iMessage.size();
  // Without a "=", find returns npos and adding 1 wraps it to 0, so parsing starts at the first
  // character.
  std::size_t i = iMessage.find(u'=') + 1;
  std::vector<std::string> path;
  std::string id;
  bool inString = false;
  for (; i < n; ++i) {
    char16_t c = iMessage[i];
    // DecodedChar gives 0 for a code it does not know, and the "%" then stays an ordinary
    // character.
    if (c == u'%' && i + 2 < n) {
      if (const char16_t d = DecodedChar(iMessage[i + 1], iMessage[i + 2])) {
        c = d;
        i += 2;
      }
    }
    if (inString) {
      if (c == u'"') {
        path.push_back(std::move(id));
        id.clear();
        inString = false;
      } else {
        id.push_back(static_cast<char>(c));
      }
    } else if (c == u'"') {
      inString = true;
    } else if (c == u']' && !path.empty()) {
      // The outer "]" finds path empty and adds nothing, as does an empty inner list. So no
      // returned path is empty, which CheckApply relies on.
      paths.push_back(std::move(path));
      // A moved-from vector has unspecified contents, and the test for "]" needs it empty.
      path.clear();
    }
  }
  return paths;
}

// The setup and the message are made from one path count, so the group bounds index straight into
// the parsed paths.
struct ApplyCase {
  hostsim::SpecificationSpec setup;
  std::u16string message;
  std::vector<std::vector<std::string>> paths;
  int plainEnd = 0, repairEnd = 0;  // groups [0, plainEnd) plain, [plainEnd, repairEnd) repaired
};

// 10% of the paths repaired, 5% after the repair range; a query filter tree of two children of
// eight PLMID nodes each.
ApplyCase MakeApplyCase(int iPaths) {
  ApplyCase c;
  c.message = ApplyMessage(iPaths);
  // For 1000 paths, 100 are repaired and 50 come after, so repairEnd is 950 and plainEnd is 850.
  // Below 10 paths both groups are empty.
  const int repaired = iPaths / 10;
  const int after = iPaths / 20;
  for (int i = 0; i < after; ++i) c.setup.repairFirst.push_back(std::string(1, 'F').append(std::to_string(i)));
  // The positions run 1, 2, 3, 1 and so on. CheckApply repeats this formula, so the two must
  // change together.
  for (int i = 0; i < repaired; ++i) c.setup.repairSecond.push_back(std::to_string(1 + i % 3));
  c.setup.repairBase = 0;
  for (int child = 0; child < 2; ++child) {
    hostsim::FilterChildSpec setup;
    for (int n = 0; n < 8; ++n) setup.nodes.push_back({4, {}, false});
    c.setup.children.push_back(setup);
  }
  c.repairEnd = iPaths - after;
  c.plainEnd = c.repairEnd - repaired;
  return c;
}

// FreshWorld has to come first, because it resets the world that the specification is then added
// to.
void OpenApplyDialog(const ApplyCase& iCase, std::string& oDialog) {
  FreshWorld();
  ZORIPLMSpecification* specification = hostsim::AddSpecification("setup", iCase.setup);
  oDialog = OpenDialog(specification, hostsim::MakePathList({std::vector<std::string>{PhysicalIds()[0]}}));
}

void CheckApply(const ApplyCase& iCase, const std::vector<std::vector<std::string>>& iBaseline) {
  const std::vector<hostsim::AddedPath> added = hostsim::QueryFilterPaths("setup");
  std::size_t next = 0;
  for (int g = 0; g < static_cast<int>(iBaseline.size()); ++g) {
    // Repaired paths are expected in the filter nodes, not in the added list, so they do not
    // advance next.
    if (g >= iCase.plainEnd && g < iCase.repairEnd) continue;
    const char* kind = g < iCase.plainEnd ? "plain" : "after repair";
    if (next >= added.size() || added[next].kind != kind || added[next].physicalIds != iBaseline[static_cast<std::size_t>(g)])
      Fail("apply: path " + std::to_string(g) + " differs from the baseline");
    ++next;
  }
  if (next != added.size()) Fail("apply: more paths than the baseline");
  // Repair position r asks for node 1 + r % 3 or later: the first empty PLMID node from there.
  for (int child = 1; child <= 2; ++child) {
    std::vector<std::vector<std::string>> nodes(8);
    for (int g = iCase.plainEnd; g < iCase.repairEnd; ++g) {
      for (int n = 1 + (g - iCase.plainEnd) % 3; n <= 8; ++n) {
        // An empty entry marks a free node. Positions 0, 1 and 2 take nodes 1, 2 and 3; position 3
        // asks for node 1 and gets 4; position 7 gets 8; position 8 finds none free and is
        // dropped.
        if (!nodes[static_cast<std::size_t>(n - 1)].empty()) continue;
        nodes[static_cast<std::size_t>(n - 1)] = iBaseline[static_cast<std::size_t>(g)];
        break;
      }
    }
    for (int n = 1; n <= 8; ++n)
      if (hostsim::FilterNodePLMIDs("setup", child, n) != nodes[static_cast<std::size_t>(n - 1)])
        Fail("apply: repaired node " + std::to_string(n) + " differs from the baseline");
  }
}

}  // namespace

void BM_Apply_Module(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const ApplyCase c = MakeApplyCase(paths);
  const hostsim::Payload payload = hostsim::Payload::Of(c.message);
  std::string dialog;
  OpenApplyDialog(c, dialog);
  // The first apply, outside the timing, gives the memory figure: the most the heap held during it
  // beyond what it held before (the world's paths and repaired nodes included).
  const HeapMark mark;
  hostsim::SendPageMessage(dialog, payload);
  // Read before CheckApply runs, since the vectors built there could raise the peak.
  const double peak = mark.PeakGrowth();
  CheckApply(c, BaselineParsePaths(c.message));
  for (auto _ : ioState) {
    ioState.PauseTiming();
    // An apply leaves added paths and filled nodes behind, so each timed one starts from a rebuilt
    // world.
    OpenApplyDialog(c, dialog);
    ioState.ResumeTiming();
    hostsim::SendPageMessage(dialog, payload);
  }
  SetPathsCounter(ioState, paths);
  SetMemoryCounters(ioState, peak, paths, static_cast<double>(c.message.size() * sizeof(char16_t)));
  ReleaseService();
  hostsim::ResetWorld();
}

// Times only the parsing and the freeing of its result; no host or dialog takes part.
void BM_Apply_Baseline(benchmark::State& ioState) {
  const int paths = static_cast<int>(ioState.range(0));
  const std::u16string message = ApplyMessage(paths);
  benchmark::DoNotOptimize(BaselineParsePaths(message).data());
  for (auto _ : ioState) benchmark::DoNotOptimize(BaselineParsePaths(message).data());
  SetPathsCounter(ioState, paths);
}

void ProfileApply(int iPaths) {
  const ApplyCase c = MakeApplyCase(iPaths);
  const hostsim::Payload payload = hostsim::Payload::Of(c.message);
  std::string dialog;
  OpenApplyDialog(c, dialog);
  hostsim::SendPageMessage(dialog, payload);
  // The first apply changed the world, so the profiled one gets a new dialog.
  OpenApplyDialog(c, dialog);
  ProfiledCall(dialog, payload);
  ReleaseService();
  hostsim::ResetWorld();
}

}  // namespace mekbench
