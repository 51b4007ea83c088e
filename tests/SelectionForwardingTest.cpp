// Forwarding of selection changes to the advanced filter panel's page.
#include "support/HostFixture.h"

namespace {

using hostsim::PathElementSpec;
using hostsim::SelectionEntry;
using mektest::Calls;
using mektest::U16;

constexpr const char* kPanel = mektest::kPanelComponent;

// Carries an empty alias. In the cases below, a path made only of such an element adds no ids and
// leaves the alias of an earlier entry in place.
PathElementSpec Product(std::string iId) { return {PathElementSpec::Product, {std::move(iId)}, ""}; }
PathElementSpec Occurrence(std::vector<std::string> iIds, std::string iAlias) {
  return {PathElementSpec::Occurrence, std::move(iIds), std::move(iAlias)};
}
PathElementSpec RepOccurrence(std::vector<std::string> iIds, std::string iAlias) {
  return {PathElementSpec::RepOccurrence, std::move(iIds), std::move(iAlias)};
}
// The leading flag tells a null entry from a real one: false here with elements, true in NullEntry
// with none.
SelectionEntry Path(std::vector<PathElementSpec> iElements) { return {false, std::move(iElements)}; }
SelectionEntry NullEntry() { return {true, {}}; }

// The arguments of every PassCSOToUI call the page received.
std::vector<std::vector<std::u16string>> Forwarded() { return mektest::PageFunctionCalls(kPanel, "PassCSOToUI"); }

class SelectionForwardingTest : public mektest::ModuleTest {
 protected:
  // The panel has to be open before any test changes the selection, since the page under test
  // belongs to it. A failed ASSERT here ends the setup, and GoogleTest then skips the test body.
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(FilterService(), nullptr);
    mektest::SetUpPanelWorld();
    EXPECT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
    ASSERT_TRUE(hostsim::Component(kPanel));
    // The tests count one forwarded call per selection change, so they start from exactly one
    // subscription.
    ASSERT_EQ(hostsim::SubscriptionCount(), 1);
    // Drops what opening the panel recorded, so that the script counts in the tests cover only
    // their own selection changes.
    hostsim::ClearJournal();
  }
};

TEST_F(SelectionForwardingTest, SelectedOccurrenceSendsItsIdPathAndAlias) {
  std::vector<std::string> fifty;
  std::string fiftyJoined;
  for (int i = 1; i <= 50; ++i) {
    fifty.push_back("id" + std::to_string(i));
    // The comma goes before every id but the first, giving "id1,id2" and so on up to "id50".
    fiftyJoined += (i > 1 ? "," : "") + fifty.back();
  }
  struct Case {
    const char* name;
    std::vector<SelectionEntry> selection;
    std::string content;
    std::string alias;
  };
  // Ids within one path are joined with commas, but the texts of several entries are joined with
  // nothing between them: "A,B" and "C,D" give "A,BC,D". A path of a single id adds no text yet
  // still sets the alias, so {"A","B"} followed by {"C"} with an empty alias gives "A,B" and "".
  const Case cases[] = {
      {"three elementary ids", {Path({Product("Root"), Occurrence({"A", "B", "C"}, "Bolt.1")})}, "A,B,C", "Bolt.1"},
      {"simple id", {Path({Occurrence({"A"}, "Nut.2")})}, "", "Nut.2"},
      {"element without physical id", {Path({Occurrence({"A", "", "C"}, "Gap")})}, "A,,C", "Gap"},
      {"rep occurrence below occurrence wins",
       {Path({Occurrence({"A", "B"}, "occ"), RepOccurrence({"A", "B", "R"}, "rep")})},
       "A,B,R",
       "rep"},
      {"rep occurrence above occurrence still wins",
       {Path({RepOccurrence({"R1", "R2"}, "rep"), Occurrence({"R1", "R2", "O"}, "occ")})},
       "R1,R2",
       "rep"},
      {"alias with quote and backslash",
       {Path({Occurrence({"A", "B"}, "Bolt 'M8' \\ x")})},
       "A,B",
       "Bolt 'M8' \\ x"},
      {"several entries concatenated, last alias",
       {Path({Occurrence({"A", "B"}, "first")}), NullEntry(), Path({Product("P")}),
        Path({Occurrence({"C", "D"}, "second")})},
       "A,BC,D",
       "second"},
      {"entry without occurrence keeps earlier alias",
       {Path({Occurrence({"A", "B"}, "first")}), Path({Product("P")})},
       "A,B",
       "first"},
      {"later entry with empty alias replaces earlier alias",
       {Path({Occurrence({"A", "B"}, "first")}), Path({Occurrence({"C"}, "")})},
       "A,B",
       ""},
      {"fifty-element path", {Path({Occurrence(fifty, "deep")})}, fiftyJoined, "deep"},
      {"only null entries", {NullEntry(), NullEntry()}, "", ""},
      {"cleared selection", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page's calls add up over the cases and outlast ClearJournal, so the check is for growth
    // by one. The journal is emptied for each case, which is why its script count below is
    // absolute.
    const std::size_t before = Forwarded().size();
    hostsim::ClearJournal();

    hostsim::ChangeSelection(c.selection);

    const auto forwarded = Forwarded();
    ASSERT_EQ(forwarded.size(), before + 1);
    EXPECT_EQ(forwarded.back(), (std::vector<std::u16string>{U16(c.content), U16(c.alias)}));
    const auto scripts = Calls("ExecuteScript");
    // Each change runs two scripts: the PassCSOToUI call, then an empty one.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1].args["script"], "");
  }
}

TEST_F(SelectionForwardingTest, AliasAndIdsHoldingNulArriveWhole) {
  // The explicit lengths keep the text after the NUL, where a plain C string would end. A digit
  // from 0 to 7 right after \0 would become part of the escape.
  const std::string id("A\0B", 3);
  const std::string alias("Bolt\0M8", 7);
  hostsim::ChangeSelection({Path({Occurrence({id, "C"}, alias)})});
  const auto forwarded = Forwarded();
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded.back(), (std::vector<std::u16string>{std::u16string(u"A\0B,C", 5), std::u16string(u"Bolt\0M8", 7)}));
}

