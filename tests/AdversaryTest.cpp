// The stand-in's adversary on its own, with a test playing the module where none is needed: what a
// plan counts, the null result, re-entrant actions and the calls they excuse, the standard
// allocations of the module's own code, and exceptions that a module lets out into the host.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostsim/Adversary.h"
#include "support/HostFixture.h"
#include "support/TestController.h"

namespace {

using mektest::TestController;
using mektest::WorldReset;

ZORHandle<ZORICAfrComponent> Instantiate(const char* iInstance) {
  ZORHandle<ZORICAfrComponent> component;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer", iInstance,
                                                        component.Receive());
  return component;
}

TEST(AdversaryTest, PlanCountsOnlyTheKindsAndTheCallItNames) {
  WorldReset reset;
  hostsim::AdversaryPlan plan;
  // Kind and name must both match: GetCurrentLayout is a call but has another name, and the object
  // made below is an allocation, so only the two viewer calls count.
  plan.kinds = hostsim::kCallPoint;
  plan.call = "GetCurrentViewer";
  plan.log = true;
  hostsim::ArmAdversary(plan);
  ZORVizViewer::GetCurrentViewer();
  ZORFrmLayout::GetCurrentLayout();
  ZORVizViewer::GetCurrentViewer();
  auto* object = new ZORBaseUnknown;  // an object allocation, not counted by this plan
  EXPECT_EQ(hostsim::CountedPoints(), 2u);
  EXPECT_EQ(hostsim::CountedPointLog(), (std::vector<std::string>{"GetCurrentViewer", "GetCurrentViewer"}));
  object->Release();

  // The name is emptied because it would still narrow the next plan, which is about allocations
  // and not about a named call.
  plan.call.clear();
  plan.kinds = hostsim::kObjectAllocationPoint;
  // Arming again starts a new log: it then holds the one allocation, without the two viewer calls
  // of the first plan.
  hostsim::ArmAdversary(plan);
  ZORVizViewer::GetCurrentViewer();
  object = new ZORBaseUnknown;
  EXPECT_EQ(hostsim::CountedPointLog(), (std::vector<std::string>{"operator new"}));
  object->Release();
}

TEST(AdversaryTest, PointerCallsOnlyCountsCallsThatGiveAnObject) {
  WorldReset reset;
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.pointerCallsOnly = true;
  plan.log = true;
  hostsim::ArmAdversary(plan);
  auto component = Instantiate("A1");
  ASSERT_TRUE(component);
  // Returns only a result code and no object, so it must be absent from the log between the two
  // calls that hand out a component.
  component->SetVisible(true);
  ZORHandle<ZORICAfrComponent> again;
  ZORCAfrComponentServices::ZORCAfrGetComponent("A1", again.Receive());
  EXPECT_EQ(hostsim::CountedPointLog(),
            (std::vector<std::string>{"ZORCAfrInstantiateComponent", "ZORCAfrGetComponent"}));
}

TEST(AdversaryTest, NullResultSucceedsWithoutAnObject) {
  WorldReset reset;
  // Made before the plan is armed; otherwise this call would be point 1 and would itself get the
  // null result.
  auto component = Instantiate("A1");
  ASSERT_TRUE(component);
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.pointerCallsOnly = true;
  // Points are numbered from 1 over all matching calls: ZORCAfrGetComponent is 1,
  // GetComponentElement is 2, and the last lookup is 3 and works again.
  plan.at = {1, 2};
  plan.act = hostsim::Misbehaviour::NullResult;
  hostsim::ArmAdversary(plan);
  // Starts as a non-null dummy that is never dereferenced, so that finding nullptr afterwards
  // proves the call wrote it.
  ZORICAfrComponent* found = reinterpret_cast<ZORICAfrComponent*>(1);
  EXPECT_EQ(ZORCAfrComponentServices::ZORCAfrGetComponent("A1", found), S_OK);
  EXPECT_EQ(found, nullptr);
  ZORICAfrComponentElement* element = reinterpret_cast<ZORICAfrComponentElement*>(1);
  EXPECT_EQ(component->GetComponentElement(element, "WebFilterUrlViewer"), S_OK);
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(hostsim::ActedPoints(), 2u);
  // The third call is no longer misbehaved at.
  ZORHandle<ZORICAfrComponent> third;
  EXPECT_EQ(ZORCAfrComponentServices::ZORCAfrGetComponent("A1", third.Receive()), S_OK);
  EXPECT_TRUE(third);
}

