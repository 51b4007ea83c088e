// What a hostile host leaves the user with: every operation acts on its own window, an opening
// leaves its window whole or nothing, an apply that reached the host finishes, and no apply widens
// a path. Each case is a host's misbehaviour that led the module to hand a page another object's
// data, lose a filter edit, call a window deleted before its controller was attached, leave a half
// window, or apply more than the page asked for.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/Adversary.h"
#include "hostsim/Outcome.h"
#include "support/HostFixture.h"

namespace {

using hostsim::Payload;
using mektest::kPanelComponent;

class OutcomeTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    SetUpWorld();
  }

  static void SetUpWorld() {
    mektest::SetUpPanelWorld();
    hostsim::SetStartupArg("Url", "https://apps.example");
    hostsim::SetCatalogMessage("ZORAdvFilterWebInWin", "ZORAdvFilterWebInWinComponent.Title", "Advanced filter");
    hostsim::AddObject({"P1", "L1", "Part one", 0});
    hostsim::AddObject({"P2", "L2", "Part two", 0});
    hostsim::AddObject({"BIKE", "L-BIKE", "Bike", 0});
    hostsim::AddObject({"WHEEL", "L-WHEEL", "Wheel", 1});
    hostsim::RecordOutcomes(true);
  }

  void TearDown() override {
    hostsim::ClearFaults();
    std::string problems;
    for (const std::string& problem : hostsim::OutcomeProblems()) problems += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << "the outcome rule:" << problems;
    ModuleTest::TearDown();
  }

  // Arms an action that the host runs from inside the iNth call named iCall.
  static void ActInside(const char* iCall, uint64_t iNth, std::function<void()> iAction) {
    hostsim::AdversaryPlan plan;
    plan.kinds = hostsim::kCallPoint;
    plan.call = iCall;
    plan.at = {iNth};
    plan.act = hostsim::Misbehaviour::ReEnter;
    plan.reentry = [action = std::move(iAction)](const hostsim::PointInfo&) { action(); };
    hostsim::ArmAdversary(std::move(plan));
  }

  // From now on every allocation of the module's own code fails.
  static void RunOutOfMemory() {
    hostsim::AdversaryPlan plan;
    plan.kinds = hostsim::kStandardAllocationPoint;
    plan.at = {1};
    plan.onwards = true;
    hostsim::ArmAdversary(std::move(plan));
  }

  // The host's filtering command, marked for the outcome record.
  HRESULT OpenPanel(const char* iPhysicalId) {
    hostsim::HostOperation operation("open panel", iPhysicalId, hostsim::Opens::Panel);
    const HRESULT result = FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId(iPhysicalId));
    operation.Result(result);
    return result;
  }

  HRESULT OpenDialog(const std::vector<std::vector<std::string>>& iPaths = {{"BIKE", "WHEEL"}}) {
    std::vector<std::optional<std::vector<std::string>>> paths(iPaths.begin(), iPaths.end());
    hostsim::HostOperation operation("open dialog", "Bike filter", hostsim::Opens::Dialog);
    const HRESULT result = FilterService()->OpenExplicitFilterDialog(
        0, u"Bike filter", u"", u"", u"", hostsim::Specification("setup"), nullptr, hostsim::MakePathList(paths),
        hostsim::MakePathList({}));
    operation.Result(result);
    return result;
  }

  // The newest dialog's instance name, or "".
  static std::string LastDialog() {
    std::string last;
    for (const std::string& name : hostsim::ComponentNames())
      if (name.rfind("ZORWebFilterViewer", 0) == 0) last = name;
    return last;
  }

  static std::string Paths(const std::vector<hostsim::AddedPath>& iPaths) {
    std::string text;
    for (const hostsim::AddedPath& path : iPaths) {
      text += "[" + path.kind + ":";
      for (const std::string& id : path.physicalIds) text += " " + id;
      text += "]";
    }
    return text;
  }

  // The scripts the live panel component's page received, that is the newest panel's.
  static std::vector<std::u16string> ScriptsOfTheLivePanel() {
    const auto state = hostsim::Component(kPanelComponent);
    return state ? state->scripts : std::vector<std::u16string>{};
  }

  static bool Holds(const std::vector<std::u16string>& iScripts, const std::u16string& iFunction) {
    for (const std::u16string& script : iScripts)
      if (script.rfind(iFunction + u"(", 0) == 0) return true;
    return false;
  }

  static bool PanelShown() {
    const auto state = hostsim::Component(kPanelComponent);
    return state && state->visible && state->hasController;
  }

  // The user's host rebuilds the panel for P2 on another viewer from inside a call of the module.
  std::function<void()> RebuildForP2(std::optional<HRESULT>& oResult) {
    return [this, &oResult] {
      hostsim::SetCurrentViewer("viewer-2");
      oResult = OpenPanel("P2");
    };
  }
};

