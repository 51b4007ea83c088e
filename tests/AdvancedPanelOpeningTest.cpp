// The filter service's opening of the advanced filter panel: shown again while its component is
// attached to the current viewer, built anew for the given identifier otherwise.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using mektest::Calls;

constexpr const char* kPanel = mektest::kPanelComponent;

class AdvancedPanelOpeningTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    mektest::ModuleTest::SetUp();
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    ASSERT_NE(FilterService(), nullptr);
    hostsim::ClearJournal();
  }

  HRESULT OpenFor(const std::string& iPhysicalId) {
    return FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId(iPhysicalId));
  }

  // Counts from the last ClearJournal on, and by instance name, so that other components built in
  // the same call do not add to the number.
  static int Builds() {
    int builds = 0;
    for (const auto& entry : Calls("ZORCAfrInstantiateComponent"))
      if (entry.args.value("instance", "") == kPanel) ++builds;
    return builds;
  }

  // The physical id the panel's page is initialised with, once it reports that it is ready.
  static std::string InitialisedFor() {
    // Has to be sent before the scripts are read, because the Init call is looked for among the
    // scripts run in answer to it.
    hostsim::SendPageMessage(kPanel, hostsim::Payload::Of(std::string("AdvFilter_Ready")));
    const auto state = hostsim::Component(kPanel);
    // ASSERT macros need a function returning void, so the failures here come back as texts that
    // match no physical id and show up in the caller's comparison.
    if (!state) return "<no panel>";
    // Searched from the newest script back, so the latest Init call counts if there are several.
    for (auto script = state->scripts.rbegin(); script != state->scripts.rend(); ++script) {
      const std::string text = mektest::U8(*script);
      const std::string head = "Init('";
      if (text.rfind(head, 0) != 0) continue;
      // Takes what stands between the quotes: in "Init('PRD-1')" the head is 6 characters long and
      // the closing quote is at 11, which leaves 5 characters, PRD-1.
      return text.substr(head.size(), text.find('\'', head.size()) - head.size());
    }
    return "<no Init call>";
  }
};

TEST_F(AdvancedPanelOpeningTest, FirstCallAfterLoadOpensAnew) {
  ASSERT_EQ(OpenFor("P1"), S_OK);
  EXPECT_EQ(Builds(), 1);
  // No panel existed: nothing was looked up or deleted first.
  EXPECT_TRUE(Calls("GetViewer").empty());
  const auto state = hostsim::Component(kPanel);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->viewerId, std::optional<std::string>("viewer-1"));
  EXPECT_EQ(state->controllerClass, "MEKAdvFilterPanelController");
  EXPECT_EQ(InitialisedFor(), "P1");
}

// One row describes two openings, first for PRD-1 and then for PRD-2, with `between` run in the
// middle. `between` is called without a check, so a row where nothing happens still needs an empty
// lambda.
struct ReopenCase {
  const char* name;
  std::optional<std::string> firstViewer;  // current viewer at the first opening
  std::function<void()> between;           // what happens before the second opening
  bool rebuilt;
  std::optional<std::string> viewerAfter;
};
// Names the case in test listings.
void PrintTo(const ReopenCase& iCase, std::ostream* oStream) { *oStream << iCase.name; }

class ReopenTest : public AdvancedPanelOpeningTest, public ::testing::WithParamInterface<ReopenCase> {};

const ReopenCase kReopenCases[] = {
    {"SameViewerOnlyShowsAgain", "viewer-1", [] {}, false, "viewer-1"},
    {"PanelHiddenByItsPageIsShownAgain", "viewer-1",
     [] { hostsim::SendPageMessage(kPanel, hostsim::Payload::Of(std::string("Close"))); }, false, "viewer-1"},
    {"OtherViewerRebuildsForNewId", "viewer-1", [] { hostsim::SetCurrentViewer("viewer-2"); }, true, "viewer-2"},
    {"DeletedComponentRebuilds", "viewer-1", [] { ZORCAfrComponentServices::ZORCAfrDeleteComponent(kPanel); }, true, "viewer-1"},
    {"ClosedWindowRebuilds", "viewer-1", [] { hostsim::CloseWindow(kPanel); }, true, "viewer-1"},
    {"PanelAttachedToNoViewerRebuilds", std::nullopt, [] {}, true, std::nullopt},
    {"NoCurrentViewerAnyMoreRebuildsWithoutError", "viewer-1", [] { hostsim::SetCurrentViewer(std::nullopt); }, true,
     std::nullopt},
};

TEST_P(ReopenTest, SecondOpeningRebuildsOnlyWhenPanelIsNotOnCurrentViewer) {
  hostsim::SetCurrentViewer(GetParam().firstViewer);
  ASSERT_EQ(OpenFor("P1"), S_OK);
  ASSERT_EQ(Builds(), 1);
  GetParam().between();

  hostsim::ClearJournal();
  HRESULT result = E_UNEXPECTED;
  EXPECT_NO_THROW(result = OpenFor("P2"));
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(Builds(), GetParam().rebuilt ? 1 : 0);

  const auto state = hostsim::Component(kPanel);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->viewerId, GetParam().viewerAfter);
  EXPECT_EQ(hostsim::ComponentNames(), std::vector<std::string>{kPanel});
  // A panel shown again keeps the identifier it was built for; a rebuilt one takes the new one.
  EXPECT_EQ(InitialisedFor(), GetParam().rebuilt ? "P2" : "P1");
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReopenTest, ::testing::ValuesIn(kReopenCases),
                         [](const auto& iInfo) { return std::string(iInfo.param.name); });

TEST_F(AdvancedPanelOpeningTest, TwiceForSameViewerBuildsOnceAndShowsTwice) {
  ASSERT_EQ(OpenFor("P1"), S_OK);
  const size_t shownAtFirst = Calls("SetVisible").size();
  ASSERT_EQ(OpenFor("P2"), S_OK);
  EXPECT_EQ(Builds(), 1);
  EXPECT_TRUE(Calls("ZORCAfrDeleteComponent").empty());
  const auto shown = Calls("SetVisible");
  ASSERT_EQ(shown.size(), shownAtFirst + 1);
  EXPECT_EQ(shown.back().args.value("component", ""), kPanel);
  EXPECT_EQ(shown.back().args.value("visible", false), true);
}

}  // namespace