TEST(AdversaryTest, ReentryRunsInsideTheCallAfterItsJournalEntry) {
  WorldReset reset;
  std::vector<std::string> seen;
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  // No call name is set, so different calls share one numbering: GetCurrentViewer is 1 and
  // GetCurrentEditor is 2, the only point acted on.
  plan.at = {2};
  plan.act = hostsim::Misbehaviour::ReEnter;
  plan.reentry = [&](const hostsim::PointInfo& iPoint) {
    EXPECT_TRUE(hostsim::InReentry());
    seen.push_back(std::string(iPoint.call) + " " + std::to_string(iPoint.number));
    // A host call from within the action. Its journal entry must come after GetCurrentEditor,
    // which shows that the outer call was recorded before the action ran.
    ZORFrmLayout::GetCurrentLayout();
  };
  hostsim::ArmAdversary(plan);
  ZORVizViewer::GetCurrentViewer();
  ZORFrmEditor::GetCurrentEditor();
  ZORVizViewer::GetCurrentViewer();
  EXPECT_FALSE(hostsim::InReentry());
  EXPECT_EQ(seen, (std::vector<std::string>{"GetCurrentEditor 2"}));
  EXPECT_EQ(hostsim::JournalCalls(),
            (std::vector<std::string>{"GetCurrentViewer", "GetCurrentEditor", "GetCurrentLayout", "GetCurrentViewer"}));
}

// A window deleted while the host pumped its messages inside a call makes that call fail, without
// a report: the caller could not have known. The next call on it is the caller's misuse.
TEST(AdversaryTest, CallOnAComponentItsOwnReentryDeletedFailsQuietlyOnce) {
  WorldReset reset;
  auto component = Instantiate("A1");
  ASSERT_TRUE(component);
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.call = "SetTitle";
  plan.at = {1};
  plan.act = hostsim::Misbehaviour::ReEnter;
  // Runs inside SetTitle and deletes the very component that SetTitle was called on.
  plan.reentry = [](const hostsim::PointInfo&) { EXPECT_TRUE(hostsim::DestroyComponent("A1")); };
  hostsim::ArmAdversary(plan);
  EXPECT_EQ(component->SetTitle(u"T"), E_FAIL);
  EXPECT_TRUE(hostsim::Misuses().empty());
  // Now the deletion lies before the call, so the same E_FAIL comes with exactly one misuse
  // report.
  EXPECT_EQ(component->SetVisible(true), E_FAIL);
  ASSERT_EQ(hostsim::Misuses().size(), 1u);
  EXPECT_EQ(hostsim::Misuses()[0], "SetVisible on the deleted component \"A1\"");
  hostsim::ClearMisuses();
}

// Trace: the outer call is point 1 and raises depth to 1; the action calls again, giving points 2
// to 5 at depths 2 to 5. At depth 5 no further call is made, and the levels unwind.
TEST(AdversaryTest, PersistentReentryActsAtEveryLaterPointAndNests) {
  WorldReset reset;
  int depth = 0;
  int deepest = 0;
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.call = "GetCurrentViewer";
  plan.at = {1};
  // Also acts at the points after those in at, including the ones that the action itself causes.
  plan.onwards = true;
  plan.act = hostsim::Misbehaviour::ReEnter;
  plan.reentry = [&](const hostsim::PointInfo&) {
    ++depth;
    deepest = std::max(deepest, depth);
    // The bound ends the recursion: every nested call is acted on again, so without it the calls
    // would nest until the stack ran out.
    if (depth < 5) ZORVizViewer::GetCurrentViewer();
    --depth;
  };
  hostsim::ArmAdversary(plan);
  ZORVizViewer::GetCurrentViewer();
  EXPECT_EQ(deepest, 5);
  EXPECT_EQ(hostsim::CountedPoints(), 5u);
}

