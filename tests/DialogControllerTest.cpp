// The explicit filter dialog's controller: which page message or event leads to which action, the
// probes, and the controller's lifetime when its own handling deletes its component.
#include <set>
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using mektest::Calls;
using mektest::U16;

// Drives one open filter dialog through the simulated host and checks what the host saw. The
// fixture opens a dialog, keeps its instance name, and sends it page messages or window events;
// the tests then compare the component's state, the applied filters and the journal with what the
// message text should lead to. Message tables go through ObservedEffects, which reduces a whole
// run to a set of effects, while the probe tests read exact arguments through ArgsOf. OpenDialog
// has to run before Send, since Send addresses the component by the stored name.
class DialogControllerTest : public mektest::ModuleTest {
 protected:
  // Opens a dialog on one path of two objects and clears the journal.
  void OpenDialog() {
    hostsim::AddObject({"p1", "l1", "Part 1", 0});
    hostsim::AddObject({"p2", "l2", "Part 2", 1});
    hostsim::SpecificationSpec setup;
    setup.identificator = "p1";
    Specification = hostsim::AddSpecification("setup", setup);
    // The first list holds one path of two objects, the second one path with p2 alone. The
    // returned instance name stays usable as a key after the component is gone, which is how the
    // tests detect a deletion.
    Dialog = OpenFilterDialog({3, u"Filter", u"s2", u"s3", u"s4", Specification, hostsim::Identificator("p1")},
                              hostsim::MakePathList({std::vector<std::string>{"p1", "p2"}}),
                              hostsim::MakePathList({std::vector<std::string>{"p2"}}));
  }

  HRESULT Send(const std::u16string& iMessage) {
    return hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(iMessage));
  }

  ZORIPLMSpecification* Specification = nullptr;
  std::string Dialog;
};

// What the handling of one message did, as the host saw it.
enum class Effect { Apply, Save, Ready, Highlight, Cancel, UsageProbe, StartProbe, EndProbe };

// Must be read before the world is reset, because every effect is derived from host state: the
// component's existence, the applied filters and the journal. An empty set means that the message
// left none of the tracked traces.
std::set<Effect> ObservedEffects(const std::string& iDialog) {
  std::set<Effect> effects;
  const bool alive = hostsim::Component(iDialog).has_value();
  const auto applied = hostsim::AppliedFilters();
  // Apply and save both end in an applied filter, and the stored flag of the first one tells them
  // apart.
  if (!applied.empty()) effects.insert(applied.front().stored ? Effect::Save : Effect::Apply);
  // A vanished component counts as a cancel only when no filter was applied, so an apply that also
  // closes the dialog is reported as Apply alone.
  if (!alive && applied.empty()) effects.insert(Effect::Cancel);
  // The ready answer is recognised by the start of the executed script; its arguments are not
  // compared here, and other scripts are ignored.
  for (const hostsim::JournalEntry& entry : Calls("ExecuteScript"))
    if (entry.args.value("script", "").rfind("BuildGoodPaths('", 0) == 0) effects.insert(Effect::Ready);
  // Completion calls made while a filter was applied are left out, so Highlight stands for
  // completion without an apply or save.
  if (!Calls("PLMIDCompletion").empty() && applied.empty()) effects.insert(Effect::Highlight);
  if (!Calls("AddUsageProbe").empty()) effects.insert(Effect::UsageProbe);
  if (!Calls("StartPerfoProbe").empty()) effects.insert(Effect::StartProbe);
  if (!Calls("EndPerfoProbe").empty()) effects.insert(Effect::EndProbe);
  return effects;
}

struct DispatchCase {
  const char* what;
  std::u16string message;
  std::set<Effect> expected;
};

