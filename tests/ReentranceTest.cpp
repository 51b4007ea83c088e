// The faults a host that calls back into the module from inside its own calls, or runs out of
// memory, found in the module, each with the sound behaviour that replaced it: the panel being built
// stays alive, no call goes to a component after its deletion, nested page messages are bounded,
// and no exception reaches the host.
#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/Adversary.h"
#include "support/HostFixture.h"

namespace {

// The bound the module keeps on nested entries from the host.
constexpr int kMaxNesting = 8;

using hostsim::Payload;
using mektest::kPanelComponent;
using mektest::LiveCount;
using mektest::PanelShown;

// The module's bound on nested entries, as the module declares it.
constexpr int kMEKMaxNestingForTests = 8;

class ReentranceTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    hostsim::AddObject({"a", "la", "Object a", 1});
    hostsim::AddObject({"b", "lb", "Object b", 1});
    hostsim::AddSpecification("setup", {});
  }

  // Whether the call being made runs a script (an empty script runs nothing: a page does not answer
  // it).
  static bool RunsAScript() {
    const std::vector<hostsim::JournalEntry>& journal = hostsim::Journal();
    return !journal.empty() && !journal.back().args.value("script", "").empty();
  }

  // Arms a re-entrant action at the iNth call named iCall (and at every later one with iOnwards).
  static void ActInside(const char* iCall, uint64_t iNth, std::function<void()> iAction, bool iOnwards = false) {
    hostsim::AdversaryPlan plan;
    plan.kinds = hostsim::kCallPoint;
    plan.call = iCall;
    plan.at = {iNth};
    plan.onwards = iOnwards;
    plan.act = hostsim::Misbehaviour::ReEnter;
    plan.reentry = [action = std::move(iAction)](const hostsim::PointInfo&) { action(); };
    hostsim::ArmAdversary(std::move(plan));
  }

  std::string OpenDialog() {
    ZORListPtrZORListPtrZORIAdpPLMIdentificator paths = hostsim::MakePathList({std::vector<std::string>{"a", "b"}});
    return OpenFilterDialog({0, u"F", u"", u"", u"", hostsim::Specification("setup"), nullptr}, paths, {});
  }
};

