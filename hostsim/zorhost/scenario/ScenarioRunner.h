// What the sources of the scenario runner share: the typed reading of a line's keys, the command
// table's entry and the runner, whose commands are defined by concern in Scenario*.cpp.
#pragma once

#include "scenario/Scenario.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Adversary.h"
#include "hostsim/HostForms.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/Outcome.h"
#include "hostsim/World.h"
#include "hostsim/Text.h"

namespace zorhost::scenario {

using hostsim::Json;

// A line that cannot be run: reported as "line N: what" with exit status 2.
struct ScenarioError {
  int line;
  std::string what;
};

struct Line {
  int number = 0;
  Json command;
};

// iText as a JSON string, for messages.
std::string Quoted(const std::string& iText);

// The version of the scenario format and of the output records this runner reads and writes.
inline constexpr int kScenarioFormatVersion = 2;

// Typed access to the keys of one JSON object of a line, or of an object nested in it; every
// mistake names the line and the key.
class Args {
 public:
  Args(const Json& iObject, int iLine, std::string iWhere = "")
      : m_object(iObject), m_line(iLine), m_where(std::move(iWhere)) {}

  [[noreturn]] void Fail(const std::string& iWhat) const { throw ScenarioError{m_line, iWhat}; }

  int LineNumber() const { return m_line; }

  const Json* Find(const char* iKey) const;
  bool Has(const char* iKey) const { return Find(iKey) != nullptr; }

  // Every key must be one of iKeys.
  void OnlyKeys(std::initializer_list<const char*> iKeys, const std::string& iOwner) const;

  const Json& Required(const char* iKey) const;

  std::string String(const char* iKey) const;
  std::string String(const char* iKey, const std::string& iDefault) const;

  // A string or null; a missing key gives iDefault, or is an error when iRequired.
  std::optional<std::string> NullableString(const char* iKey, bool iRequired) const;

  bool Bool(const char* iKey) const;
  bool Bool(const char* iKey, bool iDefault) const;

  int64_t Integer(const char* iKey, std::optional<int64_t> iDefault = std::nullopt) const;
  int Int(const char* iKey, std::optional<int> iDefault = std::nullopt) const;

  // A number (negative, or up to 0xFFFFFFFF), a hexadecimal text "0x80004005" or a name "E_FAIL".
  HRESULT Hr(const char* iKey, HRESULT iDefault) const;

  const Json& Array(const char* iKey, bool iRequired) const;

  std::vector<std::string> Strings(const char* iKey, bool iRequired = false) const;

  std::string Name(const char* iKey) const { return m_where + Quoted(iKey); }
  std::string Element(const char* iKey, std::size_t iIndex) const;

  std::string AsString(const Json& iValue, const std::string& iName) const;
  bool AsBool(const Json& iValue, const std::string& iName) const;
  int64_t AsInteger(const Json& iValue, const std::string& iName) const;
  // A nested object, checked against its keys.
  Args Object(const Json& iValue, const std::string& iName, std::initializer_list<const char*> iKeys) const;

 private:
  const Json& m_object;
  int m_line;
  std::string m_where;
};

// A "version" line: ScenarioError unless it names kScenarioFormatVersion.
void CheckFormatVersion(const Args& iArgs);

class Runner;
using Handler = void (Runner::*)(const Args&);

struct Command {
  const char* name;
  Handler run;
  std::vector<const char*> keys;  // besides "do"
  bool needsModule;
};

class Runner {
 public:
  Runner(std::ostream& iOut, std::ostream& iErr, std::string iModulePath, RunOptions iOptions = {})
      : m_out(iOut), m_err(iErr), m_modulePath(std::move(iModulePath)), m_options(std::move(iOptions)) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() { hostsim::SetJournalListener(nullptr); }

  int Run(std::istream& iInput);

  // ---- Driven line by line (the host program's server) ----
  // Reads and checks all lines as Run does; throws ScenarioError.
  static std::vector<Line> Read(std::istream& iInput);
  // Checks one line's command and keys as Read does (a "reenter" line's command too); throws
  // ScenarioError.
  static void Check(const Json& iCommand, int iLine);
  // Whether the command sets up the world (the lines `zorhost serve --world` takes).
  static bool IsWorldSetup(const std::string& iName);
  // Runs one checked line against the world and the module; throws ScenarioError when the line
  // cannot be run. The result record the line printed, if any, is LastResult().
  void Execute(const Json& iCommand, int iLine);
  const Json& LastResult() const { return m_lastResult; }
  // The module was loaded by the caller (with its own pages): the runner plays the host with it.
  void AdoptLoadedModule() { m_loaded = true; }
  // Gives back what the runner holds, resets the world and unloads the module, as the end of a
  // scenario does; the status (kScenarioOk, or kScenarioHostFault with the reasons on iErr).
  int Finish(const std::string& iWhere);

 private:
  // ---- Reading ----
  static const Command* FindCommand(const std::string& iName);
  static const std::vector<Command>& Commands();

  // ---- Sweeps ----
  void ArmSweepPoint();
  void EndSweepSegment();
  void CheckControllers();
  void CheckOutcomes(const std::string& iWhere);
  void CheckPointerReports();
  void Problem(const std::string& iWhat);

