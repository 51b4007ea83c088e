// The advanced filter panel's lifecycle: opening, replacing, building, showing and tearing down.
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using mektest::Calls;
using mektest::CallsAmong;
using mektest::U16;

// Follows the panel from opening to teardown and checks both the component that results and the
// order of the host calls that led there. An opening shows the component already built for the
// current viewer, replaces it when the viewer has changed, and builds one when there is none. A
// panel ends through its window or through the release of a factory-made panel, whose destructor
// closes the open one. The current panel outlasts a single opening, so tests that loop over cases
// release a factory panel to start the next case from nothing.
constexpr const char* kPanel = mektest::kPanelComponent;
// The expected address is the Url argument with this path put straight behind it, nothing added or
// removed where they meet.
constexpr const char kPagePath[] = "/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html";

// Position of the first journal entry named iCall at or after iFrom; the journal's size when none.
std::size_t IndexOf(const std::string& iCall, std::size_t iFrom = 0) {
  const auto& journal = hostsim::Journal();
  for (std::size_t i = iFrom; i < journal.size(); ++i)
    if (journal[i].call == iCall) return i;
  // An absent call sorts behind every entry found: in a journal of 5 entries it gives 5. A test
  // that compares two positions must therefore first make sure the later call is there.
  return journal.size();
}

// Lists the expressions of the reported pointer checks in journal order; an empty list means that
// none was reported.
std::vector<std::string> CheckedExpressions() {
  std::vector<std::string> expressions;
  for (const auto& entry : Calls("Check_Pointer_Failed__")) expressions.push_back(entry.args["expression"].get<std::string>());
  return expressions;
}

int LiveControllers() { return mektest::LiveCount("MEKAdvFilterPanelController"); }

// SetUp leaves the panel closed, so each test can arrange viewer, layout, arguments or faults
// before the build reads them.
class PanelTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(FilterService(), nullptr);
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    hostsim::ClearJournal();
  }

  // Opens the panel; the result tells whether it is shown.
  void Open(const std::string& iPhysicalId, HRESULT iExpected = S_OK) {
    EXPECT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId(iPhysicalId)), iExpected);
  }

  // The host creates a panel by its factory name and releases it; its destructor tears the open
  // panel down.
  static void ReleaseFactoryPanel() {
    // This panel is not the open one and builds nothing itself. A null result ends only this
    // helper, not the calling test.
    ZORBaseUnknown* panel = hostsim::CreateFromFactory("MEKAdvFilterPanel");
    ASSERT_NE(panel, nullptr);
    panel->Release();
  }
};

// Pins the whole build. The controller is attached before the viewer, title and page are set, and
// no script runs until the page reports that it is ready.
TEST_F(PanelTest, BuildGivesComponentItsControllerViewerTitleAndPageInOrder) {
  Open("P1");

  const auto state = hostsim::Component(kPanel);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->componentName, "AdvancedFilterViewer");
  EXPECT_EQ(state->descriptionFile, "MEKStrRefinementAdvFilterViewer.xml");
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->title, u"Advanced filter");
  EXPECT_EQ(state->viewerId, "viewer-1");
  EXPECT_EQ(state->controllerClass, "MEKAdvFilterPanelController");
  EXPECT_EQ(state->url, U16(std::string("https://apps.example") + kPagePath));
  EXPECT_EQ(state->contextMenuFlag, 0);
  EXPECT_TRUE(state->scripts.empty()) << "the Init call waits for the page's ready message";

  const auto instantiate = Calls("ZORCAfrInstantiateComponent");
  ASSERT_EQ(instantiate.size(), 1u);
  EXPECT_EQ(instantiate[0].args["instance"], kPanel);
  EXPECT_EQ(Calls("ZORCAfrDeleteComponent").size(), 0u) << "the first opening has nothing to replace";

  const auto title = Calls("BuildMessage");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0].args["catalog"], "ZORAdvFilterWebInWin");
  EXPECT_EQ(title[0].args["key"], "ZORAdvFilterWebInWinComponent.Title");

  // "Url" is set before "UseContextMenuFlag", the granted roles are read last.
  EXPECT_EQ(CallsAmong({"GetCurrentLayout", "ZORCAfrInstantiateComponent", "SetController", "GetCurrentViewer",
                        "SetViewer", "BuildMessage", "SetTitle", "QMTSysTSGetArg", "GetFederatedURL",
                        "GetComponentElement", "SetValue", "ZORGetEnv", "GetGrantedRoles"}),
            (std::vector<std::string>{"GetCurrentLayout", "ZORCAfrInstantiateComponent", "SetController",
                                      "GetCurrentViewer", "SetViewer", "BuildMessage", "SetTitle", "QMTSysTSGetArg",
                                      "GetFederatedURL", "GetComponentElement", "SetValue", "ZORGetEnv", "SetValue",
                                      "GetGrantedRoles"}));
  // The list of calls above holds names only, so its two SetValue entries are told apart here by
  // their property.
  const auto values = Calls("SetValue");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].args["property"], "Url");
  EXPECT_EQ(values[1].args["property"], "UseContextMenuFlag");
  EXPECT_TRUE(CheckedExpressions().empty());
}