// ---- Each operation acts on its own window ----

// The old controller found "its" panel by name and sent the first object's Init into the page of
// the panel rebuilt for P2, which never asked for it.
TEST_F(OutcomeTest, InitGoesOnlyToThePageThatAskedForIt) {
  ASSERT_EQ(OpenPanel("P1"), S_OK);
  std::optional<HRESULT> rebuilt;
  ActInside("GetGrantedRoles", 1, RebuildForP2(rebuilt));
  hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready"));
  hostsim::ClearFaults();
  ASSERT_EQ(rebuilt, S_OK);
  EXPECT_TRUE(PanelShown());
  EXPECT_FALSE(Holds(ScriptsOfTheLivePanel(), u"Init")) << "the rebuilt panel's page received the old Init";
  // Its own page asks, and gets its own object.
  hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready"));
  const auto init = mektest::PageFunctionCalls(kPanelComponent, "Init");
  ASSERT_FALSE(init.empty());
  EXPECT_EQ(init.back().at(0), u"P2");
}

TEST_F(OutcomeTest, SelectionForwardedWhileThePanelIsRebuiltReachesNoOtherPage) {
  ASSERT_EQ(OpenPanel("P1"), S_OK);
  std::optional<HRESULT> rebuilt;
  ActInside("fltGetAliasOfOccurrence", 1, RebuildForP2(rebuilt));
  hostsim::ChangeSelection({{false,
                             {{hostsim::PathElementSpec::Product, {"BIKE"}, ""},
                              {hostsim::PathElementSpec::Occurrence, {"BIKE", "WHEEL"}, "Wheel.1"}}}});
  hostsim::ClearFaults();
  ASSERT_EQ(rebuilt, S_OK);
  EXPECT_TRUE(PanelShown());
  EXPECT_FALSE(Holds(ScriptsOfTheLivePanel(), u"PassCSOToUI"))
      << "the rebuilt panel's page received the old controller's selection";
}

// A "Close" from the page of the panel being replaced hid the new panel: the user's opening had
// answered S_OK, and nothing was visible.
TEST_F(OutcomeTest, CloseFromAReplacedPageLeavesTheNewPanelShown) {
  ASSERT_EQ(OpenPanel("P1"), S_OK);
  std::optional<HRESULT> rebuilt;
  ActInside("ZORCAfrGetComponent", 1, RebuildForP2(rebuilt));
  hostsim::SendPageMessage(kPanelComponent, Payload::Of("Close"));
  hostsim::ClearFaults();
  ASSERT_EQ(rebuilt, S_OK);
  EXPECT_TRUE(PanelShown()) << "the replaced page's Close hid the new panel";
}

// The outer build's error path deleted by name the panel that an opening nested in it made and
// answered S_OK for: no panel remained.
TEST_F(OutcomeTest, FailedBuildLeavesThePanelThatANestedOpeningMade) {
  std::optional<HRESULT> nested;
  ActInside("SetController", 1, [&] { nested = OpenPanel("P2"); });
  const HRESULT outer = OpenPanel("P1");
  hostsim::ClearFaults();
  ASSERT_EQ(nested, S_OK);
  EXPECT_TRUE(PanelShown()) << "the outer opening (" << outer << ") took the nested opening's panel away";
}

