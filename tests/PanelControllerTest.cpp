// The advanced filter panel's controller: page messages, host events and its subscription.
#include "support/HostFixture.h"

namespace {

using hostsim::Payload;
using mektest::Calls;
using mektest::LiveCount;

// Plays the host and the web page against the open panel's controller and judges it by the
// component's state, the count of live objects, the subscriptions and the journal of host calls.
// SetUp opens the panel, so a test begins with a visible component, a controller and an empty
// journal. Page messages give E_FAIL even when they were acted on, so the result of a send tells
// nothing and the effects are checked instead. The journal runs on through a test and is cleared
// before a step whose calls are counted.
constexpr const char* kPanel = mektest::kPanelComponent;

// Gives the tests that expect no forwarding a selection with something in it: one occurrence whose
// path has the ids A and B.
hostsim::SelectionEntry OneOccurrence() {
  hostsim::SelectionEntry entry;
  entry.elements.push_back({hostsim::PathElementSpec::Occurrence, {"A", "B"}, "Bolt.1"});
  return entry;
}

class PanelControllerTest : public mektest::ModuleTest {
 protected:
  // The service must exist before the world is furnished and the panel opened. Clearing the
  // journal last keeps the opening's own calls out of a test's counts.
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(FilterService(), nullptr);
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    Open();
    ASSERT_TRUE(hostsim::Component(kPanel));
    hostsim::ClearJournal();
  }

  // Opening again for the same viewer shows the existing component, so tests also use this to undo
  // a Close.
  void Open() { EXPECT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK); }

  // Each comparison adds 0 or 1. The page calls are kept apart from the journal, and ClearJournal
  // does not reset them.
  static std::size_t InitCalls() {
    std::size_t count = 0;
    for (const auto& call : hostsim::PageCalls(kPanel)) count += call.function == "Init";
    return count;
  }
  // False both for a hidden and for a deleted component; a test that must tell them apart asserts
  // the component first.
  static bool Visible() { return hostsim::Component(kPanel) && hostsim::Component(kPanel)->visible; }
};

// What follows the "=" is the value, and a message without "=" is all value. So
// "Close=AdvFilter_Ready" sends Init and hides nothing, while "AdvFilter_Ready=go" has the value
// "go" and is ignored.
TEST_F(PanelControllerTest, ReadyIsRecognisedByValueOnlyAndEveryPageMessageGivesEFail) {
  struct Case {
    const char* message;
    bool sendsInit;
  };
  const Case cases[] = {
      {"AdvFilter_Ready", true},
      {"=AdvFilter_Ready", true},
      {"page=AdvFilter_Ready", true},
      {"Close=AdvFilter_Ready", true},
      {"AdvFilter_Ready=go", false},
      {"AdvFilter_Ready=", false},
      {"advfilter_ready", false},
      {"AdvFilter_Ready ", false},
      {"x=AdvFilter_Ready=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The count grows over the cases, so the difference is checked: the second case goes from 1 to
    // 2.
    const std::size_t before = InitCalls();
    hostsim::ClearJournal();

    EXPECT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of(c.message)), E_FAIL);

    EXPECT_EQ(InitCalls() - before, c.sendsInit ? 1u : 0u);
    // One Init makes two ExecuteScript entries, the call and the empty script after it.
    EXPECT_EQ(Calls("ExecuteScript").size(), c.sendsInit ? 2u : 0u);
    EXPECT_TRUE(Visible());
  }
}

// The value is compared exactly, with case and trailing blanks. "AdvFilter_Ready=Close" hides the
// panel and sends no Init, because the part before "=" does not count.
TEST_F(PanelControllerTest, CloseHidesOnlyForExactValue) {
  struct Case {
    const char* message;
    bool hides;
  };
  const Case cases[] = {
      {"Close", true},       {"=Close", true},  {"AdvFilter_Ready=Close", true},
      {"close", false},      {"CLOSE", false},  {"Close ", false},
      {"Closed", false},     {"Close=", false}, {"Close=close", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Open();  // shows the panel again
    ASSERT_TRUE(Visible());

    EXPECT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of(c.message)), E_FAIL);

    ASSERT_TRUE(hostsim::Component(kPanel)) << "Close hides, it never deletes";
    EXPECT_EQ(Visible(), !c.hides);
    EXPECT_EQ(InitCalls(), 0u);
  }
}

