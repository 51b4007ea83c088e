// Both user interfaces driven by a random sequence of steps: opening the dialog and the panel,
// page messages, window closing, other events, selection changes and other notifications, changes
// of viewer, layout, editor and start-up arguments, service failures (a service switched off, the
// Nth host call failing once or from then on) and the factory's panel released. Steps that delete
// a component from inside its own event handling ("CancelButton", apply, "PanelClosed") are among
// them. After every step each live component still has its controller (unless the host refused its
// deletion), and the input ends with no
// host misuse.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "FuzzSupport.h"

namespace {

using mekfuzz::Check;


const char* const kMessages[] = {"ApplyButton=",    "SaveButton=",     "CrossHighlight=", "CancelButton=",
                                 "AddUsageProbe=",  "StartPerfoProbe=", "EndPerfoProbe=", "x=Filter_Ready",
                                 "=AdvFilter_Ready", "x=Close",         "Filter_Ready",   "AdvFilter_Ready",
                                 "Close",           ""};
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
const char* const kOutcomeServices[] = {"GetFederatedURL", "GetCurrentSecurityContext", "GetTenantIdAndNls",
                                        "GetCurrentUserId", "GetGrantedRoles", "GetDisplayNameFromPLMID",
                                        "PLMIDCompletion", "ApplyFilterFromWebInWin", "HighlightOccurrence"};

template <class T, std::size_t N>
const T& Pick(FuzzedDataProvider& ioInput, const T (&iChoices)[N]) {
  return iChoices[ioInput.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// A live component that has its controller, or "" when there is none.
std::string PickComponent(FuzzedDataProvider& ioInput) {
  std::vector<std::string> names;
  for (const std::string& name : hostsim::ComponentNames())
    if (const auto state = hostsim::Component(name); state && state->hasController) names.push_back(name);
  if (names.empty()) return "";
  return names[ioInput.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
}

// Journal position before the step in which each live component was first seen. A component may
// be left without its controller only when the module asked for its deletion after it was made
// (the host refused); later attempts to instantiate one of the same name do not remake it.
std::map<std::string, std::size_t> gSeenFrom;

void CheckControllers(int iStep, int iOperation, std::size_t iStepStart) {
  std::map<std::string, std::size_t> seen;
  const std::vector<hostsim::JournalEntry>& journal = hostsim::Journal();
  for (const std::string& name : hostsim::ComponentNames()) {
    const auto known = gSeenFrom.find(name);
    const std::size_t from = known == gSeenFrom.end() ? iStepStart : known->second;
    seen[name] = from;
    const auto state = hostsim::Component(name);
    if (!state || state->hasController) continue;
    bool instantiated = false;
    bool deletionAsked = false;
    for (std::size_t i = from; i < journal.size(); ++i) {
      if (!journal[i].args.is_object() || journal[i].args.value("instance", "") != name) continue;
      if (journal[i].call == "ZORCAfrInstantiateComponent") instantiated = true;
      if (instantiated && journal[i].call == "ZORCAfrDeleteComponent") deletionAsked = true;
    }
    if (deletionAsked) continue;
    mekfuzz::Fail("after step " + std::to_string(iStep) + " (operation " + std::to_string(iOperation) +
                  ") component \"" + name + "\" has no controller; the journal:\n" + hostsim::JournalAsJsonLines());
  }
  gSeenFrom = std::move(seen);
}

hostsim::SpecificationSpec SmallSpecification(FuzzedDataProvider& ioInput) {
  hostsim::SpecificationSpec setup;
  setup.repairFirst.resize(ioInput.ConsumeIntegralInRange<std::size_t>(0, 2), "f");
  if (ioInput.ConsumeBool()) setup.repairSecond = {"1", "5"};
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
    entry.isNull = ioInput.ConsumeIntegralInRange(0, 5) == 0;
    const std::size_t elements = ioInput.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t e = 0; e < elements; ++e) {
      hostsim::PathElementSpec element;
      element.kind = static_cast<hostsim::PathElementSpec::Kind>(ioInput.ConsumeIntegralInRange(0, 2));
      element.plmid.resize(ioInput.ConsumeIntegralInRange<std::size_t>(0, 3), "a");
      element.alias = ioInput.ConsumeRandomLengthString(6);
      entry.elements.push_back(element);
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  mekfuzz::Round round;
  mekfuzz::AddObjects();
  hostsim::AddObject({"P1", "L1", "Part one", 0});
  hostsim::SetLayout(true);
  hostsim::SetCurrentViewer("viewer-1");
  hostsim::SetEditor(true);
  hostsim::SetStartupArg("Url", "https://apps.example");
  if (iSize > 0 && iData[0] & 1) hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  FuzzedDataProvider input(iData, iSize);
  input.ConsumeIntegral<uint8_t>();
  gSeenFrom.clear();

  for (int step = 1; step <= 64 && input.remaining_bytes() > 0; ++step) {
    const std::size_t stepStart = hostsim::Journal().size();
    const int operation = input.ConsumeIntegralInRange(0, 17);
    switch (operation) {
      case 0:
      case 1: {
        const bool withPaths = input.ConsumeIntegralInRange(0, 7) != 0;
        const auto& paths = hostsim::MakePathList(
            withPaths ? std::vector<std::optional<std::vector<std::string>>>{std::vector<std::string>{"a", "b"},
                                                                            std::nullopt}
                      : std::vector<std::optional<std::vector<std::string>>>{});
        const auto& additional = hostsim::MakePathList({std::vector<std::string>{"c"}});
        ZORIPLMSpecification* specification =
            input.ConsumeIntegralInRange(0, 5) == 0
                ? nullptr
                : hostsim::AddSpecification("setup" + std::to_string(step), SmallSpecification(input));
        round.Service().OpenExplicitFilterDialog(input.ConsumeIntegralInRange(0, 2), u"F", u"2", u"3", u"4",
                                                 specification, hostsim::Identificator("x"), paths, additional);
        break;
      }
      case 2: {
        const int kind = input.ConsumeIntegralInRange(0, 2);
        const ZORPLMID id = kind == 0   ? hostsim::SimpleId("P1")
                            : kind == 1 ? hostsim::ComplexId({"P1", "a"})
                                        : ZORPLMID_Null;
        round.Service().OpenAdvancedFilterPanel(id);
        break;
      }
      case 3:
      case 4:
      case 5: {
        const std::string component = PickComponent(input);
        if (component.empty()) break;
        std::string message = Pick(input, kMessages);
        if (!message.empty() && message.back() == '=') message += input.ConsumeBool() ? Pick(input, kValues) : input.ConsumeRandomLengthString(24);
        hostsim::SendPageMessage(component, hostsim::Payload::Of(message));
        break;
      }
      case 6: {
        const std::string component = PickComponent(input);
        if (!component.empty()) hostsim::CloseWindow(component);
        break;
      }
      case 7: {
        const std::string component = PickComponent(input);
        if (component.empty()) break;
        const int kind = input.ConsumeIntegralInRange(0, 3);
        hostsim::Payload payload{static_cast<hostsim::Payload::Kind>(kind), u"x=Filter_Ready", 7};
        hostsim::SendEvent(component, input.ConsumeBool() ? "JSMessage" : "Other", payload);
        break;
      }
      case 8:
      case 9:
        hostsim::ChangeSelection(RandomSelection(input));
        break;
      case 10:
        hostsim::SendOtherNotification();
        break;
      case 11: {
        const int viewer = input.ConsumeIntegralInRange(0, 2);
        hostsim::SetCurrentViewer(viewer == 0 ? std::nullopt : std::optional<std::string>("viewer-" + std::to_string(viewer)));
        break;
      }
      case 12:
        hostsim::SetLayout(input.ConsumeBool());
        hostsim::SetEditor(input.ConsumeIntegralInRange(0, 3) != 0, input.ConsumeBool());
        break;
      case 13:
        hostsim::FailCall(Pick(input, kServices));
        break;
      case 14:
        hostsim::FailNthCall(input.ConsumeIntegralInRange<uint64_t>(1, 60), input.ConsumeBool());
        break;
      case 15:
        if (input.ConsumeBool())
          hostsim::ClearFaults();
        else
          hostsim::SetOutcome(Pick(input, kOutcomeServices), {E_FAIL, std::nullopt});
        break;
      case 16:
        if (input.ConsumeBool())
          hostsim::UnsetStartupArg("Url");
        else
          hostsim::SetStartupArg("Url", "https://apps.example");
        break;
      default:
        if (ZORBaseUnknown* panel = hostsim::CreateFromFactory("MEKAdvFilterPanel")) panel->Release();
        break;
    }
    CheckControllers(step, operation, stepStart);
  }
  hostsim::ClearFaults();
  // The round's own check at its end knows nothing of refused deletions.
  for (const std::string& name : hostsim::ComponentNames())
    if (const auto state = hostsim::Component(name); state && !state->hasController) hostsim::ResetWorld();
  return 0;
}
