// The scenario runner of `zorhost run`: reads JSON Lines, checks each line's command and keys, and
// runs the lines in order. The commands set up the stand-in host's world (ScenarioWorld.cpp), play
// the host and the pages against the loaded module (ScenarioHost.cpp) and print what happened
// (ScenarioOutput.cpp).
#include "scenario/Scenario.h"

#include "scenario/ScenarioRunner.h"

#include <algorithm>

#include "hostsim/Adversary.h"

namespace zorhost {
namespace scenario {

const std::vector<Command>& Runner::Commands() {
  static const std::vector<Command> commands = {
      {"arg", &Runner::DoArg, {"name", "value"}, false},
      {"env", &Runner::DoEnv, {"name", "value"}, false},
      {"layout", &Runner::DoLayout, {"exists"}, false},
      {"viewer", &Runner::DoViewer, {"id"}, false},
      {"editor", &Runner::DoEditor, {"exists", "selectionSet"}, false},
      {"catalog", &Runner::DoCatalog, {"catalog", "key", "text"}, false},
      {"object", &Runner::DoObject, {"physicalId", "logicalId", "name", "coreKind", "hasPLMID", "path"}, false},
      {"specification",
       &Runner::DoSpecification,
       {"name", "identificator", "configuration", "repairFirst", "repairSecond", "repairBase", "answersRepair",
        "queryFilterResult", "nullFirstObject", "nullQueryFilter", "hasEntry", "children"},
       false},
      {"description folder", &Runner::DoDescriptionFolder, {"path"}, false},
      {"description", &Runner::DoDescription, {"file", "component", "elements", "remove"}, false},
      {"outcome", &Runner::DoOutcome, {"service", "hr", "outputs", "clear"}, false},
      {"completion", &Runner::DoCompletion, {"unknown"}, false},
      {"delete object", &Runner::DoDeleteObject, {"physicalId"}, false},
      {"host form", &Runner::DoHostForm, {"name", "value"}, false},
      {"fail", &Runner::DoFail, {"call"}, false},
      {"fail nth", &Runner::DoFailNth, {"nth", "persistent", "result"}, false},
      {"fail allocation", &Runner::DoFailAllocation, {"nth", "persistent"}, false},
      {"reenter", &Runner::DoReenter, {"call", "nth", "persistent", "then"}, false},
      {"clear faults", &Runner::DoClearFaults, {}, false},
      {"version", &Runner::DoVersion, {"version"}, false},
      {"open dialog",
       &Runner::DoOpenDialog,
       {"applyMode", "filterName", "string2", "string3", "string4", "specification", "identificator", "filterPaths",
        "additionalPaths"},
       true},
      {"explore", &Runner::DoExplore, {"identificator"}, true},
      {"validate", &Runner::DoValidate, {"identificator"}, true},
      {"repair warning", &Runner::DoRepairWarning, {}, true},
      {"open panel", &Runner::DoOpenPanel, {"id"}, true},
      {"factory create", &Runner::DoFactoryCreate, {"handle"}, true},
      {"factory release", &Runner::DoFactoryRelease, {"handle"}, true},
      {"service", &Runner::DoService, {}, true},
      {"create", &Runner::DoCreate, {"lateType"}, true},
      {"destroy", &Runner::DoDestroy, {"component"}, false},
      {"message", &Runner::DoMessage, {"component", "text", "payload", "number"}, true},
      {"event", &Runner::DoEvent, {"component", "event", "property", "text", "payload", "number"}, true},
      {"close", &Runner::DoClose, {"component"}, true},
      {"select", &Runner::DoSelect, {"entries"}, false},
      {"notify other", &Runner::DoNotifyOther, {}, false},
      {"show", &Runner::DoShow, {"what", "specification", "child", "node"}, false},
      {"unload", &Runner::DoUnload, {}, true},
      {"load", &Runner::DoLoad, {}, false},
  };
  return commands;
}

// A command's name and keys; a "reenter" line's command as well.
void Runner::Check(const Json& iCommand, int iNumber) {
  if (!iCommand.is_object()) throw ScenarioError{iNumber, "a line must hold one JSON object"};
  const Args args(iCommand, iNumber);
  const std::string name = args.String("do");
  const Command* command = FindCommand(name);
  if (!command) throw ScenarioError{iNumber, "unknown command " + Quoted(name)};
  std::vector<const char*> keys = command->keys;
  keys.push_back("do");
  for (auto item = iCommand.begin(); item != iCommand.end(); ++item) {
    bool known = false;
    for (const char* key : keys) known = known || item.key() == key;
    if (!known) throw ScenarioError{iNumber, "unknown key " + Quoted(item.key()) + " for " + Quoted(name)};
  }
  if (name == "reenter") {
    const Json* nested = args.Find("then");
    if (!nested || !nested->is_object()) throw ScenarioError{iNumber, "\"then\" must be a command object"};
    const std::string nestedName = Args(*nested, iNumber).String("do");
    for (const char* refused : {"reenter", "load", "unload", "version"})
      if (nestedName == refused)
        throw ScenarioError{iNumber, Quoted(nestedName) + " cannot run from inside a host call"};
    Check(*nested, iNumber);
  }
}

const Command* Runner::FindCommand(const std::string& iName) {
  for (const Command& command : Commands())
    if (iName == command.name) return &command;
  return nullptr;
}

bool Runner::IsWorldSetup(const std::string& iName) {
  static const char* const kWorld[] = {"arg",         "env",         "layout",  "viewer", "editor",
                                       "catalog",     "object",      "specification", "description folder",
                                       "description", "outcome",     "completion", "host form", "fail",
                                       "fail nth",    "clear faults"};
  for (const char* name : kWorld)
    if (iName == name) return true;
  return false;
}

// All lines are read and checked for JSON, the command name and the key names before anything
// runs, so that a typing mistake anywhere stops the run before the module is touched. Types,
// missing keys and references are checked when the line runs.
std::vector<Line> Runner::Read(std::istream& iInput) {
  std::vector<Line> lines;
  std::string text;
  int number = 0;
  while (std::getline(iInput, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    Line line;
    line.number = number;
    // A lone surrogate escape ("\ud800" alone) is one UTF-16 code unit, as the module and the
    // pages see texts: strings are read as WTF-8, and Utf16OfWtf8 gives the units back.
    hostsim::JsonReadError error;
    std::optional<Json> command = hostsim::ParseJsonKeepingSurrogates(text, error);
    if (!command) throw ScenarioError{number, "malformed JSON at byte " + std::to_string(error.byte)};
    line.command = std::move(*command);
    Check(line.command, number);
    // The version is checked while reading, so that a scenario of another version touches
    // nothing, and every reader of scenarios (run, sweep, serve --world) refuses it alike.
    if (const Args args(line.command, number); args.String("do") == "version") {
      if (!lines.empty()) throw ScenarioError{number, "\"version\" must be the first command of a scenario"};
      CheckFormatVersion(args);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void Runner::Execute(const Json& iCommand, int iLine) {
  const Args args(iCommand, iLine);
  m_line = iLine;
  m_command = args.String("do");
  const Command* command = FindCommand(m_command);
  if (!command) args.Fail("unknown command " + Quoted(m_command));
  m_lastResult = Json();
  if (command->needsModule && !m_loaded) args.Fail("the module is not loaded (\"load\" loads it again)");
  (this->*command->run)(args);
  // The host's event loop turns after each of its commands (what a host form puts off until then).
  hostsim::TurnHostLoop();
  FlushPageCalls();
  CheckPointerReports();
}

int Runner::Finish(const std::string& iWhere) {
  m_line = 0;
  m_command = "end";
  if (m_loaded) Unload(iWhere);
  RemoveDescriptionCopy();
  return m_status;
}

int Runner::Run(std::istream& iInput) {
  std::vector<Line> lines;
  try {
    lines = Read(iInput);
  } catch (const ScenarioError& error) {
    m_err << "line " << error.line << ": " << error.what << "\n";
    return kScenarioInvalid;
  }

  const SweepPoint::Kind sweep = m_options.point.kind;
  // A sweep puts its own misbehaviour at each point: the scenario's own injected faults and
  // re-entrant commands would re-arm or disarm the plan, so its "fail", "fail nth", "fail
  // allocation", "reenter" and "clear faults" lines are left out of every run of a sweep (the
  // counting run too, so that the points are the same).
  auto skipped = [sweep](const std::string& iName) {
    return sweep != SweepPoint::None && (iName == "fail" || iName == "fail nth" || iName == "fail allocation" ||
                                         iName == "reenter" || iName == "clear faults");
  };
  // The re-entrant actions of a sweep: each distinct host action line of the scenario, and the
  // host deleting each window the scenario names.
  {
    static const char* const kActions[] = {"message",      "event",    "close",    "select",        "notify other",
                                           "open panel",   "explore",  "validate", "repair warning", "delete object"};
    std::vector<std::string> components;
    for (const Line& line : lines) {
      const std::string name = line.command["do"].get<std::string>();
      bool action = false;
      for (const char* known : kActions) action = action || name == known;
      if (!action) continue;
      Json command = line.command;
      if (std::find(m_actions.begin(), m_actions.end(), command) == m_actions.end()) m_actions.push_back(command);
      if (auto component = command.find("component"); component != command.end() && component->is_string() &&
                                                        std::find(components.begin(), components.end(),
                                                                  component->get<std::string>()) == components.end())
        components.push_back(component->get<std::string>());
    }
    for (const std::string& component : components) m_actions.push_back(Json{{"destroy", component}});
  }

  hostsim::SetJournalListener([this](const hostsim::JournalEntry& iEntry) { OnJournalEntry(iEntry); });
  Print(Json{{"zorhost", "run"}, {"version", kScenarioFormatVersion}});
  hostsim::ResetWorld();
  hostsim::ClearMisuses();
  hostsim::ClearPointerChecks();
  if (sweep != SweepPoint::None) {
    if (sweep == SweepPoint::Reentry && m_options.point.action >= m_actions.size()) {
      m_err << "zorhost: the scenario has no re-entrant action " << m_options.point.action << "\n";
      return kScenarioInvalid;
    }
    ArmSweepPoint();
  }
  if (FAILED(Load())) {
    m_err << "zorhost: cannot load the module " << m_modulePath << "\n";
    if (sweep != SweepPoint::None && sweep != SweepPoint::Count) {
      // The module could not be loaded under the misbehaviour: nothing of it may be left.
      CheckHygiene("after the failed load");
      return m_status;
    }
    return kScenarioHostFault;
  }

  const bool misbehaving = sweep != SweepPoint::None && sweep != SweepPoint::Count;
  bool invalid = false;
  for (const Line& line : lines) {
    const std::string name = line.command["do"].get<std::string>();
    if (skipped(name)) continue;
    try {
      Execute(line.command, line.number);
    } catch (const ScenarioError& error) {
      FlushPageCalls();
      // Under a misbehaviour a later line may name what the module no longer made (a window that
      // did not open): the run goes on without it, as a user would.
      if (misbehaving) continue;
      m_err << "line " << error.line << ": " << error.what << "\n";
      invalid = true;
      break;
    } catch (const ZORNullHandleError& error) {
      // The one host exception that may pass through the module: the host's command sees it.
      FlushPageCalls();
      Json record = Result();
      record["nullHandle"] = error.HandleType();
      Print(record);
    } catch (const std::exception& error) {
      FlushPageCalls();
      Problem("line " + std::to_string(line.number) + ": an exception reached the host: " + error.what());
    } catch (...) {
      FlushPageCalls();
      Problem("line " + std::to_string(line.number) + ": an exception of unknown type reached the host");
    }
    // A command run from inside a host call that could not run stops the scenario here.
    if (m_reentryError) {
      m_err << "line " << m_reentryError->line << ": " << m_reentryError->what << "\n";
      invalid = true;
      break;
    }
    if (sweep != SweepPoint::None) CheckControllers();
  }
  Finish("end of scenario");
  if (sweep == SweepPoint::Count) {
    uint64_t calls = 0;
    uint64_t allocations = 0;
    for (const std::string& point : m_sweepLog) {
      if (point == "operator new" || point == "::operator new") {
        ++allocations;
      } else {
        ++calls;
        m_err << "sweep-call: " << point << "\n";
      }
    }
    m_err << "sweep-points: " << calls << " " << allocations << " " << m_actions.size() << "\n";
    hostsim::DisarmAdversary();
  }
  hostsim::SetJournalListener(nullptr);
  m_out.flush();
  return invalid ? kScenarioInvalid : m_status;
}

// At the end of a part of a sweep's run (an unload, or the end of the scenario), once the host
// works again: what the outcome rule finds in the record, and every window left open answering its
// page once more.
void Runner::CheckOutcomes(const std::string& iWhere) {
  if (m_options.point.kind == SweepPoint::None || !hostsim::RecordingOutcomes()) return;
  hostsim::ClearFaults();
  for (const std::string& problem : hostsim::OutcomeProblems()) Problem(iWhere + ": outcome: " + problem);
  std::vector<std::string> afterwards;
  try {
    afterwards = hostsim::ProbeLiveWindows();
  } catch (const ZORNullHandleError&) {
    afterwards.push_back("an empty handle was used while the windows left open answered their pages");
  }
  for (const std::string& problem : afterwards) Problem(iWhere + ": outcome: " + problem);
}

void Runner::Problem(const std::string& iWhat) {
  m_err << "sweep: " << iWhat << "\n";
  m_status = kScenarioHostFault;
}

// After each line of a sweep's run: every live component has its controller (a window without
// one is a window nobody answers), unless the module asked the host to delete it and the host
// failed to.
void Runner::CheckControllers() {
  for (const std::string& name : hostsim::ComponentNames()) {
    const std::optional<hostsim::ComponentState> state = hostsim::Component(name);
    if (state && !state->hasController && !m_deletionAsked.count(name))
      Problem("line " + std::to_string(m_line) + ": the component " + name + " has no controller");
  }
}

// The host tears the world down without faults (ResetWorld disarms the plan): a sweep's points are
// those up to an unload, and the count goes on from there once the module is loaded again.
void Runner::EndSweepSegment() {
  if (m_options.point.kind == SweepPoint::None) return;
  m_sweepOffset += hostsim::CountedPoints();
  for (std::string& name : hostsim::CountedPointLog()) m_sweepLog.push_back(std::move(name));
  hostsim::DisarmAdversary();
}

void Runner::ArmSweepPoint() {
  SweepPoint point = m_options.point;
  // Numbered from the start of the run: the points before the last load were counted already.
  const bool passed = point.number <= m_sweepOffset;
  if (point.kind == SweepPoint::CallOnwards && passed) {
    point.number = 1;
  } else if (passed) {
    point.kind = SweepPoint::Count;  // the point was an earlier one: this part of the run only counts
  } else {
    point.number -= m_sweepOffset;
  }
  hostsim::AdversaryPlan plan;
  switch (point.kind) {
    case SweepPoint::None:
      return;
    case SweepPoint::Count:
      if (m_options.point.kind == SweepPoint::Count) {
        plan.kinds = hostsim::kCallPoint | hostsim::kObjectAllocationPoint | hostsim::kStandardAllocationPoint;
        plan.log = true;
      } else {
        plan.kinds = m_options.point.kind == SweepPoint::Allocation
                         ? hostsim::kObjectAllocationPoint | hostsim::kStandardAllocationPoint
                         : static_cast<unsigned>(hostsim::kCallPoint);
      }
      break;
    case SweepPoint::Call:
    case SweepPoint::CallOnwards:
      plan.kinds = hostsim::kCallPoint;
      plan.at = {point.number};
      plan.onwards = point.kind == SweepPoint::CallOnwards;
      break;
    case SweepPoint::Allocation:
      plan.kinds = hostsim::kObjectAllocationPoint | hostsim::kStandardAllocationPoint;
      plan.at = {point.number};
      break;
    case SweepPoint::Reentry:
      plan.kinds = hostsim::kCallPoint;
      plan.at = {point.number};
      plan.act = hostsim::Misbehaviour::ReEnter;
      // The host acts from inside the module's call, as the user or the host itself would: the
      // action's target may not be there, and then the host does nothing.
      plan.reentry = [this, action = m_actions[m_options.point.action]](const hostsim::PointInfo&) {
        const int line = m_line;
        const std::string command = m_command;
        try {
          if (auto destroy = action.find("destroy"); destroy != action.end()) {
            // The host deletes the window on its own, whether or not its controller is attached yet
            // (the user closes a window as it appears).
            if (hostsim::Component(destroy->get<std::string>())) hostsim::DestroyComponent(destroy->get<std::string>());
          } else {
            Execute(action, line);
          }
        } catch (const ScenarioError&) {
        } catch (const ZORNullHandleError&) {
        } catch (const std::exception& error) {
          Problem("line " + std::to_string(line) + ": an exception reached the host in a re-entrant action: " +
                  error.what());
        }
        m_line = line;
        m_command = command;
      };
      break;
  }
  hostsim::ArmAdversary(std::move(plan));
}

}  // namespace scenario

int RunScenario(std::istream& iInput, std::ostream& iOut, std::ostream& iErr, const std::string& iModulePath,
                const RunOptions& iOptions) {
  scenario::Runner runner(iOut, iErr, iModulePath, iOptions);
  return runner.Run(iInput);
}

}  // namespace zorhost
