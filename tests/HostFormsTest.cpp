// The host's legitimate forms (hostsim/HostForms.h) and its throwing calls: what the stand-in does
// under each, with a test playing the module where none is needed, and what the module leaves the
// user with under the forms that tell a sound module from one that trusts the host's usual form.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hostsim/Adversary.h"
#include "hostsim/HostForms.h"
#include "support/HostFixture.h"
#include "support/ObjectModelTestObjects.h"
#include "support/TestController.h"

namespace {

using hostsim::Payload;
using mektest::Calls;
using mektest::kPanelComponent;

TEST(HostFormsTest, EachFormNamesItsValuesAndTheWorldsResetSetsItBack) {
  mektest::WorldReset reset;
  std::set<std::string> names;
  std::size_t swept = 0;
  for (const hostsim::HostFormInfo& form : hostsim::HostForms()) {
    SCOPED_TRACE(form.name);
    EXPECT_TRUE(names.insert(form.name).second) << "two forms of one name";
    ASSERT_GE(form.values.size(), 2u);
    EXPECT_NE(std::string(form.description), "");
    EXPECT_EQ(hostsim::HostForm(form.name), form.values[0]);
    EXPECT_FALSE(hostsim::SetHostForm(form.name, "no such value"));
    EXPECT_EQ(hostsim::HostForm(form.name), form.values[0]);
    for (const char* value : form.values) {
      EXPECT_TRUE(hostsim::SetHostForm(form.name, value));
      EXPECT_EQ(hostsim::HostForm(form.name), value);
    }
    hostsim::ResetWorld();
    EXPECT_EQ(hostsim::HostForm(form.name), form.values[0]);
    if (form.kind == hostsim::HostFormKind::Legitimate) swept += form.values.size() - 1;
  }
  EXPECT_FALSE(hostsim::SetHostForm("no such form", "x"));
  EXPECT_EQ(hostsim::HostForm("no such form"), "");
  EXPECT_EQ(hostsim::SweptHostForms().size(), swept);
}

TEST(HostFormsTest, FailedCallsOfTheWalkWriteHalfMadeOutputsThatTakeOnlyRelease) {
  mektest::WorldReset reset;
  hostsim::AddObject({"a", "la", "A", 0});
  hostsim::SpecificationSpec settings;
  settings.children = {hostsim::FilterChildSpec{{{4, {}}}}};
  ZORIPLMSpecification* specification = hostsim::AddSpecification("s", settings);
  ASSERT_TRUE(hostsim::SetHostForm("failed-call-outputs", "written"));
  hostsim::FailCall("GetQueryFilter");
  hostsim::FailCall("PLMIDCompletion");
  ZORBaseUnknown_var first;
  ZORHandle<ZORIPLMQueryFilter> queryFilter;
  EXPECT_EQ(specification->GetQueryFilter(first.Receive(), queryFilter.Receive()), E_FAIL);
  ASSERT_TRUE(first);
  ASSERT_TRUE(queryFilter);
  EXPECT_EQ(queryFilter->AddPath(hostsim::ComplexId({"a", "a"}), 0), E_FAIL);
  EXPECT_EQ(mektest::TakeMisuses(),
            (std::vector<std::string>{"AddPath on the half-made ZORIPLMQueryFilter that a failed GetQueryFilter left in "
                                      "its output: only giving its reference back is allowed"}));
  ZORListValZORUnicodeString identifiers;
  identifiers.Append(ZORUnicodeString("a"));
  ZORListValZORPLMID ids;
  EXPECT_EQ(ZORT7VSearchServices::PLMIDCompletion(identifiers, ids), E_FAIL);
  ASSERT_EQ(ids.Size(), 1);
  EXPECT_EQ(ids[1].ToText().ToUTF8(), "stale-PLMIDCompletion");
  // The null identifier is not simple; the failed query says it is, with a stale identifier.
  int isSimple = 0;
  ZORPLMID_Simple simple;
  EXPECT_EQ(ZORPLMID_Iterator(ZORPLMID_Null).IsSimple(isSimple, simple), E_FAIL);
  EXPECT_EQ(isSimple, 1);
  ZORUnicodeString physicalId;
  simple.GetPhysicalIdAsString(physicalId);
  EXPECT_EQ(physicalId.ToUTF8(), "stale-IsSimple");
  // Under the usual form nothing is written.
  hostsim::ResetWorld();
  specification = hostsim::AddSpecification("s", settings);
  hostsim::FailCall("GetQueryFilter");
  EXPECT_EQ(specification->GetQueryFilter(first.Receive(), queryFilter.Receive()), E_FAIL);
  EXPECT_FALSE(first);
  EXPECT_FALSE(queryFilter);
}

TEST(HostFormsTest, DestroyFlagWrittenOnlyWhenTheTieIsToGo) {
  mektest::WorldReset reset;
  for (const char* value : {"always-written", "written-when-destroyed"}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(hostsim::SetHostForm("tie-release-flag", value));
    auto* implementation = new ZORBaseUnknown;
    objectmodeltest::GreeterTie* tie = objectmodeltest::GreeterTie::Make(implementation);
    implementation->Release();
    ASSERT_NE(tie, nullptr);
    tie->AddRef();
    int flag = 7;
    EXPECT_EQ(Tie_Release(&flag, tie, TIE), 1u);
    EXPECT_EQ(flag, std::string(value) == "always-written" ? 0 : 7);
    EXPECT_EQ(Tie_Release(&flag, tie, TIE), 0u);
    EXPECT_EQ(flag, std::string(value) == "always-written" ? 1 : -1);
    delete tie;
  }
}

// A window deleted while the host pumped its messages inside a call: under this form the call
// answers success having done nothing, and a getter gives what it would have given; the next call on
// the component is the caller's misuse all the same.
TEST(HostFormsTest, CallDuringWhichItsComponentIsDeletedSucceedsDoingNothing) {
  mektest::WorldReset reset;
  ASSERT_TRUE(hostsim::SetHostForm("deleted-during-call", "succeeds"));
  ZORHandle<ZORICAfrComponent> component;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "A1",
                                                        component.Receive());
  ASSERT_TRUE(component);
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.call = "GetComponentElement";
  plan.at = {1};
  plan.act = hostsim::Misbehaviour::ReEnter;
  plan.reentry = [](const hostsim::PointInfo&) { EXPECT_TRUE(hostsim::DestroyComponent("A1")); };
  hostsim::ArmAdversary(plan);
  ZORHandle<ZORICAfrComponentElement> element;
  EXPECT_EQ(component->GetComponentElement(element.Receive(), "WebFilterUrlViewer"), S_OK);
  EXPECT_TRUE(element);
  EXPECT_TRUE(hostsim::Misuses().empty());
  ZORHandle<ZORICAfrProperty> property;
  EXPECT_EQ(element->GetProperty("Url", property.Receive()), E_FAIL);
  EXPECT_EQ(mektest::TakeMisuses(), (std::vector<std::string>{"GetProperty on the deleted component \"A1\""}));
}

