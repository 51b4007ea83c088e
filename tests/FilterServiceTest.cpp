// The filter service: its single instance, the explicit filter dialog it opens and the filter
// services it hands on to the host.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using mektest::Calls;
using mektest::U16;

// Opens explicit filter dialogs through the filter service and checks the components, names and
// results the simulated host recorded. The fixture prepares a base address, two objects and path
// lists, then clears the journal so that a test sees its own calls. Tables of cases vary one input
// at a time: host failures, startup address, component description, environment variable or
// service result. A dialog's number ties many checks together, because it shows in the instance
// name and tells whether an earlier opening was counted. Faults are armed after the service has
// been reached and cleared before the opening that must work again.
constexpr char kPagePath[] = "/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html";

// Builds the expected instance name, for example "ZORWebFilterViewer1" for 1; numbering starts at
// one.
std::string DialogName(int iNumber) { return "ZORWebFilterViewer" + std::to_string(iNumber); }

class FilterServiceTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    mektest::ModuleTest::SetUp();
    hostsim::SetStartupArg("Url", "http://h");
    hostsim::AddObject({"PRD-1", "LOG-1", "Product 1", 0, true});
    hostsim::AddObject({"PRD-2", "LOG-2", "Product 2", 1, true});
    // MakePathList hands back a reference, so the fixture keeps just the address and does not
    // release the lists itself.
    m_paths = &hostsim::MakePathList({std::vector<std::string>{"PRD-1", "PRD-2"}});
    m_noPaths = &hostsim::MakePathList({});
    // Has to come last in the set-up, otherwise the journal would still hold entries from the
    // preparation.
    hostsim::ClearJournal();
  }

  // Passes the two-object path as the first list and an empty second list, which is enough for a
  // dialog to be created.
  HRESULT Open(const std::string& iFilterName = "Filter") {
    return FilterService()->OpenExplicitFilterDialog(3, ZORUnicodeString(iFilterName.c_str()), "s2", "s3", "s4",
                                                     nullptr, nullptr, *m_paths, *m_noPaths);
  }
  // With both lists empty the service returns S_OK without creating a component, so this also
  // serves to reach the service without using up a number.
  HRESULT OpenWithoutPaths() {
    return FilterService()->OpenExplicitFilterDialog(3, "Filter", "s2", "s3", "s4", nullptr, nullptr, *m_noPaths,
                                                     *m_noPaths);
  }

  // Instance names of the instantiations the module asked for, in order.
  static std::vector<std::string> InstantiatedNames() {
    // Attempts that failed are listed as well, because the journal records the call and not its
    // success; a name can therefore appear twice.
    std::vector<std::string> names;
    for (const auto& entry : Calls("ZORCAfrInstantiateComponent")) names.push_back(entry.args.value("instance", ""));
    return names;
  }

  const ZORListPtrZORListPtrZORIAdpPLMIdentificator* m_paths = nullptr;
  const ZORListPtrZORListPtrZORIAdpPLMIdentificator* m_noPaths = nullptr;
};

// Each creation hands out a reference of its own, so both are released even though the pointers
// are equal. The object must outlive those two releases.
TEST_F(FilterServiceTest, TwoCreationsGiveTheSameServiceObject) {
  ZORBaseUnknown* first = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  ZORBaseUnknown* second = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(mektest::LiveCount("ZORImmFilterWebInWinImpl"), 1);
  if (second) second->Release();
  first->Release();
  // The creation reference stays with the module while it is loaded.
  EXPECT_EQ(mektest::LiveCount("ZORImmFilterWebInWinImpl"), 1);
}

// ---- Instance names and the counter ----

class DialogCounterTest;

