// The outcome rule: what a run of a module left the user with, judged as a whole. While recording
// is on, the stand-in keeps a record of the host's operations into the module (the filtering
// commands a driver marks, the events and selection changes the host delivers), the windows the
// module opened and for which object, what the module did to each window and its page, and the
// filters it applied. The sweeps (tests/support) and `zorhost run --sweep` judge every run with it.
//
// The rule. A run passes when
//   - every operation's outcome is whole: an opening that answers success leaves its window shown
//     with its controller, one that answers a failure leaves no window of its own; an apply that
//     reached the host's apply service also stores (for a save), closes its dialog and shows the
//     notification, and answers success;
//   - nothing of an operation reaches a window it did not open: a controller's event or selection
//     change acts only on the window that controller is attached to, each Init a page receives
//     names the object its window was opened for, and an opening that fails removes no window that
//     an opening nested in it opened and answered success for;
//   - no filter is widened: no path made from a completion that left an identifier out is added to
//     a query filter or written into a repaired node;
//   - and, probed once the host works again (ProbeLiveWindows), no later operation is silently
//     ignored: every window left open with its controller answers its page, and a dialog applies
//     again or closes.
// The sweeps add to these what they compare with the fault-free run (no side effect more often,
// the flow run again makes the calls of a run without faults).
//
// Everything here runs on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZORObjectModel.h"

namespace hostsim {

// What an operation of the host opens, for the check of its result.
enum class Opens { Nothing, Dialog, Panel };

// One operation of the host into the module that a driver (a test, the scenario runner) performs,
// for the length of its scope: a filtering command with the object it is for (the physical id of
// the panel's object, the name of the dialog's filter). Windows instantiated while it is the
// innermost operation are its windows, for its object. Its result, when it has one, is given with
// Result before the scope ends.
class HostOperation {
 public:
  HostOperation(std::string iName, std::string iObject = {}, Opens iOpens = Opens::Nothing);
  ~HostOperation();
  HostOperation(const HostOperation&) = delete;
  HostOperation& operator=(const HostOperation&) = delete;
  void Result(HRESULT iResult);

 private:
  int m_index;
  uint64_t m_generation;
};

// Starts recording from an empty record (true), or stops and drops the record (false). ResetWorld
// stops it.
void RecordOutcomes(bool iOn);
bool RecordingOutcomes();

// What the rule finds wrong in the record, one text per problem.
std::vector<std::string> OutcomeProblems();

// Has every window of the module that is live with its controller answer its page once more, as the
// host would deliver the user's next step: a dialog receives its ready message (its page must get
// BuildGoodPaths) and then an apply (the dialog must reach the host's apply service or close
// itself, unless it never got that far before and makes no host call, as a dialog without a filter
// specification does); a panel receives its ready message (its page must get Init for its object).
// Call with no fault armed. The problems found.
std::vector<std::string> ProbeLiveWindows();

}  // namespace hostsim