// A getter that gives nothing because its window went away during the call: a pointer-check report
// right after it reports a window gone as a missing pointer. Any host call in between (the lookup
// that tells the window is gone) clears it.
TEST(HostFormsTest, PointerCheckRightAfterAGetterOnAWindowThatWentAwayIsMisuse) {
  mektest::WorldReset reset;
  for (const bool lookedUp : {false, true}) {
    SCOPED_TRACE(lookedUp ? "looked up again first" : "reported at once");
    ZORHandle<ZORICAfrComponent> component;
    ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "A1",
                                                          component.Receive());
    ASSERT_TRUE(component);
    hostsim::AdversaryPlan plan;
    plan.kinds = hostsim::kCallPoint;
    plan.call = "GetComponentElement";
    plan.at = {1};
    plan.act = hostsim::Misbehaviour::ReEnter;
    plan.reentry = [](const hostsim::PointInfo&) { EXPECT_TRUE(hostsim::DestroyComponent("A1")); };
    hostsim::ArmAdversary(plan);
    ZORHandle<ZORICAfrComponentElement> element;
    EXPECT_EQ(component->GetComponentElement(element.Receive(), "WebFilterUrlViewer"), E_FAIL);
    hostsim::ClearFaults();
    if (lookedUp) {
      ZORHandle<ZORICAfrComponent> again;
      ZORCAfrComponentServices::ZORCAfrGetComponent("A1", again.Receive());
      EXPECT_FALSE(again);
    }
    Check_Pointer_Failed__("piComponentElement", "MEKStrRefinementWebInWin/Test", 1);
    EXPECT_EQ(mektest::TakeMisuses().size(), lookedUp ? 0u : 1u);
    hostsim::ClearPointerChecks();
  }
}