TEST_F(SelectionForwardingTest, ClearedSelectionSendsExactEmptyCall) {
  hostsim::ChangeSelection({});
  const auto scripts = Calls("ExecuteScript");
  ASSERT_EQ(scripts.size(), 2u);
  // Checks the raw script text, quotes and semicolon included, where the other tests compare the
  // parsed arguments.
  EXPECT_EQ(scripts[0].args["script"], "PassCSOToUI('','');");
}

TEST_F(SelectionForwardingTest, NoCurrentEditorSendsEmptyCallWhateverIsSelected) {
  hostsim::SetEditor(false);

  hostsim::ChangeSelection({Path({Occurrence({"A", "B"}, "Bolt.1")})});

  EXPECT_EQ(Forwarded(), (std::vector<std::vector<std::u16string>>{{u"", u""}}));
  // The selection is not even searched without an editor; the empty call does not come from a
  // search that found nothing.
  EXPECT_TRUE(Calls("SearchElement").empty());
}

TEST_F(SelectionForwardingTest, OtherNotificationKindSendsNothing) {
  hostsim::SendOtherNotification();
  EXPECT_TRUE(Calls("ExecuteScript").empty());
  EXPECT_TRUE(Forwarded().empty());
}

TEST_F(SelectionForwardingTest, FailingOccurrenceServicesAddNothingAndStopNothing) {
  // With the id lookup failing, both entries lose their ids, but the alias is still taken from the
  // last one and the single call still goes out.
  hostsim::FailCall("fltGetPLMIDFromOccurrence");
  hostsim::ChangeSelection({Path({Occurrence({"A", "B"}, "first")}), Path({Occurrence({"C", "D"}, "second")})});
  hostsim::ClearFaults();
  EXPECT_EQ(Forwarded(), (std::vector<std::vector<std::u16string>>{{u"", u"second"}}));
}

TEST_F(SelectionForwardingTest, ManySelectionChangesEachSendOneCall) {
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.push_back("n" + std::to_string(i));
  // The journal stays off during the 2000 changes; the checks below rely on the page's own records
  // instead.
  hostsim::SetJournalEnabled(false);
  for (int i = 0; i < 2000; ++i) hostsim::ChangeSelection({Path({Occurrence(ids, "a" + std::to_string(i))})});
  hostsim::SetJournalEnabled(true);
  const auto forwarded = Forwarded();
  ASSERT_EQ(forwarded.size(), 2000u);
  EXPECT_EQ(forwarded.back()[1], u"a1999");
  // Two scripts for each of the 2000 changes.
  EXPECT_EQ(hostsim::Component(kPanel)->scripts.size(), 4000u);
}

}  // namespace
