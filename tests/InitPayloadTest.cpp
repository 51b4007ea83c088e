// The Init call the panel's page receives when it reports that it is ready.
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using hostsim::Outcome;
using hostsim::Payload;
using mektest::Calls;

// The component the tests open, message and read scripts back from.
constexpr const char* kPanel = mektest::kPanelComponent;

// Gives one inner vector for each Init call the page received, with the arguments in call order.
// Positions used below: 0 id, 1 display name, 2 Url, 3 federated search address, 4 roles, 5
// security context, 6 and 7 the two outputs of GetTenantIdAndNls, 8 user id.
std::vector<std::vector<std::u16string>> InitArguments() { return mektest::PageFunctionCalls(kPanel, "Init"); }

// Plays the panel's start in two steps: OpenFor opens it for an id, then Ready sends the page's
// message that makes the module gather its values and call Init. Service outcomes are read during
// Ready, so a test may set them before or after OpenFor, but before the Ready that should see
// them.
class InitPayloadTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so OpenFor can use the service
    // without a null check of its own.
    ASSERT_NE(FilterService(), nullptr);
    mektest::SetUpPanelWorld();
  }

  void OpenFor(const ZORPLMID& iId) {
    EXPECT_EQ(FilterService()->OpenAdvancedFilterPanel(iId), S_OK);
    ASSERT_TRUE(hostsim::Component(kPanel));
    // Opening makes host calls too. Dropping them here means that what a test reads from the
    // journal afterwards comes from the ready message alone.
    hostsim::ClearJournal();
  }

  // E_FAIL is the expected answer even when Init has reached the page, so the result says nothing
  // about delivery. Tests have to look at the scripts or the journal instead.
  static void Ready() { EXPECT_EQ(hostsim::SendPageMessage(kPanel, Payload::Of("AdvFilter_Ready")), E_FAIL); }

  // Every connection service gives a value.
  static void FillServices() {
    hostsim::SetStartupArg("Url", "https://apps.example");
    hostsim::SetOutcome("GetFederatedURL", {S_OK, {{u"https://fed.example/search"}}});
    hostsim::SetOutcome("GetGrantedRoles", {S_OK, {{u"Reader,Author"}}});
    hostsim::SetOutcome("GetCurrentSecurityContext", {S_OK, {{u"ctx-delta"}}});
    hostsim::SetOutcome("GetTenantIdAndNls", {S_OK, {{u"tenant-7", u"fr"}}});
    hostsim::SetOutcome("GetCurrentUserId", {S_OK, {{u"jdoe"}}});
    hostsim::AddObject({"P1", "L1", "Part one", 0});
  }
};

// With no service set up and an id made of two parts, id and name stay empty like the rest. Only
// the security context has a fallback, so "preferred" stands alone at position 5.
TEST_F(InitPayloadTest, EmptyServicesAndComplexIdGiveOnlyPreferredContext) {
  OpenFor(hostsim::ComplexId({"P1", "P2"}));

  Ready();

  const auto scripts = Calls("ExecuteScript");
  // One ready message runs two scripts on the viewer element: the Init call, then an empty one.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].args["script"], "Init('','','','','','preferred','','','');");
  EXPECT_EQ(scripts[0].args["element"], "AdvancedFilterUrlViewer");
  EXPECT_EQ(scripts[1].args["script"], "");
  EXPECT_EQ(InitArguments(), (std::vector<std::vector<std::u16string>>{
                                 {u"", u"", u"", u"", u"", u"preferred", u"", u"", u""}}));
}