// The panel being built was freed, and then written to, when the page load inside Build led the
// host to open the panel again (which replaces the current panel) or to release a factory panel
// (which tears the current panel down).
TEST_F(ReentranceTest, BuildSurvivesThePanelReplacedFromInsideItsPageLoad) {
  ZORIImmFilterWebInWin* service = FilterService();
  ActInside("SetValue", 1, [service] { service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")); });
  EXPECT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  hostsim::ClearFaults();
  // The nested opening won: one panel, shown, with its controller; the outer build stopped.
  EXPECT_TRUE(PanelShown());
  EXPECT_EQ(LiveCount("MEKAdvFilterPanel"), 1);
  EXPECT_EQ(LiveCount("MEKAdvFilterPanelController"), 1);
  EXPECT_EQ(hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready")), E_FAIL);
  EXPECT_EQ(mektest::PageFunctionCalls(kPanelComponent, "Init").size(), 1u);
}

TEST_F(ReentranceTest, BuildSurvivesThePanelTornDownFromInsideItsPageLoad) {
  ZORIImmFilterWebInWin* service = FilterService();
  ActInside("SetValue", 1, [] {
    if (ZORBaseUnknown* panel = hostsim::CreateFromFactory("MEKAdvFilterPanel")) panel->Release();
  });
  // The factory panel's release tore the panel down while it was built: the build stops, the panel
  // goes with its component, and the opening says the panel is not shown.
  EXPECT_TRUE(FAILED(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1"))));
  hostsim::ClearFaults();
  EXPECT_TRUE(hostsim::ComponentNames().empty());
  EXPECT_EQ(LiveCount("MEKAdvFilterPanel"), 0);
  // The next opening builds it anew.
  EXPECT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  EXPECT_TRUE(PanelShown());
}

// Found by the re-entrance fuzz target: the panel's build looked its component up again after a
// nested entry, the lookup failed, and the build stopped leaving its component behind. Its
// controller is attached by then; the opening, which cannot show it, answers a failure and leaves
// nothing.
TEST_F(ReentranceTest, BuildWhoseLookupFailsAfterANestedEntryTakesItsComponentAway) {
  ZORIImmFilterWebInWin* service = FilterService();
  hostsim::FailCall("ZORCAfrGetComponent");
  ActInside("SetViewer", 1, [service] { service->ExploreAndRepairFilter(nullptr); });
  EXPECT_TRUE(FAILED(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1"))));
  hostsim::ClearFaults();
  EXPECT_TRUE(hostsim::ComponentNames().empty());
  EXPECT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  EXPECT_TRUE(PanelShown());
}

// A "CancelButton" delivered while the ready handshake's script ran deleted the dialog, and the
// handshake went on calling it (the second ExecuteScript), from a controller already destroyed.
TEST_F(ReentranceTest, HandshakeMakesNoCallOnTheDialogItsPageCancelledMeanwhile) {
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());
  ActInside("ExecuteScript", 1, [dialog] { hostsim::SendPageMessage(dialog, Payload::Of(u"CancelButton=")); });
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready")), S_OK);
  hostsim::ClearFaults();
  EXPECT_FALSE(hostsim::Component(dialog));
  EXPECT_EQ(mektest::Calls("ExecuteScript").size(), 1u);
  EXPECT_TRUE(hostsim::Misuses().empty());
  EXPECT_EQ(LiveCount("MEKWebInWinFilterController"), 0);
}

// The same while the dialog's page loads: the opening went on with SetTitle on the deleted component.
TEST_F(ReentranceTest, OpeningMakesNoCallOnTheDialogItsPageCancelledWhileLoading) {
  ZORIImmFilterWebInWin* service = FilterService();
  ZORListPtrZORListPtrZORIAdpPLMIdentificator paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  ActInside("SetValue", 2, [] { hostsim::SendPageMessage("ZORWebFilterViewer1", Payload::Of(u"CancelButton=")); });
  EXPECT_EQ(service->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths), E_ABORT);
  hostsim::ClearFaults();
  EXPECT_TRUE(hostsim::ComponentNames().empty());
  EXPECT_TRUE(mektest::Calls("SetTitle").empty());
  EXPECT_TRUE(hostsim::Misuses().empty());
  // The number was used: the next dialog takes the next one.
  EXPECT_EQ(service->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths), S_OK);
  EXPECT_EQ(hostsim::ComponentNames(), std::vector<std::string>{"ZORWebFilterViewer2"});
}

// The host deleting the dialog on its own, from inside a call: the controller's tie goes, and the
// opening makes no further call on the component (GetProperty, SetValue, SetTitle).
TEST_F(ReentranceTest, OpeningMakesNoCallOnTheDialogTheHostDeletedMeanwhile) {
  ZORIImmFilterWebInWin* service = FilterService();
  ZORListPtrZORListPtrZORIAdpPLMIdentificator paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  ActInside("GetComponentElement", 1, [] { hostsim::DestroyComponent("ZORWebFilterViewer1"); });
  EXPECT_EQ(service->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths), E_ABORT);
  hostsim::ClearFaults();
  EXPECT_TRUE(mektest::Calls("GetProperty").empty());
  EXPECT_TRUE(mektest::Calls("SetTitle").empty());
  EXPECT_TRUE(hostsim::Misuses().empty());
}

// A page that answers every script with the ready message again recursed 2,000 to 4,000 levels
// deep and overflowed the stack; bounded at eight levels, it still had the handshake made eight
// times. The same message re-sent from inside its own handling is now not handled again: the page
// receives its paths once.
TEST_F(ReentranceTest, PageAnsweringEveryScriptWithItsReadyMessageIsAnsweredOnce) {
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());
  ActInside(
      "ExecuteScript", 1,
      [dialog] {
        if (RunsAScript()) hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready"));
      },
      true);
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready")), S_OK);
  hostsim::ClearFaults();
  EXPECT_EQ(mektest::PageFunctionCalls(dialog, "BuildGoodPaths").size(), 1u);
  EXPECT_TRUE(hostsim::Component(dialog)->hasController);
}

// The nesting bound stays the last guard: a page answering every script with a ready message of
// its own each time (another name before the "=") is answered at eight levels, and the one past
// the bound is refused without a call.
TEST_F(ReentranceTest, PageAnsweringEveryScriptWithAnotherReadyMessageEndsAtTheNestingBound) {
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());
  int answers = 0;
  ActInside(
      "ExecuteScript", 1,
      [dialog, &answers] {
        if (RunsAScript())
          hostsim::SendPageMessage(dialog, Payload::Of("answer" + std::to_string(++answers) + "=Filter_Ready"));
      },
      true);
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready")), S_OK);
  hostsim::ClearFaults();
  EXPECT_EQ(mektest::PageFunctionCalls(dialog, "BuildGoodPaths").size(), 8u);
  EXPECT_TRUE(hostsim::Component(dialog)->hasController);
}

TEST_F(ReentranceTest, PanelPageAnsweringEveryInitWithItsReadyMessageIsAnsweredOnce) {
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  hostsim::ClearJournal();
  ActInside(
      "ExecuteScript", 1,
      [] {
        if (RunsAScript()) hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready"));
      },
      true);
  EXPECT_EQ(hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready")), E_FAIL);
  hostsim::ClearFaults();
  EXPECT_EQ(mektest::PageFunctionCalls(kPanelComponent, "Init").size(), 1u);
}

TEST_F(ReentranceTest, PanelPageAnsweringEveryInitWithAnotherReadyMessageEndsAtTheNestingBound) {
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  hostsim::ClearJournal();
  int answers = 0;
  ActInside(
      "ExecuteScript", 1,
      [&answers] {
        if (RunsAScript())
          hostsim::SendPageMessage(kPanelComponent, Payload::Of("answer" + std::to_string(++answers) + "=AdvFilter_Ready"));
      },
      true);
  EXPECT_EQ(hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready")), E_FAIL);
  hostsim::ClearFaults();
  EXPECT_EQ(mektest::PageFunctionCalls(kPanelComponent, "Init").size(), 8u);
}

// The same selection (here none) given again from inside every forwarding was forwarded at each
// of eight levels; the page now receives it once.
TEST_F(ReentranceTest, SelectionGivenAgainFromInsideEveryForwardingIsForwardedOnce) {
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  ActInside(
      "ExecuteScript", 1,
      [] {
        if (RunsAScript()) hostsim::ChangeSelection({});
      },
      true);
  hostsim::ChangeSelection({});
  hostsim::ClearFaults();
  EXPECT_EQ(mektest::PageFunctionCalls(kPanelComponent, "PassCSOToUI").size(), 1u);
}

// A new selection made from inside every forwarding is followed one change after the other for
// the nesting bound's number of rounds, each forwarded after the one before: the stack stays flat
// and the work bounded.
TEST_F(ReentranceTest, NewSelectionMadeFromInsideEveryForwardingEndsAtTheNestingBound) {
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  int made = 0;
  auto selection = [&made] {
    const std::string alias = "made " + std::to_string(++made);
    return std::vector<hostsim::SelectionEntry>{{false, {{hostsim::PathElementSpec::Occurrence, {"A", "B"}, alias}}}};
  };
  ActInside(
      "ExecuteScript", 1,
      [&] {
        if (RunsAScript()) hostsim::ChangeSelection(selection());
      },
      true);
  hostsim::ChangeSelection(selection());
  hostsim::ClearFaults();
  const std::vector<std::vector<std::u16string>> sent = mektest::PageFunctionCalls(kPanelComponent, "PassCSOToUI");
  ASSERT_EQ(sent.size(), 8u);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i][1], mektest::U16("made " + std::to_string(i + 1)));
}

// A host that re-sends a notification from inside every call the module makes while it handles
// one (until one of its deliveries returns) multiplied the work of a selection change by the
// number of calls of one forwarding, about 17, at every level it nested: 17, 306, 5,219 and 88,740
// changes handled for the host's own bounds of 1 to 4 levels, so that at the module's bound of
// eight the host hung for hours. A change arriving while one is forwarded is now remembered and
// forwarded after it, unless it is the change the page last received. For every depth the host
// allows, up to the module's bound, the changes forwarded and the host's calls grow at most
// linearly with the host's deliveries, and the page ends with the newest selection: the one first
// delivered, or the one the user made in the first nested delivery (which the host re-sends from
// then on).
TEST_F(ReentranceTest, SelectionResentFromInsideEveryCallCostsWorkLinearInTheDeliveries) {
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  const std::vector<hostsim::SelectionEntry> first = {
      {false, {{hostsim::PathElementSpec::Product, {"Root"}, ""}, {hostsim::PathElementSpec::Occurrence, {"A", "B"}, "Bolt.1"}}}};
  const std::vector<hostsim::SelectionEntry> newer = {
      {false, {{hostsim::PathElementSpec::Occurrence, {"C", "D"}, "Nut.2"}}}};
  struct Case {
    const char* name;
    bool changedInside;
    std::vector<std::u16string> last;
  };
  const Case cases[] = {
      {"the same change re-sent", false, {u"A,B", u"Bolt.1"}},
      {"a new change, then that one re-sent", true, {u"C,D", u"Nut.2"}},
  };
  // The host calls of one forwarding of each selection, as a flat change after an empty one makes
  // them.
  auto flatCalls = [](const std::vector<hostsim::SelectionEntry>& iSelection) {
    hostsim::ChangeSelection({});
    hostsim::AdversaryPlan counting;
    counting.kinds = hostsim::kCallPoint;
    hostsim::ArmAdversary(counting);
    hostsim::ChangeSelection(iSelection);
    const uint64_t calls = hostsim::CountedPoints();
    hostsim::ClearFaults();
    return calls;
  };
  const uint64_t forwardingFirst = flatCalls(first);
  const uint64_t forwardingNewer = flatCalls(newer);
  ASSERT_GT(forwardingFirst, 0u);
  ASSERT_GT(forwardingNewer, 0u);
  const uint64_t oneForwarding = std::max(forwardingFirst, forwardingNewer);
  for (const Case& c : cases) {
    for (int depth = 1; depth <= kMEKMaxNestingForTests; ++depth) {
      SCOPED_TRACE(std::string(c.name) + ", the host nesting up to " + std::to_string(depth) + " levels");
      hostsim::ChangeSelection({});
      uint64_t deliveries = 0;
      int level = 0;
      bool changed = false;
      const std::size_t before = mektest::PageFunctionCalls(kPanelComponent, "PassCSOToUI").size();
      hostsim::AdversaryPlan plan;
      plan.kinds = hostsim::kCallPoint;
      plan.at = {1};
      plan.onwards = true;
      plan.act = hostsim::Misbehaviour::ReEnter;
      plan.reentry = [&](const hostsim::PointInfo&) {
        if (level >= depth) return;
        ++level;
        ++deliveries;
        if (c.changedInside && !changed) {
          changed = true;
          hostsim::ChangeSelection(newer);
        } else {
          hostsim::SendSelectionChangeAgain();
        }
        --level;
      };
      hostsim::ArmAdversary(std::move(plan));
      ++deliveries;
      hostsim::ChangeSelection(first);
      const uint64_t calls = hostsim::CountedPoints();
      hostsim::ClearFaults();
      const std::vector<std::vector<std::u16string>> sent = mektest::PageFunctionCalls(kPanelComponent, "PassCSOToUI");
      const std::size_t forwarded = sent.size() - before;
      std::cout << "[ re-sent selection ] " << c.name << ", host depth " << depth << ": " << deliveries
                << " deliveries, " << forwarded << " changes forwarded, " << calls << " host calls\n";
      ASSERT_LE(forwarded, deliveries);
      ASSERT_LE(calls, oneForwarding * deliveries);
      // One forwarding for each selection the user made, whatever the host re-sends; a forwarding
      // the host entered makes its flat calls and at most a lookup of its component after each.
      EXPECT_LE(forwarded, c.changedInside ? 2u : 1u);
      EXPECT_LE(calls, 2 * (forwardingFirst + (c.changedInside ? forwardingNewer : 0)));
      ASSERT_GT(sent.size(), before);
      EXPECT_EQ(sent.back(), c.last);
    }
  }
}

// A change arriving while the one before is forwarded reached the page first, and the page then
// received the older change last: the page showed a selection the user had left. The newer change
// is now forwarded after the one in progress.
TEST_F(ReentranceTest, SelectionChangedWhileOneIsForwardedReachesThePageLast) {
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  const std::vector<hostsim::SelectionEntry> older = {
      {false, {{hostsim::PathElementSpec::Occurrence, {"A", "B"}, "older"}}}};
  const std::vector<hostsim::SelectionEntry> newer = {
      {false, {{hostsim::PathElementSpec::Occurrence, {"C", "D"}, "newer"}}}};
  ActInside("GetCurrentEditor", 1, [&] { hostsim::ChangeSelection(newer); });
  hostsim::ChangeSelection(older);
  hostsim::ClearFaults();
  const std::vector<std::vector<std::u16string>> sent = mektest::PageFunctionCalls(kPanelComponent, "PassCSOToUI");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (std::vector<std::u16string>{u"C,D", u"newer"}));
}

