// Both user interfaces driven by a random sequence of steps (fuzz/Steps.h): opening the dialog and
// the panel, page messages, window closing, other events, selection changes and other
// notifications, changes of viewer, layout, editor and start-up arguments, service failures (a
// service switched off, the Nth host call failing once or from then on) and the factory's panel
// released. Steps that delete a component from inside its own event handling ("CancelButton",
// apply, "PanelClosed") are among them. After every step each live component still has its
// controller (unless the host refused its deletion), and the input ends with no host misuse.
#include <cstdint>

#include "Steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  mekfuzz::Round round;
  mekfuzz::ArrangeSequenceWorld(iSize > 0 && (iData[0] & 1));
  FuzzedDataProvider input(iData, iSize);
  input.ConsumeIntegral<uint8_t>();
  mekfuzz::StartSequence();
  for (int step = 1; step <= 64 && input.remaining_bytes() > 0; ++step) {
    const std::size_t stepStart = hostsim::Journal().size();
    const int operation = mekfuzz::RunStep(input, round, step, mekfuzz::kSequenceOperations);
    mekfuzz::CheckControllers(step, operation, stepStart);
  }
  hostsim::ClearFaults();
  // The round's own check at its end knows nothing of refused deletions.
  for (const std::string& name : hostsim::ComponentNames())
    if (const auto state = hostsim::Component(name); state && !state->hasController) hostsim::ResetWorld();
  return 0;
}