TEST_F(InitPayloadTest, NineValuesArriveInOrderFromServicesAskedOnceEachInTurn) {
  FillServices();
  OpenFor(hostsim::SimpleId("P1"));

  Ready();

  EXPECT_EQ(InitArguments(),
            (std::vector<std::vector<std::u16string>>{{u"P1", u"Part one", u"https://apps.example",
                                                       u"https://fed.example/search", u"Reader,Author",
                                                       u"ctx-delta", u"tenant-7", u"fr", u"jdoe"}}));
  // The order matters as well as the count: GetFederatedURL comes after QMTSysTSGetArg because it
  // is asked only once a Url is known. The component is looked up twice, once before the services
  // and once before the scripts are sent.
  EXPECT_EQ(mektest::CallsAmong({"ZORCAfrGetComponent", "QMTSysTSGetArg", "GetFederatedURL", "GetGrantedRoles",
                                 "GetCurrentSecurityContext", "GetTenantIdAndNls", "GetDisplayNameFromPLMID",
                                 "GetCurrentUserId", "ExecuteScript"}),
            (std::vector<std::string>{"ZORCAfrGetComponent", "QMTSysTSGetArg", "GetFederatedURL",
                                             "GetGrantedRoles", "GetCurrentSecurityContext", "GetTenantIdAndNls",
                                             "GetDisplayNameFromPLMID", "GetCurrentUserId", "ZORCAfrGetComponent",
                                             "ExecuteScript", "ExecuteScript"}));
}

TEST_F(InitPayloadTest, MissingOrEmptyUrlLeavesAddressesEmptyAndSkipsFederatedUrl) {
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "empty Url" : "no Url");
    // Fills everything first, Url included, so that the branch below changes only the Url and the
    // other values can still be seen to arrive.
    FillServices();
    if (given)
      hostsim::SetStartupArg("Url", "");
    else
      hostsim::UnsetStartupArg("Url");
    OpenFor(hostsim::SimpleId("P1"));

    Ready();

    EXPECT_TRUE(Calls("GetFederatedURL").empty());
    const auto init = InitArguments();
    ASSERT_EQ(init.size(), 1u);
    // Stops here on a short call, since the lines below index into the arguments.
    ASSERT_EQ(init[0].size(), 9u);
    EXPECT_EQ(init[0][2], u"");
    EXPECT_EQ(init[0][3], u"");
    EXPECT_EQ(init[0][4], u"Reader,Author");
    hostsim::ResetWorld();
    mektest::SetUpPanelWorld();
  }
}

// A ready message while the panel's component cannot be found: the server addresses are not asked
// for (the federated search address is read only with the component there), nothing is sent, and
// the missing component is reported.
TEST_F(InitPayloadTest, ReadyWithoutItsComponentAsksForNoAddressAndSendsNothing) {
  FillServices();
  OpenFor(hostsim::SimpleId("P1"));
  // Set after OpenFor, so the panel opens normally and only the lookups made during Ready fail.
  hostsim::FailCall("ZORCAfrGetComponent");

  Ready();

  hostsim::ClearFaults();
  EXPECT_TRUE(Calls("GetFederatedURL").empty());
  EXPECT_TRUE(Calls("ExecuteScript").empty());
  EXPECT_TRUE(InitArguments().empty());
  const auto checks = Calls("Check_Pointer_Failed__");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].args["expression"], "piCAfrComponent");
  EXPECT_EQ(checks[0].args["file"], mektest::kPanelControllerSource);
}

// A display name reaches the page function as the host gave it, the call text staying one
// statement: a NUL does not cut it, quotes, backslashes and line breaks do not end the string.
TEST_F(InitPayloadTest, DisplayNameArrivesWholeAndUnchanged) {
  const struct {
    const char* what;
    // The first case passes its length, 8, because a plain literal would end at the NUL and leave
    // just "Part". In the second, the bytes E2 80 A8 are UTF-8 for U+2028, which older JavaScript
    // treats as a line break inside a string literal.
    std::string name;        // as the host is given it, in UTF-8
    std::u16string arrives;  // as the page function receives it
  } cases[] = {
      {"a NUL", std::string("Part\0one", 8), std::u16string(u"Part\0one", 8)},
      {"quotes, backslash and line breaks", "O'Neil \\ \"Mk2\"\nline 2\r\xE2\x80\xA8 end'",
       u"O'Neil \\ \"Mk2\"\nline 2\r\u2028 end'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostsim::AddObject({"P1", "L1", c.name, 0});
    OpenFor(hostsim::SimpleId("P1"));

    Ready();

    const auto init = InitArguments();
    ASSERT_EQ(init.size(), 1u) << "the call text must stay one statement";
    ASSERT_EQ(init[0].size(), 9u);
    EXPECT_EQ(init[0][0], u"P1");
    EXPECT_EQ(init[0][1], c.arrives);
    ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);
    hostsim::ResetWorld();
    mektest::SetUpPanelWorld();
  }
}