TEST(HostFormsTest, DeletedComponentsControllerIsReleasedWhenTheHostLoopTurns) {
  mektest::WorldReset reset;
  ASSERT_TRUE(hostsim::SetHostForm("controller-release", "at-host-loop"));
  int destroyed = 0;
  for (const bool byEvent : {false, true}) {
    SCOPED_TRACE(byEvent ? "deleted from inside an event" : "deleted by a command");
    ZORHandle<ZORICAfrComponent> component;
    ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "A1",
                                                          component.Receive());
    ASSERT_TRUE(component);
    auto controller = ZORHandle<mektest::TestController>::Adopt(new mektest::TestController(&destroyed));
    ASSERT_EQ(component->SetController(controller.get()), S_OK);
    component.Reset();
    controller->action = [] { ZORCAfrComponentServices::ZORCAfrDeleteComponent("A1"); };
    controller.Reset();
    const int before = destroyed;
    if (byEvent) {
      // The loop turns when the host's dispatch of the event ends.
      EXPECT_EQ(hostsim::SendPageMessage("A1", Payload::Of("x=y")), S_OK);
      EXPECT_EQ(destroyed, before + 1);
    } else {
      EXPECT_EQ(ZORCAfrComponentServices::ZORCAfrDeleteComponent("A1"), S_OK);
      // The window and its name go at once; the controller waits for the loop.
      EXPECT_FALSE(hostsim::Component("A1"));
      EXPECT_EQ(destroyed, before);
      hostsim::TurnHostLoop();
      EXPECT_EQ(destroyed, before + 1);
    }
  }
}

// Registrations and Tie_Construct may end with the host's own exception; no other call does, and
// only a plan that names these calls counts them.
TEST(HostFormsTest, ThrowingCallsThrowTheHostsOwnExceptionBeforeTheyDoAnything) {
  mektest::WorldReset reset;
  hostsim::AdversaryPlan counting;
  counting.kinds = hostsim::kCallPoint;
  hostsim::ArmAdversary(counting);
  ZORFillDictionary::Register("TestFactoryOne", [](void*) -> ZORBaseUnknown* { return nullptr; });
  EXPECT_EQ(hostsim::CountedPoints(), 0u);
  mektest::TakeMisuses();

  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kThrowingCallPoint;
  plan.at = {1};
  plan.act = hostsim::Misbehaviour::Throw;
  plan.log = true;
  hostsim::ArmAdversary(plan);
  EXPECT_THROW(ZORFillDictionary::Register("TestFactoryTwo", [](void*) -> ZORBaseUnknown* { return nullptr; }),
               std::bad_alloc);
  EXPECT_EQ(hostsim::CountedPointLog(), std::vector<std::string>{"Register"});
  EXPECT_EQ(hostsim::CreateFromFactory("TestFactoryTwo"), nullptr);
  hostsim::ClearFaults();
  mektest::TakeMisuses();
}