// The outer build stopped (the nested opening replaced its panel inside its instantiation) and the
// outer opening's own showing failed: it took away the panel the nested opening had answered S_OK
// for, read as the panel it had built.
TEST_F(OutcomeTest, StoppedBuildWhoseShowingFailsLeavesThePanelANestedOpeningMade) {
  std::optional<HRESULT> nested;
  ActInside("ZORCAfrInstantiateComponent", 1, [&] {
    nested = OpenPanel("P2");
    hostsim::FailCall("SetVisible");
  });
  EXPECT_TRUE(FAILED(OpenPanel("P1")));
  hostsim::ClearFaults();
  ASSERT_EQ(nested, S_OK);
  EXPECT_TRUE(PanelShown()) << "the outer opening took the nested opening's panel away";
}

// An opening nested in the instantiation replaced the panel being built and showed its own: the
// outer opening went on with the name taken, reported a missing component and answered E_FAIL
// although a panel with its controller is shown.
TEST_F(OutcomeTest, OpeningReplacedInsideItsInstantiationAnswersForThePanelShown) {
  std::optional<HRESULT> nested;
  ActInside("ZORCAfrInstantiateComponent", 1, [&] { nested = OpenPanel("P2"); });
  EXPECT_EQ(OpenPanel("P1"), S_OK);
  hostsim::ClearFaults();
  ASSERT_EQ(nested, S_OK);
  EXPECT_TRUE(PanelShown());
  EXPECT_TRUE(hostsim::PointerChecks().empty()) << "reported " << hostsim::PointerChecks().front().expression;
}

// An opening nested in the build showed that very panel again and answered S_OK; the outer
// opening's own showing then failed, and it took the panel away as one nothing had shown since.
TEST_F(OutcomeTest, PanelANestedOpeningShowedStaysWhenTheOuterShowingFails) {
  ASSERT_EQ(OpenPanel("P1"), S_OK);
  hostsim::SetCurrentViewer("viewer-2");
  std::optional<HRESULT> nested;
  ActInside("GetComponentElement", 1, [&] {
    nested = OpenPanel("P2");
    hostsim::FailCall("SetVisible");
  });
  EXPECT_EQ(OpenPanel("P2"), S_OK);
  hostsim::ClearFaults();
  ASSERT_EQ(nested, S_OK);
  EXPECT_TRUE(PanelShown()) << "the outer opening took away the panel the nested one showed";
}

// The dialog's last lookup failed after a nested entry moved the epoch: the opening answered
// E_ABORT and left its window, with its controller, behind.
TEST_F(OutcomeTest, DialogOpeningWhoseLastLookupFailsLeavesNoWindow) {
  hostsim::AddSpecification("setup", {});
  ActInside("SetTitle", 1, [] {
    hostsim::SendPageMessage(LastDialog(), Payload::Of(u"Filter_Ready"));
    hostsim::FailCall("ZORCAfrGetComponent");
  });
  EXPECT_EQ(OpenDialog(), E_ABORT);
  hostsim::ClearFaults();
  EXPECT_EQ(LastDialog(), "") << "the failed opening left its window";
}

// ---- A window can go at any host call ----

