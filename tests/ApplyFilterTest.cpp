// Apply and save: the page's paths sorted into the query filter's three ranges, the repair of node
// lists, the apply and store calls, and the end of the dialog.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/HostFixture.h"

namespace {

using mektest::Calls;
using Added = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Drives the filter dialog as its page would and checks what reaches the host. OpenDialog
// registers a specification named "setup" and opens the dialog on it, Send delivers a button
// message to it, and the tests then read the paths, nodes and calls recorded for that
// specification. ExpectDialogEnded checks the common ending. Tests that loop over cases end each
// one with ResetWorld, since the checks count calls and dialogs exactly and leftovers of an
// earlier case would spoil them.
class ApplyFilterTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    mektest::ModuleTest::SetUp();
    AddObjects();
  }

  // A fresh world for the next case of a table; the module stays loaded.
  void ResetWorld() {
    hostsim::ResetWorld();
    // The reset world no longer holds the identifiers that the paths name, so they are added
    // again.
    AddObjects();
  }

  // "unknown" and "null" are left out on purpose: cases below use them as identifiers the host
  // cannot resolve. "x]y" is there to put a bracket inside a valid one.
  static void AddObjects() {
    for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h", "x", "x]y"})
      hostsim::AddObject({id, std::string("l") + id, std::string("Object ") + id, 1});
  }

  // Opens the dialog on the specification "setup" and clears the journal. 
  void OpenDialog(const hostsim::SpecificationSpec& iSpec, bool iNullSpecification = false) {
    // Created even when the dialog is to get a null pointer, so the two situations differ only in
    // what the dialog is given.
    ZORIPLMSpecification* specification = hostsim::AddSpecification("setup", iSpec);
    Dialog = OpenFilterDialog({5, u"My filter", u"two", u"three", u"four",
                               iNullSpecification ? nullptr : specification, hostsim::Identificator("x")},
                              hostsim::MakePathList({std::vector<std::string>{"a"}}), hostsim::MakePathList({}));
  }

  HRESULT Send(const std::u16string& iMessage) const {
    return hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(iMessage));
  }

  // Turns the host's records into plain pairs of kind and identifiers, so that a test can compare
  // the whole list, order included, with one ==.
  static Added QueryFilterPaths() {
    Added added;
    for (const hostsim::AddedPath& path : hostsim::QueryFilterPaths("setup")) added.emplace_back(path.kind, path.physicalIds);
    return added;
  }

  // The dialog ended the way apply ends it: component gone, one "FilterIndexWarning".
  void ExpectDialogEnded() const {
    EXPECT_FALSE(hostsim::Component(Dialog).has_value());
    // The component being gone is not enough: a controller still alive here would mean that a
    // reference to it was leaked.
    EXPECT_EQ(mektest::LiveCount("MEKWebInWinFilterController"), 0);
    const auto popups = Calls("NotificationPopUP");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].args, (hostsim::Json{{"kind", "POPUP"},
                                             {"catalog", "ZORImmEditCaptureCmd"},
                                             {"key", "FilterIndexWarning"},
                                             {"parameter", 0}}));
    // The notification follows the deletion.
    const std::vector<std::string> calls = hostsim::JournalCalls();
    // If nothing was deleted this is end(), which is not before the notification, so the
    // comparison fails in that case as well.
    const auto deletion = std::find(calls.begin(), calls.end(), "ZORCAfrDeleteComponent");
    EXPECT_LT(deletion, std::find(calls.begin(), calls.end(), "NotificationPopUP"));
  }

  // The dialog's instance name, set by OpenDialog; Send and ExpectDialogEnded rely on it, so
  // OpenDialog must come first.
  std::string Dialog;
};