// The component name is the same for both panels, so the old component must be gone before the new
// one is instantiated.
TEST_F(PanelTest, ReopeningForAnotherViewerDeletesOldComponentBeforeInstantiatingNew) {
  Open("P1");
  hostsim::SetCurrentViewer("viewer-2");
  // The first build also instantiated; without the clearing, the positions below would be those of
  // the wrong build.
  hostsim::ClearJournal();

  Open("P2");

  const std::size_t deleted = IndexOf("ZORCAfrDeleteComponent");
  const std::size_t instantiated = IndexOf("ZORCAfrInstantiateComponent");
  // Needed before the comparison: if nothing had been instantiated, its position would be the
  // journal's size and any deletion would seem to come in time.
  ASSERT_LT(instantiated, hostsim::Journal().size());
  EXPECT_LT(deleted, instantiated) << hostsim::JournalAsJsonLines();
  EXPECT_EQ(hostsim::Journal()[deleted].args["instance"], kPanel);
  EXPECT_EQ(Calls("ZORCAfrInstantiateComponent").size(), 1u);
  EXPECT_TRUE(CheckedExpressions().empty()) << "the new component's name must be free";

  EXPECT_EQ(hostsim::ComponentNames(), std::vector<std::string>{kPanel});
  const auto state = hostsim::Component(kPanel);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->viewerId, "viewer-2");
  EXPECT_TRUE(state->visible);
  // The first panel and its controller are gone: only the new pair lives.
  EXPECT_EQ(LiveControllers(), 1);
  EXPECT_EQ(hostsim::SubscriptionCount(), 1);

  // The new controller was made for the new identifier.
  ASSERT_EQ(hostsim::SendPageMessage(kPanel, hostsim::Payload::Of("AdvFilter_Ready")), E_FAIL);
  const auto display = Calls("GetDisplayNameFromPLMID");
  // The display name is asked for when the ready message arrives, with the identifier the
  // controller holds. One request for P2 shows that no trace of P1 is left.
  ASSERT_EQ(display.size(), 1u);
  EXPECT_EQ(display[0].args["id"], "P2");
}

