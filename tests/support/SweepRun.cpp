// One run of a flow under a plan of the stand-in's adversary, the checks it ends with, and the
// figures a sweep prints.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "hostsim/Outcome.h"
#include "support/Sweep.h"

namespace mektest::sweep {
namespace {

using hostsim::Payload;

// Calls that do something the user or the filter's owner sees; a run must not make one more often
// than the clean run does.
constexpr const char* kSideEffects[] = {"ApplyFilterFromWebInWin", "ModifyAndStorePLMFilter", "HighlightOccurrence",
                                        "NotificationPopUP",       "AddUsageProbe",           "StartPerfoProbe",
                                        "EndPerfoProbe",           "ExploreAndRepairFilter",  "ValidateFilter",
                                        "DisplayRepairFilterWarning"};

// Host-facing calls: anything they throw would unwind into the host.
void AsHost(const std::function<void()>& iCall, std::vector<std::string>& ioProblems) {
  // An exception becomes a recorded problem and the run goes on to its checks and clean-up, which
  // still have to happen.
  try {
    iCall();
  } catch (const std::exception& e) {
    ioProblems.push_back(std::string("exception reached the host: ") + e.what());
  } catch (...) {
    ioProblems.push_back("exception reached the host");
  }
}

// Position of the last journal entry of iCall for iInstance, or -1.
long LastEntry(const std::vector<hostsim::JournalEntry>& iJournal, const char* iCall, const std::string& iInstance) {
  // Later matches overwrite earlier ones: with entries at 2 and 7 the answer is 7. Entries whose
  // arguments are not an object are skipped, and one without an instance counts as having an empty
  // name.
  long found = -1;
  for (std::size_t i = 0; i < iJournal.size(); ++i)
    if (iJournal[i].call == iCall && iJournal[i].args.is_object() && iJournal[i].args.value("instance", "") == iInstance)
      found = static_cast<long>(i);
  return found;
}

// A component may be left without a controller only when the module asked for its deletion after
// instantiating it and the host refused.
void CheckControllers(std::vector<std::string>& ioProblems) {
  const std::vector<hostsim::JournalEntry> journal = hostsim::Journal();
  for (const std::string& name : hostsim::ComponentNames()) {
    const auto state = hostsim::Component(name);
    if (!state || state->hasController) continue;
    const long instantiated = LastEntry(journal, "ZORCAfrInstantiateComponent", name);
    // Instantiated at 4 and deletion asked for at 9 is accepted. Without a deletion the position
    // is -1, and a deletion at 2 belongs to an earlier window of that name, so both are reported.
    if (instantiated < 0 || LastEntry(journal, "ZORCAfrDeleteComponent", name) < instantiated)
      ioProblems.push_back("component " + name + " left without its controller");
  }
}

// Each listed call gets an entry even when its count is 0, which lets Run look up any of them in
// the baseline with at and not throw.
std::map<std::string, int> SideEffects() {
  std::map<std::string, int> counts;
  for (const char* call : kSideEffects) counts[call] = static_cast<int>(mektest::Calls(call).size());
  return counts;
}

// Adds the panel's calls and, when a dialog was recorded, the dialog's. Run takes this before and
// after the act and uses the difference.
std::size_t PageCallCount(const SweepWorld& iWorld) {
  std::size_t count = hostsim::PageCalls(kPanelComponent).size();
  if (!iWorld.dialog.empty()) count += hostsim::PageCalls(iWorld.dialog).size();
  return count;
}

// The user interface the flow belongs to opens and answers once the host works again.
void Recover(const Flow& iFlow, SweepWorld& ioWorld, std::vector<std::string>& ioProblems) {
  // A flow may have unloaded the module, so it is loaded again if necessary. Without it nothing
  // further can be tried, hence the early return.
  if (!hostsim::ModuleLoaded() && hostsim::LoadModule(mektest::ModulePath()) != S_OK) {
    ioProblems.push_back("the module does not load again");
    return;
  }
  if (iFlow.kind == Flow::Panel) {
    // Some panel flows take the layout or the editor away while arranging; both are given back, or
    // the panel could not be expected to open here.
    hostsim::SetLayout(true);
    hostsim::SetEditor(true);
    ZORIImmFilterWebInWin* service = ioWorld.Service();
    // The result is not looked at: what counts is the state read afterwards, that is a visible
    // panel with a controller whose page has received Init.
    if (service) service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1"));
    if (hostsim::Component(kPanelComponent) && hostsim::Component(kPanelComponent)->hasController)
      hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready"));
    const auto state = hostsim::Component(kPanelComponent);
    bool init = false;
    for (const hostsim::PageCall& call : hostsim::PageCalls(kPanelComponent)) init = init || call.function == "Init";
    if (!state || !state->hasController || !state->visible || !init)
      ioProblems.push_back("the panel does not open and answer afterwards");
    return;
  }
  if (!hostsim::Specification("setup")) return;  // a world without the dialog's objects
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  const auto& additional = hostsim::MakePathList({});
  const std::size_t before = hostsim::ComponentNames().size();
  ZORIImmFilterWebInWin* service = ioWorld.Service();
  if (service)
    service->OpenExplicitFilterDialog(0, u"Again", u"", u"", u"", hostsim::Specification("setup"), nullptr, paths,
                                      additional);
  const std::vector<std::string> names = hostsim::ComponentNames();
  // Exactly one more component must have appeared for the last name to be taken as the new dialog.
  // From 1 to 2 is accepted; an unchanged count leaves the name empty and is reported below.
  const std::string dialog = names.size() == before + 1 ? names.back() : std::string();
  if (!dialog.empty() && hostsim::Component(dialog)->hasController)
    hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready"));
  bool answered = false;
  if (!dialog.empty())
    for (const hostsim::PageCall& call : hostsim::PageCalls(dialog)) answered = answered || call.function == "BuildGoodPaths";
  // The order of the tests matters: the empty name is ruled out before the component's state is
  // dereferenced.
  if (dialog.empty() || !hostsim::Component(dialog)->hasController || !answered)
    ioProblems.push_back("a dialog does not open and answer afterwards");
}

// The journal as the flow run again is compared: dialog numbers and subscription identifiers
// depend on what ran before and are left out, and so are the meta-class records, which a module
// builds once, on first use.
std::vector<std::string> Normalised(const std::vector<hostsim::JournalEntry>& iJournal) {
  // The number after the prefix is replaced, so ZORWebFilterViewer3 and ZORWebFilterViewer12 both
  // read ZORWebFilterViewer# and two runs can be compared line by line.
  static const std::regex dialogNumber("ZORWebFilterViewer[0-9]+");
  std::vector<std::string> lines;
  lines.reserve(iJournal.size());
  for (const hostsim::JournalEntry& entry : iJournal) {
    if (entry.call == "fct_RetrieveMetaObject" || entry.call == "Tie_InitMetaObject") continue;
    // Works on a copy, so the identifier can be dropped from the comparison without touching the
    // journal entry.
    hostsim::Json args = entry.args;
    if (entry.call == "RemoveCallback" && args.is_object()) args.erase("id");
    lines.push_back(std::regex_replace(entry.call + " " + args.dump(), dialogNumber, "ZORWebFilterViewer#"));
  }
  return lines;
}

// The flow once more in the same module load, from a fresh world; its journal.
std::vector<std::string> RunAgain(const Flow& iFlow, const std::vector<hostsim::HostFormSetting>& iForms,
                                  SweepWorld& ioWorld, std::vector<std::string>& ioProblems) {
  // The host gives back what it held of the first run, as a new session would.
  ioWorld.Release();
  // A load flow has to begin without the module because its act loads it. The other flows keep the
  // load of the first run, so that state left in the module shows up in the second journal.
  if (iFlow.kind == Flow::Load) {
    hostsim::ResetWorld();
    hostsim::UnloadModule();
  } else {
    if (!hostsim::ModuleLoaded()) hostsim::LoadModule(mektest::ModulePath());
    hostsim::ResetWorld();
  }
  // The forms are set after the world is reset, in the same order as in Run, so both runs meet the
  // same host.
  hostsim::SetHostForms(iForms);
  // The name belongs to the first run's window. A flow that opens a dialog records the new name
  // while arranging or acting.
  ioWorld.dialog.clear();
  AsHost([&] { iFlow.arrange(ioWorld); }, ioProblems);
  // Clearing after the arrangement limits the compared journal to the act and the turn of the
  // host's loop that follows it.
  hostsim::ClearJournal();
  AsHost(
      [&] {
        iFlow.act(ioWorld);
        hostsim::TurnHostLoop();
      },
      ioProblems);
  std::vector<std::string> journal = Normalised(hostsim::Journal());
  // A flow that unloads leaves no module behind, while Run unloads one at its end, so it is loaded
  // again here.
  if (iFlow.unloads && !hostsim::ModuleLoaded() && hostsim::LoadModule(mektest::ModulePath()) != S_OK)
    ioProblems.push_back("the module does not load again");
  return journal;
}

std::string Describe(const std::vector<std::string>& iJournal) {
  std::string text;
  for (const std::string& line : iJournal) text += "\n      " + line;
  return text;
}

// Plan is an ordinary run, clean or faulted. The reference modes supply journals to compare with:
// ReferenceDone carries out the act before the flow is run again, ReferenceNothing leaves it out.
enum class Mode { Plan, ReferenceDone, ReferenceNothing };

// The pointer-check reports of a run's act: each names the line of the module's sources that holds
// it, and a run in which nothing misbehaves makes exactly those its flow expects.
void CheckPointerChecks(const Flow& iFlow, const RunOptions& iOptions, Mode iMode, std::size_t iFrom,
                        std::vector<std::string>& ioProblems) {
  // Only reports from iFrom onwards are read, since the earlier ones were made while arranging the
  // world.
  const std::vector<hostsim::PointerCheck>& checks = hostsim::PointerChecks();
  std::vector<std::string> expressions;
  std::string reports;
  for (std::size_t i = iFrom; i < checks.size(); ++i) {
    expressions.push_back(checks[i].expression);
    reports += " " + checks[i].expression + " (" + checks[i].file + ":" + std::to_string(checks[i].line) + ")";
    if (std::string wrong = mektest::PointerCheckAgainstSources(checks[i]); !wrong.empty())
      ioProblems.push_back(wrong);
  }
  // The list must match in content, order and number. A flow that expects pLayout once fails when
  // it is missing or comes twice; faulted and reference runs skip this comparison.
  if (!iOptions.faulted && iMode == Mode::Plan && expressions != iFlow.pointerChecks)
    ioProblems.push_back("pointer-check reports where nothing misbehaved:" + (reports.empty() ? std::string(" none") : reports) +
                         "; the flow expects " + std::to_string(iFlow.pointerChecks.size()));
}

// Only the result is returned to the sweeps; the other members are what MakeBaseline keeps and
// what a faulted run is compared with.
struct Outcome {
  RunResult result;
  std::vector<std::string> rerun;
  std::map<std::string, int> sideEffects;
  std::size_t pageCalls = 0;
};

// Arranges the world, arms the adversary around the act alone, disarms it, checks what is left,
// and for faulted and reference runs recovers and runs the flow again. Clean-up and the leak
// checks come last, when nothing of the run should be alive.
Outcome Run(const Flow& iFlow, const RunOptions& iOptions, Mode iMode, const PointActions* iActions) {
  Outcome outcome;
  RunResult& result = outcome.result;
  std::vector<std::string>& problems = result.problems;
  hostsim::ResetWorld();
  hostsim::ClearMisuses();
  hostsim::ClearPointerChecks();
  if (!hostsim::SetHostForms(iOptions.forms)) problems.push_back("a host form the registry does not know");
  // A load flow is excepted because loading the module is its act, and its points have to be
  // counted there.
  if (iFlow.kind != Flow::Load && hostsim::LoadModule(mektest::ModulePath()) != S_OK) {
    problems.push_back("module did not load");
    return outcome;
  }
  SweepWorld world;
  // Lets an action that runs deep inside the act, such as the nesting chains, report into this
  // run's list.
  world.problems = &problems;
  hostsim::RecordOutcomes(true);
  AsHost([&] { iFlow.arrange(world); }, problems);
  // An ASSERT in arrange returns only from that function, so the failure has to be asked for here.
  // The recorded problem then keeps the act from running.
  if (::testing::Test::HasFatalFailure()) problems.push_back("the world could not be arranged");
  // From here on the journal holds only what the act and the steps after it do, which is what the
  // call counts below rely on.
  hostsim::ClearJournal();
  const std::size_t pagesBefore = PageCallCount(world);
  const std::size_t checksBefore = hostsim::PointerChecks().size();

  hostsim::AdversaryPlan plan = iOptions.plan;
  // The log is always needed: MakeBaseline stores it to name points, and ErrorPathPoints compares
  // a faulted log with it.
  plan.log = true;
  if (iActions)
    plan.reentry = [&world, &problems, &result, iActions](const hostsim::PointInfo& iPoint) {
      // Actions are looked up by the point's number; a point without one passes unchanged.
      auto found = iActions->find(iPoint.number);
      if (found == iActions->end()) return;
      const uint64_t before = hostsim::CountedPoints();
      AsHost([&] { found->second->run(world); }, problems);
      // Credits the points counted during the action to the point where it ran: a counter going
      // from 12 to 20 adds 8.
      result.inside[iPoint.number] += hostsim::CountedPoints() - before;
    };
  // Stays empty when the act has no result or throws, and then the false-success check below does
  // not apply; an exception has already been recorded by AsHost.
  std::optional<HRESULT> hr;
  // Whether the operation did its job, as it returned: what the host's loop does afterwards is
  // another matter.
  bool done = true;
  if (problems.empty() && iMode != Mode::ReferenceNothing) {
    hostsim::ArmAdversary(std::move(plan));
    AsHost(
        [&] {
          hr = iFlow.act(world);
          if (hr && iFlow.done) done = iFlow.done(world);
          // The host's event loop turns after its command, as after each event it delivers.
          hostsim::TurnHostLoop();
        },
        problems);
    // The counter and the log are read before ClearFaults ends the plan.
    result.counted = hostsim::CountedPoints();
    result.log = hostsim::CountedPointLog();
  }
  // The checks, the recovery and the second run below call the host themselves and need it
  // working, so the faults end here.
  hostsim::ClearFaults();
  CheckPointerChecks(iFlow, iOptions, iMode, checksBefore, problems);
  // Taken before expect, the window probes and Recover, whose own calls must not count against the
  // act.
  outcome.sideEffects = SideEffects();
  // A window destroyed during the act can make the count drop, and the unsigned difference would
  // wrap. With 3 before and 1 now this gives 1 - 1 = 0; with 2 before and 5 now it gives 5 - 2 =
  // 3.
  outcome.pageCalls = PageCallCount(world) - std::min(PageCallCount(world), pagesBefore);

  CheckControllers(problems);
  if (!mektest::Calls("null handle").empty()) problems.push_back("an empty handle was used");
  // A failure may leave the job undone, a success may not. SUCCEEDED also covers S_FALSE, so that
  // answer is held to the same rule.
  if (hr && SUCCEEDED(*hr) && !done)
    problems.push_back("the operation did not do its job yet returned success " + std::to_string(*hr));
  // Only a clean run must reach the flow's full outcome. A faulted one may rightly end in failure
  // and is judged by the general rules instead.
  if (!iOptions.faulted && iMode == Mode::Plan) iFlow.expect(world);
  // The outcome rule (hostsim/Outcome.h): what the run left, then every window left open answering
  // its page once more.
  for (const std::string& problem : hostsim::OutcomeProblems()) problems.push_back("outcome: " + problem);
  if (hostsim::ModuleLoaded())
    AsHost([&] {
      for (const std::string& problem : hostsim::ProbeLiveWindows()) problems.push_back("outcome: " + problem);
    }, problems);
  // What the flow's own unload kept is its expected outcome; the run's own unload at the end reports
  // on a fresh load.
  if (iFlow.unloads && !hostsim::ModuleLoaded() && hostsim::LoadModule(mektest::ModulePath()) != S_OK)
    problems.push_back("the module does not load again");
  if (iOptions.faulted && iOptions.baseline) {
    // An action can itself cause probes, highlights or page calls, so the clean run's counts are
    // no limit here. Only the three calls that must not be repeated are held to one each.
    if (iOptions.reentrant) {
      for (const char* call : {"ApplyFilterFromWebInWin", "ModifyAndStorePLMFilter", "NotificationPopUP"})
        if (outcome.sideEffects[call] > 1) problems.push_back(std::string(call) + " made more than once");
    } else {
      // Fewer calls than in the clean run are accepted, since a fault may stop the flow early;
      // more would mean that something was done twice.
      for (const auto& [call, count] : outcome.sideEffects)
        if (count > iOptions.baseline->sideEffects.at(call))
          problems.push_back(call + " made " + std::to_string(count) + " times, " +
                             std::to_string(iOptions.baseline->sideEffects.at(call)) + " in the clean run");
      if (outcome.pageCalls > iOptions.baseline->pageCalls)
        problems.push_back("the pages received " + std::to_string(outcome.pageCalls) + " calls, " +
                           std::to_string(iOptions.baseline->pageCalls) + " in the clean run");
    }
  }
  if (iMode == Mode::Plan && !iOptions.faulted && Verbose()) {
    int i = 0;
    for (const std::string& call : hostsim::JournalCalls()) std::cerr << ++i << " " << call << "\n";
  }
  // An ordinary clean run skips all this. Its counterpart journals come from the two reference
  // runs, which do pass through here.
  if (iOptions.faulted || iMode != Mode::Plan) {
    if (iFlow.unloads && problems.empty()) {
      // The windows the unloaded module left belong to its old load; a fresh load works in a world
      // the host has cleared.
      hostsim::ResetWorld();
      hostsim::SetHostForms(iOptions.forms);
      if (!hostsim::ModuleLoaded()) hostsim::LoadModule(mektest::ModulePath());
      // For a flow that unloads, arranging it again is the proof of recovery, because its
      // arrangement opens the dialog or the panel.
      AsHost([&] { iFlow.arrange(world); }, problems);
      if (::testing::Test::HasFatalFailure()) problems.push_back("the user interface does not open after the unload");
    } else if (problems.empty()) {
      AsHost([&] { Recover(iFlow, world, problems); }, problems);
    }
    // Skipped once a problem is known, which leaves the list empty; the comparison below therefore
    // also requires that there are no problems.
    if (problems.empty()) outcome.rerun = RunAgain(iFlow, iOptions.forms, world, problems);
    // Either reference will do, because a faulted first run may have completed its job or left
    // nothing behind. A journal that matches neither points to state left half-way.
    if (iOptions.faulted && iOptions.baseline && problems.empty() && outcome.rerun != iOptions.baseline->rerunAfterDone &&
        outcome.rerun != iOptions.baseline->rerunAfterNothing)
      problems.push_back("the flow run again made other calls than after a run without faults:" +
                         Describe(outcome.rerun) + "\n    after a clean run:" +
                         Describe(iOptions.baseline->rerunAfterDone));
  }

  // The order matters: the test's own references go first, then the host's world, then the module.
  // Whatever is still alive after that is reported as left behind.
  AsHost([&] { world.Release(); }, problems);
  hostsim::ResetWorld();
  hostsim::UnloadModule();
  // What Recover and the run again reported is read against the sources as well.
  for (const hostsim::PointerCheck& check : hostsim::PointerChecks())
    if (std::string wrong = mektest::PointerCheckAgainstSources(check); !wrong.empty()) problems.push_back(wrong);
  hostsim::ClearPointerChecks();
  const std::string live = hostsim::DescribeLiveObjects();
  if (!live.empty()) problems.push_back("left alive: " + live);
  // What the module leaked does not live on into the next run.
  if (!live.empty()) hostsim::TakeBackOutstandingReferences();
  const std::string kept = hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState());
  if (!kept.empty()) problems.push_back(kept);
  for (const std::string& misuse : hostsim::Misuses()) problems.push_back("host misuse: " + misuse);
  hostsim::ClearMisuses();
  // Each problem is prefixed with the flow and its circumstances, so a line reads like "open the
  // dialog, nothing misbehaving: left alive: ..." and can be understood without the rest of the
  // report.
  std::string what = iOptions.what.empty() ? "nothing misbehaving" : iOptions.what;
  for (const hostsim::HostFormSetting& form : iOptions.forms) what += ", the host's " + hostsim::Describe(form);
  for (std::string& problem : problems) problem = std::string(iFlow.name) + ", " + what + ": " + problem;
  return outcome;
}

}  // namespace