struct CounterCase {
  const char* name;
  // Takes the fixture as a parameter because the steps are written in a table outside any test
  // body.
  std::function<void(DialogCounterTest&)> steps;
  // Compared with the live components below, this tells a failed or undone attempt from a dialog
  // that stayed open.
  std::vector<std::string> instantiated;  // instance names asked for, in order
  std::vector<std::string> dialogs;       // live components afterwards
};
// Names the case in test listings.
void PrintTo(const CounterCase& iCase, std::ostream* oStream) { *oStream << iCase.name; }

// The using declarations make the protected helpers public, since the lambdas in the table are not
// members and could not call them otherwise.
class DialogCounterTest : public FilterServiceTest, public ::testing::WithParamInterface<CounterCase> {
 public:
  using FilterServiceTest::Open;
  using FilterServiceTest::OpenWithoutPaths;
};

const CounterCase kCounterCases[] = {
    {"SuccessiveDialogsAreNumberedFromOne",
     [](DialogCounterTest& t) {
       EXPECT_EQ(t.Open(), S_OK);
       EXPECT_EQ(t.Open(), S_OK);
     },
     {DialogName(1), DialogName(2)},
     {DialogName(1), DialogName(2)}},
    {"EmptyFilterPathsCreateNothingAndKeepTheNumber",
     [](DialogCounterTest& t) {
       // An opening without paths reports success but takes no number, so the next dialog is still
       // number 1.
       EXPECT_EQ(t.OpenWithoutPaths(), S_OK);
       EXPECT_EQ(t.Open(), S_OK);
     },
     {DialogName(1)},
     {DialogName(1)}},
    {"FailedInstantiationKeepsTheNumber",
     [](DialogCounterTest& t) {
       // The refused attempt is journalled under number 1, and the repeat asks for number 1 again,
       // hence the same name twice in the expected list.
       hostsim::FailCall("ZORCAfrInstantiateComponent");
       EXPECT_EQ(t.Open(), E_FAIL);
       hostsim::ClearFaults();
       EXPECT_EQ(t.Open(), S_OK);
     },
     {DialogName(1), DialogName(1)},
     {DialogName(1)}},
    // A component whose controller could not be attached is deleted again, not left open without
    // a controller that could ever close it.
    {"ControllerRefusedByComponentLeavesNoComponentAndKeepsTheNumber",
     [](DialogCounterTest& t) {
       hostsim::FailCall("SetController");
       EXPECT_EQ(t.Open(), E_FAIL);
       // The component existed for a moment, so an empty list here proves that it was deleted
       // again, which in turn frees its name for the next opening.
       EXPECT_TRUE(hostsim::ComponentNames().empty());
       hostsim::ClearFaults();
       EXPECT_EQ(t.Open(), S_OK);
     },
     {DialogName(1), DialogName(1)},
     {DialogName(1)}},
    // The controller is made, and its interface taken, before the component: without them no
    // component is made at all.
    {"ControllerInterfaceMissingMakesNoComponentAndKeepsTheNumber",
     [](DialogCounterTest& t) {
       EXPECT_EQ(t.OpenWithoutPaths(), S_OK);  // the service is reached before the failure is armed
       hostsim::FailCall("QueryInterface");
       // The missing interface shows up as its own result code rather than a general failure, and
       // before any instantiation: the expected list holds a single name, from the later
       // successful opening.
       EXPECT_EQ(t.Open(), E_NOINTERFACE);
       EXPECT_TRUE(hostsim::ComponentNames().empty());
       EXPECT_TRUE(mektest::Calls("SetController").empty());
       hostsim::ClearFaults();
       EXPECT_EQ(t.Open(), S_OK);
     },
     {DialogName(1)},
     {DialogName(1)}},
    // A window bearing the next number's name (one left by an earlier load of the module, or made
    // by another) blocked every opening until it went; its number is now passed over, and the
    // numbers go on from there.
    {"InstanceNameInUseIsPassedOver",
     [](DialogCounterTest& t) {
       ZORICAfrComponent* occupant = nullptr;
       ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer",
                                                             DialogName(1).c_str(), occupant);
       ASSERT_NE(occupant, nullptr);
       // Gives back the test's reference; the component itself stays in the host and keeps its
       // name taken.
       occupant->Release();
       hostsim::ClearJournal();
       // The journal shows number 1 being tried and refused, then number 2 succeeding within the
       // same opening.
       EXPECT_EQ(t.Open(), S_OK);
       // The occupant must be left as it was, without receiving the new dialog's controller.
       EXPECT_FALSE(hostsim::Component(DialogName(1))->hasController);
       // Number 1 is free again from here on, yet the next opening must take 3: the count goes
       // forward and does not return to gaps.
       ZORCAfrComponentServices::ZORCAfrDeleteComponent(DialogName(1).c_str());
       EXPECT_EQ(t.Open(), S_OK);
     },
     {DialogName(1), DialogName(2), DialogName(3)},
     {DialogName(2), DialogName(3)}},
};