// The destructor acts on the open panel, not on the object being released. It takes component,
// controller and subscription along and leaves no current panel.
TEST_F(PanelTest, DestroyingFactoryPanelClosesOpenPanelAndNextOpeningBuildsAnew) {
  Open("P1");
  hostsim::ClearJournal();

  ReleaseFactoryPanel();

  EXPECT_TRUE(hostsim::ComponentNames().empty());
  EXPECT_EQ(LiveControllers(), 0);
  EXPECT_EQ(hostsim::SubscriptionCount(), 0);
  EXPECT_FALSE(Calls("ZORCAfrDeleteComponent").empty());

  hostsim::ClearJournal();
  Open("P2");
  // No current panel is left to replace: nothing is deleted before the new component.
  EXPECT_EQ(IndexOf("ZORCAfrDeleteComponent"), hostsim::Journal().size());
  EXPECT_EQ(Calls("ZORCAfrInstantiateComponent").size(), 1u);
  ASSERT_TRUE(hostsim::Component(kPanel));
  EXPECT_TRUE(hostsim::Component(kPanel)->visible);
}

// With no open panel the destructor has nothing to close, and creating a panel object does not by
// itself build a component.
TEST_F(PanelTest, FactoryPanelWithNothingOpenDeletesNothing) {
  ReleaseFactoryPanel();
  EXPECT_TRUE(Calls("ZORCAfrDeleteComponent").empty());
  EXPECT_TRUE(Calls("ZORCAfrInstantiateComponent").empty());
}

// Each case stops the build at one pointer check. The check's expression names the pointer that
// was null, and the steps behind it, the start-up argument and the granted roles, are not reached.
TEST_F(PanelTest, BuildStoppedByMissingLayoutOrComponentReportsAndShowsNothing) {
  struct Case {
    const char* name;
    void (*arrange)();
    const char* expression;
  };
  const Case cases[] = {
      {"no layout", [] { hostsim::SetLayout(false); }, "pLayout"},
      {"no component", [] { hostsim::FailCall("ZORCAfrInstantiateComponent"); }, "piAfrComponent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout switch is world state and no fault, so a full reset is needed to keep the first
    // case out of the second.
    hostsim::ResetWorld();
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    c.arrange();

    Open("P1", E_FAIL);

    const auto checks = Calls("Check_Pointer_Failed__");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args["expression"], c.expression);
    EXPECT_EQ(checks[0].args["file"], mektest::kPanelSource);
    // Only a positive number is asked for, so edits that move the check within its source do not
    // break the test.
    EXPECT_GT(checks[0].args["line"].get<int>(), 0);
    EXPECT_TRUE(hostsim::ComponentNames().empty());
    EXPECT_TRUE(Calls("GetGrantedRoles").empty());
    EXPECT_TRUE(Calls("QMTSysTSGetArg").empty());
    EXPECT_EQ(LiveControllers(), 0);
    // Show finds no component and does nothing.
    EXPECT_TRUE(Calls("SetVisible").empty());
    hostsim::ClearFaults();
    // The failed opening may have left a current panel; releasing a factory panel lets the next
    // case start without one.
    ReleaseFactoryPanel();
  }
}

TEST_F(PanelTest, BuildStoppedByControllerAllocationMakesNoComponent) {
  // Opening twice from the same state makes the same calls, so the counted call that allocates the
  // controller is found in a first opening and made to fail in a second.
  auto openFromClosedPanel = [this](uint64_t iFailAt) {
    hostsim::ClearFaults();
    // Zero means that no fault is wanted. With false only the counted call fails, and the calls
    // after it work.
    if (iFailAt) hostsim::FailNthCall(iFailAt, false);
    hostsim::ClearJournal();
    Open("P1", iFailAt ? E_OUTOFMEMORY : S_OK);
    hostsim::ClearFaults();
  };
  // Opening and closing once leaves the state from which both counted openings start: a panel
  // without a component.
  Open("P1");
  ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);

  // A rehearsal without a fault; its journal tells which call allocates the controller.
  openFromClosedPanel(0);
  // The controller's allocation: the first one after the layout was found, before the component.
  const std::size_t allocation = IndexOf("operator new", IndexOf("GetCurrentLayout"));
  // Guards the search: an allocation found only after the instantiation would not be the
  // controller's, and the fault would hit something else.
  ASSERT_LT(allocation, IndexOf("ZORCAfrInstantiateComponent")) << hostsim::JournalAsJsonLines();
  ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);

  // Journal positions count from 0 and FailNthCall from 1, so an allocation at position 4 is the
  // 5th call.
  openFromClosedPanel(allocation + 1);

  EXPECT_EQ(CheckedExpressions(), std::vector<std::string>{"pController"});
  EXPECT_EQ(Calls("Check_Pointer_Failed__")[0].args["file"], mektest::kPanelSource);
  EXPECT_TRUE(Calls("ZORCAfrInstantiateComponent").empty());
  EXPECT_TRUE(Calls("SetController").empty());
  EXPECT_TRUE(Calls("GetGrantedRoles").empty());
  EXPECT_EQ(LiveControllers(), 0);
  // A component without a controller could be closed by nobody: none is made.
  EXPECT_TRUE(hostsim::ComponentNames().empty());
  // The next opening builds the panel anew.
  Open("P1");
  ASSERT_TRUE(hostsim::Component(kPanel));
  EXPECT_TRUE(hostsim::Component(kPanel)->hasController);
  ReleaseFactoryPanel();
  EXPECT_TRUE(hostsim::ComponentNames().empty());
}

