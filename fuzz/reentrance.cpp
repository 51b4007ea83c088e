// The sequence of steps (fuzz/Steps.h, with the adversary's steps) played by a host that calls back
// into the module from inside its own calls: before a step the input may arm a re-entrant action
// at the Nth host call (of any name, or of one name; once, or at every call from there on), and the
// pages may answer a page load or a script with a page message of their own. The re-entrant action
// is itself a step. The same checks as the sequence target hold after every step: every component
// keeps its controller, and the input ends with no host misuse (a call on a deleted component is
// one) and no exception in the host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Steps.h"

namespace {

const char* const kCalls[] = {"",
                              "ExecuteScript",
                              "SetValue",
                              "ZORCAfrInstantiateComponent",
                              "ZORCAfrGetComponent",
                              "ZORCAfrDeleteComponent",
                              "SetController",
                              "SetVisible",
                              "SetTitle",
                              "GetComponentElement",
                              "GetProperty",
                              "QueryInterface",
                              "GetQueryFilter",
                              "PLMIDCompletion",
                              "HighlightOccurrence",
                              "ApplyFilterFromWebInWin",
                              "GetCurrentEditor",
                              "AddCallback",
                              "RemoveCallback",
                              "SearchElement"};
const char* const kAnswers[] = {"Filter_Ready", "CancelButton=", "ApplyButton=[[\"a\"]]", "CrossHighlight=[\"a\"]",
                                "AdvFilter_Ready", "Close"};

// Every re-entrant action and page answer of one input, in total: a host that answers every call
// nests as deep as the module admits, and each nested call may answer again.
constexpr int kReentriesPerInput = 48;

FuzzedDataProvider* gInput = nullptr;
mekfuzz::Round* gRound = nullptr;
int gReentries = 0;
int gStep = 0;

bool TakeReentry() {
  if (gReentries >= kReentriesPerInput || !gInput || gInput->remaining_bytes() == 0) return false;
  ++gReentries;
  return true;
}

// A page that answers, from inside the host's call that loads it or runs a script in it, with a
// page message of its own to its component.
class AnsweringPage final : public hostsim::Page {
 public:
  explicit AnsweringPage(std::string iInstance) : m_instance(std::move(iInstance)) {}
  void Load(const std::u16string&) override { MaybeAnswer(); }
  void RunScript(std::u16string_view iScript) override {
    if (!iScript.empty()) MaybeAnswer();
  }

 private:
  void MaybeAnswer() {
    if (!gInput || gInput->ConsumeIntegralInRange(0, 3) != 0 || !TakeReentry()) return;
    const char* answer = kAnswers[gInput->ConsumeIntegralInRange<std::size_t>(0, std::size(kAnswers) - 1)];
    if (hostsim::ComponentHasController(m_instance).value_or(false))
      hostsim::SendPageMessage(m_instance, hostsim::Payload::Of(answer));
  }
  const std::string m_instance;
};

void ArmReentry(FuzzedDataProvider& ioInput) {
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.call = kCalls[ioInput.ConsumeIntegralInRange<std::size_t>(0, std::size(kCalls) - 1)];
  plan.at = {ioInput.ConsumeIntegralInRange<uint64_t>(1, 24)};
  plan.onwards = ioInput.ConsumeIntegralInRange(0, 3) == 0;
  plan.act = hostsim::Misbehaviour::ReEnter;
  plan.reentry = [](const hostsim::PointInfo&) {
    if (!TakeReentry()) return;
    mekfuzz::RunStep(*gInput, *gRound, gStep, mekfuzz::kAdversaryOperations);
  };
  hostsim::ArmAdversary(std::move(plan));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  mekfuzz::Round round;
  FuzzedDataProvider input(iData, iSize);
  const bool answeringPages = input.ConsumeBool();
  mekfuzz::ArrangeSequenceWorld(!answeringPages);
  if (answeringPages)
    hostsim::SetPageFactory([](const std::string& iInstance) { return std::make_unique<AnsweringPage>(iInstance); });
  gInput = &input;
  gRound = &round;
  gReentries = 0;
  mekfuzz::StartSequence();
  for (int step = 1; step <= 48 && input.remaining_bytes() > 0; ++step) {
    gStep = step;
    if (input.ConsumeIntegralInRange(0, 2) == 0) ArmReentry(input);
    const std::size_t stepStart = hostsim::Journal().size();
    const int operation = mekfuzz::RunStep(input, round, step, mekfuzz::kAdversaryOperations);
    mekfuzz::CheckControllers(step, operation, stepStart);
  }
  hostsim::ClearFaults();
  gInput = nullptr;
  gRound = nullptr;
  for (const std::string& name : hostsim::ComponentNames())
    if (const auto state = hostsim::Component(name); state && !state->hasController) hostsim::ResetWorld();
  return 0;
}