TEST_F(InitPayloadTest, EachReadyMessageSendsFreshInitFollowedByEmptyScript) {
  FillServices();
  OpenFor(hostsim::SimpleId("P1"));

  Ready();
  // Changed between the two messages with the panel still open, so a value kept from the first
  // Ready would show up as "jdoe" again.
  hostsim::SetOutcome("GetCurrentUserId", {S_OK, {{u"asmith"}}});
  Ready();

  const auto init = InitArguments();
  ASSERT_EQ(init.size(), 2u);
  EXPECT_EQ(init[0][8], u"jdoe");
  EXPECT_EQ(init[1][8], u"asmith") << "values are read anew for every ready message";
  const auto scripts = hostsim::Component(kPanel)->scripts;
  // Two ready messages give four scripts, in the order Init, empty, Init, empty.
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_FALSE(scripts[0].empty());
  EXPECT_TRUE(scripts[1].empty());
  EXPECT_FALSE(scripts[2].empty());
  EXPECT_TRUE(scripts[3].empty());
}

// The text decides, not the result code: E_FAIL with "ctx-failing" still passes that text on, and
// a single space counts as a value and is not trimmed. An empty output and an untouched one both
// end as "preferred".
TEST_F(InitPayloadTest, SecurityContextPassesUnchangedEvenFromFailingServiceAndOnlyEmptyBecomesPreferred) {
  struct Case {
    HRESULT result;
    const char16_t* output;  // null: the service leaves its output untouched
    std::u16string expected;
  };
  const Case cases[] = {
      {E_FAIL, u"ctx-failing", u"ctx-failing"},
      {E_FAIL, u"", u"preferred"},
      {S_OK, u" ", u" "},
      {E_FAIL, nullptr, u"preferred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mektest::U8(c.expected));
    Outcome outcome;
    outcome.result = c.result;
    // A null output leaves outputs unset, which is a different case from one empty string.
    if (c.output) outcome.outputs = std::vector<std::u16string>{c.output};
    hostsim::SetOutcome("GetCurrentSecurityContext", outcome);
    OpenFor(hostsim::SimpleId("P1"));

    Ready();

    const auto init = InitArguments();
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0][5], c.expected);
    ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);
    hostsim::ResetWorld();
    mektest::SetUpPanelWorld();
  }
}

// The two cases fail at different steps: without the named element a pointer check is reported,
// while an element of another type is found but passed over without a report. Neither runs a
// script.
TEST_F(InitPayloadTest, MissingUrlViewerDropsInitAndOnlyAMissingElementIsReported) {
  struct Case {
    const char* name;
    std::string element;
    const char* reported;  // null: dropped silently
  };
  const Case cases[] = {
      {"no element", "<Element name=\"Other\" type=\"UrlViewer\"/>", "piComponentElement"},
      {"element is no URL viewer", "<Element name=\"AdvancedFilterUrlViewer\" type=\"Label\"/>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put in place before OpenFor, so the panel is opened with the changed description, and held
    // until the end of the pass.
    const mektest::TemporaryDescriptions descriptions = mektest::UseDescription(mektest::kPanelDescription, c.element);
    OpenFor(hostsim::SimpleId("P1"));

    Ready();

    EXPECT_TRUE(Calls("ExecuteScript").empty());
    // The world is not reset between these passes. The report from the first case does not count
    // in the second because OpenFor clears the journal.
    const auto checks = Calls("Check_Pointer_Failed__");
    if (c.reported) {
      ASSERT_EQ(checks.size(), 1u);
      EXPECT_EQ(checks[0].args["expression"], c.reported);
      EXPECT_EQ(checks[0].args["file"], mektest::kPanelControllerSource);
    } else {
      EXPECT_TRUE(checks.empty());
    }
    ASSERT_EQ(hostsim::CloseWindow(kPanel), S_OK);
  }
}

}  // namespace