// The table fixes two rules. Apply and save are matched by name before the value is looked at,
// whereas a Filter_Ready value beats the other names: "CancelButton=Filter_Ready" must yield Ready
// and leave the component alive. Names and values also compare character by character, so
// "CancelButton =" carries the name with a space and does nothing.
TEST_F(DialogControllerTest, ApplyAndSaveComeBeforeTheReadyValueAndEveryTextComparesExactly) {
  const std::u16string usage = u"{\"appId\":\"a\"}";
  const std::u16string perfo = u"{\"stepName\":\"s\",\"label\":[\"l\"]}";
  const DispatchCase cases[] = {
      {"apply wins over a ready value", u"ApplyButton=Filter_Ready", {Effect::Apply}},
      {"save wins over a ready value", u"SaveButton=Filter_Ready", {Effect::Save}},
      {"ready value under the highlight name", u"CrossHighlight=Filter_Ready", {Effect::Ready}},
      {"ready value under the cancel name", u"CancelButton=Filter_Ready", {Effect::Ready}},
      {"ready value under a probe name", u"AddUsageProbe=Filter_Ready", {Effect::Ready}},
      {"bare ready message", u"Filter_Ready", {Effect::Ready}},
      {"ready value after an empty name", u"=Filter_Ready", {Effect::Ready}},
      {"ready as a name", u"Filter_Ready=x", {}},
      {"ready value with a trailing space", u"Filter_Ready ", {}},
      {"ready value in another case", u"filter_ready", {}},
      {"highlight", u"CrossHighlight=[\"p1\"]", {Effect::Highlight}},
      {"cancel", u"CancelButton=", {Effect::Cancel}},
      {"cancel with a value", u"CancelButton=anything", {Effect::Cancel}},
      {"cancel in another case", u"cancelbutton=", {}},
      {"cancel with a trailing space", u"CancelButton =", {}},
      {"usage probe", u"AddUsageProbe=" + usage, {Effect::UsageProbe}},
      {"start probe", u"StartPerfoProbe=" + perfo, {Effect::StartProbe}},
      {"end probe", u"EndPerfoProbe=" + perfo, {Effect::EndProbe}},
      {"apply in another case", u"applybutton=[[\"p1\"]]", {}},
      {"closing as a message name", u"PanelClosed=", {}},
      {"unknown name", u"Unknown=Filter", {}},
      // Without "=" the whole text is the value and the name is empty: a bare name is no message.
      {"bare cancel name", u"CancelButton", {}},
      {"bare apply name", u"ApplyButton", {}},
      {"bare save name", u"SaveButton", {}},
      {"bare highlight name", u"CrossHighlight", {}},
      {"bare probe name", u"AddUsageProbe", {}},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a dialog of its own, since an earlier cancel or apply may have removed the
    // previous one and journal entries would add up across cases.
    OpenDialog();
    // Messages that match nothing are still answered with S_OK; the difference shows only in the
    // effects.
    EXPECT_EQ(Send(c.message), S_OK);
    EXPECT_EQ(ObservedEffects(Dialog), c.expected);
    hostsim::ResetWorld();
  }
}

// An empty value after the apply name is neither an apply nor an error: no filter, no
// notification, and the dialog stays.
TEST_F(DialogControllerTest, ApplyWithAnEmptyValueLeavesTheDialogOpen) {
  OpenDialog();
  EXPECT_EQ(Send(u"ApplyButton="), S_OK);
  EXPECT_TRUE(hostsim::Component(Dialog).has_value());
  EXPECT_TRUE(Calls("NotificationPopUP").empty());
  EXPECT_TRUE(hostsim::AppliedFilters().empty());
}

TEST_F(DialogControllerTest, OnlyTheClosingEventDeletesTheComponent) {
  OpenDialog();
  // Both events carry a cancel payload that would close the dialog if the event name were matched
  // by prefix or without regard to case.
  EXPECT_EQ(hostsim::SendEvent(Dialog, "PanelClosedX", hostsim::Payload::Of(u"CancelButton=")), S_OK);
  EXPECT_EQ(hostsim::SendEvent(Dialog, "jsmessage", hostsim::Payload::Of(u"CancelButton=")), S_OK);
  // Here the closing name arrives as page message text instead of as an event, and must not close
  // anything.
  EXPECT_EQ(Send(u"PanelClosed"), S_OK);
  EXPECT_TRUE(hostsim::Component(Dialog).has_value());
  EXPECT_TRUE(hostsim::Journal().empty());

  // The real closing event leads to exactly one delete call naming this dialog, and applies no
  // filter.
  EXPECT_EQ(hostsim::CloseWindow(Dialog), S_OK);
  EXPECT_FALSE(hostsim::Component(Dialog).has_value());
  ASSERT_EQ(Calls("ZORCAfrDeleteComponent").size(), 1u);
  EXPECT_EQ(Calls("ZORCAfrDeleteComponent")[0].args["instance"], Dialog);
  EXPECT_TRUE(hostsim::AppliedFilters().empty());
}