TEST_F(ApplyFilterTest, ApplyAppliesAndSaveAlsoStores) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "apply");
    OpenDialog({});
    EXPECT_EQ(Send(std::u16string(save ? u"SaveButton" : u"ApplyButton") + u"=[[\"a\",\"b\"],[\"c\"]]"), S_OK);
    const auto applied = hostsim::AppliedFilters();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].specification, "setup");
    // The same value goes through both buttons; only this flag and the number of
    // ModifyAndStorePLMFilter calls may differ.
    EXPECT_EQ(applied[0].stored, save);
    ASSERT_EQ(applied[0].paths.size(), 2u);
    EXPECT_EQ(applied[0].paths[0].physicalIds, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Calls("ModifyAndStorePLMFilter").size(), save ? 1u : 0u);
    const auto apply = Calls("ApplyFilterFromWebInWin");
    ASSERT_EQ(apply.size(), 1u);
    // This value and the strings below are the ones OpenDialog passed in, each different from the
    // others, so that swapped arguments would show.
    EXPECT_EQ(apply[0].args["applyMode"], 5);
    EXPECT_EQ(apply[0].args["filterName"], "My filter");
    EXPECT_EQ(apply[0].args["string2"], "two");
    EXPECT_EQ(apply[0].args["string3"], "three");
    EXPECT_EQ(apply[0].args["string4"], "four");
    EXPECT_EQ(apply[0].args["specification"], "setup");
    EXPECT_EQ(apply[0].args["identificator"], "x");
    ExpectDialogEnded();
    ResetWorld();
  }
}

TEST_F(ApplyFilterTest, NothingHappensWithoutValueOrSpecification) {
  OpenDialog({});
  EXPECT_EQ(Send(u"ApplyButton="), S_OK);
  EXPECT_EQ(Send(u"SaveButton="), S_OK);
  // OpenDialog cleared the journal, so an empty one means that neither message led to a recorded
  // host call.
  EXPECT_TRUE(hostsim::Journal().empty());
  EXPECT_TRUE(hostsim::Component(Dialog).has_value());
}

TEST_F(ApplyFilterTest, NullSpecificationLeavesTheDialogOpen) {
  OpenDialog({}, true);
  // The value is a valid path, so the missing specification is the only reason for nothing to
  // happen.
  EXPECT_EQ(Send(u"ApplyButton=[[\"a\"]]"), S_OK);
  EXPECT_TRUE(hostsim::Journal().empty());
  EXPECT_TRUE(hostsim::Component(Dialog).has_value());
}

// One value and the ranges it must fall into. Of N paths, the last |F| go in "after repair", the
// |S| before them go to the nodes that S numbers, and the rest are plain. With N = 5, |F| = 1 and
// |S| = 2, paths 1 and 2 are plain, 3 and 4 repair nodes, and 5 comes after repair.
struct GroupCase {
  const char* what;
  std::vector<std::string> first;   // F
  std::vector<std::string> second;  // S
  std::u16string value;
  Added added;
  std::vector<std::vector<std::string>> repairedNodes;  // PLMIDs of nodes 1..4 of child 1
};