TEST(AdversaryTest, ExceptionLeavingAControllerIsReportedAndStopsAtTheHost) {
  WorldReset reset;
  auto component = Instantiate("A1");
  ASSERT_TRUE(component);
  auto controller = ZORHandle<TestController>::Adopt(new TestController);
  controller->action = [] { throw std::runtime_error("out of paper"); };
  ASSERT_EQ(component->SetController(controller.get()), S_OK);
  // The exception is thrown in the controller while the host delivers the message; the sender gets
  // a failure code, and the exception's text ends up in the misuse report.
  EXPECT_EQ(hostsim::SendPageMessage("A1", hostsim::Payload::Of("x=y")), E_FAIL);
  ASSERT_EQ(hostsim::Misuses().size(), 1u);
  EXPECT_EQ(hostsim::Misuses()[0], "the controller of \"A1\" let an exception out into the host: out of paper");
  // Emptied so that the check at the end speaks of the second message alone.
  hostsim::ClearMisuses();

  // The host's null-handle error is the one exception that may pass.
  controller->action = [] { ZORRaiseNullHandle("ZORICAfrComponent"); };
  EXPECT_THROW(hostsim::SendPageMessage("A1", hostsim::Payload::Of("x=y")), ZORNullHandleError);
  EXPECT_TRUE(hostsim::Misuses().empty());
}

TEST(AdversaryTest, EventWithoutArgumentObjectReachesTheControllerAsNull) {
  WorldReset reset;
  auto component = Instantiate("A1");
  ASSERT_TRUE(component);
  auto controller = ZORHandle<TestController>::Adopt(new TestController);
  ASSERT_EQ(component->SetController(controller.get()), S_OK);
  EXPECT_EQ(hostsim::SendEvent("A1", "JSMessage", {hostsim::Payload::NoArgumentObject, {}, 0}), S_OK);
  // Asserted, not merely expected, because the next line reads the first element.
  ASSERT_EQ(controller->events.size(), 1u);
  EXPECT_FALSE(controller->events[0].hasArgument);
}

class StandardAllocationTest : public mektest::ModuleTest {};

// Only the module's own allocations are counted: neither the test's nor the host's.
TEST_F(StandardAllocationTest, OnlyAllocationsOfTheModulesCodeAreCounted) {
  // Without a counting operator new, the zero expected below would hold for any code and prove
  // nothing.
  ASSERT_TRUE(hostsim::StandardAllocationsCountable());
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kStandardAllocationPoint;
  hostsim::ArmAdversary(plan);
  // Both the test's vector and the host's copy of a 200-character string are too large to do
  // without the heap, so a zero count means they were told apart, not that nothing was allocated.
  auto* mine = new std::vector<int>(1000);
  hostsim::SetStartupArg("Url", std::string(200, 'u'));
  EXPECT_EQ(hostsim::CountedPoints(), 0u);
  delete mine;

  hostsim::AddObject({"a", "la", "A", 0});
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  ASSERT_NE(FilterService(), nullptr);
  // Armed again after the service was fetched, so that the count covers the opening of the dialog
  // alone.
  hostsim::ArmAdversary(plan);
  FilterService()->OpenExplicitFilterDialog(0, u"A filter name long enough to be allocated", u"", u"", u"", nullptr,
                                            nullptr, paths, paths);
  EXPECT_GT(hostsim::CountedPoints(), 0u);
  hostsim::ClearFaults();
}

TEST_F(StandardAllocationTest, FailedAllocationThrowsFromTheModulesCodeOnly) {
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kStandardAllocationPoint;
  plan.at = {1};
  // Together with point 1, makes each counted allocation fail from the first on, so a test
  // allocation wrongly counted would throw at once.
  plan.onwards = true;
  hostsim::ArmAdversary(plan);
  // The test's own allocation is not the module's: it succeeds.
  EXPECT_NO_THROW(delete new std::string(100, 'x'));
  // Stays 0 because no module code runs between arming and this check.
  EXPECT_EQ(hostsim::ActedPoints(), 0u);
  hostsim::ClearFaults();
}

}  // namespace
