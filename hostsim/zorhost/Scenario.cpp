// The scenario runner of `zorhost run`: reads JSON Lines, checks each line's command and keys, and
// runs the lines in order. The commands set up the stand-in host's world (ScenarioWorld.cpp), play
// the host and the pages against the loaded module (ScenarioHost.cpp) and print what happened
// (ScenarioOutput.cpp).
#include "Scenario.h"

#include "ScenarioRunner.h"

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
void Runner::CheckCommand(const Json& iCommand, int iNumber) {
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
    CheckCommand(*nested, iNumber);
  }
}

const Command* Runner::FindCommand(const std::string& iName) {
  for (const Command& command : Commands())
    if (iName == command.name) return &command;
  return nullptr;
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
    line.command = ParseScenarioLine(text, number);
    CheckCommand(line.command, number);
    if (Args(line.command, number).String("do") == "version" && !lines.empty())
      throw ScenarioError{number, "\"version\" must be the first command of a scenario"};
    lines.push_back(std::move(line));
  }
  return lines;
}

int Runner::Run(std::istream& iInput) {
  std::vector<Line> lines;
  try {
    lines = Read(iInput);
  } catch (const ScenarioError& error) {
    m_err << "line " << error.line << ": " << error.what << "\n";
    return kScenarioInvalid;
  }

  hostsim::SetJournalListener([this](const hostsim::JournalEntry& iEntry) { OnJournalEntry(iEntry); });
  Print(Json{{"zorhost", "run"}, {"version", kScenarioFormatVersion}});
  hostsim::ResetWorld();
  hostsim::ClearMisuses();
  if (FAILED(Load())) {
    m_err << "zorhost: cannot load the module " << m_modulePath << "\n";
    return kScenarioHostFault;
  }

  bool invalid = false;
  for (const Line& line : lines) {
    m_line = line.number;
    const Args args(line.command, line.number);
    m_command = args.String("do");
    const Command* command = FindCommand(m_command);
    if (!command) break;  // Read checked every name
    try {
      if (command->needsModule && !m_loaded) args.Fail("the module is not loaded (\"load\" loads it again)");
      (this->*command->run)(args);
    } catch (const ScenarioError& error) {
      FlushPageCalls();
      m_err << "line " << error.line << ": " << error.what << "\n";
      invalid = true;
      break;
    } catch (const ZORNullHandleError& error) {
      // The one host exception that may pass through the module: the host's command sees it.
      FlushPageCalls();
      Json record = Result();
      record["nullHandle"] = error.HandleType();
      Print(record);
    }
    FlushPageCalls();
    // A command run from inside a host call that could not run stops the scenario here.
    if (m_reentryError) {
      m_err << "line " << m_reentryError->line << ": " << m_reentryError->what << "\n";
      invalid = true;
      break;
    }
  }
  m_line = 0;
  m_command = "end";
  if (m_loaded) Unload("end of scenario");
  RemoveDescriptionCopy();
  hostsim::SetJournalListener(nullptr);
  m_out.flush();
  return invalid ? kScenarioInvalid : m_status;
}

}  // namespace scenario

int RunScenario(std::istream& iInput, std::ostream& iOut, std::ostream& iErr, const std::string& iModulePath) {
  scenario::Runner runner(iOut, iErr, iModulePath);
  return runner.Run(iInput);
}

}  // namespace zorhost