  // ---- Output ----
  void Print(const Json& iRecord);
  void OnJournalEntry(const hostsim::JournalEntry& iEntry);
  void FlushPageCalls();
  // Every call a page received was printed; a runner's fault otherwise (status 1).
  void CheckPageRecords(const std::string& iWhere);
  Json Result(HRESULT iHr) const;
  Json Result() const;

  // ---- Session ----
  HRESULT Load();
  void Unload(const std::string& iWhere);
  void CheckHygiene(const std::string& iWhere);
  ZORIImmFilterWebInWin* Service();
  void RemoveDescriptionCopy();

  // ---- References into the world ----
  ZORIAdpPLMIdentificator* IdentificatorArg(const Args& iArgs, const char* iKey, bool iRequired) const;
  const ZORListPtrZORListPtrZORIAdpPLMIdentificator& PathListArg(const Args& iArgs, const char* iKey) const;
  std::string LiveComponent(const Args& iArgs) const;
  hostsim::Payload PayloadArg(const Args& iArgs, const char* iDefaultKind) const;
  void DeliverEvent(const Args& iArgs, const std::string& iComponent, const std::function<HRESULT()>& iSend);

  // ---- Commands ----
  void DoArg(const Args& iArgs);
  void DoEnv(const Args& iArgs);
  void DoLayout(const Args& iArgs);
  void DoViewer(const Args& iArgs);
  void DoEditor(const Args& iArgs);
  void DoCatalog(const Args& iArgs);
  void DoObject(const Args& iArgs);
  void DoSpecification(const Args& iArgs);
  void DoDescriptionFolder(const Args& iArgs);
  void DoDescription(const Args& iArgs);
  void DoOutcome(const Args& iArgs);
  void DoHostForm(const Args& iArgs);
  void DoFail(const Args& iArgs);
  void DoCompletion(const Args& iArgs);
  void DoDeleteObject(const Args& iArgs);
  void DoFailNth(const Args& iArgs);
  void DoFailAllocation(const Args& iArgs);
  void DoReenter(const Args& iArgs);
  void DoClearFaults(const Args& iArgs);
  void DoVersion(const Args& iArgs);
  void DoService(const Args& iArgs);
  void DoDestroy(const Args& iArgs);
  void RunReentry();
  void DoOpenDialog(const Args& iArgs);
  void DoExplore(const Args& iArgs);
  void DoValidate(const Args& iArgs);
  void DoRepairWarning(const Args& iArgs);
  void DoOpenPanel(const Args& iArgs);
  void DoFactoryCreate(const Args& iArgs);
  void DoFactoryRelease(const Args& iArgs);
  void DoCreate(const Args& iArgs);
  void DoMessage(const Args& iArgs);
  void DoEvent(const Args& iArgs);
  void DoClose(const Args& iArgs);
  void DoSelect(const Args& iArgs);
  void DoNotifyOther(const Args& iArgs);
  void DoShow(const Args& iArgs);
  void DoUnload(const Args& iArgs);
  void DoLoad(const Args& iArgs);

  std::ostream& m_out;
  std::ostream& m_err;
  const std::string m_modulePath;
  const RunOptions m_options;
  Json m_lastResult;
  // The host action lines of the scenario, the re-entrant actions of a sweep.
  std::vector<Json> m_actions;
  // Points of the parts of the run before the last "unload", and the names of them (counting run).
  uint64_t m_sweepOffset = 0;
  std::vector<std::string> m_sweepLog;
  // Components the module asked the host to delete: one the host failed to delete is left without
  // controller by the host, not by the module.
  std::set<std::string> m_deletionAsked;
  int m_status = kScenarioOk;
  // Pointer-check reports of the run read so far against the sources.
  std::size_t m_pointerChecksRead = 0;
  bool m_loaded = false;
  int m_line = 0;
  std::string m_command;

  // The filter service as the host's filtering commands hold it: the creation reference and the
  // interface's reference, both given back at unload.
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_serviceInterface = nullptr;
  // Panel objects made through the factory, by handle name, in creation order.
  std::vector<std::pair<std::string, ZORBaseUnknown*>> m_handles;
  // The specifications and objects set up, in order, for "show references".
  std::vector<std::string> m_specificationNames;
  std::vector<std::string> m_objectIds;
  // The references the "service" command asked for again, given back at unload.
  std::vector<ZORBaseUnknown*> m_serviceRequests;

  // The command a "reenter" line runs from inside a host call, kept for as long as its plan may
  // run it; the first line it could not run. Set while it runs.
  Json m_reentry;
  int m_reentryLine = 0;
  std::optional<ScenarioError> m_reentryError;
  bool m_reentering = false;

  // Page calls already printed, by instance name, and the scripts each page was handed whose call
  // is not printed yet: a script run from inside another one's call is printed first, and the
  // outer one's once its page has run it.
  std::map<std::string, std::size_t> m_pageCallsPrinted;
  std::map<std::string, std::size_t> m_scriptsPending;

  // The copy of the descriptions folder that "description" writes into; empty until first used.
  std::filesystem::path m_descriptionCopy;
};
}  // namespace zorhost::scenario