// The address is joined without tidying: a Url ending in "/" gives "//webapps". The flag depends
// on whether the variable is set and not on its value, so both "" and "0" give 1 and only an unset
// variable gives 0.
TEST_F(PanelTest, PageAddressAndContextMenuFlagComeFromUrlAndEnvironmentAsTheyStand) {
  struct Case {
    const char* url;
    const char* devtools;  // null: not set
    std::string page;
    int flag;
  };
  const Case cases[] = {
      {"https://apps.example", nullptr, std::string("https://apps.example") + kPagePath, 0},
      {"https://apps.example/", nullptr, std::string("https://apps.example//webapps") +
                                             "/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html", 0},
      {"https://apps.example", "", std::string("https://apps.example") + kPagePath, 1},
      {"https://apps.example", "0", std::string("https://apps.example") + kPagePath, 1},
      {"http://h\xC3\xA9te:8080/x", "1", std::string("http://h\xC3\xA9te:8080/x") + kPagePath, 1},
  };
  for (const Case& c : cases) {
    // A null pointer must not be appended to a std::string, so the unset case gets a text of its
    // own.
    SCOPED_TRACE(std::string(c.url) + " devtools=" + (c.devtools ? c.devtools : "(unset)"));
    hostsim::SetStartupArg("Url", c.url);
    if (c.devtools)
      hostsim::SetEnv("ZORCEF_DEVTOOLS", c.devtools);
    else
      hostsim::UnsetEnv("ZORCEF_DEVTOOLS");

    Open("P1");

    const auto state = hostsim::Component(kPanel);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->url, U16(c.page));
    EXPECT_EQ(state->contextMenuFlag, c.flag);
    // Without the release the next case would show the component already built, still with this
    // case's address and flag.
    ReleaseFactoryPanel();
  }
}

// An absent and an empty Url are treated alike. The page step is skipped as a whole, so the
// context menu flag stays unset too, yet the panel is shown and the granted roles are read.
TEST_F(PanelTest, MissingOrEmptyUrlLeavesPanelWithoutPage) {
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "empty Url" : "no Url");
    if (given)
      hostsim::SetStartupArg("Url", "");
    else
      hostsim::UnsetStartupArg("Url");
    hostsim::ClearJournal();

    Open("P1");

    const auto state = hostsim::Component(kPanel);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->visible);
    EXPECT_EQ(state->title, u"Advanced filter");
    EXPECT_TRUE(state->hasController);
    EXPECT_TRUE(state->url.empty());
    EXPECT_FALSE(state->contextMenuFlag);
    EXPECT_TRUE(Calls("GetFederatedURL").empty());
    EXPECT_TRUE(Calls("GetComponentElement").empty());
    EXPECT_TRUE(Calls("SetValue").empty());
    EXPECT_EQ(Calls("GetGrantedRoles").size(), 1u);
    EXPECT_TRUE(CheckedExpressions().empty());
    ReleaseFactoryPanel();
  }
}