// Every entry from the host is bounded alike and gives its depth back when it is refused: a chain
// of nested entries of each kind, started from the host's own level, admits eight and refuses the
// ninth (an operation and the dialog's event answer E_FAIL), the same chain again goes as deep, and
// a single entry afterwards is served. An entry refused once and never given back would leave the
// next chain one level shorter; after eight such refusals every entry of every kind would be refused
// for good.
TEST_F(ReentranceTest, EveryEntryRefusedPastTheBoundGivesItsDepthBack) {
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_NE(service, nullptr);
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());
  ASSERT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  ZORListPtrZORListPtrZORIAdpPLMIdentificator paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  int made = 0;
  struct Entry {
    const char* name;
    const char* call;  // the host call each admitted level makes once, from inside which the host enters again
    bool refusalAnswered;  // the refused entry's answer tells it apart (E_FAIL where success is the rule)
    std::function<HRESULT()> enter;
  };
  const Entry entries[] = {
      // Each entry differs from the ones in progress: the same message or selection delivered again
      // from inside its own handling coalesces rather than nests.
      {"the dialog's page event", "ExecuteScript", true,
       [&] { return hostsim::SendPageMessage(dialog, Payload::Of("answer" + std::to_string(++made) + "=Filter_Ready")); }},
      {"the panel's page event", "ExecuteScript", false,
       [&] {
         return hostsim::SendPageMessage(kPanelComponent, Payload::Of("answer" + std::to_string(++made) + "=AdvFilter_Ready"));
       }},
      {"a selection change", "ExecuteScript", false,
       [&] {
         hostsim::ChangeSelection(
             {{false, {{hostsim::PathElementSpec::Occurrence, {"A", "B"}, "made " + std::to_string(++made)}}}});
         return S_OK;
       }},
      {"OpenExplicitFilterDialog", "ZORCAfrInstantiateComponent", true,
       [&] { return service->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths); }},
      {"ExploreAndRepairFilter", "ExploreAndRepairFilter", true, [&] { return service->ExploreAndRepairFilter(nullptr); }},
      {"ValidateFilter", "ValidateFilter", true, [&] { return service->ValidateFilter(nullptr); }},
      {"DisplayRepairFilterWarning", "DisplayRepairFilterWarning", true,
       [&] { return service->DisplayRepairFilterWarning(); }},
      {"OpenAdvancedFilterPanel", "GetViewer", true,
       [&] { return service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")); }},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    const mektest::NestingChain first = mektest::NestToTheBound(entry.call, entry.enter);
    EXPECT_EQ(first.admitted, static_cast<std::size_t>(kMaxNesting));
    if (entry.refusalAnswered) {
      EXPECT_EQ(first.refused, std::optional<HRESULT>(E_FAIL));
    }
    const mektest::NestingChain second = mektest::NestToTheBound(entry.call, entry.enter);
    EXPECT_EQ(second.admitted, first.admitted) << "the refused entry kept its depth";
    const std::size_t before = mektest::Calls(entry.call).size();
    entry.enter();
    EXPECT_GT(mektest::Calls(entry.call).size(), before) << "the entry after the chains was not served";
  }
  EXPECT_TRUE(hostsim::Component(dialog)->hasController);
  EXPECT_TRUE(mektest::PanelShown());
}