TEST_F(DialogControllerTest, PropertyIdPlaysNoPart) {
  OpenDialog();
  // The same cancel message as elsewhere, but with a property id given; it must still close the
  // dialog.
  EXPECT_EQ(hostsim::SendEvent(Dialog, "JSMessage", hostsim::Payload::Of(u"CancelButton="), "SomeProperty"), S_OK);
  EXPECT_FALSE(hostsim::Component(Dialog).has_value());
}

TEST_F(DialogControllerTest, DeletingItsOwnComponentEndsTheControllerAndGivesItsReferencesBack) {
  // Asking for the service before counting puts whatever it creates into the starting count, so it
  // cannot be mistaken for something the dialog left behind.
  ASSERT_NE(FilterService(), nullptr);
  const auto before = hostsim::LiveObjectsByClass();
  for (const bool byEvent : {false, true}) {
    SCOPED_TRACE(byEvent ? "closing event" : "cancel message");
    OpenDialog();
    EXPECT_EQ(mektest::LiveCount("MEKWebInWinFilterController"), 1);
    const auto open = hostsim::LiveObjectsByClass();
    // The controller is removed from inside its own handling here, so the call must still return
    // S_OK after its component has been deleted.
    EXPECT_EQ(byEvent ? hostsim::CloseWindow(Dialog) : Send(u"CancelButton="), S_OK);
    EXPECT_FALSE(hostsim::Component(Dialog).has_value());
    EXPECT_EQ(mektest::LiveCount("MEKWebInWinFilterController"), 0);
    // Both path lists go back through the host.
    EXPECT_EQ(Calls("ReleaseAdpPLMIdentificator").size(), 2u);
    EXPECT_TRUE(Calls("NotificationPopUP").empty());
    // With the world's own references dropped, nothing the controller held stays alive.
    hostsim::ResetWorld();
    EXPECT_EQ(hostsim::LiveObjectsByClass(), before);
    // Guards the comparison above against passing for nothing: the counts must really have
    // differed while the dialog was open.
    EXPECT_NE(open, before);
  }
}

