// The re-entrance sweep: at every host call point of every flow, each action the host can take
// from inside a call (a page message or an event delivered to a live component, the panel opened or
// shown again, a factory panel released, the selection changed, a component deleted by the host)
// runs before the call returns. The checks are the failure sweep's, and with them no host call on a
// deleted component (a misuse) and no filter applied, stored or announced twice.
#include <string>

#include "support/Sweep.h"

namespace {

using mektest::sweep::Baseline;
using mektest::sweep::Flow;
using mektest::sweep::Flows;
using mektest::sweep::ReentryActions;
using mektest::sweep::RunOptions;
using mektest::sweep::SweepReport;

class ReentranceSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReentranceSweep, EachActionFromInsideEachCallLeavesNoHarm) {
  const Flow& flow = Flows()[GetParam()];
  if (!flow.reentrant) GTEST_SKIP() << "a host does not call into a module it unloads";
  SweepReport report("re-entrance sweep");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kCallPoint;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  uint64_t runs = 0;
  for (uint64_t n = 1; n <= clean.points; ++n) {
    for (const mektest::sweep::ReentryAction& action : ReentryActions()) {
      RunOptions options;
      options.plan = counting;
      options.plan.at = {n};
      options.plan.act = hostsim::Misbehaviour::ReEnter;
      options.what = std::string(action.name) + " inside call " + std::to_string(n) + " (" +
                     (n <= clean.log.size() ? clean.log[n - 1] : std::string("?")) + ")";
      options.baseline = &clean;
      options.faulted = true;
      options.reentrant = true;
      report.Add(mektest::sweep::RunFlowWithAction(flow, options, action));
      ++runs;
    }
  }
  report.AddFlow(flow.name, clean.points * ReentryActions().size(), runs);
  report.Finish();
}

INSTANTIATE_TEST_SUITE_P(Flows, ReentranceSweep, ::testing::ValuesIn(mektest::sweep::FlowIndices()),
                         mektest::sweep::FlowTestName);

}  // namespace