// ---- The module under the forms ----

class ModuleUnderHostFormsTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    for (const char* id : {"a", "b", "c"}) hostsim::AddObject({id, std::string("l") + id, std::string("Object ") + id, 1});
  }
};

// A node whose identifier a failed call left stale is no node of the paths the page receives.
TEST_F(ModuleUnderHostFormsTest, HandshakeLeavesOutANodeWhoseIdentifierFailedAlsoWhenTheFailureWroteOne) {
  ASSERT_TRUE(hostsim::SetHostForm("failed-call-outputs", "written"));
  hostsim::AddObject({"n", "ln", "Nameless", 1, false});
  const std::string dialog =
      OpenFilterDialog({0, u"F", u"", u"", u"", hostsim::AddSpecification("setup", {}), nullptr},
                       hostsim::MakePathList({std::vector<std::string>{"a", "n", "b"}}), hostsim::MakePathList({}));
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready")), S_OK);
  const auto calls = mektest::PageFunctionCalls(dialog, "BuildGoodPaths");
  ASSERT_EQ(calls.size(), 1u);
  const std::string paths = mektest::U8(calls[0][0]);
  EXPECT_EQ(paths.find("stale"), std::string::npos) << paths;
  EXPECT_NE(paths.find("\"physicalid\":\"a\""), std::string::npos) << paths;
  EXPECT_NE(paths.find("\"physicalid\":\"b\""), std::string::npos) << paths;
}

// The panel opened for the null identifier: the failed query of its form wrote a stale simple
// identifier, and the page is given no physical id.
TEST_F(ModuleUnderHostFormsTest, InitGivesNoPhysicalIdOfAnIdentifierThatIsNotSimpleWhateverTheQueryWrote) {
  ASSERT_TRUE(hostsim::SetHostForm("failed-call-outputs", "written"));
  ASSERT_NE(FilterService(), nullptr);
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(ZORPLMID_Null), S_OK);
  EXPECT_EQ(hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready")), E_FAIL);
  const auto init = mektest::PageFunctionCalls(kPanelComponent, "Init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0][0], u"");
}

// The walk of the query filter's tree stops where a call failed, also when the failure left a list
// or an object behind: the apply goes on without the repair, nothing half-made is used, and what the
// failed calls handed out is given back (the fixture finds no list and no object left).
TEST_F(ModuleUnderHostFormsTest, ApplyWhoseWalkFailsUsesNothingAFailedCallLeft) {
  ASSERT_TRUE(hostsim::SetHostForm("failed-call-outputs", "written"));
  for (const char* call : {"GetEntryList", "GetEntryRoot", "GetChildList", "GetNodeList", "GetNodeValue"}) {
    SCOPED_TRACE(call);
    hostsim::SpecificationSpec setup;
    setup.repairSecond = {"1"};
    setup.children = {hostsim::FilterChildSpec{{{4, {}}}}};
    const std::string dialog = OpenFilterDialog({0, u"F", u"", u"", u"", hostsim::AddSpecification("setup", setup), nullptr},
                                                hostsim::MakePathList({std::vector<std::string>{"a"}}),
                                                hostsim::MakePathList({}));
    ASSERT_FALSE(dialog.empty());
    hostsim::FailCall(call);
    EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"ApplyButton=[[\"a\",\"b\"]]")), S_OK);
    hostsim::ClearFaults();
    ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
    EXPECT_EQ(hostsim::FilterNodePLMIDs("setup", 1, 1), std::vector<std::string>{});
    EXPECT_FALSE(hostsim::Component(dialog));
    EXPECT_EQ(hostsim::LiveHostLists(), (std::map<std::string, int>{}));
    hostsim::ResetWorld();
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    for (const char* id : {"a", "b", "c"}) hostsim::AddObject({id, std::string("l") + id, std::string("Object ") + id, 1});
    ASSERT_TRUE(hostsim::SetHostForm("failed-call-outputs", "written"));
  }
}