// Showing is no rebuild: Init answers the page's ready message, so a hidden panel that comes back
// sends none by itself.
TEST_F(PanelControllerTest, CloseThenShowBringsBackSameComponentAndControllerWithoutInit) {
  ASSERT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of("Close")), E_FAIL);
  ASSERT_FALSE(Visible());
  hostsim::ClearJournal();

  Open();

  EXPECT_TRUE(Visible());
  EXPECT_TRUE(Calls("ZORCAfrInstantiateComponent").empty());
  EXPECT_TRUE(Calls("SetController").empty());
  EXPECT_TRUE(Calls("ExecuteScript").empty());
  EXPECT_EQ(InitCalls(), 0u);
  EXPECT_EQ(LiveCount("MEKAdvFilterPanelController"), 1);
  // The same controller still answers the page.
  EXPECT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of("AdvFilter_Ready")), E_FAIL);
  EXPECT_EQ(InitCalls(), 1u);
}

// The controller finds its component by a lookup when it closes. A lookup that finds none ends the
// closing quietly, without a pointer check report.
TEST_F(PanelControllerTest, CloseWhenLookupFindsNoComponentDoesNothing) {
  hostsim::FailCall("ZORCAfrGetComponent");
  EXPECT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of("Close")), E_FAIL);
  hostsim::ClearFaults();
  EXPECT_TRUE(Visible());
  EXPECT_TRUE(Calls("SetVisible").empty());
  EXPECT_TRUE(Calls("Check_Pointer_Failed__").empty());
}

// Unlike a page message, the closed window event passes on a real result, here S_OK from the
// deletion. The controller dies with the component, the panel object does not.
TEST_F(PanelControllerTest, PanelClosedReturnsTheDeletionsResult) {
  EXPECT_EQ(hostsim::CloseWindow(kPanel), S_OK);
  EXPECT_TRUE(hostsim::ComponentNames().empty());
  EXPECT_EQ(LiveCount("MEKAdvFilterPanelController"), 0);
  // Nothing of the module-level state changed: the panel is still current and builds anew.
  EXPECT_EQ(LiveCount("MEKAdvFilterPanel"), 1);
}

TEST_F(PanelControllerTest, FailingDeletionOnPanelClosedIsReturnedAndLeavesPanel) {
  hostsim::FailCall("ZORCAfrDeleteComponent");
  EXPECT_EQ(hostsim::CloseWindow(kPanel), E_FAIL);
  hostsim::ClearFaults();
  // A refused call is journaled too, so a size of 1 means one attempt and no retry.
  EXPECT_EQ(Calls("ZORCAfrDeleteComponent").size(), 1u);
  ASSERT_TRUE(hostsim::Component(kPanel));
  EXPECT_TRUE(hostsim::Component(kPanel)->hasController);
  EXPECT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of("AdvFilter_Ready")), E_FAIL);
  EXPECT_EQ(InitCalls(), 1u);
}

