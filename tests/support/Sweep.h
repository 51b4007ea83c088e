// What the three sweeps share: the flows of both user interfaces with the worlds they run in, the
// re-entrant actions, one run of a flow under a plan of the stand-in's adversary, and the checks
// every run ends with. The failure, allocation and re-entrance sweeps differ only in their plans.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/Adversary.h"
#include "hostsim/HostForms.h"
#include "support/HostFixture.h"

namespace mektest::sweep {

// What a flow works on: the filter service as the host holds it, the dialog it opened, and where
// the run reports what goes wrong (actions that run re-entrantly report there too).
class SweepWorld {
 public:
  ZORIImmFilterWebInWin* Service();
  void Release();

  std::string dialog;
  std::vector<std::string>* problems = nullptr;

 private:
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_interface = nullptr;
};

struct Flow {
  enum Kind {
    Dialog,  // a flow of the dialog's world
    Panel,   // a flow of the panel's world
    Load,    // the act loads the module (nothing is loaded before it)
  };
  const char* name;
  Kind kind;
  std::function<void(SweepWorld&)> arrange;  // world and earlier steps; nothing misbehaves
  // The flow swept. It gives the HRESULT of the filter service's operation it calls, if any.
  std::function<std::optional<HRESULT>(SweepWorld&)> act;
  std::function<void(SweepWorld&)> expect;  // what the flow did when nothing misbehaved
  // For a flow with an HRESULT: whether the operation did its job. When it did not, its HRESULT
  // must be a failure.
  std::function<bool(SweepWorld&)> done = nullptr;
  // Whether the re-entrance sweep covers it: a host unloading a module does not call into it.
  bool reentrant = true;
  // The module is not loaded after the act (the flow unloads it).
  bool unloads = false;
  // The pointer-check reports (their expressions, in order) the act makes when nothing misbehaves.
  std::vector<std::string> pointerChecks = {};
};

const std::vector<Flow>& Flows();
// Parameters of a test per flow, and the test's name made from the flow's name.
std::vector<std::size_t> FlowIndices();
std::string FlowTestName(const ::testing::TestParamInfo<std::size_t>& iInfo);

// Something the host does from inside a call of the module: deliver a page message or an event,
// open or re-show the panel, release a factory panel, change the selection, delete a component.
// An action whose target is not there does nothing.
struct ReentryAction {
  const char* name;
  std::function<void(SweepWorld&)> run;
  // The action may delete a component (the module's deletion or the host's own).
  bool deletes = false;
};
const std::vector<ReentryAction>& ReentryActions();

// What the clean run of a flow gave, for the points a plan counts.
struct Baseline {
  uint64_t points = 0;
  std::vector<std::string> log;            // the names of the points, in order
  std::map<std::string, int> sideEffects;  // calls that do something the user sees, by name
  std::size_t pageCalls = 0;
  // The journal of the flow run again after the clean run, and after a run whose act did nothing
  // at all (normalised): a faulted run must be followed by one of the two.
  std::vector<std::string> rerunAfterDone;
  std::vector<std::string> rerunAfterNothing;
};

struct RunOptions {
  hostsim::AdversaryPlan plan;  // armed for the act only
  // The host forms the whole run is played under (set again after every reset of the world).
  std::vector<hostsim::HostFormSetting> forms;
  std::string what;             // how problems name the run
  const Baseline* baseline = nullptr;
  // The plan misbehaves somewhere: the run is checked against the baseline, the user interface
  // must work afterwards, and the flow run again must give a journal of a run without faults.
  bool faulted = false;
  // The misbehaviour is re-entrance: side effects are bounded per dialog rather than by the
  // baseline (an action may apply a filter of its own).
  bool reentrant = false;
};

struct RunResult {
  uint64_t counted = 0;
  std::vector<std::string> log;
  std::vector<std::string> problems;
  // The points counted inside the re-entrant action run at each point.
  std::map<uint64_t, uint64_t> inside;
};

// The re-entrant action each point of a plan runs.
using PointActions = std::map<uint64_t, const ReentryAction*>;

// The clean run of a flow counting the points of iKinds (with the point log), and the reference
// journals of the flow run again.
Baseline MakeBaseline(const Flow& iFlow, const hostsim::AdversaryPlan& iCounting, std::vector<std::string>& oProblems,
                      const std::vector<hostsim::HostFormSetting>& iForms = {});

// The host calls iFlow's act and iAction make one after the other, in the world the flow arranges
// and from a fresh load, in the order that makes more of them: the work the re-entrance sweep
// compares a run with when it runs the action from inside the flow's calls.
uint64_t CallsOneAfterTheOther(const Flow& iFlow, const ReentryAction& iAction);

// One run from a fresh module load; with an action, the plan's points run it re-entrantly.
RunResult RunFlow(const Flow& iFlow, const RunOptions& iOptions);
RunResult RunFlowWithAction(const Flow& iFlow, const RunOptions& iOptions, const ReentryAction& iAction);
RunResult RunFlowWithActions(const Flow& iFlow, const RunOptions& iOptions, const PointActions& iActions);

// The points of a run after point iNth that the clean run does not make at the same position: the
// calls of the error path a misbehaviour at iNth led to.
std::vector<uint64_t> ErrorPathPoints(const Baseline& iClean, const std::vector<std::string>& iFaultedLog, uint64_t iNth);

// At most iLimit of iPoints, chosen with a fixed seed (the same on every run), in order.
std::vector<uint64_t> Sample(std::vector<uint64_t> iPoints, std::size_t iLimit, uint64_t iSeed);

// Collects the problems of one sweep and prints its figures.
class SweepReport {
 public:
  explicit SweepReport(std::string iSweep) : m_sweep(std::move(iSweep)) {}
  void Add(const RunResult& iRun);
  void AddProblems(const std::vector<std::string>& iProblems);
  void AddFlow(const char* iFlow, uint64_t iPoints, uint64_t iRuns);
  // Prints the totals and fails the test when any problem was found.
  void Finish();

 private:
  std::string m_sweep;
  std::vector<std::string> m_problems;
  uint64_t m_points = 0;
  uint64_t m_runs = 0;
  double m_start = 0;
};

// The faulted runs of the failure and allocation sweeps: each point iCounting counts in the clean
// run misbehaves in turn, once alone and then (with iOnwards) with every later point as well.
// iPoint names a point in the problems ("call", "allocation"). Adds the runs and the flow's figures
// to ioReport.
void SweepEachPointAloneAndOnwards(const Flow& iFlow, const hostsim::AdversaryPlan& iCounting,
                                   const Baseline& iClean, const std::string& iPoint, SweepReport& ioReport,
                                   const std::vector<hostsim::HostFormSetting>& iForms = {}, bool iOnwards = true);

bool Verbose();
// The one point a sweep runs when MEK_SWEEP_POINT names one (to look at a problem in a debugger); 0:
// every point.
uint64_t OnlyPoint();

}  // namespace mektest::sweep
