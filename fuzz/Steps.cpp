// The steps of the sequence targets: what the host can do to both user interfaces, one step at a
// time, chosen by the fuzzer's input.
#include "Steps.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace mekfuzz {
namespace {

// The array is taken by reference so that N is deduced, and the drawn range is inclusive, hence N
// - 1 as its upper end. Once the input is used up the provider returns the lower bound, so the
// first entry of a table is what an exhausted input picks. An entry's position is what an input
// selects: reordering or resizing a table changes what saved inputs do.
template <class T, std::size_t N>
const T& Pick(FuzzedDataProvider& ioInput, const T (&iChoices)[N]) {
  return iChoices[ioInput.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// Entries that end in "=" get a value appended in RunStep; the others are sent as they stand. The
// variants move the text between name and value: by DecodeMessage, "x=Close" has the name "x",
// "Close" has an empty name with the same value, and "" is not decoded at all.
const char* const kMessages[] = {"ApplyButton=",    "SaveButton=",     "CrossHighlight=", "CancelButton=",
                                 "AddUsageProbe=",  "StartPerfoProbe=", "EndPerfoProbe=", "x=Filter_Ready",
                                 "=AdvFilter_Ready", "x=Close",         "Filter_Ready",   "AdvFilter_Ready",
                                 "Close",           ""};
// Values in the shapes that ApplyGroups and HighlightGroups split at quotes, some well formed and
// some not. For example, the third closes the groups {a}, {b, null} and {c}, with only the second
// marked null, while the fifth, read as a highlight, closes {a ",null," b} and {c}, both marked.
// The one with percent escapes decodes to {"label":["l"]}.
const char* const kValues[] = {"",
                               "[[\"a\",\"b\"],[\"c\"]]",
                               "[[\"a\"],[\"b\",\"null\"],[\"c\"]]",
                               "[\"a\",\"b\"]",
                               "[\"a\",null,\"b\"]\"c\"]",
                               "{\"appId\":\"app\",\"label\":\"l\",\"value\":3}",
                               "{\"stepName\":\"s\",\"label\":[\"l1\",\"l2\"]}",
                               "%7B%22label%22%3A%5B%22l%22%5D%7D",
                               "[[\"x\"]]"};
const char* const kServices[] = {
    "ZORCAfrInstantiateComponent", "SetController", "ZORCAfrGetComponent", "GetComponentElement", "QueryInterface",
    "ExecuteScript", "GetProperty", "SetValue", "SetVisible", "SetViewer", "GetViewer", "SetTitle",
    "GetCurrentViewer", "GetCurrentLayout", "GetCurrentEditor", "GetCSO", "AddCallback", "RemoveCallback",
    "ZORCAfrDeleteComponent", "GetQueryFilter", "GetRepairInfo", "GetRepairIndexBase", "GetEntryList",
    "GetEntryRoot", "GetChildList", "GetNodeList", "GetNodeValue", "GetPLMIDs", "SetPLMIDs", "AddPath",
    "AddPathAfterRepair", "PLMIDCompletion", "HighlightOccurrence", "ApplyFilterFromWebInWin",
    "ModifyAndStorePLMFilter", "NotificationPopUP", "GetDisplayNameFromPLMID", "GetFederatedURL",
    "GetGrantedRoles", "GetCurrentSecurityContext", "GetTenantIdAndNls", "GetCurrentUserId", "QMTSysTSGetArg",
    "GetPLMIDFromAdpIdentificator", "GetTypeObject", "GetCoreKind", "GetIdentificator",
    "GetConfigurationStrings", "SearchElement", "GetSubPath", "NextFatherElement", "InitToLeafElement",
    "fltGetPLMIDFromOccurrence", "fltGetAliasOfOccurrence", "GetSize", "BuildMessage", "ZORGetEnv", "Copy",
    "ReleaseAdpPLMIdentificator", "Tie_Link", "QueryInterfaceByName"};
// A subset of kServices, used by the step that sets an outcome of E_FAIL with no value instead of
// calling FailCall.
const char* const kOutcomeServices[] = {"GetFederatedURL", "GetCurrentSecurityContext", "GetTenantIdAndNls",
                                        "GetCurrentUserId", "GetGrantedRoles", "GetDisplayNameFromPLMID",
                                        "PLMIDCompletion", "ApplyFilterFromWebInWin", "HighlightOccurrence"};


// A live component that has its controller (or, with iAny, any live component), or "" when there
// is none.
std::string PickComponent(FuzzedDataProvider& ioInput, bool iAny = false) {
  std::vector<std::string> names;
  // A component for which the host gives no answer counts as having no controller.
  for (const std::string& name : hostsim::ComponentNames())
    if (iAny || hostsim::ComponentHasController(name).value_or(false)) names.push_back(name);
  // Without this return, names.size() - 1 would wrap around to the largest size_t. No input is
  // consumed in this case.
  if (names.empty()) return "";
  return names[ioInput.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
}

// Journal position before the step in which each live component was first seen. A component may
// be left without its controller only when the module asked for its deletion after it was made
// (the host refused); later attempts to instantiate one of the same name do not remake it.
std::map<std::string, std::size_t> gSeenFrom;

}  // namespace

// Call this before the first step of each sequence. The positions index one input's journal; one
// left from a longer journal could lie past the end of the new one, so the scan in
// CheckControllers would miss a deletion request and fail wrongly.
void StartSequence() { gSeenFrom.clear(); }

namespace {


}  // namespace

// Run this after each step, with iStepStart as the journal size before it. For example, if the
// journal held 40 entries and the step instantiates a component at entry 42, its scan starts at
// 40, and still does so many steps later. If a step goes unchecked, a component made in it gets a
// start that is too late, and its instantiation is not found.
void CheckControllers(int iStep, int iOperation, std::size_t iStepStart) {
  std::map<std::string, std::size_t> seen;
  const std::vector<hostsim::JournalEntry>& journal = hostsim::Journal();
  for (const std::string& name : hostsim::ComponentNames()) {
    const auto known = gSeenFrom.find(name);
    const std::size_t from = known == gSeenFrom.end() ? iStepStart : known->second;
    seen[name] = from;
    const auto state = hostsim::Component(name);
    // Only a component that is still known and lacks its controller needs the journal scan below.
    if (!state || state->hasController) continue;
    bool instantiated = false;
    bool deletionAsked = false;
    for (std::size_t i = from; i < journal.size(); ++i) {
      // The object test comes first because value() throws on JSON that is not an object.
      if (!journal[i].args.is_object() || journal[i].args.value("instance", "") != name) continue;
      if (journal[i].call == "ZORCAfrInstantiateComponent") instantiated = true;
      // Order matters: a deletion asked before the instantiation in this range does not excuse the
      // component. Once set, the flag stays, even if a later entry instantiates the same name
      // again.
      if (instantiated && journal[i].call == "ZORCAfrDeleteComponent") deletionAsked = true;
    }
    if (deletionAsked) continue;
    mekfuzz::Fail("after step " + std::to_string(iStep) + " (operation " + std::to_string(iOperation) +
                  ") component \"" + name + "\" has no controller; the journal:\n" + hostsim::JournalAsJsonLines());
  }
  // Replacing the whole map forgets components that are gone, so a later one of the same name
  // starts from its own step.
  gSeenFrom = std::move(seen);
}

namespace {

// "setup" and the step; a step that runs inside another one's call may open a dialog too.
std::string SpecificationName(int iStep) {
  std::string name = "setup" + std::to_string(iStep);
  // Step 3 tries "setup3", then "setup3.2", "setup3.3" and so on until the name is free.
  for (int k = 2; hostsim::Specification(name); ++k) name = "setup" + std::to_string(iStep) + "." + std::to_string(k);
  return name;
}

hostsim::SpecificationSpec SmallSpecification(FuzzedDataProvider& ioInput) {
  hostsim::SpecificationSpec setup;
  setup.repairFirst.resize(ioInput.ConsumeIntegralInRange<std::size_t>(0, 2), "f");
  if (ioInput.ConsumeBool()) setup.repairSecond = {"1", "5"};
  // Drawn independently of the two lists above, so a base of 2 can meet empty lists.
  setup.repairBase = ioInput.ConsumeIntegralInRange(0, 2);
  setup.answersRepair = ioInput.ConsumeBool();
  setup.identificator = ioInput.ConsumeBool() ? "x" : "";
  setup.configuration = {"c1"};
  setup.children = {hostsim::FilterChildSpec{{{4, {}}, {1, {}}, {4, {}}, {4, {"x"}}, {4, {}}}}};
  return setup;
}

std::vector<hostsim::SelectionEntry> RandomSelection(FuzzedDataProvider& ioInput) {
  std::vector<hostsim::SelectionEntry> entries;
  const std::size_t count = ioInput.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < count; ++i) {
    hostsim::SelectionEntry entry;
    // One entry in six is null on average, but its elements are still drawn below, so a null entry
    // may carry a path.
    entry.isNull = ioInput.ConsumeIntegralInRange(0, 5) == 0;
    const std::size_t elements = ioInput.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t e = 0; e < elements; ++e) {
      hostsim::PathElementSpec element;
      // The bounds must stay within the enumerators of Kind, since the cast does not check them.
      element.kind = static_cast<hostsim::PathElementSpec::Kind>(ioInput.ConsumeIntegralInRange(0, 2));
      // Zero to three copies of "a", an identifier that AddObjects puts in the database; zero
      // gives an empty identifier.
      element.plmid.resize(ioInput.ConsumeIntegralInRange<std::size_t>(0, 3), "a");
      element.alias = ioInput.ConsumeRandomLengthString(6);
      entry.elements.push_back(element);
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

// Sets up what the steps refer to: the objects named in kValues and in the dialog paths, "P1" for
// the advanced panel, and a viewer named as the viewer step names them.
void ArrangeSequenceWorld(bool iJavaScriptPages) {
  AddObjects();
  hostsim::AddObject({"P1", "L1", "Part one", 0});
  hostsim::SetLayout(true);
  hostsim::SetCurrentViewer("viewer-1");
  hostsim::SetEditor(true);
  hostsim::SetStartupArg("Url", "https://apps.example");
  if (iJavaScriptPages) hostsim::SetPageKind(hostsim::PageKind::JavaScript);
}

// iOperations must be at least 1 and bounds the choice: 18 gives operations 0 to 17 and leaves out
// the adversary's, while 22 is needed to reach the default branch. Operations sharing a body are
// drawn more often, as with the three numbers for page messages. The result is the operation
// drawn, even when the step found no component and did nothing.
int RunStep(FuzzedDataProvider& ioInput, Round& ioRound, int iStep, int iOperations) {
  const int operation = ioInput.ConsumeIntegralInRange(0, iOperations - 1);
  switch (operation) {
    case 0:
    case 1: {
      const bool withPaths = ioInput.ConsumeIntegralInRange(0, 7) != 0;
      // Seven times in eight the list holds one path and one missing path; otherwise it is empty.
      const auto& paths = hostsim::MakePathList(
          withPaths ? std::vector<std::optional<std::vector<std::string>>>{std::vector<std::string>{"a", "b"},
                                                                          std::nullopt}
                    : std::vector<std::optional<std::vector<std::string>>>{});
      const auto& additional = hostsim::MakePathList({std::vector<std::string>{"c"}});
      // One dialog in six opens without a specification, and then no input is spent on describing
      // one.
      ZORIPLMSpecification* specification =
          ioInput.ConsumeIntegralInRange(0, 5) == 0
              ? nullptr
              : hostsim::AddSpecification(SpecificationName(iStep), SmallSpecification(ioInput));
      ioRound.Service().OpenExplicitFilterDialog(ioInput.ConsumeIntegralInRange(0, 2), u"F", u"2", u"3", u"4",
                                               specification, hostsim::Identificator("x"), paths, additional);
      break;
    }
    case 2: {
      const int kind = ioInput.ConsumeIntegralInRange(0, 2);
      const ZORPLMID id = kind == 0   ? hostsim::SimpleId("P1")
                          : kind == 1 ? hostsim::ComplexId({"P1", "a"})
                                      : ZORPLMID_Null;
      ioRound.Service().OpenAdvancedFilterPanel(id);
      break;
    }
    case 3:
    case 4:
    case 5: {
      const std::string component = PickComponent(ioInput);
      if (component.empty()) break;
      std::string message = Pick(ioInput, kMessages);
      // The empty message must be ruled out before back() is called. Half of the appended values
      // come from the table, the rest are up to 24 raw input bytes.
      if (!message.empty() && message.back() == '=') message += ioInput.ConsumeBool() ? Pick(ioInput, kValues) : ioInput.ConsumeRandomLengthString(24);
      hostsim::SendPageMessage(component, hostsim::Payload::Of(message));
      break;
    }
    case 6: {
      const std::string component = PickComponent(ioInput);
      if (!component.empty()) hostsim::CloseWindow(component);
      break;
    }
    case 7: {
      const std::string component = PickComponent(ioInput);
      if (component.empty()) break;
      const int kind = ioInput.ConsumeIntegralInRange(0, 3);
      // The text and the number are filled in whichever kind is drawn.
      hostsim::Payload payload{static_cast<hostsim::Payload::Kind>(kind), u"x=Filter_Ready", 7};
      hostsim::SendEvent(component, ioInput.ConsumeBool() ? "JSMessage" : "Other", payload);
      break;
    }
    case 8:
    case 9:
      hostsim::ChangeSelection(RandomSelection(ioInput));
      break;
    case 10:
      hostsim::SendOtherNotification();
      break;
    case 11: {
      const int viewer = ioInput.ConsumeIntegralInRange(0, 2);
      // 0 means no current viewer; 1 and 2 give "viewer-1" and "viewer-2", the first being the one
      // the world starts with.
      hostsim::SetCurrentViewer(viewer == 0 ? std::nullopt : std::optional<std::string>("viewer-" + std::to_string(viewer)));
      break;
    }
    case 12:
      hostsim::SetLayout(ioInput.ConsumeBool());
      hostsim::SetEditor(ioInput.ConsumeIntegralInRange(0, 3) != 0, ioInput.ConsumeBool());
      break;
    case 13:
      hostsim::FailCall(Pick(ioInput, kServices));
      break;
    case 14:
      hostsim::FailNthCall(ioInput.ConsumeIntegralInRange<uint64_t>(1, 60), ioInput.ConsumeBool());
      break;
    case 15:
      if (ioInput.ConsumeBool())
        hostsim::ClearFaults();
      else
        hostsim::SetOutcome(Pick(ioInput, kOutcomeServices), {E_FAIL, std::nullopt});
      break;
    case 16:
      if (ioInput.ConsumeBool())
        hostsim::UnsetStartupArg("Url");
      else
        hostsim::SetStartupArg("Url", "https://apps.example");
      break;
    case 17:
      // The new panel is released at once, so the step holds no reference that would outlive it.
      if (ZORBaseUnknown* panel = hostsim::CreateFromFactory("MEKAdvFilterPanel")) panel->Release();
      break;
    // The steps below are the adversary's; the plain sequence target leaves them out.
    case 18: {
      // The host deletes a window on its own, also one whose controller is not attached yet.
      const std::string component = PickComponent(ioInput, true);
      if (!component.empty()) hostsim::DestroyComponent(component);
      break;
    }
    case 19: {
      hostsim::AdversaryPlan plan;
      plan.kinds = hostsim::kCallPoint;
      plan.pointerCallsOnly = true;
      // Exactly one point is chosen, among the first 20.
      plan.at = {ioInput.ConsumeIntegralInRange<uint64_t>(1, 20)};
      plan.act = hostsim::Misbehaviour::NullResult;
      hostsim::ArmAdversary(std::move(plan));
      break;
    }
    case 20: {
      hostsim::AdversaryPlan plan;
      plan.kinds = hostsim::kStandardAllocationPoint;
      plan.at = {ioInput.ConsumeIntegralInRange<uint64_t>(1, 200)};
      // Either the chosen allocation alone is affected or those after it as well.
      plan.onwards = ioInput.ConsumeBool();
      hostsim::ArmAdversary(std::move(plan));
      break;
    }
    default: {
      const std::string component = PickComponent(ioInput);
      if (!component.empty())
        hostsim::SendEvent(component, ioInput.ConsumeBool() ? "JSMessage" : "PanelClosed",
                           {hostsim::Payload::NoArgumentObject, {}, 0});
      break;
    }
  }
  return operation;
}

}  // namespace mekfuzz