// Only the presence of the variable counts, so setting it to 0 also turns the output on.
bool Verbose() { return std::getenv("MEK_SWEEP_VERBOSE") != nullptr; }

// Points are numbered from 1, which leaves 0 free to mean that no single point was chosen. Text
// that is not a number gives 0 as well.
uint64_t OnlyPoint() {
  const char* only = std::getenv("MEK_SWEEP_POINT");
  return only ? std::strtoull(only, nullptr, 10) : 0;
}

// Makes three runs: a clean one for the counts and the log, and two references for the journals of
// the flow run again. Problems from all three are appended to the caller's list.
Baseline MakeBaseline(const Flow& iFlow, const hostsim::AdversaryPlan& iCounting, std::vector<std::string>& oProblems,
                      const std::vector<hostsim::HostFormSetting>& iForms) {
  Baseline baseline;
  RunOptions options;
  options.forms = iForms;
  options.plan = iCounting;
  // With no points chosen and no re-entry the plan only counts, but it keeps the caller's other
  // settings, so the numbering matches that of the faulted runs.
  options.plan.at.clear();
  options.plan.reentry = nullptr;
  Outcome clean = Run(iFlow, options, Mode::Plan, nullptr);
  oProblems.insert(oProblems.end(), clean.result.problems.begin(), clean.result.problems.end());
  baseline.points = clean.result.counted;
  baseline.log = clean.result.log;
  baseline.sideEffects = clean.sideEffects;
  baseline.pageCalls = clean.pageCalls;
  options.what = "reference run again after a clean run";
  Outcome done = Run(iFlow, options, Mode::ReferenceDone, nullptr);
  options.what = "reference run again after a run that did nothing";
  Outcome nothing = Run(iFlow, options, Mode::ReferenceNothing, nullptr);
  oProblems.insert(oProblems.end(), done.result.problems.begin(), done.result.problems.end());
  oProblems.insert(oProblems.end(), nothing.result.problems.begin(), nothing.result.problems.end());
  baseline.rerunAfterDone = done.rerun;
  baseline.rerunAfterNothing = nothing.rerun;
  return baseline;
}