// Journal arguments of one call, as texts.
std::vector<std::vector<std::string>> ArgsOf(const std::string& iCall, const std::vector<std::string>& iKeys) {
  std::vector<std::vector<std::string>> result;
  for (const hostsim::JournalEntry& entry : Calls(iCall)) {
    std::vector<std::string>& row = result.emplace_back();
    for (const std::string& key : iKeys) {
      const hostsim::Json& value = entry.args[key];
      // Values that are not strings are written as JSON text, so a numeric 0 becomes "0" and a row
      // can be compared as plain strings.
      row.push_back(value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  return result;
}

// The order of these keys is the column order of the expected rows below.
const std::vector<std::string> kUsageKeys = {"appId", "category", "type", "action", "label", "value"};
const std::vector<std::string> kStartKeys = {"appId", "category", "type", "action", "label", "stepKey"};
const std::vector<std::string> kEndKeys = {"stepKey"};

// A missing key gives an empty text or 0, and so does one of the wrong type: appId 7 is not a text
// and becomes "", value "12" is not a number and becomes 0. The value 1234567890123 does not fit
// in 32 bits, so it shows that the wider number arrives whole.
TEST_F(DialogControllerTest, UsageProbeReadsItsKeysAndDefaultsMissingOnes) {
  OpenDialog();
  Send(u"AddUsageProbe={\"appId\":\"A\",\"category\":\"C\",\"type\":\"T\",\"action\":\"X\",\"label\":\"L\","
       u"\"value\":1234567890123}");
  Send(u"AddUsageProbe={\"label\":\"only\"}");
  Send(u"AddUsageProbe={\"appId\":7,\"value\":\"12\"}");
  EXPECT_EQ(ArgsOf("AddUsageProbe", kUsageKeys),
            (std::vector<std::vector<std::string>>{{"A", "C", "T", "X", "L", "1234567890123"},
                                                   {"", "", "", "", "only", "0"},
                                                   {"", "", "", "", "", "0"}}));
  EXPECT_TRUE(hostsim::Component(Dialog).has_value());
}

// Covers cut-off JSON, an empty value, plain text, and "[1]", which is valid JSON but not an
// object. Each is accepted with S_OK and records no probe.
TEST_F(DialogControllerTest, ProbeWithBadJsonRecordsNothing) {
  OpenDialog();
  for (const char16_t* message : {u"AddUsageProbe={\"appId\":", u"AddUsageProbe=", u"AddUsageProbe=[1]",
                                  u"StartPerfoProbe=not json", u"EndPerfoProbe={\"stepName\":\"s\",\"label\":[\"a\"]"}) {
    SCOPED_TRACE(mektest::U8(message));
    EXPECT_EQ(Send(message), S_OK);
  }
  EXPECT_TRUE(Calls("AddUsageProbe").empty());
  EXPECT_TRUE(Calls("StartPerfoProbe").empty());
  EXPECT_TRUE(Calls("EndPerfoProbe").empty());
}

// One call is made per label, in array order, with the key built as step name, underscore, label:
// "load" and "one" give "load_one". The end message needs just the step name and labels to arrive
// at the same keys.
TEST_F(DialogControllerTest, PerformanceProbesWalkTheLabelArrayWithMatchingStepKeys) {
  OpenDialog();
  Send(u"StartPerfoProbe={\"appId\":\"A\",\"category\":\"C\",\"type\":\"T\",\"action\":\"X\",\"stepName\":\"load\","
       u"\"label\":[\"one\",\"two\",\"three\"]}");
  Send(u"EndPerfoProbe={\"stepName\":\"load\",\"label\":[\"one\",\"two\",\"three\"]}");
  EXPECT_EQ(ArgsOf("StartPerfoProbe", kStartKeys),
            (std::vector<std::vector<std::string>>{{"A", "C", "T", "X", "one", "load_one"},
                                                   {"A", "C", "T", "X", "two", "load_two"},
                                                   {"A", "C", "T", "X", "three", "load_three"}}));
  EXPECT_EQ(ArgsOf("EndPerfoProbe", kEndKeys),
            (std::vector<std::vector<std::string>>{{"load_one"}, {"load_two"}, {"load_three"}}));
}

TEST_F(DialogControllerTest, PerformanceProbesWithoutLabelsRecordNothingAndEmptyStepKeepsUnderscore) {
  OpenDialog();
  Send(u"StartPerfoProbe={\"stepName\":\"s\",\"label\":[]}");
  Send(u"StartPerfoProbe={\"stepName\":\"s\"}");
  // A single text in place of the array is not treated as a one-element list.
  Send(u"StartPerfoProbe={\"stepName\":\"s\",\"label\":\"single\"}");
  Send(u"EndPerfoProbe={\"stepName\":\"s\"}");
  EXPECT_TRUE(Calls("StartPerfoProbe").empty());
  EXPECT_TRUE(Calls("EndPerfoProbe").empty());

  // A missing step name counts as empty but the underscore stays, giving "_a" on both sides, so
  // start and end still match.
  Send(u"StartPerfoProbe={\"label\":[\"a\"]}");
  Send(u"EndPerfoProbe={\"label\":[\"a\"]}");
  EXPECT_EQ(ArgsOf("StartPerfoProbe", kStartKeys), (std::vector<std::vector<std::string>>{{"", "", "", "", "a", "_a"}}));
  EXPECT_EQ(ArgsOf("EndPerfoProbe", kEndKeys), (std::vector<std::vector<std::string>>{{"_a"}}));
}

}  // namespace
