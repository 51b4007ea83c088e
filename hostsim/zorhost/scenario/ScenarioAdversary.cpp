// The scenario runner's adversary commands: a host call made to fail (by its number, by a null
// result, by the module's allocation), a command run from inside a host call, the filter service
// asked for again, a window deleted by the host, and the format's version.
#include "scenario/ScenarioRunner.h"

namespace zorhost::scenario {

void CheckFormatVersion(const Args& iArgs) {
  const int64_t version = iArgs.Integer("version");
  if (version != kScenarioFormatVersion)
    iArgs.Fail("scenario format version " + std::to_string(version) + " is not known; this zorhost reads version " +
               std::to_string(kScenarioFormatVersion));
}

// Read checked the version already; a line driven on its own (the server's) is checked here.
void Runner::DoVersion(const Args& iArgs) { CheckFormatVersion(iArgs); }

namespace {

uint64_t Nth(const Args& iArgs) {
  const int64_t nth = iArgs.Integer("nth");
  if (nth < 1) iArgs.Fail("\"nth\" counts from 1");
  return static_cast<uint64_t>(nth);
}

}  // namespace

// "result": "error" (the call's failure) or "null" (success with no object, among the calls that
// give one).
void Runner::DoFailNth(const Args& iArgs) {
  const uint64_t nth = Nth(iArgs);
  const bool persistent = iArgs.Bool("persistent", false);
  const std::string result = iArgs.String("result", "error");
  if (result == "error") {
    hostsim::FailNthCall(nth, persistent);
    return;
  }
  if (result != "null") iArgs.Fail("\"result\" must be \"error\" or \"null\"");
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.pointerCallsOnly = true;
  plan.at = {nth};
  plan.onwards = persistent;
  plan.act = hostsim::Misbehaviour::NullResult;
  hostsim::ArmAdversary(std::move(plan));
}

void Runner::DoFailAllocation(const Args& iArgs) {
  if (!hostsim::StandardAllocationsCountable()) iArgs.Fail("this host program does not count the module's allocations");
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kStandardAllocationPoint;
  plan.at = {Nth(iArgs)};
  plan.onwards = iArgs.Bool("persistent", false);
  hostsim::ArmAdversary(std::move(plan));
}

void Runner::DoClearFaults(const Args&) { hostsim::ClearFaults(); }

// The "then" command runs from inside the Nth host call (of the name "call", or of any name), once
// that call is journaled and before it returns; with "persistent", from inside every later one too.
void Runner::DoReenter(const Args& iArgs) {
  hostsim::AdversaryPlan plan;
  plan.kinds = hostsim::kCallPoint;
  plan.call = iArgs.String("call", "");
  plan.at = {iArgs.Has("nth") ? Nth(iArgs) : 1};
  plan.onwards = iArgs.Bool("persistent", false);
  plan.act = hostsim::Misbehaviour::ReEnter;
  m_reentry = iArgs.Required("then");
  m_reentryLine = iArgs.LineNumber();
  plan.reentry = [this](const hostsim::PointInfo&) { RunReentry(); };
  hostsim::ArmAdversary(std::move(plan));
}

// Runs the kept command as if it were a line of its own; a line it cannot run ends the scenario
// after the command that made the host call.
void Runner::RunReentry() {
  if (m_reentryError) return;
  const Json command = m_reentry;
  const Args args(command, m_reentryLine);
  const std::string name = args.String("do");
  const Command* found = FindCommand(name);
  const std::string outerCommand = m_command;
  const int outerLine = m_line;
  const bool outerReentering = m_reentering;
  m_command = name;
  m_line = m_reentryLine;
  m_reentering = true;
  try {
    if (found->needsModule && !m_loaded) args.Fail("the module is not loaded");
    (this->*found->run)(args);
  } catch (const ScenarioError& error) {
    m_reentryError = error;
  } catch (const ZORNullHandleError& error) {
    Json record = Result();
    record["nullHandle"] = error.HandleType();
    Print(record);
  }
  m_command = outerCommand;
  m_line = outerLine;
  m_reentering = outerReentering;
}

// Each request of the late type must give the same object, with one more reference.
void Runner::DoService(const Args&) {
  ZORIImmFilterWebInWin* service = Service();
  Json record = Result();
  ZORBaseUnknown* again = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  if (!service || !again) {
    if (again) m_serviceRequests.push_back(again);
    record["service"] = nullptr;
    Print(record);
    return;
  }
  m_serviceRequests.push_back(again);
  record["same"] = again == m_service;
  record["references"] = hostsim::ReferenceCount(m_service);
  Print(record);
}

// The host deletes the window on its own: the component goes with its page, and its controller is
// released at once.
void Runner::DoDestroy(const Args& iArgs) {
  const std::string component = LiveComponent(iArgs);
  Json record = Result();
  record["destroyed"] = hostsim::DestroyComponent(component);
  FlushPageCalls();
  Print(record);
}

}  // namespace zorhost::scenario