// Besides the names asked for and the names still alive, every surviving dialog must have the
// expected controller, as one without it could not react to its closing event.
TEST_P(DialogCounterTest, NumbersOnlyDialogsThatWereCreated) {
  GetParam().steps(*this);
  EXPECT_EQ(InstantiatedNames(), GetParam().instantiated);
  EXPECT_EQ(hostsim::ComponentNames(), GetParam().dialogs);
  for (const std::string& dialog : GetParam().dialogs) {
    const auto state = hostsim::Component(dialog);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->hasController) << dialog;
    EXPECT_EQ(state->controllerClass, "MEKWebInWinFilterController") << dialog;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogCounterTest, ::testing::ValuesIn(kCounterCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

// ---- The dialog's component ----

TEST_F(FilterServiceTest, DialogComponentIsSetUpInOrderAndTiedToNoViewer) {
  // A current viewer is set so that the check for no viewer further down means something:
  // SetViewer is called, but must not tie the dialog to "v1".
  hostsim::SetCurrentViewer("v1");
  ASSERT_EQ(Open(), S_OK);

  // Calls outside this selection are dropped, so further host calls do not disturb the comparison
  // while the relative order of these stays fixed.
  const std::vector<std::string> calls =
      mektest::CallsAmong({"ZORCAfrInstantiateComponent", "SetController", "SetViewer", "SetVisible", "QMTSysTSGetArg",
                           "GetComponentElement", "ZORGetEnv", "GetProperty", "SetValue", "SetTitle"});
  // The controller is attached before the component becomes visible, the startup address is read
  // before the page element is looked up, and the title is set last.
  const std::vector<std::string> expected = {"ZORCAfrInstantiateComponent", "SetController", "SetViewer",
                                             "SetVisible", "QMTSysTSGetArg", "GetComponentElement",
                                             "ZORGetEnv", "GetProperty", "SetValue", "GetProperty",
                                             "SetValue", "SetTitle"};
  EXPECT_EQ(calls, expected);

  const auto instantiate = Calls("ZORCAfrInstantiateComponent");
  ASSERT_EQ(instantiate.size(), 1u);
  EXPECT_EQ(instantiate[0].args.value("file", ""), "ZORFilterWebViewer.xml");
  EXPECT_EQ(instantiate[0].args.value("component", ""), "ZORWebFilterViewer");
  ASSERT_EQ(Calls("GetComponentElement").size(), 1u);
  EXPECT_EQ(Calls("GetComponentElement")[0].args.value("element", ""), "WebFilterUrlViewer");
  ASSERT_EQ(Calls("QMTSysTSGetArg").size(), 1u);
  EXPECT_EQ(Calls("QMTSysTSGetArg")[0].args.value("name", ""), "Url");

  const auto values = Calls("SetValue");
  ASSERT_EQ(values.size(), 2u);
  // The context menu flag is written before the address, matching the two property and value pairs
  // in the expected order.
  EXPECT_EQ(values[0].args.value("property", ""), "UseContextMenuFlag");
  EXPECT_EQ(values[1].args.value("property", ""), "Url");

  const auto state = hostsim::Component(DialogName(1));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->viewerId, std::nullopt);
  EXPECT_EQ(state->controllerClass, "MEKWebInWinFilterController");
}

struct PageAddressCase {
  const char* name;
  const char* url;
  std::string page;
};
// Names the case in test listings.
void PrintTo(const PageAddressCase& iCase, std::ostream* oStream) { *oStream << iCase.name; }

class PageAddressTest : public FilterServiceTest, public ::testing::WithParamInterface<PageAddressCase> {};

const PageAddressCase kPageAddressCases[] = {
    {"PlainBase", "http://h", std::string("http://h") + kPagePath},
    {"BaseEndingInSlashGivesDoubleSlash", "http://h/", std::string("http://h/") + kPagePath},
    {"BaseWithPortAndPath", "https://srv:8443/apps", std::string("https://srv:8443/apps") + kPagePath},
};

TEST_P(PageAddressTest, PageAddressJoinsBaseAndPathAsTheyStand) {
  // Replaces the base address given in the set-up and must happen before the opening that reads
  // it.
  hostsim::SetStartupArg("Url", GetParam().url);
  ASSERT_EQ(Open(), S_OK);
  const auto state = hostsim::Component(DialogName(1));
  ASSERT_TRUE(state);
  EXPECT_EQ(mektest::U8(state->url), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageAddressTest, ::testing::ValuesIn(kPageAddressCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

struct MissingUrlCase {
  const char* name;
  // No value means the argument is not given at all, which is kept apart from an argument given as
  // an empty text.
  std::optional<std::string> url;
};
// Names the case in test listings.
void PrintTo(const MissingUrlCase& iCase, std::ostream* oStream) { *oStream << iCase.name; }

class MissingUrlTest : public FilterServiceTest, public ::testing::WithParamInterface<MissingUrlCase> {};

// An argument that is absent and one that is empty are handled alike: the page element is not even
// looked up, but the dialog is still shown, titled and given its controller, and the opening
// succeeds.
TEST_P(MissingUrlTest, DialogWithoutUrlIsShownTitledAndCounted) {
  if (GetParam().url)
    hostsim::SetStartupArg("Url", *GetParam().url);
  else
    hostsim::UnsetStartupArg("Url");
  ASSERT_EQ(Open("F"), S_OK);
  EXPECT_TRUE(Calls("GetComponentElement").empty());
  EXPECT_TRUE(Calls("SetValue").empty());
  const auto state = hostsim::Component(DialogName(1));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->visible);
  EXPECT_TRUE(state->url.empty());
  EXPECT_EQ(state->title, u"Update Filter-F");
  EXPECT_TRUE(state->hasController);

  // The second dialog bears number 2, which proves that the first was counted although it has no
  // page.
  ASSERT_EQ(Open("F"), S_OK);
  EXPECT_TRUE(hostsim::Component(DialogName(2)));
}

const MissingUrlCase kMissingUrlCases[] = {{"ArgumentNotGiven", std::nullopt}, {"ArgumentEmpty", std::string()}};

INSTANTIATE_TEST_SUITE_P(Cases, MissingUrlTest, ::testing::ValuesIn(kMissingUrlCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

struct DescriptionCase {
  const char* name;
  const char* element;  // the component's content
  bool pageLoaded;
  // No value means the flag was never written, while 0 means it was written as off.
  std::optional<int> contextMenuFlag;
};
// Names the case in test listings.
void PrintTo(const DescriptionCase& iCase, std::ostream* oStream) { *oStream << iCase.name; }

class DescriptionVariantTest : public FilterServiceTest, public ::testing::WithParamInterface<DescriptionCase> {};

// Without the named element neither property can be set. With the element present the two
// properties are independent: a missing address still leaves the flag at 0, and a missing flag
// still lets the page load.
const DescriptionCase kDescriptionCases[] = {
    {"NoUrlViewerElement", "<Element name=\"OtherViewer\" type=\"UrlViewer\"><Property name=\"Url\"/></Element>\n",
     false, std::nullopt},
    {"NoUrlProperty",
     "<Element name=\"WebFilterUrlViewer\" type=\"UrlViewer\"><Property name=\"UseContextMenuFlag\"/></Element>\n",
     false, 0},
    {"NoContextMenuProperty", "<Element name=\"WebFilterUrlViewer\" type=\"UrlViewer\"><Property name=\"Url\"/></Element>\n",
     true, std::nullopt},
};

TEST_P(DescriptionVariantTest, MissingElementOrPropertyLeavesOnlyThatUnset) {
  // Held in a named local so that the replacement lasts to the end of the test and covers both
  // openings.
  const mektest::TemporaryDescriptions descriptions =
      mektest::UseDescription(mektest::kDialogDescription, GetParam().element);
  ASSERT_EQ(Open("Variant"), S_OK);
  const auto state = hostsim::Component(DialogName(1));
  ASSERT_TRUE(state);
  EXPECT_EQ(mektest::U8(state->url), GetParam().pageLoaded ? std::string("http://h") + kPagePath : "");
  EXPECT_EQ(state->contextMenuFlag, GetParam().contextMenuFlag);
  EXPECT_EQ(state->title, u"Update Filter-Variant");
  EXPECT_TRUE(state->visible);
  // A gap in the description does not count as a failure, so the number was used and the next
  // dialog gets 2.
  ASSERT_EQ(Open("Variant"), S_OK);
  EXPECT_TRUE(hostsim::Component(DialogName(2)));
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptionVariantTest, ::testing::ValuesIn(kDescriptionCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

struct ContextMenuCase {
  const char* name;
  std::optional<std::string> devtools;
  int flag;
};
// Names the case in test listings.
void PrintTo(const ContextMenuCase& iCase, std::ostream* oStream) { *oStream << iCase.name; }

class ContextMenuTest : public FilterServiceTest, public ::testing::WithParamInterface<ContextMenuCase> {};

// Only the variable's presence matters, not its content: "0" and an empty text both give 1, and
// just the unset variable gives 0.
const ContextMenuCase kContextMenuCases[] = {
    {"Unset", std::nullopt, 0},
    {"SetToOne", std::string("1"), 1},
    {"SetToZeroStillTurnsItOn", std::string("0"), 1},
    {"SetEmptyStillTurnsItOn", std::string(), 1},
};

TEST_P(ContextMenuTest, ContextMenuFlagFollowsPresenceOfDevtoolsVariable) {
  if (GetParam().devtools)
    hostsim::SetEnv("ZORCEF_DEVTOOLS", *GetParam().devtools);
  else
    hostsim::UnsetEnv("ZORCEF_DEVTOOLS");
  ASSERT_EQ(Open(), S_OK);
  const auto state = hostsim::Component(DialogName(1));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->contextMenuFlag, GetParam().flag);
  ASSERT_FALSE(Calls("ZORGetEnv").empty());
  EXPECT_EQ(Calls("ZORGetEnv")[0].args.value("name", ""), "ZORCEF_DEVTOOLS");
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextMenuTest, ::testing::ValuesIn(kContextMenuCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

// The name is appended as it stands, with nothing trimmed and no separator added, so an empty name
// leaves the bare prefix. The last case gives UTF-8 bytes and expects U+00E9 and U+20AC in the
// title, which shows that the name is decoded and not copied byte by byte.
TEST_F(FilterServiceTest, TitleIsPrefixFollowedDirectlyByFilterName) {
  const struct {
    std::string filterName;
    std::u16string title;
  } cases[] = {
      {"Engine", u"Update Filter-Engine"},
      {"", u"Update Filter-"},
      {" spaced ", u"Update Filter- spaced "},
      {"Mot\xc3\xa9ur \xe2\x82\xac", u"Update Filter-Mot\u00e9ur \u20ac"},
  };
  int number = 1;
  for (const auto& c : cases) {
    ASSERT_EQ(Open(c.filterName), S_OK);
    // Earlier dialogs stay open through the loop, so the number moves on by one with each case.
    const auto state = hostsim::Component(DialogName(number++));
    ASSERT_TRUE(state) << c.filterName;
    EXPECT_EQ(state->title, c.title) << c.filterName;
  }
}

// ---- Ownership of the controller ----

TEST_F(FilterServiceTest, ComponentAloneKeepsTheControllerAlive) {
  ASSERT_NE(FilterService(), nullptr);
  // Counted after the service exists, so that its own ties belong to the baseline and each dialog
  // accounts for exactly one more.
  const int serviceTies = hostsim::LiveTieCount();
  ASSERT_EQ(Open(), S_OK);
  ASSERT_EQ(Open(), S_OK);
  EXPECT_EQ(mektest::LiveCount("MEKWebInWinFilterController"), 2);
  EXPECT_EQ(hostsim::LiveTieCount(), serviceTies + 2);

  // The test holds no controller reference, so the controller must vanish with its component, and
  // the other dialog's controller must be untouched.
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(DialogName(1).c_str());
  EXPECT_EQ(mektest::LiveCount("MEKWebInWinFilterController"), 1);
  EXPECT_EQ(hostsim::LiveTieCount(), serviceTies + 1);
  EXPECT_TRUE(hostsim::Component(DialogName(2)));

  ZORCAfrComponentServices::ZORCAfrDeleteComponent(DialogName(2).c_str());
  EXPECT_EQ(mektest::LiveCount("MEKWebInWinFilterController"), 0);
  EXPECT_EQ(hostsim::LiveTieCount(), serviceTies);
}

// Works in two passes: an opening without faults shows at which position the controller is
// allocated, then the same opening is repeated with that one call failing. This relies on both
// openings making the same calls up to that point.
TEST_F(FilterServiceTest, FailedControllerAllocationMakesNoComponent) {
  // Find the controller's allocation: the first one of the opening, made before the component is.
  ASSERT_NE(FilterService(), nullptr);
  hostsim::ClearJournal();
  ASSERT_EQ(Open(), S_OK);
  const auto& journal = hostsim::Journal();
  uint64_t position = 0;
  uint64_t controllerAllocation = 0;
  for (const auto& entry : journal) {
    // Misuse entries are reports and not calls, so counting them would shift the position. If the
    // allocation is the fourth remaining entry, the fourth call is made to fail.
    if (entry.call == "misuse") continue;
    ++position;
    // Stopping here makes the search fail the assertion below if no allocation comes before the
    // component is made.
    if (entry.call == "ZORCAfrInstantiateComponent") break;
    if (entry.call == "operator new") {
      controllerAllocation = position;
      break;
    }
  }
  ASSERT_NE(controllerAllocation, 0u);
  // Removes the dialog of the first pass, so that any component found later could only come from
  // the failing opening.
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(DialogName(1).c_str());

  hostsim::ClearJournal();
  hostsim::FailNthCall(controllerAllocation, false);
  ASSERT_EQ(Open(), E_OUTOFMEMORY);
  // Confirms that the planned failure was really hit, and that it was the only one.
  EXPECT_EQ(hostsim::InjectedFailures(), 1u);
  EXPECT_TRUE(InstantiatedNames().empty());
  EXPECT_EQ(hostsim::ComponentNames(), std::vector<std::string>{});
  EXPECT_TRUE(Calls("SetController").empty());
  EXPECT_TRUE(Calls("SetTitle").empty());
  EXPECT_EQ(mektest::LiveCount("MEKWebInWinFilterController"), 0);

  // The number was not used up.
  hostsim::ClearFaults();
  ASSERT_EQ(Open(), S_OK);
  // The first pass used number 1, so 2 is expected; 3 would mean that the failed opening had taken
  // a number.
  EXPECT_EQ(hostsim::ComponentNames(), std::vector<std::string>{DialogName(2)});
}

// The host refusing to delete a dialog component that got no controller keeps its name taken: the
// next dialog must take the next number instead of failing on the same name for good.
TEST_F(FilterServiceTest, RefusedDeletionOfControllerlessDialogUsesUpItsNumber) {
  // Reaches the service before the faults are armed, so they can affect nothing but the opening.
  ASSERT_NE(FilterService(), nullptr);
  // Both faults are needed together: the first leaves a component without a controller, the second
  // prevents its removal.
  hostsim::FailCall("SetController");
  hostsim::FailCall("ZORCAfrDeleteComponent");
  ASSERT_EQ(Open(), E_FAIL);
  hostsim::ClearFaults();
  ASSERT_EQ(Open(), S_OK);

  // Number 1 appears once, unlike in the case where the deletion succeeds and the number is used
  // again.
  EXPECT_EQ(InstantiatedNames(), (std::vector<std::string>{DialogName(1), DialogName(2)}));
  const auto opened = hostsim::Component(DialogName(2));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->hasController);
  // The leftover component is still there under number 1, still without a controller.
  EXPECT_FALSE(hostsim::Component(DialogName(1))->hasController);
}

// ---- Operations handed on to the host ----

struct PassThroughCase {
  const char* name;
  // Serves both as the key for the prepared outcome and as the name expected in the journal.
  const char* service;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  HRESULT (*call)(ZORIImmFilterWebInWin& iService, ZORIAdpPLMIdentificator* iIdentificator);
};
// Names the case in test listings.
void PrintTo(const PassThroughCase& iCase, std::ostream* oStream) { *oStream << iCase.name; }

const PassThroughCase kPassThroughCases[] = {
    {"ExploreAndRepairFilter", "ExploreAndRepairFilter",
     [](ZORIImmFilterWebInWin& s, ZORIAdpPLMIdentificator* i) { return s.ExploreAndRepairFilter(i); }},
    {"ValidateFilter", "ValidateFilter",
     [](ZORIImmFilterWebInWin& s, ZORIAdpPLMIdentificator* i) { return s.ValidateFilter(i); }},
    {"DisplayRepairFilterWarning", "DisplayRepairFilterWarning",
     [](ZORIImmFilterWebInWin& s, ZORIAdpPLMIdentificator*) { return s.DisplayRepairFilterWarning(); }},
};

class PassThroughTest : public FilterServiceTest, public ::testing::WithParamInterface<PassThroughCase> {};

TEST_P(PassThroughTest, ResultOfHostServiceIsReturnedUnchanged) {
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_NE(service, nullptr);
  ZORIAdpPLMIdentificator* identificator = hostsim::Identificator("PRD-1");
  // The list mixes success and failure codes on purpose: S_FALSE must not be turned into S_OK, nor
  // 0x80040201 into a general failure. The cast is needed because that literal is unsigned while
  // HRESULT is signed.
  for (const HRESULT result : {S_OK, S_FALSE, E_FAIL, E_INVALIDARG, static_cast<HRESULT>(0x80040201u)}) {
    hostsim::SetOutcome(GetParam().service, hostsim::Outcome{result, std::nullopt});
    hostsim::ClearJournal();
    EXPECT_EQ(GetParam().call(*service, identificator), result) << std::hex << result;
    // The journal is cleared in each round, so this shows that the call reaches the host once and
    // brings no other host call with it.
    EXPECT_EQ(hostsim::JournalCalls(), std::vector<std::string>{GetParam().service});
  }
  // None of these operations may open a dialog, whichever result the host gives.
  EXPECT_TRUE(hostsim::ComponentNames().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PassThroughTest, ::testing::ValuesIn(kPassThroughCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

}  // namespace