// Runs the flow and the action in both orders without nesting them and returns the larger number
// of call points: 40 and 46 give 46. It returns 0 when the module does not load.
uint64_t CallsOneAfterTheOther(const Flow& iFlow, const ReentryAction& iAction) {
  uint64_t most = 0;
  for (const bool actionFirst : {false, true}) {
    // The list only serves AsHost and the world; these runs measure, and their problems are not
    // passed on.
    std::vector<std::string> problems;
    hostsim::ResetWorld();
    if (iFlow.kind != Flow::Load && hostsim::LoadModule(mektest::ModulePath()) != S_OK) return 0;
    SweepWorld world;
    world.problems = &problems;
    AsHost([&] { iFlow.arrange(world); }, problems);
    hostsim::AdversaryPlan counting;
    counting.kinds = hostsim::kCallPoint;
    hostsim::ArmAdversary(std::move(counting));
    if (actionFirst) AsHost([&] { iAction.run(world); }, problems);
    AsHost([&] { iFlow.act(world); }, problems);
    if (!actionFirst) AsHost([&] { iAction.run(world); }, problems);
    // Read before the clean-up, whose calls do not belong to the figure.
    most = std::max(most, hostsim::CountedPoints());
    hostsim::ClearFaults();
    AsHost([&] { world.Release(); }, problems);
    hostsim::ResetWorld();
    // The act may already have unloaded the module, so this asks first.
    if (hostsim::ModuleLoaded()) hostsim::UnloadModule();
    hostsim::ClearMisuses();
  }
  return most;
}