// A path that cannot be used still takes its place in the count. In the case with "unknown", N = 3
// and |F| = 1: paths 1 and 2 are the plain range, path 1 is dropped, and "b" is still the one
// after repair. Were dropped paths not counted, the ranges would shift.
TEST_F(ApplyFilterTest, PathsAreSortedIntoRangesByTheRepairLists) {
  const GroupCase cases[] = {
      {"both lists empty: all plain in order",
       {},
       {},
       u"[[\"a\",\"b\"],[\"c\"],[\"d\",\"e\"]]",
       {{"plain", {"a", "b"}}, {"plain", {"c"}}, {"plain", {"d", "e"}}},
       {{}, {}, {}, {}}},
      {"S of two, F of one, five paths",
       {"f1"},
       {"1", "3"},
       u"[[\"a\"],[\"b\"],[\"c\",\"d\"],[\"e\"],[\"f\",\"g\"]]",
       {{"plain", {"a"}}, {"plain", {"b"}}, {"after repair", {"f", "g"}}},
       {{"c", "d"}, {}, {"e"}, {}}},
      {"one path, F of one", {"f1"}, {}, u"[[\"a\",\"b\"]]", {{"after repair", {"a", "b"}}}, {{}, {}, {}, {}}},
      {"a null identifier between two good paths",
       {"f1"},
       {},
       u"[[\"a\"],[\"b\",\"null\"],[\"c\"]]",
       {{"plain", {"a"}}, {"after repair", {"c"}}},
       {{}, {}, {}, {}}},
      {"last path without its closing brackets",
       {},
       {},
       u"[[\"a\"],[\"b\",\"c\"",
       {{"plain", {"a"}}},
       {{}, {}, {}, {}}},
      // Only "[" cuts the value into the pieces counted for the ranges: a "]" inside an identifier
      // changes nothing.
      {"an identifier holding \"]\" in the repair range",
       {"f1"},
       {"1"},
       u"[[\"a\"],[\"x]y\"],[\"c\"]]",
       {{"plain", {"a"}}, {"after repair", {"c"}}},
       {{"x]y"}, {}, {}, {}}},
      {"a path of unknown identifiers is left out but numbered",
       {"f1"},
       {},
       u"[[\"unknown\"],[\"a\"],[\"b\"]]",
       {{"plain", {"a"}}, {"after repair", {"b"}}},
       {{}, {}, {}, {}}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    hostsim::SpecificationSpec setup;
    setup.repairFirst = c.first;
    setup.repairSecond = c.second;
    // One child with four empty nodes that can all take identifiers, so each repair lands exactly
    // on the node its number names: S of "1" and "3" fills nodes 1 and 3.
    setup.children = {hostsim::FilterChildSpec{{{4, {}}, {4, {}}, {4, {}}, {4, {}}}}};
    OpenDialog(setup);
    EXPECT_EQ(Send(u"ApplyButton=" + c.value), S_OK);
    EXPECT_EQ(QueryFilterPaths(), c.added);
    for (int n = 1; n <= 4; ++n) {
      SCOPED_TRACE("node " + std::to_string(n));
      // Nodes are numbered from 1, the expected lists from 0.
      EXPECT_EQ(hostsim::FilterNodePLMIDs("setup", 1, n), c.repairedNodes[static_cast<std::size_t>(n - 1)]);
    }
    ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
    ExpectDialogEnded();
    ResetWorld();
  }
}

// Only nodes 3 and 4 are of the kind that the repair fills, and node 3 already holds "x". A repair
// that starts at node 4 or before must therefore end in node 4.
hostsim::FilterChildSpec TenNodes() {
  hostsim::FilterChildSpec child;
  for (int n = 1; n <= 10; ++n) child.nodes.push_back({n == 3 || n == 4 ? 4 : 1, {}});
  child.nodes[2].plmids = {"x"};
  return child;
}

// The number 5 less the base 2 gives node 3 as the start. Node 3 is taken, so the path goes into
// node 4, and "x" must survive.
TEST_F(ApplyFilterTest, RepairFillsTheFirstEmptyPlmidNodeFromTheNodeNumberInEveryChild) {
  hostsim::SpecificationSpec setup;
  setup.repairSecond = {"5"};
  setup.repairBase = 2;
  hostsim::FilterChildSpec nullChild;
  nullChild.isNull = true;
  hostsim::FilterChildSpec noNodeList;
  noNodeList.nullNodeList = true;
  // The null child and the one without a node list stand between two good ones, so the repair has
  // to pass over them and still reach child 4.
  setup.children = {TenNodes(), nullChild, noNodeList, TenNodes()};
  // A null node ahead of the starting node must not hinder the repair of that child.
  setup.children[3].nodes[0].isNull = true;
  OpenDialog(setup);
  EXPECT_EQ(Send(u"ApplyButton=[[\"a\",\"b\"]]"), S_OK);
  for (const int child : {1, 4}) {
    SCOPED_TRACE("child " + std::to_string(child));
    for (int n = 1; n <= 10; ++n) {
      const std::vector<std::string> expected =
          n == 3 ? std::vector<std::string>{"x"} : n == 4 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{};
      EXPECT_EQ(hostsim::FilterNodePLMIDs("setup", child, n), expected) << "node " << n;
    }
  }
  // One call for each of the two usable children; a third would mean that more than one node of a
  // child was filled.
  EXPECT_EQ(Calls("SetPLMIDs").size(), 2u);
  // The only path belongs to the one repair number, which leaves 1 - 1 = 0 paths for the query
  // filter.
  EXPECT_TRUE(QueryFilterPaths().empty());
  ExpectDialogEnded();
}

// A bad number cancels only the repair; the filter is still applied and the dialog still ends. The
// ordinary cases give 2 - 2 = 0, -3 and 11, all outside nodes 1 to 10. In the last case the true
// difference is -4294967295, which would wrap to 1 in 32 bits and look like a valid node.
TEST_F(ApplyFilterTest, RepairNumberThatIsNoNodeChangesNothing) {
  struct {
    const char* what;
    std::string number;
    int base;
  } cases[] = {{"not a number", "five", 0}, {"below 1 after the base", "2", 2}, {"negative", "-3", 0},
               {"beyond the node list", "11", 0},
               // The difference of number and base does not fit an int.
               {"largest number, most negative base", "2147483647", -2147483647 - 1},
               {"most negative number, largest base", "-2147483648", 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostsim::SpecificationSpec setup;
    setup.repairSecond = {c.number};
    setup.repairBase = c.base;
    setup.children = {TenNodes()};
    OpenDialog(setup);
    EXPECT_EQ(Send(u"ApplyButton=[[\"a\"]]"), S_OK);
    EXPECT_TRUE(Calls("SetPLMIDs").empty());
    // Node 4 is where a repair from a wrongly accepted start would end up, as node 3 is taken.
    EXPECT_EQ(hostsim::FilterNodePLMIDs("setup", 1, 4), std::vector<std::string>{});
    EXPECT_EQ(hostsim::AppliedFilters().size(), 1u);
    ExpectDialogEnded();
    ResetWorld();
  }
}

// Each case breaks one step on the way to the query filter. A failed result and a success without
// an object must end alike: nothing applied or stored, yet the dialog closed with its
// notification.
TEST_F(ApplyFilterTest, FailingQueryFilterStillClosesTheDialog) {
  struct {
    const char* what;
    HRESULT result;
    bool nullFirst;
    bool nullQueryFilter;
  } cases[] = {{"failed call", E_FAIL, false, false},
               {"null first object", S_OK, true, false},
               {"no query filter", S_OK, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostsim::SpecificationSpec setup;
    setup.queryFilterResult = c.result;
    setup.nullFirstObject = c.nullFirst;
    setup.nullQueryFilter = c.nullQueryFilter;
    OpenDialog(setup);
    // The save button is the stricter choice, as it would cause both the apply and the store call,
    // and both must be absent.
    EXPECT_EQ(Send(u"SaveButton=[[\"a\"]]"), S_OK);
    EXPECT_TRUE(Calls("ApplyFilterFromWebInWin").empty());
    EXPECT_TRUE(Calls("ModifyAndStorePLMFilter").empty());
    EXPECT_TRUE(Calls("PLMIDCompletion").empty());
    EXPECT_TRUE(hostsim::AppliedFilters().empty());
    ExpectDialogEnded();
    ResetWorld();
  }
}

TEST_F(ApplyFilterTest, SpecificationWithoutRepairFacetAddsPlainPaths) {
  hostsim::SpecificationSpec setup;
  setup.answersRepair = false;
  // Were this list used, one of the two paths would move to "after repair"; both staying plain
  // shows that it was ignored.
  setup.repairFirst = {"never read"};
  OpenDialog(setup);
  EXPECT_EQ(Send(u"ApplyButton=[[\"a\"],[\"b\"]]"), S_OK);
  EXPECT_EQ(QueryFilterPaths(), (Added{{"plain", {"a"}}, {"plain", {"b"}}}));
  ExpectDialogEnded();
}

TEST_F(ApplyFilterTest, ManyPathsApplyInOnePass) {
  OpenDialog({});
  // Gives 160,000 identifiers in a message of about 680,000 characters. Work that grew with the
  // square of the number of paths would be felt here, though only the resulting count is checked.
  const int count = 20'000;
  std::u16string value = u"[";
  for (int p = 0; p < count; ++p) {
    // A comma goes before each path but the first, so the value stays a well-formed list.
    if (p) value += u",";
    value += u"[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\"]";
  }
  value += u"]";
  EXPECT_EQ(Send(u"ApplyButton=" + value), S_OK);
  const auto applied = hostsim::AppliedFilters();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].paths.size(), static_cast<std::size_t>(count));
  ExpectDialogEnded();
}

}  // namespace
