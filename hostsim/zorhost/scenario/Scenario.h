// `zorhost run`: plays a scripted session (JSON Lines) against the module loaded into the stand-in
// host and writes the journal, the page calls and the module's results as JSON Lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace zorhost {

// Exit statuses of a run.
inline constexpr int kScenarioOk = 0;
inline constexpr int kScenarioHostFault = 1;  // leaks, misuse of the host, the module not loadable
inline constexpr int kScenarioInvalid = 2;    // a line that cannot be run; "line N: ..." on iErr

// One point of a sweep (`zorhost run --sweep`): the run misbehaves there, and reports what went
// wrong as "sweep: ..." lines on the error stream.
struct SweepPoint {
  enum Kind { None, Count, Call, CallOnwards, Allocation, Reentry } kind = None;
  uint64_t number = 0;  // 1-based, among the call points or among the allocation points
  std::size_t action = 0;  // Reentry: index among the scenario's host actions (ReentryActions)
};

struct RunOptions {
  SweepPoint point;
  // The module's source folder: each pointer-check report must name a line of it holding the check.
  std::string sources;
};

// Reads the whole scenario from iInput, then loads the module at iModulePath and runs each line.
// Records go to iOut, one JSON object per line; diagnostics go to iErr.
int RunScenario(std::istream& iInput, std::ostream& iOut, std::ostream& iErr, const std::string& iModulePath,
                const RunOptions& iOptions = {});

// `zorhost run --sweep`: runs iScenarioFile once per point, each in its own process (iProgram
// run with --at), and reports the points where anything went wrong on iOut.
struct SweepOptions {
  std::string program;  // this program, as it was started
  std::string scenarioFile;
  std::string modulePath;
  int jobs = 4;
  // At most this many re-entrance points (call point x action), sampled with a fixed seed; 0: all.
  std::size_t reentryLimit = 0;
  // Passed on to each run (RunOptions::sources).
  std::string sources;
};
int RunSweep(const SweepOptions& iOptions, std::ostream& iOut, std::ostream& iErr);

}  // namespace zorhost