// Deleting a window before its controller was attached was followed by SetController on it.
TEST_F(OutcomeTest, WindowDeletedBeforeItsControllerIsAttachedIsNotCalledAgain) {
  hostsim::AddSpecification("setup", {});
  struct Case {
    const char* what;
    const char* call;
    std::function<HRESULT()> open;
    const char* instance;
  } cases[] = {
      {"the dialog, during its paths' copy", "Copy", [&] { return OpenDialog(); }, "ZORWebFilterViewer1"},
      {"the panel, during its selection set's lookup", "GetCSO", [&] { return OpenPanel("P1"); }, kPanelComponent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string instance = c.instance;
    ActInside(c.call, 1, [instance] { hostsim::DestroyComponent(instance); });
    const HRESULT result = c.open();
    hostsim::ClearFaults();
    EXPECT_TRUE(hostsim::Misuses().empty()) << hostsim::Misuses().front();
    const auto state = hostsim::Component(instance);
    if (SUCCEEDED(result))
      EXPECT_TRUE(state && state->visible && state->hasController);
    else
      EXPECT_FALSE(state);
  }
}

// ---- Whole outcomes ----

// An opening that ran out of memory after attaching its controller left its window without title
// or page while it answered E_OUTOFMEMORY.
TEST_F(OutcomeTest, OpeningThatRunsOutOfMemoryLeavesItsWindowWholeOrNothing) {
  hostsim::AddSpecification("setup", {});
  struct Case {
    const char* what;
    std::function<HRESULT()> open;
    const char* instance;
  } cases[] = {
      {"the dialog", [&] { return OpenDialog(); }, "ZORWebFilterViewer1"},
      {"the panel", [&] { return OpenPanel("P1"); }, kPanelComponent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ActInside("SetController", 1, RunOutOfMemory);
    const HRESULT result = c.open();
    hostsim::ClearFaults();
    const auto state = hostsim::Component(c.instance);
    if (SUCCEEDED(result)) {
      ASSERT_TRUE(state);
      EXPECT_TRUE(state->visible && state->hasController);
      EXPECT_FALSE(state->title.empty());
      EXPECT_FALSE(state->url.empty());
    } else {
      EXPECT_FALSE(state) << "answered " << result << " and left its window";
    }
  }
}

// Memory running out once the filter had reached the host's apply service left the dialog open
// without its notification and answered E_OUTOFMEMORY although the filter was stored; every later
// apply in that dialog then did nothing.
TEST_F(OutcomeTest, ApplyThatReachedTheHostStoresClosesAndNotifies) {
  hostsim::AddSpecification("setup", {});
  ASSERT_EQ(OpenDialog(), S_OK);
  ActInside("ApplyFilterFromWebInWin", 1, RunOutOfMemory);
  const HRESULT answered =
      hostsim::SendPageMessage("ZORWebFilterViewer1", Payload::Of(u"SaveButton=[[\"BIKE\",\"WHEEL\"]]"));
  hostsim::ClearFaults();
  ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
  EXPECT_TRUE(hostsim::AppliedFilters()[0].stored);
  EXPECT_EQ(answered, S_OK);
  EXPECT_FALSE(hostsim::Component("ZORWebFilterViewer1")) << "the dialog stayed open";
  EXPECT_EQ(mektest::Calls("NotificationPopUP").size(), 1u);
  // A dialog still open would have to answer the next apply.
  if (hostsim::Component("ZORWebFilterViewer1")) {
    const std::size_t asked = mektest::Calls("ApplyFilterFromWebInWin").size() + mektest::Calls("ZORCAfrDeleteComponent").size();
    hostsim::SendPageMessage("ZORWebFilterViewer1", Payload::Of(u"ApplyButton=[[\"BIKE\"]]"));
    EXPECT_GT(mektest::Calls("ApplyFilterFromWebInWin").size() + mektest::Calls("ZORCAfrDeleteComponent").size(), asked)
        << "a later apply in the dialog was silently ignored";
  }
}

// A dialog whose apply ran out of memory before its filter reached the host can apply again.
TEST_F(OutcomeTest, ApplyThatRanOutOfMemoryBeforeReachingTheHostCanBeMadeAgain) {
  hostsim::AddSpecification("setup", {});
  ASSERT_EQ(OpenDialog(), S_OK);
  ActInside("GetQueryFilter", 1, RunOutOfMemory);
  const HRESULT answered =
      hostsim::SendPageMessage("ZORWebFilterViewer1", Payload::Of(u"ApplyButton=[[\"BIKE\",\"WHEEL\"]]"));
  hostsim::ClearFaults();
  EXPECT_EQ(answered, E_OUTOFMEMORY);
  EXPECT_TRUE(hostsim::AppliedFilters().empty());
  ASSERT_TRUE(hostsim::Component("ZORWebFilterViewer1"));
  EXPECT_EQ(hostsim::SendPageMessage("ZORWebFilterViewer1", Payload::Of(u"ApplyButton=[[\"BIKE\",\"WHEEL\"]]")), S_OK);
  ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
  EXPECT_EQ(Paths(hostsim::AppliedFilters()[0].paths), "[plain: BIKE WHEEL]");
  EXPECT_FALSE(hostsim::Component("ZORWebFilterViewer1"));
}

// ---- No apply widens a path ----

// A path whose identifiers did not all complete was applied as the path of those that did:
// [["BIKE","NOPE"]] applied and stored [BIKE], the whole bike.
TEST_F(OutcomeTest, PathWhoseIdentifiersDidNotAllCompleteIsLeftOut) {
  struct Case {
    const char* what;
    hostsim::UnknownIdentifiers unknown;
    std::vector<std::string> repairFirst, repairSecond;
    std::u16string value;
    std::string applied;
    const char* deleted = nullptr;  // deleted from the database after the dialog opened
  } cases[] = {
      {"an unknown id, refused", hostsim::UnknownIdentifiers::Refused, {}, {},
       u"[[\"BIKE\",\"NOPE\"],[\"BIKE\",\"WHEEL\"]]", "[plain: BIKE WHEEL]"},
      {"an unknown id, dropped", hostsim::UnknownIdentifiers::Dropped, {}, {},
       u"[[\"BIKE\",\"NOPE\"],[\"BIKE\",\"WHEEL\"]]", "[plain: BIKE WHEEL]"},
      {"a repaired path, refused", hostsim::UnknownIdentifiers::Refused, {"f"}, {"1"},
       u"[[\"BIKE\",\"NOPE\"],[\"BIKE\",\"WHEEL\"]]", "[after repair: BIKE WHEEL]"},
      {"a repaired path, dropped", hostsim::UnknownIdentifiers::Dropped, {"f"}, {"1"},
       u"[[\"BIKE\",\"NOPE\"],[\"BIKE\",\"WHEEL\"]]", "[after repair: BIKE WHEEL]"},
      {"an object deleted since the dialog opened, dropped", hostsim::UnknownIdentifiers::Dropped, {}, {},
       u"[[\"BIKE\",\"WHEEL\"],[\"BIKE\"]]", "[plain: BIKE]", "WHEEL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostsim::SpecificationSpec setup;
    setup.repairFirst = c.repairFirst;
    setup.repairSecond = c.repairSecond;
    setup.children = {hostsim::FilterChildSpec{{{4, {}}}}};
    hostsim::AddSpecification("setup", setup);
    hostsim::SetUnknownIdentifiers(c.unknown);
    ASSERT_EQ(OpenDialog(), S_OK);
    if (c.deleted) hostsim::DeleteFromDatabase(c.deleted);
    hostsim::SendPageMessage(LastDialog(), Payload::Of(u"SaveButton=" + c.value));
    ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
    EXPECT_EQ(Paths(hostsim::AppliedFilters()[0].paths), c.applied);
    EXPECT_TRUE(hostsim::AppliedFilters()[0].stored);
    EXPECT_TRUE(hostsim::FilterNodePLMIDs("setup", 1, 1).empty()) << "a repaired node got a shorter path";
    // The rule's own verdict, before the next case's world replaces the record.
    std::string problems;
    for (const std::string& problem : hostsim::OutcomeProblems()) problems += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << problems;
    hostsim::ResetWorld();
    SetUpWorld();
  }
}

}  // namespace