// The two properties are set independently, and an absent element or property is no error.
// GetFederatedURL is called even without the element, because the address is made before the
// element is looked up.
TEST_F(PanelTest, MissingElementOrPropertySetsOnlyWhatExists) {
  struct Case {
    const char* name;
    std::string element;
    bool federated;
    std::vector<std::string> properties;  // SetValue calls, in order
  };
  const Case cases[] = {
      {"no element", "<Element name=\"OtherViewer\" type=\"UrlViewer\"><Property name=\"Url\"/></Element>", true, {}},
      {"no Url property",
       "<Element name=\"AdvancedFilterUrlViewer\" type=\"UrlViewer\"><Property name=\"UseContextMenuFlag\"/></Element>",
       true,
       {"UseContextMenuFlag"}},
      {"no flag property",
       "<Element name=\"AdvancedFilterUrlViewer\" type=\"UrlViewer\"><Property name=\"Url\"/></Element>", true, {"Url"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable lives until the end of the iteration, and so past the build that reads the
    // description.
    const mektest::TemporaryDescriptions descriptions = mektest::UseDescription(mektest::kPanelDescription, c.element);
    hostsim::ClearJournal();

    Open("P1");

    ASSERT_TRUE(hostsim::Component(kPanel));
    EXPECT_EQ(Calls("GetFederatedURL").size(), c.federated ? 1u : 0u);
    std::vector<std::string> properties;
    for (const auto& value : Calls("SetValue")) properties.push_back(value.args["property"].get<std::string>());
    EXPECT_EQ(properties, c.properties);
    EXPECT_EQ(Calls("GetGrantedRoles").size(), 1u);
    EXPECT_TRUE(CheckedExpressions().empty());
    ReleaseFactoryPanel();
  }
}

// SetViewer is still called, with a null viewer, and the rest of the build does not depend on one.
TEST_F(PanelTest, NoCurrentViewerAttachesComponentToNoViewerAndBuildGoesOn) {
  hostsim::SetCurrentViewer(std::nullopt);

  Open("P1");

  const auto viewer = Calls("SetViewer");
  ASSERT_EQ(viewer.size(), 1u);
  EXPECT_TRUE(viewer[0].args["viewer"].is_null());
  const auto state = hostsim::Component(kPanel);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->viewerId);
  EXPECT_TRUE(state->visible);
  EXPECT_FALSE(state->url.empty());
  EXPECT_EQ(Calls("GetGrantedRoles").size(), 1u);
}

// The viewer decides about a rebuild, not the identifier: P2 with the same viewer brings back the
// component that was built for P1.
TEST_F(PanelTest, ShowMakesHiddenPanelVisibleWithoutRebuilding) {
  Open("P1");
  ASSERT_EQ(hostsim::SendPageMessage(kPanel, hostsim::Payload::Of("Close")), E_FAIL);
  ASSERT_FALSE(hostsim::Component(kPanel)->visible);
  hostsim::ClearJournal();

  Open("P2");

  ASSERT_TRUE(hostsim::Component(kPanel));
  EXPECT_TRUE(hostsim::Component(kPanel)->visible);
  EXPECT_TRUE(Calls("ZORCAfrInstantiateComponent").empty());
  EXPECT_TRUE(Calls("ZORCAfrDeleteComponent").empty());
  EXPECT_EQ(LiveControllers(), 1);
}

// Closing the window deletes the component but keeps the current panel. The next opening must
// notice that the component is gone and not try to show it.
TEST_F(PanelTest, OpeningAfterWindowClosedBuildsAnew) {
  Open("P1");
  ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);
  ASSERT_TRUE(hostsim::ComponentNames().empty());
  hostsim::ClearJournal();

  Open("P2");

  EXPECT_EQ(Calls("ZORCAfrInstantiateComponent").size(), 1u);
  ASSERT_TRUE(hostsim::Component(kPanel));
  EXPECT_TRUE(hostsim::Component(kPanel)->visible);
  EXPECT_EQ(LiveControllers(), 1);
}

