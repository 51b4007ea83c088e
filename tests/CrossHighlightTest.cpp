// Cross highlight: how the page's identifier array is cut into groups, completed into PLMIDs and
// highlighted.
#include <optional>
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using mektest::Calls;
using Lists = std::vector<std::vector<std::string>>;

// Fixture for messages sent to an open filter dialog. SetUp supplies the objects that completion
// can find. Each test then opens the dialog, sends one message at a time and compares what reached
// the completion with what reached the highlight.
class CrossHighlightTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    mektest::ModuleTest::SetUp();
    AddObjects();
  }

  // Kept apart from SetUp because the table test must add the objects again after each world
  // reset.
  static void AddObjects() {
    for (const char* id : {"p1", "p2", "p3"}) hostsim::AddObject({id, std::string("l") + id, id, 1});
  }

  // Needs p1 in the world already, as the dialog's first path list names it.
  void OpenDialog() {
    DialogArguments arguments;
    arguments.specification = hostsim::AddSpecification("setup", {});
    Dialog = OpenFilterDialog(arguments, hostsim::MakePathList({std::vector<std::string>{"p1"}}),
                              hostsim::MakePathList({}));
  }

  // One inner list per completion call, in call order, so both the grouping and the order inside a
  // group can be compared.
  static Lists CompletionInputs() {
    Lists inputs;
    for (const hostsim::JournalEntry& entry : Calls("PLMIDCompletion"))
      inputs.push_back(entry.args["identifiers"].get<std::vector<std::string>>());
    return inputs;
  }

  std::string Dialog;
};

struct HighlightCase {
  const char* what;
  std::u16string message;
  Lists completed;    // identifier lists handed to the completion, in order
  // An empty inner list is a call made with nothing; an empty outer list means no call at all.
  Lists highlighted;  // physical ids of each highlight call
  HRESULT completion = S_OK;
  // The brackets and nulls a token takes with it are identifiers no object has: a completion that
  // drops them still completes the group, one that refuses them fails it.
  hostsim::UnknownIdentifiers unknown = hostsim::UnknownIdentifiers::Dropped;
};

TEST_F(CrossHighlightTest, TokensFormGroupsThatAreCompletedAndHighlighted) {
  // The expectations follow from cutting the value at its double quotes: ["p1","p2"] gives [ then
  // p1 then , then p2 then ], and only a token that is exactly ] closes a group. So " ]" and
  // ",null]" close none and nothing is completed. The token ",null," joins the group and also
  // stops highlighting from there on, while "[null," only joins it.
  const HighlightCase cases[] = {
      {"two identifiers", u"CrossHighlight=[\"p1\",\"p2\"]", {{"p1", "p2"}}, {{"p1", "p2"}}},
      {"a null between them", u"CrossHighlight=[\"p1\",null,\"p2\"]", {{"p1", ",null,", "p2"}}, {}},
      {"empty value", u"CrossHighlight=", {}, {}},
      {"another name", u"CrossHighlights=[\"p1\"]", {}, {}},
      {"failed completion", u"CrossHighlight=[\"p1\",\"p2\"]", {{"p1", "p2"}}, {}, E_FAIL},
      {"a space before the bracket", u"CrossHighlight=[\"p1\",\"p2\" ]", {}, {}},
      {"an empty identifier", u"CrossHighlight=[\"p1\",\"\",\"p2\"]", {{"p1", "p2"}}, {{"p1", "p2"}}},
      {"a null first", u"CrossHighlight=[null,\"p1\"]", {{"[null,", "p1"}}, {{"p1"}}},
      {"a null first, the bracket token refused", u"CrossHighlight=[null,\"p1\"]", {{"[null,", "p1"}}, {}, S_OK,
       hostsim::UnknownIdentifiers::Refused},
      {"two identifiers, the completion refusing none", u"CrossHighlight=[\"p1\",\"p2\"]", {{"p1", "p2"}},
       {{"p1", "p2"}}, S_OK, hostsim::UnknownIdentifiers::Refused},
      {"a null last", u"CrossHighlight=[\"p1\",null]", {}, {}},
      {"an empty array", u"CrossHighlight=[]", {}, {}},
      {"two groups", u"CrossHighlight=[\"p1\"]\"p2\"]", {{"p1"}, {"p2"}}, {{"p1"}, {"p2"}}},
      {"the null mark carries to the next group", u"CrossHighlight=[\"p1\",null,\"p2\"]\"p3\"]",
       {{"p1", ",null,", "p2"}, {"p3"}}, {}},
      {"an empty group keeps the status of the one before", u"CrossHighlight=[\"p1\"]\"]", {{"p1"}}, {{"p1"}, {}}},
      {"an empty group after a failed completion", u"CrossHighlight=[\"p1\"]\"]", {{"p1"}}, {}, E_FAIL},
      {"an empty group alone", u"CrossHighlight=[\"]", {}, {}},
  };
  for (const HighlightCase& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDialog();
    hostsim::SetUnknownIdentifiers(c.unknown);
    // Set only for failures; otherwise the host works out the completion from the objects added.
    if (c.completion != S_OK) hostsim::SetOutcome("PLMIDCompletion", {c.completion, std::nullopt});
    // S_OK is expected even when the completion fails: the page's sender never sees that failure.
    EXPECT_EQ(hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(c.message)), S_OK);
    EXPECT_EQ(CompletionInputs(), c.completed);
    EXPECT_EQ(hostsim::Highlighted(), c.highlighted);
    EXPECT_EQ(Calls("HighlightOccurrence").size(), c.highlighted.size());
    // Nothing goes back to the page and the dialog stays.
    EXPECT_TRUE(Calls("ExecuteScript").empty());
    EXPECT_TRUE(hostsim::Component(Dialog).has_value());
    // Clears the journal, outcomes and objects, so the next case's exact call counts start from
    // zero.
    hostsim::ResetWorld();
    AddObjects();
  }
}

TEST_F(CrossHighlightTest, HighlightsThePlmidsTheCompletionGave) {
  OpenDialog();
  // The answer differs from the sent identifiers in names and order, so highlighting the input
  // instead would fail the test.
  hostsim::SetOutcome("PLMIDCompletion", {S_OK, std::vector<std::u16string>{u"p3", u"p1"}});
  // Decodes to ["id-1","id-2"], so the brackets and quotes must be decoded before the value is
  // cut.
  EXPECT_EQ(hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(u"CrossHighlight=%5B%22id-1%22%2C%22id-2%22%5D")),
            S_OK);
  EXPECT_EQ(CompletionInputs(), (Lists{{"id-1", "id-2"}}));
  EXPECT_EQ(hostsim::Highlighted(), (Lists{{"p3", "p1"}}));
}

}  // namespace