RunResult RunFlow(const Flow& iFlow, const RunOptions& iOptions) { return Run(iFlow, iOptions, Mode::Plan, nullptr).result; }

// Runs the same action at each point the plan names. Only its address is stored, which is enough
// because the run ends before this function returns.
RunResult RunFlowWithAction(const Flow& iFlow, const RunOptions& iOptions, const ReentryAction& iAction) {
  PointActions actions;
  for (const uint64_t point : iOptions.plan.at) actions[point] = &iAction;
  return Run(iFlow, iOptions, Mode::Plan, &actions).result;
}

RunResult RunFlowWithActions(const Flow& iFlow, const RunOptions& iOptions, const PointActions& iActions) {
  return Run(iFlow, iOptions, Mode::Plan, &iActions).result;
}

// Compares the logs position by position after the faulted point. With a clean log A B C D, a
// faulted log A B X D E and iNth 2, the points are 3, which differs, and 5, which lies past the
// clean log's end.
std::vector<uint64_t> ErrorPathPoints(const Baseline& iClean, const std::vector<std::string>& iFaultedLog,
                                      uint64_t iNth) {
  std::vector<uint64_t> points;
  for (uint64_t m = iNth + 1; m <= iFaultedLog.size(); ++m)
    if (m > iClean.log.size() || iClean.log[m - 1] != iFaultedLog[m - 1]) points.push_back(m);
  return points;
}

