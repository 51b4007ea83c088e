// The steps of the sequence targets: what the host can do to both user interfaces, one at a time,
// chosen by the fuzzer's input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>

#include "FuzzSupport.h"

namespace mekfuzz {

// Steps of the plain sequence: both user interfaces opened, page messages, window closing, other
// events, selection changes and notifications, viewer, layout, editor and start-up argument
// changes, service switches and failing outcomes, the Nth call failing once or from then on, the
// factory's panel released.
inline constexpr int kSequenceOperations = 18;
// Those and the adversary's: the host deleting a window on its own, a call succeeding with a null
// object, the module's Nth allocation failing (once or from then on), an event without an argument
// object.
inline constexpr int kAdversaryOperations = 22;

// The objects, layout, viewer, editor and start-up argument the sequences start from.
void ArrangeSequenceWorld(bool iJavaScriptPages);
// Forgets the components seen by the previous input.
void StartSequence();
// Runs one step among the first iOperations; the operation run.
int RunStep(FuzzedDataProvider& ioInput, Round& ioRound, int iStep, int iOperations);
// After every step every component has its controller, unless the module asked for its deletion
// after it was made and the host refused.
void CheckControllers(int iStep, int iOperation, std::size_t iStepStart);

}  // namespace mekfuzz
