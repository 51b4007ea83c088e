// The allocation sweep: every allocation that the module's own code makes through the standard
// operator new fails in turn, once alone and then with every later one failing as well. No
// exception may reach the host (operations with a result give a failure code instead), nothing may
// leak, and once memory is back the user interface opens and answers and the flow run again makes
// the calls of a run without faults. The checks are the failure sweep's.
#include <string>

#include "support/Sweep.h"

namespace {

using mektest::sweep::Baseline;
using mektest::sweep::Flow;
using mektest::sweep::Flows;
using mektest::sweep::SweepReport;

class AllocationSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AllocationSweep, EachAllocationOfTheModuleFailsAloneAndFromThereOnWithoutHarm) {
  ASSERT_TRUE(hostsim::StandardAllocationsCountable()) << "the suite does not link the stand-in's operator new";
  const Flow& flow = Flows()[GetParam()];
  SweepReport report("allocation sweep");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kStandardAllocationPoint;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  mektest::sweep::SweepEachPointAloneAndOnwards(flow, counting, clean, "allocation", report);
  report.Finish();
}

// The host's own allocations while the module's calls run in it: its services and its bookkeeping
// (the journal, the reference accounting, the JSON writer's pool) run out of memory under the
// module. The host's call then fails as a host's does, with nothing of the host's left behind and
// no false report; the module's operation fails or does its job, and leaves nothing either.
TEST_P(AllocationSweep, EachAllocationOfTheHostUnderTheModulesCallsFailsAloneWithoutHarm) {
  if (!hostsim::HostAllocationsCountable()) GTEST_SKIP() << "the host's own allocations are not told apart here";
  const Flow& flow = Flows()[GetParam()];
  SweepReport report("host allocation sweep");
  std::vector<std::string> problems;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kHostAllocationPoint;
  const Baseline clean = mektest::sweep::MakeBaseline(flow, counting, problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  mektest::sweep::SweepEachPointAloneAndOnwards(flow, counting, clean, "host allocation", report, {}, false);
  report.Finish();
}

INSTANTIATE_TEST_SUITE_P(Flows, AllocationSweep, ::testing::ValuesIn(mektest::sweep::FlowIndices()),
                         mektest::sweep::FlowTestName);

}  // namespace