std::vector<uint64_t> Sample(std::vector<uint64_t> iPoints, std::size_t iLimit, uint64_t iSeed) {
  // A list within the limit comes back untouched and in its given order; only a longer one is
  // shuffled and cut.
  if (iPoints.size() <= iLimit) return iPoints;
  // The fixed seed makes the choice repeatable with the same library, so a failing sample can be
  // run again.
  std::mt19937_64 random(iSeed);
  std::shuffle(iPoints.begin(), iPoints.end(), random);
  iPoints.resize(iLimit);
  // Shuffling lost the order, and sorting restores it, so the chosen points run from the lowest to
  // the highest.
  std::sort(iPoints.begin(), iPoints.end());
  return iPoints;
}

namespace {
// The steady clock does not jump when the system time is changed, so differences between two
// readings are real durations.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void SweepReport::Add(const RunResult& iRun) {
  ++m_runs;
  // Zero marks a clock that has not started. It starts when the first finished run is handed in,
  // so the total leaves out that run's own time.
  if (m_start == 0) m_start = Now();
  if (Verbose())
    for (const std::string& problem : iRun.problems) std::cerr << problem << "\n";
  m_problems.insert(m_problems.end(), iRun.problems.begin(), iRun.problems.end());
}

// Takes problems that belong to no counted run, so the number of runs stays as it is.
void SweepReport::AddProblems(const std::vector<std::string>& iProblems) {
  m_problems.insert(m_problems.end(), iProblems.begin(), iProblems.end());
}

