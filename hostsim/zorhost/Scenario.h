// `zorhost run`: plays a scripted session (JSON Lines) against the module loaded into the stand-in
// host and writes the journal, the page calls and the module's results as JSON Lines.
#pragma once

#include <iosfwd>
#include <string>

namespace zorhost {

// Exit statuses of a run.
inline constexpr int kScenarioOk = 0;
inline constexpr int kScenarioHostFault = 1;  // leaks, misuse of the host, the module not loadable
inline constexpr int kScenarioInvalid = 2;    // a line that cannot be run; "line N: ..." on iErr

// Reads the whole scenario from iInput, then loads the module at iModulePath and runs each line.
// Records go to iOut, one JSON object per line; diagnostics go to iErr.
int RunScenario(std::istream& iInput, std::ostream& iOut, std::ostream& iErr, const std::string& iModulePath);

}  // namespace zorhost