// The old panel's controller, released by the host only once its loop turned, dies after the new
// panel component was built under the same name: it must leave that one alone.
TEST_F(ModuleUnderHostFormsTest, ReplacedPanelsControllerReleasedLaterLeavesTheNewPanelAlone) {
  ASSERT_TRUE(hostsim::SetHostForm("controller-release", "at-host-loop"));
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  hostsim::TurnHostLoop();
  hostsim::SetCurrentViewer("viewer-2");
  ASSERT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P2")), S_OK);
  EXPECT_EQ(mektest::LiveCount("MEKAdvFilterPanelController"), 2);
  hostsim::TurnHostLoop();
  EXPECT_EQ(mektest::LiveCount("MEKAdvFilterPanelController"), 1);
  EXPECT_TRUE(mektest::PanelShown());
  EXPECT_EQ(hostsim::Component(kPanelComponent)->viewerId, "viewer-2");
  EXPECT_EQ(hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready")), E_FAIL);
  const auto init = mektest::PageFunctionCalls(kPanelComponent, "Init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0][0], u"P2");
}

// The host deletes the panel from inside the SetVisible that shows it, and answers the call with
// success: the opening must not report the panel shown.
TEST_F(ModuleUnderHostFormsTest, PanelDeletedWhileItIsShownIsReportedNotShown) {
  ASSERT_TRUE(hostsim::SetHostForm("deleted-during-call", "succeeds"));
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  ASSERT_EQ(hostsim::SendPageMessage(kPanelComponent, Payload::Of("Close")), E_FAIL);
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.call = "SetVisible";
  plan.at = {1};
  plan.act = hostsim::Misbehaviour::ReEnter;
  plan.reentry = [](const hostsim::PointInfo&) { EXPECT_TRUE(hostsim::DestroyComponent(kPanelComponent)); };
  hostsim::ArmAdversary(plan);
  EXPECT_TRUE(FAILED(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1"))));
  hostsim::ClearFaults();
  EXPECT_FALSE(hostsim::Component(kPanelComponent));
  // The next opening builds the panel anew.
  EXPECT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  EXPECT_TRUE(mektest::PanelShown());
}

// The host deletes the panel from inside the SetController that attaches its controller, and
// answers the call with success: the build went on setting the viewer, title, visibility and page
// of the deleted component (misuse), and the opening answered success.
TEST_F(ModuleUnderHostFormsTest, PanelDeletedWhileItTakesItsControllerIsNotCalledAgain) {
  ASSERT_TRUE(hostsim::SetHostForm("deleted-during-call", "succeeds"));
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_NE(service, nullptr);
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.call = "SetController";
  plan.at = {1};
  plan.act = hostsim::Misbehaviour::ReEnter;
  plan.reentry = [](const hostsim::PointInfo&) { EXPECT_TRUE(hostsim::DestroyComponent(kPanelComponent)); };
  hostsim::ArmAdversary(plan);
  EXPECT_TRUE(FAILED(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1"))));
  hostsim::ClearFaults();
  EXPECT_FALSE(hostsim::Component(kPanelComponent));
  EXPECT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  EXPECT_TRUE(mektest::PanelShown());
}

// The tie of a controller passes on the second object the host gives its creation.
TEST_F(ModuleUnderHostFormsTest, TiesMadeWithASecondObjectWorkAsWithout) {
  ASSERT_TRUE(hostsim::SetHostForm("tie-second-object", "host-object"));
  const std::string dialog =
      OpenFilterDialog({0, u"F", u"", u"", u"", hostsim::AddSpecification("setup", {}), nullptr},
                       hostsim::MakePathList({std::vector<std::string>{"a"}}), hostsim::MakePathList({}));
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"CancelButton=")), S_OK);
  EXPECT_FALSE(hostsim::Component(dialog));
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  EXPECT_TRUE(mektest::PanelShown());
}

}  // namespace