void SweepReport::AddFlow(const char* iFlow, uint64_t iPoints, uint64_t iRuns) {
  // Only the points are added up here. The runs given are just printed, as Add already counts each
  // one.
  m_points += iPoints;
  std::cout << "[ " << m_sweep << " ] " << iFlow << ": " << iPoints << " points, " << iRuns << " runs\n";
}

// Prints the totals first, so the figures appear even when the expectation below fails. A sweep
// without runs reports 0 seconds.
void SweepReport::Finish() {
  const double seconds = m_start == 0 ? 0 : Now() - m_start;
  std::cout << "[ " << m_sweep << " ] " << m_points << " points, " << m_runs << " runs in " << seconds << " s\n";
  constexpr std::size_t kShown = 40;
  std::string shown;
  // The list is cut at 40 to keep the failure readable, while the message still gives the full
  // number: 55 problems print as 55 with the first 40 shown.
  for (std::size_t i = 0; i < m_problems.size() && i < kShown; ++i) shown += "\n  " + m_problems[i];
  EXPECT_TRUE(m_problems.empty()) << m_problems.size() << " problems:" << shown;
}

// Runs the flow once for each counted point with that point failing alone and, if asked, once more
// with every later point failing too. The baseline must come from the same plan and forms, or the
// numbers name different points.
void SweepEachPointAloneAndOnwards(const Flow& iFlow, const hostsim::AdversaryPlan& iCounting,
                                   const Baseline& iClean, const std::string& iPoint, SweepReport& ioReport,
                                   const std::vector<hostsim::HostFormSetting>& iForms, bool iOnwards) {
  const uint64_t runsPerPoint = iOnwards ? 2 : 1;
  const uint64_t only = OnlyPoint();
  // Numbers start at 1 and the log at 0, hence n - 1 when the point is described below.
  for (uint64_t n = 1; n <= iClean.points; ++n) {
    if (only != 0 && n != only) continue;
    for (const bool onwards : {false, true}) {
      if (onwards && !iOnwards) continue;
      RunOptions options;
      options.forms = iForms;
      options.plan = iCounting;
      // Names the single point to fail; the copied counting plan supplies the kinds of points that
      // the number refers to.
      options.plan.at = {n};
      options.plan.onwards = onwards;
      options.what = iPoint + " " + std::to_string(n) +
                     (n <= iClean.log.size() ? " (" + iClean.log[n - 1] + ")" : std::string()) +
                     (onwards ? " and every one after it failing" : " failing alone");
      // The baseline is passed by address and must outlive the run; it supplies the limits for
      // side effects and page calls and the two reference journals.
      options.baseline = &iClean;
      options.faulted = true;
      ioReport.Add(RunFlow(iFlow, options));
    }
  }
  // One or two runs per point, every point run.
  ioReport.AddFlow(iFlow.name, runsPerPoint * iClean.points, runsPerPoint * iClean.points);
}

}  // namespace mektest::sweep
