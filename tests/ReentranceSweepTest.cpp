// The re-entrance sweep: at every host call point of every flow, each action the host can take
// from inside a call (a page message or an event delivered to a live component, the panel opened or
// shown again, a factory panel released, the selection changed, a component deleted by the host)
// runs before the call returns. The checks are the failure sweep's, and with them no host call on a
// deleted component (a misuse), no filter applied, stored or announced twice, and bounded work: a
// run makes at most three times the host calls that the flow and the action make one after the other.
#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/Sweep.h"

namespace {

using mektest::sweep::Baseline;
using mektest::sweep::Flow;
using mektest::sweep::Flows;
using mektest::sweep::ReentryActions;
using mektest::sweep::RunOptions;
using mektest::sweep::RunResult;
using mektest::sweep::SweepReport;

class ReentranceSweep : public ::testing::TestWithParam<std::size_t> {};

// How many times the calls of the flow and the action made one after the other a run may make.
constexpr uint64_t kWorkFactor = 3;

TEST_P(ReentranceSweep, EachActionFromInsideEachCallLeavesNoHarm) {
  const Flow& flow = Flows()[GetParam()];
  if (!flow.reentrant) GTEST_SKIP() << "a host does not call into a module it unloads";
  SweepReport report("re-entrance sweep");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kCallPoint;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  std::vector<uint64_t> apart;
  for (const mektest::sweep::ReentryAction& action : ReentryActions())
    apart.push_back(mektest::sweep::CallsOneAfterTheOther(flow, action));
  uint64_t runs = 0;
  double largestShare = 0;
  for (uint64_t n = 1; n <= clean.points; ++n) {
    for (std::size_t a = 0; a < ReentryActions().size(); ++a) {
      const mektest::sweep::ReentryAction& action = ReentryActions()[a];
      RunOptions options;
      options.plan = counting;
      options.plan.at = {n};
      options.plan.act = hostsim::Misbehaviour::ReEnter;
      options.what = std::string(action.name) + " inside call " + std::to_string(n) + " (" +
                     (n <= clean.log.size() ? clean.log[n - 1] : std::string("?")) + ")";
      options.baseline = &clean;
      options.faulted = true;
      options.reentrant = true;
      mektest::sweep::RunResult run = mektest::sweep::RunFlowWithAction(flow, options, action);
      // Work grows with what the host delivers, not with the host's calls to the power of its depth.
      if (run.counted > kWorkFactor * apart[a])
        run.problems.push_back(std::string(flow.name) + ", " + options.what + ": " + std::to_string(run.counted) +
                               " host calls, more than " + std::to_string(kWorkFactor) + " times the " +
                               std::to_string(apart[a]) + " of the flow and the action one after the other");
      if (apart[a] != 0)
        largestShare = std::max(largestShare, static_cast<double>(run.counted) / static_cast<double>(apart[a]));
      report.Add(run);
      ++runs;
    }
  }
  report.AddFlow(flow.name, clean.points * ReentryActions().size(), runs);
  std::cout << "[ re-entrance sweep ] " << flow.name << ": the largest run made " << largestShare
            << " times the calls of the flow and its action one after the other\n";
  report.Finish();
}

// The deeper forms are sampled: per flow, this many runs of each, drawn with std::mt19937_64 from a
// seed made of the flow's name (the same runs every time).
constexpr std::size_t kSampledRuns = 40;

uint64_t Seed(const Flow& iFlow, uint64_t iSalt) {
  uint64_t hash = 14695981039346656037ull ^ iSalt;  // FNV-1a
  for (const char c : std::string(iFlow.name)) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// Every (call point, action) pair of the clean run, in an order drawn from the seed.
std::vector<std::pair<uint64_t, std::size_t>> ShuffledPairs(uint64_t iPoints, std::mt19937_64& ioRandom) {
  std::vector<std::pair<uint64_t, std::size_t>> pairs;
  for (uint64_t n = 1; n <= iPoints; ++n)
    for (std::size_t a = 0; a < ReentryActions().size(); ++a) pairs.emplace_back(n, a);
  std::shuffle(pairs.begin(), pairs.end(), ioRandom);
  return pairs;
}

RunOptions Reentering(const Baseline& iClean, std::vector<uint64_t> iAt, std::string iWhat) {
  RunOptions options;
  options.plan.kinds = hostsim::kCallPoint;
  options.plan.at = std::move(iAt);
  options.plan.act = hostsim::Misbehaviour::ReEnter;
  options.what = std::move(iWhat);
  options.baseline = &iClean;
  options.faulted = true;
  options.reentrant = true;
  return options;
}

std::string Inside(const Baseline& iClean, uint64_t iPoint) {
  return "call " + std::to_string(iPoint) + " (" +
         (iPoint <= iClean.log.size() ? iClean.log[iPoint - 1] : std::string("inside the action")) + ")";
}

// Depth 2: an action from inside a call that another re-entrant action made.
TEST_P(ReentranceSweep, EachActionInsideACallOfAnotherActionLeavesNoHarm) {
  const Flow& flow = Flows()[GetParam()];
  if (!flow.reentrant) GTEST_SKIP() << "a host does not call into a module it unloads";
  SweepReport report("re-entrance at depth 2");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kCallPoint;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  std::mt19937_64 random(Seed(flow, 2));
  uint64_t runs = 0;
  for (const auto& [n, a] : ShuffledPairs(clean.points, random)) {
    if (runs == kSampledRuns) break;
    const mektest::sweep::ReentryAction& outer = ReentryActions()[a];
    // The calls the outer action makes at this point, counted in a run of it alone.
    const RunResult alone = mektest::sweep::RunFlowWithAction(flow, Reentering(clean, {n}, ""), outer);
    const uint64_t inside = alone.inside.count(n) ? alone.inside.at(n) : 0;
    if (inside == 0) continue;
    const uint64_t m = n + 1 + random() % inside;
    const mektest::sweep::ReentryAction& inner = ReentryActions()[random() % ReentryActions().size()];
    const mektest::sweep::PointActions actions = {{n, &outer}, {m, &inner}};
    report.Add(mektest::sweep::RunFlowWithActions(
        flow,
        Reentering(clean, {n, m},
                   std::string(inner.name) + " inside call " + std::to_string(m) + " of " + outer.name + ", itself inside " +
                       Inside(clean, n)),
        actions));
    ++runs;
  }
  report.AddFlow(flow.name, clean.points * ReentryActions().size(), runs);
  report.Finish();
}

// A re-entrant action and, in the same run, a failed call: before it, inside it or after it.
TEST_P(ReentranceSweep, EachActionWithAFailedCallLeavesNoHarm) {
  const Flow& flow = Flows()[GetParam()];
  if (!flow.reentrant) GTEST_SKIP() << "a host does not call into a module it unloads";
  SweepReport report("re-entrance with a failed call");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kCallPoint;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  std::mt19937_64 random(Seed(flow, 3));
  uint64_t runs = 0;
  for (const auto& [n, a] : ShuffledPairs(clean.points, random)) {
    if (runs == kSampledRuns) break;
    const mektest::sweep::ReentryAction& action = ReentryActions()[a];
    const RunResult alone = mektest::sweep::RunFlowWithAction(flow, Reentering(clean, {n}, ""), action);
    if (alone.counted < 2) continue;
    uint64_t m = 1 + random() % (alone.counted - 1);
    if (m >= n) ++m;
    RunOptions options = Reentering(clean, {n},
                                    std::string(action.name) + " inside " + Inside(clean, n) + ", call " +
                                        std::to_string(m) + " failing");
    options.plan.failAt = {m};
    report.Add(mektest::sweep::RunFlowWithAction(flow, options, action));
    ++runs;
  }
  report.AddFlow(flow.name, clean.points * ReentryActions().size(), runs);
  report.Finish();
}

INSTANTIATE_TEST_SUITE_P(Flows, ReentranceSweep, ::testing::ValuesIn(mektest::sweep::FlowIndices()),
                         mektest::sweep::FlowTestName);

}  // namespace