// Event ids are matched with their case, and a payload that yields no text is dropped before any
// message is compared.
TEST_F(PanelControllerTest, OtherEventsAndUndecodableMessagesGiveEFailAndDoNothing) {
  struct Case {
    const char* name;
    const char* eventId;
    Payload payload;
  };
  const Case cases[] = {
      {"other event", "ValueChanged", Payload::Of("AdvFilter_Ready")},
      {"lower-case PanelClosed", "panelclosed", Payload{Payload::NoArguments, {}, 0}},
      {"lower-case JSMessage", "jsmessage", Payload::Of("Close")},
      {"no arguments", "JSMessage", Payload{Payload::NoArguments, {}, 0}},
      {"no object", "JSMessage", Payload{Payload::NoObject, {}, 0}},
      {"boxed int", "JSMessage", Payload{Payload::BoxedInt, {}, 7}},
      {"empty text", "JSMessage", Payload::Of("")},
      {"no argument object", "JSMessage", Payload{Payload::NoArgumentObject, {}, 0}},
      // The message is the first argument; "Close" and the ready value after it are not read.
      {"close in the second argument", "JSMessage", Payload{Payload::Text, u"Other=x", 0, {u"Close", u"AdvFilter_Ready"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostsim::ClearJournal();

    EXPECT_EQ(hostsim::SendEvent(kPanel, c.eventId, c.payload), E_FAIL);

    EXPECT_TRUE(Visible());
    EXPECT_TRUE(Calls("ExecuteScript").empty());
    EXPECT_TRUE(Calls("ZORCAfrDeleteComponent").empty());
    EXPECT_TRUE(Calls("SetVisible").empty());
  }
  EXPECT_EQ(InitCalls(), 0u);
}

TEST_F(PanelControllerTest, ControllerBuiltWithoutEditorNeverForwardsSelection) {
  // The controller from SetUp was built with an editor and has subscribed, so it must go first.
  ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);
  hostsim::SetEditor(false);
  Open();
  ASSERT_TRUE(hostsim::Component(kPanel));
  EXPECT_EQ(hostsim::SubscriptionCount(), 0);
  // The editor is back before the selection changes: the subscription is made when the controller
  // is built and is not made up for later.
  hostsim::SetEditor(true);
  hostsim::ClearJournal();

  hostsim::ChangeSelection({OneOccurrence()});

  EXPECT_TRUE(Calls("ExecuteScript").empty());
  // It still answers the page.
  EXPECT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of("AdvFilter_Ready")), E_FAIL);
  EXPECT_EQ(InitCalls(), 1u);
}

TEST_F(PanelControllerTest, EditorWithoutSelectionSetMakesNoSubscription) {
  ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);
  hostsim::SetEditor(true, false);
  hostsim::ClearJournal();
  Open();
  EXPECT_TRUE(Calls("AddCallback").empty());
  EXPECT_EQ(hostsim::SubscriptionCount(), 0);
  hostsim::ClearJournal();
  // A controller that never subscribed has nothing to remove when it is destroyed.
  ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);
  EXPECT_TRUE(Calls("RemoveCallback").empty());
}

// The subscription must end no later than the controller: once the controller is gone with its
// component, a selection change must reach nothing (under AddressSanitizer a late call is a
// use after free).
TEST_F(PanelControllerTest, SelectionChangeAfterPanelClosedReachesNothing) {
  // Without a subscription to begin with, the zero after the closing would prove nothing.
  ASSERT_EQ(hostsim::SubscriptionCount(), 1);

  ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);

  EXPECT_EQ(hostsim::SubscriptionCount(), 0);
  ASSERT_EQ(Calls("RemoveCallback").size(), 1u);
  hostsim::ClearJournal();
  hostsim::ChangeSelection({OneOccurrence()});
  EXPECT_TRUE(Calls("ExecuteScript").empty());
  EXPECT_TRUE(Calls("Check_Pointer_Failed__").empty());
  EXPECT_TRUE(hostsim::Misuses().empty());
}

TEST_F(PanelControllerTest, ReplacedPanelsControllerStopsForwarding) {
  // Another viewer makes the next opening replace the panel instead of showing it.
  hostsim::SetCurrentViewer("viewer-2");
  Open();
  EXPECT_EQ(hostsim::SubscriptionCount(), 1);
  hostsim::ClearJournal();

  // An empty selection is forwarded too. Had the old controller stayed subscribed, four scripts
  // would run instead of two.
  hostsim::ChangeSelection({});

  // Only the new controller answers: one call and its empty follower.
  EXPECT_EQ(Calls("ExecuteScript").size(), 2u);
}

}  // namespace
