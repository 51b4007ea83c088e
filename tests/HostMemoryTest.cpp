// The stand-in host running out of its own memory: what the adversary counts as the host's
// allocations, and how a call whose record cannot be made fails.
#include <new>
#include <string>

#include "hostsim/Adversary.h"
#include "support/HostFixture.h"

namespace {

using HostMemoryTest = mektest::ModuleTest;

hostsim::AdversaryPlan CountingHostAllocations() {
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kHostAllocationPoint;
  return plan;
}

// A host call's record is part of the call: when its arguments cannot be made, the call fails as a
// host out of memory fails it, and nothing is journaled for it.
TEST(HostRecordTest, CallWhoseRecordRunsOutOfMemoryFailsAndLeavesNoEntry) {
  const mektest::WorldReset reset;
  const hostsim::CallVerdict verdict =
      hostsim::RecordCall("Unrecorded", []() -> hostsim::Json { throw std::bad_alloc(); });
  EXPECT_TRUE(verdict.fail);
  EXPECT_TRUE(mektest::Calls("Unrecorded").empty());
  EXPECT_FALSE(hostsim::RecordCall("Recorded", [] { return hostsim::Json::object(); }).fail);
  EXPECT_EQ(mektest::Calls("Recorded").size(), 1u);
}

// The host's own allocations count only while a module's call runs in the host: the host's work for
// a test (here the world set up and a service called by the test itself) makes none, the module's
// ready handshake makes some, and failing one of them leaves the handshake failed, not the host.
TEST_F(HostMemoryTest, HostAllocationsCountOnlyUnderAModulesCall) {
  if (!hostsim::HostAllocationsCountable()) GTEST_SKIP() << "the host's own allocations are not told apart here";
  hostsim::AddObject({"a", "la", "A", 0});
  const std::string dialog = OpenFilterDialog();
  ASSERT_FALSE(dialog.empty());

  hostsim::ArmAdversary(CountingHostAllocations());
  hostsim::AddObject({"b", "lb", "B", 0});
  ZORUnicodeString url;
  int index = 0;
  int count = 0;
  QMTSysTSGetArg("Url", index, count, url);
  EXPECT_EQ(hostsim::CountedPoints(), 0u);
  hostsim::SendPageMessage(dialog, hostsim::Payload::Of(u"Filter_Ready"));
  const uint64_t handshake = hostsim::CountedPoints();
  EXPECT_GT(handshake, 0u);
  hostsim::ClearFaults();

  for (uint64_t n = 1; n <= handshake; ++n) {
    hostsim::AdversaryPlan plan = CountingHostAllocations();
    plan.at = {n};
    hostsim::ArmAdversary(std::move(plan));
    hostsim::SendPageMessage(dialog, hostsim::Payload::Of(u"Filter_Ready"));
    hostsim::ClearFaults();
    ASSERT_TRUE(hostsim::Component(dialog)->hasController) << "host allocation " << n;
  }
  hostsim::ClearPointerChecks();
}

}  // namespace