// A controller the component did not take dies inside Build; the component it was meant for is
// deleted by the build, not left without a controller, and the next opening builds the panel anew.
TEST_F(PanelTest, ControllerNotTakenByComponentLeavesNoComponentWithoutController) {
  // The opening returns the failing call's own result, so the two cases differ: E_FAIL from
  // SetController, E_NOINTERFACE from QueryInterface.
  for (const auto& [failing, result] : {std::pair{"SetController", E_FAIL}, std::pair{"QueryInterface", E_NOINTERFACE}}) {
    SCOPED_TRACE(failing);
    hostsim::ClearJournal();
    hostsim::FailCall(failing);

    Open("P1", result);
    hostsim::ClearFaults();

    EXPECT_TRUE(hostsim::ComponentNames().empty()) << hostsim::JournalAsJsonLines();
    EXPECT_EQ(LiveControllers(), 0);
    EXPECT_EQ(hostsim::SubscriptionCount(), 0);
    EXPECT_TRUE(Calls("GetGrantedRoles").empty());
    EXPECT_TRUE(hostsim::Misuses().empty());

    // Succeeds only if the failed build left the component's name free.
    Open("P1");
    const auto state = hostsim::Component(kPanel);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->hasController);
    EXPECT_TRUE(state->visible);
    EXPECT_EQ(LiveControllers(), 1);
    ReleaseFactoryPanel();
    EXPECT_TRUE(hostsim::ComponentNames().empty());
  }
}

// A panel that did not build the live panel component leaves it to its owner.
TEST_F(PanelTest, PanelDestroyedLeavesComponentItDidNotBuild) {
  Open("P1");
  // The current panel goes while its component's deletion fails: the component outlives it.
  hostsim::FailCall("ZORCAfrDeleteComponent");
  ReleaseFactoryPanel();
  hostsim::ClearFaults();
  ASSERT_TRUE(hostsim::Component(kPanel));
  hostsim::ClearJournal();

  // The second factory panel meets a component that belongs to no current panel. Having built none
  // itself, it must not even try to delete it.
  ReleaseFactoryPanel();

  EXPECT_TRUE(Calls("ZORCAfrDeleteComponent").empty());
  ASSERT_TRUE(hostsim::Component(kPanel));
  EXPECT_TRUE(hostsim::Component(kPanel)->hasController);
  // The controller does its work without a panel object: it still closes the window and deletes
  // its component.
  EXPECT_EQ(hostsim::CloseWindow(kPanel), S_OK);
}

// A build whose component's deletion the host refused leaves that component without a controller;
// the next opening, with no current panel left, must replace it rather than fail to instantiate
// and show the dead one.
TEST_F(PanelTest, OpeningReplacesAPanelComponentLeftWithoutController) {
  // Both faults are needed: the first makes the build give up its component, the second keeps that
  // component alive.
  hostsim::FailCall("SetController");
  hostsim::FailCall("ZORCAfrDeleteComponent");
  Open("P1", E_FAIL);
  // Runs while deletion still fails, so the current panel goes and its component stays.
  ReleaseFactoryPanel();
  hostsim::ClearFaults();
  ASSERT_TRUE(hostsim::Component(kPanel));
  // Makes sure that the state under test was reached, a live component with no controller, before
  // the opening that has to replace it.
  ASSERT_FALSE(hostsim::Component(kPanel)->hasController);

  Open("P2");

  const auto state = hostsim::Component(kPanel);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->hasController);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(LiveControllers(), 1);
  EXPECT_EQ(hostsim::CloseWindow(kPanel), S_OK);
}

}  // namespace