// A second apply delivered while the first was applying applied the filter twice.
TEST_F(ReentranceTest, ApplyDeliveredAgainWhileTheFirstRunsAppliesOnce) {
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());
  ActInside("GetQueryFilter", 1, [dialog] { hostsim::SendPageMessage(dialog, Payload::Of(u"ApplyButton=[[\"a\"]]")); });
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"ApplyButton=[[\"a\"]]")), S_OK);
  hostsim::ClearFaults();
  EXPECT_EQ(mektest::Calls("ApplyFilterFromWebInWin").size(), 1u);
  EXPECT_EQ(mektest::Calls("NotificationPopUP").size(), 1u);
  EXPECT_FALSE(hostsim::Component(dialog));
}

// std::bad_alloc from the module's own allocations escaped the event wrappers into the host during
// a large ready handshake or cross highlight (they caught only the null-handle error).
class OutOfMemoryTest : public ReentranceTest {
 protected:
  static void FailAllocationsFrom(uint64_t iNth) {
    hostsim::AdversaryPlan plan;
    plan.kinds = hostsim::kStandardAllocationPoint;
    plan.at = {iNth};
    plan.onwards = true;
    hostsim::ArmAdversary(std::move(plan));
  }
};

TEST_F(OutOfMemoryTest, HandshakeOutOfMemoryAnswersFailureAndLeavesNothing) {
  std::vector<std::optional<std::vector<std::string>>> many;
  for (int i = 0; i < 200; ++i) many.push_back(std::vector<std::string>{"a", "b"});
  ZORListPtrZORListPtrZORIAdpPLMIdentificator paths = hostsim::MakePathList(many);
  const std::string dialog =
      OpenFilterDialog({0, u"F", u"", u"", u"", hostsim::Specification("setup"), nullptr}, paths, {});
  ASSERT_FALSE(dialog.empty());
  FailAllocationsFrom(1);
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready")), E_OUTOFMEMORY);
  ASSERT_GT(hostsim::ActedPoints(), 0u);
  hostsim::ClearFaults();
  EXPECT_TRUE(hostsim::Misuses().empty());
  // Once memory is back the handshake goes out as usual.
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready")), S_OK);
  EXPECT_EQ(mektest::PageFunctionCalls(dialog, "BuildGoodPaths").size(), 1u);
}

TEST_F(OutOfMemoryTest, CrossHighlightOutOfMemoryAnswersFailureAndLeavesNothing) {
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());
  std::u16string value = u"CrossHighlight=[";
  for (int i = 0; i < 300; ++i) value += u"\"a\",\"b\"]";
  FailAllocationsFrom(1);
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(value)), E_OUTOFMEMORY);
  hostsim::ClearFaults();
  EXPECT_TRUE(hostsim::Misuses().empty());
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(value)), S_OK);
  EXPECT_EQ(hostsim::Highlighted().size(), 300u);
}

TEST_F(OutOfMemoryTest, SelectionForwardingOutOfMemoryIsNotForwardedAndLeavesNothing) {
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  FailAllocationsFrom(1);
  hostsim::ChangeSelection({{false, {{hostsim::PathElementSpec::Occurrence, {"A", "B"}, "occ"}}}});
  hostsim::ClearFaults();
  EXPECT_TRUE(hostsim::Misuses().empty());
  EXPECT_TRUE(mektest::PageFunctionCalls(kPanelComponent, "PassCSOToUI").empty());
}

}  // namespace
