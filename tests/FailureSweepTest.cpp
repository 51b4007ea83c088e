// The failure sweep: every counted host call of every flow of both user interfaces made to fail in
// turn (once alone, then with every later call failing as well), each call of the error path a
// failure led to failed alone besides it, every call that gives an object made to succeed with a
// null one, and every call that may throw made to throw. Each run starts from a fresh module load
// and must end without an exception reaching the host, host misuse, a used empty handle, a
// component left without its controller, a failure reported as success, a side effect made more
// often than without faults, a pointer-check report that names no check of the sources, or a live
// object after teardown; once the host works again the user interface must open and answer, and
// the flow run again must make the calls of a run without faults.
#include <string>

#include "support/Sweep.h"

namespace {

using mektest::sweep::Baseline;
using mektest::sweep::Flow;
using mektest::sweep::Flows;
using mektest::sweep::RunOptions;
using mektest::sweep::RunResult;
using mektest::sweep::SweepReport;

// The error paths of the longest flows hold a few hundred pairs of points; beyond this many per
// point, pairs are sampled with the point's number as the seed.
constexpr std::size_t kPairsPerPoint = 24;

class FailureSweep : public ::testing::TestWithParam<std::size_t> {
 protected:
  const Flow& TheFlow() const { return Flows()[GetParam()]; }
};

std::string Point(uint64_t iNth) { return "call " + std::to_string(iNth); }

TEST_P(FailureSweep, EachCallFailsAloneAndFromThereOnWithoutHarm) {
  const Flow& flow = TheFlow();
  SweepReport report("failure sweep");
  std::vector<std::string> problems;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, {}, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  // Loading and unloading make no host call the host can fail: registrations and the unload are
  // the host's own.
  if (flow.kind != Flow::Load && !flow.unloads) {
    ASSERT_GT(clean.points, 0u) << flow.name << " makes no counted host call";
  }
  mektest::sweep::SweepEachPointAloneAndOnwards(flow, {}, clean, "call", report);
  report.Finish();
}

// After a failure at N the module takes an error path; each call of that path fails alone too,
// besides N.
TEST_P(FailureSweep, EachCallOfAnErrorPathFailsAloneWithoutHarm) {
  const Flow& flow = TheFlow();
  SweepReport report("error paths");
  std::vector<std::string> problems;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, {}, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  uint64_t runs = 0;
  uint64_t points = 0;
  for (uint64_t n = 1; n <= clean.points; ++n) {
    RunOptions first;
    first.plan.at = {n};
    first.what = Point(n) + " failing alone";
    first.baseline = &clean;
    first.faulted = true;
    const RunResult alone = mektest::sweep::RunFlow(flow, first);
    const std::vector<uint64_t> path = mektest::sweep::ErrorPathPoints(clean, alone.log, n);
    points += path.size();
    for (const uint64_t m : mektest::sweep::Sample(path, kPairsPerPoint, n)) {
      RunOptions options = first;
      options.plan.at = {n, m};
      options.what = Point(n) + " and " + Point(m) + " of its error path failing";
      report.Add(mektest::sweep::RunFlow(flow, options));
      ++runs;
    }
  }
  report.AddFlow(flow.name, points, runs);
  report.Finish();
}

// A host may also give nothing and report success: each call that gives an object through an out
// pointer returns S_OK with the pointer null.
TEST_P(FailureSweep, EachCallGivingAnObjectSucceedsWithNullWithoutHarm) {
  const Flow& flow = TheFlow();
  SweepReport report("null results");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kCallPoint;
  counting.pointerCallsOnly = true;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  for (uint64_t n = 1; n <= clean.points; ++n) {
    RunOptions options;
    options.plan = counting;
    options.plan.at = {n};
    options.plan.act = hostsim::Misbehaviour::NullResult;
    options.what = "call " + std::to_string(n) + " of those giving an object succeeding with null";
    options.baseline = &clean;
    options.faulted = true;
    report.Add(mektest::sweep::RunFlow(flow, options));
  }
  report.AddFlow(flow.name, clean.points, clean.points);
  report.Finish();
}

// The host may also end a call with an exception of its own where the described host allows it:
// Tie_Construct (which a tie creation passes back to the host) and the registrations (which a
// registration entry stops). Each such call throws in turn.
TEST_P(FailureSweep, EachCallThatMayThrowThrowsWithoutHarm) {
  const Flow& flow = TheFlow();
  SweepReport report("thrown calls");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kThrowingCallPoint;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  for (uint64_t n = 1; n <= clean.points; ++n) {
    RunOptions options;
    options.plan = counting;
    options.plan.at = {n};
    options.plan.act = hostsim::Misbehaviour::Throw;
    options.what = "call " + std::to_string(n) + " of those that may throw (" +
                   (n <= clean.log.size() ? clean.log[n - 1] : std::string("?")) + ") throwing";
    options.baseline = &clean;
    options.faulted = true;
    report.Add(mektest::sweep::RunFlow(flow, options));
  }
  report.AddFlow(flow.name, clean.points, clean.points);
  report.Finish();
}

INSTANTIATE_TEST_SUITE_P(Flows, FailureSweep, ::testing::ValuesIn(mektest::sweep::FlowIndices()),
                         mektest::sweep::FlowTestName);

}  // namespace
