// The scenario runner of `zorhost run`: reads JSON Lines, sets up the stand-in host's world, plays
// the host and the pages against the loaded module and prints what happened.
#include "Scenario.h"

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
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/World.h"

namespace zorhost {
namespace {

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

std::string Quoted(const std::string& iText) { return Json(iText).dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string HrText(HRESULT iHr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(iHr)));
  return text;
}

std::u16string U16(const std::string& iUtf8) {
  return ZORUnicodeString::BuildFromUTF8(iUtf8.data(), iUtf8.size()).StdString();
}

std::string U8(const std::u16string& iText) { return ZORUnicodeString(iText).ToUTF8(); }

// The result codes a scenario may name instead of writing the number.
const std::map<std::string, HRESULT>& HrNames() {
  static const std::map<std::string, HRESULT> names = {
      {"S_OK", S_OK},           {"S_FALSE", S_FALSE},       {"E_NOTIMPL", E_NOTIMPL},
      {"E_NOINTERFACE", E_NOINTERFACE}, {"E_POINTER", E_POINTER}, {"E_FAIL", E_FAIL},
      {"E_UNEXPECTED", E_UNEXPECTED},   {"E_OUTOFMEMORY", E_OUTOFMEMORY}, {"E_INVALIDARG", E_INVALIDARG}};
  return names;
}

// Typed access to the keys of one JSON object of a line, or of an object nested in it; every
// mistake names the line and the key.
class Args {
 public:
  Args(const Json& iObject, int iLine, std::string iWhere = "")
      : m_object(iObject), m_line(iLine), m_where(std::move(iWhere)) {}

  [[noreturn]] void Fail(const std::string& iWhat) const { throw ScenarioError{m_line, iWhat}; }

  int LineNumber() const { return m_line; }

  const Json* Find(const char* iKey) const {
    auto found = m_object.find(iKey);
    return found == m_object.end() ? nullptr : &*found;
  }
  bool Has(const char* iKey) const { return Find(iKey) != nullptr; }

  // Every key must be one of iKeys.
  void OnlyKeys(std::initializer_list<const char*> iKeys, const std::string& iOwner) const {
    for (auto item = m_object.begin(); item != m_object.end(); ++item) {
      bool known = false;
      for (const char* key : iKeys) known = known || item.key() == key;
      if (!known) Fail("unknown key " + Quoted(item.key()) + " for " + iOwner);
    }
  }

  const Json& Required(const char* iKey) const {
    const Json* value = Find(iKey);
    if (!value) Fail("missing " + Name(iKey));
    return *value;
  }

  std::string String(const char* iKey) const { return AsString(Required(iKey), Name(iKey)); }
  std::string String(const char* iKey, const std::string& iDefault) const {
    const Json* value = Find(iKey);
    return value ? AsString(*value, Name(iKey)) : iDefault;
  }

  // A string or null; a missing key gives iDefault, or is an error when iRequired.
  std::optional<std::string> NullableString(const char* iKey, bool iRequired) const {
    const Json* value = iRequired ? &Required(iKey) : Find(iKey);
    if (!value || value->is_null()) return std::nullopt;
    return AsString(*value, Name(iKey));
  }

  bool Bool(const char* iKey) const { return AsBool(Required(iKey), Name(iKey)); }
  bool Bool(const char* iKey, bool iDefault) const {
    const Json* value = Find(iKey);
    return value ? AsBool(*value, Name(iKey)) : iDefault;
  }

  int64_t Integer(const char* iKey, std::optional<int64_t> iDefault = std::nullopt) const {
    const Json* value = iDefault ? Find(iKey) : &Required(iKey);
    if (!value) return *iDefault;
    return AsInteger(*value, Name(iKey));
  }
  int Int(const char* iKey, std::optional<int> iDefault = std::nullopt) const {
    const int64_t value = Integer(iKey, iDefault ? std::optional<int64_t>(*iDefault) : std::nullopt);
    if (value < INT32_MIN || value > INT32_MAX) Fail(Name(iKey) + " does not fit a 32-bit int");
    return static_cast<int>(value);
  }

  // A number (negative, or up to 0xFFFFFFFF), a hexadecimal text "0x80004005" or a name "E_FAIL".
  HRESULT Hr(const char* iKey, HRESULT iDefault) const {
    const Json* value = Find(iKey);
    if (!value) return iDefault;
    const std::string name = Name(iKey);
    if (value->is_number_integer()) {
      const int64_t number = AsInteger(*value, name);
      if (number < INT32_MIN || number > int64_t{UINT32_MAX}) Fail(name + " is not a 32-bit result code");
      return static_cast<HRESULT>(static_cast<uint32_t>(number));
    }
    if (!value->is_string()) Fail(name + " must be a result code (a number or a text like \"0x80004005\")");
    const std::string text = value->get<std::string>();
    if (auto known = HrNames().find(text); known != HrNames().end()) return known->second;
    if (text.size() > 2 && text.size() <= 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      char* end = nullptr;
      const unsigned long number = std::strtoul(text.c_str() + 2, &end, 16);
      if (end && *end == '\0') return static_cast<HRESULT>(static_cast<uint32_t>(number));
    }
    Fail(name + " is not a result code: " + Quoted(text));
  }

  const Json& Array(const char* iKey, bool iRequired) const {
    static const Json empty = Json::array();
    const Json* value = iRequired ? &Required(iKey) : Find(iKey);
    if (!value) return empty;
    if (!value->is_array()) Fail(Name(iKey) + " must be an array");
    return *value;
  }

  std::vector<std::string> Strings(const char* iKey, bool iRequired = false) const {
    const Json& array = Array(iKey, iRequired);
    std::vector<std::string> result;
    result.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) result.push_back(AsString(array[i], Element(iKey, i)));
    return result;
  }

  std::string Name(const char* iKey) const { return m_where + Quoted(iKey); }
  std::string Element(const char* iKey, std::size_t iIndex) const {
    return Name(iKey) + "[" + std::to_string(iIndex + 1) + "]";
  }

  std::string AsString(const Json& iValue, const std::string& iName) const {
    if (!iValue.is_string()) Fail(iName + " must be a string");
    return iValue.get<std::string>();
  }
  bool AsBool(const Json& iValue, const std::string& iName) const {
    if (!iValue.is_boolean()) Fail(iName + " must be true or false");
    return iValue.get<bool>();
  }
  int64_t AsInteger(const Json& iValue, const std::string& iName) const {
    if (iValue.is_number_unsigned()) {
      if (iValue.get<uint64_t>() > uint64_t{INT64_MAX}) Fail(iName + " is too large");
      return static_cast<int64_t>(iValue.get<uint64_t>());
    }
    if (!iValue.is_number_integer()) Fail(iName + " must be an integer");
    return iValue.get<int64_t>();
  }
  // A nested object, checked against its keys.
  Args Object(const Json& iValue, const std::string& iName, std::initializer_list<const char*> iKeys) const {
    if (!iValue.is_object()) Fail(iName + " must be an object");
    Args nested(iValue, m_line, iName + ".");
    nested.OnlyKeys(iKeys, iName);
    return nested;
  }

 private:
  const Json& m_object;
  int m_line;
  std::string m_where;
};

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
  Runner(std::ostream& iOut, std::ostream& iErr, std::string iModulePath)
      : m_out(iOut), m_err(iErr), m_modulePath(std::move(iModulePath)) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner() { hostsim::SetJournalListener(nullptr); }

  int Run(std::istream& iInput);

 private:
  // ---- Reading ----
  std::vector<Line> Read(std::istream& iInput);
  static const Command* FindCommand(const std::string& iName);
  static const std::vector<Command>& Commands();

  // ---- Output ----
  void Print(const Json& iRecord);
  void OnJournalEntry(const hostsim::JournalEntry& iEntry);
  void FlushPageCalls();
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
  void DoFail(const Args& iArgs);
  void DoFailNth(const Args& iArgs);
  void DoClearFaults(const Args& iArgs);
  void DoOpenDialog(const Args& iArgs);
  void DoExplore(const Args& iArgs);
  void DoValidate(const Args& iArgs);
  void DoRepairWarning(const Args& iArgs);
  void DoOpenPanel(const Args& iArgs);
  void DoFactoryCreate(const Args& iArgs);
  void DoFactoryRelease(const Args& iArgs);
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
  int m_status = kScenarioOk;
  bool m_loaded = false;
  int m_line = 0;
  std::string m_command;

  // The filter service as the host's filtering commands hold it: the creation reference and the
  // interface's reference, both given back at unload.
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_serviceInterface = nullptr;
  // Panel objects made through the factory, by handle name, in creation order.
  std::vector<std::pair<std::string, ZORBaseUnknown*>> m_handles;

  // Page calls already printed, by instance name; the page that ran a script since the last record.
  std::map<std::string, std::size_t> m_pageCallsPrinted;
  std::optional<std::string> m_pageToFlush;

  // The copy of the descriptions folder that "description" writes into; empty until first used.
  std::filesystem::path m_descriptionCopy;
};

const std::vector<Command>& Runner::Commands() {
  static const std::vector<Command> commands = {
      {"arg", &Runner::DoArg, {"name", "value"}, false},
      {"env", &Runner::DoEnv, {"name", "value"}, false},
      {"layout", &Runner::DoLayout, {"exists"}, false},
      {"viewer", &Runner::DoViewer, {"id"}, false},
      {"editor", &Runner::DoEditor, {"exists", "selectionSet"}, false},
      {"catalog", &Runner::DoCatalog, {"catalog", "key", "text"}, false},
      {"object", &Runner::DoObject, {"physicalId", "logicalId", "name", "coreKind", "hasPLMID"}, false},
      {"specification",
       &Runner::DoSpecification,
       {"name", "identificator", "configuration", "repairFirst", "repairSecond", "repairBase", "answersRepair",
        "queryFilterResult", "nullFirstObject", "nullQueryFilter", "hasEntry", "children"},
       false},
      {"description folder", &Runner::DoDescriptionFolder, {"path"}, false},
      {"description", &Runner::DoDescription, {"file", "component", "elements", "remove"}, false},
      {"outcome", &Runner::DoOutcome, {"service", "hr", "outputs", "clear"}, false},
      {"fail", &Runner::DoFail, {"call"}, false},
      {"fail nth", &Runner::DoFailNth, {"nth", "persistent"}, false},
      {"clear faults", &Runner::DoClearFaults, {}, false},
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
    try {
      line.command = Json::parse(text);
    } catch (const Json::parse_error& error) {
      throw ScenarioError{number, "malformed JSON at byte " + std::to_string(error.byte)};
    }
    if (!line.command.is_object()) throw ScenarioError{number, "a line must hold one JSON object"};
    const Args args(line.command, number);
    const std::string name = args.String("do");
    const Command* command = FindCommand(name);
    if (!command) throw ScenarioError{number, "unknown command " + Quoted(name)};
    std::vector<const char*> keys = command->keys;
    keys.push_back("do");
    for (auto item = line.command.begin(); item != line.command.end(); ++item) {
      bool known = false;
      for (const char* key : keys) known = known || item.key() == key;
      if (!known) throw ScenarioError{number, "unknown key " + Quoted(item.key()) + " for " + Quoted(name)};
    }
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
  }
  m_line = 0;
  m_command = "end";
  if (m_loaded) Unload("end of scenario");
  RemoveDescriptionCopy();
  hostsim::SetJournalListener(nullptr);
  m_out.flush();
  return invalid ? kScenarioInvalid : m_status;
}

// ---- Output ----

void Runner::Print(const Json& iRecord) {
  m_out << iRecord.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  m_out.flush();
}

// Entries are printed as they are recorded. A script reaches the page after its ExecuteScript
// entry was recorded, so the page's calls are printed before the next record.
void Runner::OnJournalEntry(const hostsim::JournalEntry& iEntry) {
  FlushPageCalls();
  Json record = Json::object();
  record["seq"] = iEntry.seq;
  record["call"] = iEntry.call;
  record["args"] = iEntry.args;
  Print(record);
  if (iEntry.call == "ExecuteScript") {
    auto script = iEntry.args.find("script");
    auto component = iEntry.args.find("component");
    if (script != iEntry.args.end() && script->is_string() && !script->get<std::string>().empty() &&
        component != iEntry.args.end() && component->is_string())
      m_pageToFlush = component->get<std::string>();
  }
}

void Runner::FlushPageCalls() {
  if (!m_pageToFlush) return;
  const std::string instance = std::move(*m_pageToFlush);
  m_pageToFlush.reset();
  const std::vector<hostsim::PageCall> calls = hostsim::PageCalls(instance);
  std::size_t& printed = m_pageCallsPrinted[instance];
  for (; printed < calls.size(); ++printed) {
    Json arguments = Json::array();
    for (const std::u16string& argument : calls[printed].arguments) arguments.push_back(U8(argument));
    Json record = Json::object();
    record["page"] = instance;
    record["function"] = calls[printed].function;
    record["arguments"] = std::move(arguments);
    Print(record);
  }
}

Json Runner::Result() const {
  Json record = Json::object();
  record["result"] = m_command;
  record["line"] = m_line;
  return record;
}

Json Runner::Result(HRESULT iHr) const {
  Json record = Result();
  record["hr"] = HrText(iHr);
  return record;
}

// ---- Session ----

HRESULT Runner::Load() {
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  const HRESULT hr = hostsim::LoadModule(m_modulePath);
  m_loaded = SUCCEEDED(hr);
  return hr;
}

// Gives back what the runner holds, resets the world (deleting every component) and unloads the
// module; then nothing may be left alive and no misuse reported.
void Runner::Unload(const std::string& iWhere) {
  for (auto& [name, object] : m_handles) object->Release();
  m_handles.clear();
  if (m_serviceInterface) m_serviceInterface->Release();
  if (m_service) m_service->Release();
  m_serviceInterface = nullptr;
  m_service = nullptr;
  hostsim::ResetWorld();
  hostsim::UnloadModule();
  m_loaded = false;
  FlushPageCalls();
  // The world's pages and their calls went with the reset.
  m_pageCallsPrinted.clear();
  CheckHygiene(iWhere);
}

void Runner::CheckHygiene(const std::string& iWhere) {
  const std::string live = hostsim::DescribeLiveObjects();
  if (!live.empty()) {
    m_err << iWhere << ": " << live << "\n";
    m_status = kScenarioHostFault;
  }
  const std::size_t misuses = hostsim::Misuses().size();
  if (misuses != 0) {
    m_err << iWhere << ": " << misuses << (misuses == 1 ? " misuse" : " misuses") << " of the host reported\n";
    m_status = kScenarioHostFault;
  }
  hostsim::ClearMisuses();
}

// Created on first use, as the host's filtering commands do; null when the module gives none.
ZORIImmFilterWebInWin* Runner::Service() {
  if (m_serviceInterface) return m_serviceInterface;
  if (!m_service) m_service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  if (!m_service) return nullptr;
  void* itf = nullptr;
  if (SUCCEEDED(m_service->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)))
    m_serviceInterface = static_cast<ZORIImmFilterWebInWin*>(itf);
  return m_serviceInterface;
}

void Runner::RemoveDescriptionCopy() {
  if (m_descriptionCopy.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_descriptionCopy, ignored);
  m_descriptionCopy.clear();
}

// ---- References into the world ----

ZORIAdpPLMIdentificator* Runner::IdentificatorArg(const Args& iArgs, const char* iKey, bool iRequired) const {
  const std::optional<std::string> id = iArgs.NullableString(iKey, iRequired);
  if (!id) return nullptr;
  ZORIAdpPLMIdentificator* identificator = hostsim::Identificator(*id);
  if (!identificator) iArgs.Fail(Quoted(*id) + " is not in the product database");
  return identificator;
}

// An array of paths: null for a null path, else an array of physical ids, "" for a null node.
const ZORListPtrZORListPtrZORIAdpPLMIdentificator& Runner::PathListArg(const Args& iArgs, const char* iKey) const {
  const Json& paths = iArgs.Array(iKey, false);
  std::vector<std::optional<std::vector<std::string>>> setup;
  setup.reserve(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const Json& path = paths[p];
    const std::string name = iArgs.Element(iKey, p);
    if (path.is_null()) {
      setup.emplace_back();
      continue;
    }
    if (!path.is_array()) iArgs.Fail(name + " must be an array of physical ids or null");
    std::vector<std::string> nodes;
    nodes.reserve(path.size());
    for (std::size_t n = 0; n < path.size(); ++n) {
      const std::string node = iArgs.AsString(path[n], name + "[" + std::to_string(n + 1) + "]");
      if (!node.empty() && !hostsim::Identificator(node))
        iArgs.Fail(Quoted(node) + " is not in the product database");
      nodes.push_back(node);
    }
    setup.emplace_back(std::move(nodes));
  }
  return hostsim::MakePathList(setup);
}

std::string Runner::LiveComponent(const Args& iArgs) const {
  const std::string name = iArgs.String("component");
  if (!hostsim::Component(name)) iArgs.Fail("no live component " + Quoted(name));
  return name;
}

// "text" sends that text; otherwise "payload" names the kind: "text" (with "text"), "empty",
// "int" (with "number"), "none" (no object) or "noargs" (no argument at all).
hostsim::Payload Runner::PayloadArg(const Args& iArgs, const char* iDefaultKind) const {
  if (iArgs.Has("text")) {
    if (iArgs.Has("payload") && iArgs.String("payload") != "text")
      iArgs.Fail("\"text\" goes with no \"payload\" or with \"payload\": \"text\"");
    return hostsim::Payload::Of(U16(iArgs.String("text")));
  }
  const std::string kind = iDefaultKind ? iArgs.String("payload", iDefaultKind) : iArgs.String("payload");
  hostsim::Payload payload;
  if (kind == "empty") {
    payload.kind = hostsim::Payload::Text;
  } else if (kind == "int") {
    payload.kind = hostsim::Payload::BoxedInt;
    payload.number = iArgs.Int("number", 0);
  } else if (kind == "none") {
    payload.kind = hostsim::Payload::NoObject;
  } else if (kind == "noargs") {
    payload.kind = hostsim::Payload::NoArguments;
  } else {
    iArgs.Fail("\"payload\" must be \"empty\", \"int\", \"none\", \"noargs\", or \"text\" with \"text\"");
  }
  return payload;
}

// An event goes only to a component that has a controller; otherwise the host has nobody to tell.
void Runner::DeliverEvent(const Args& iArgs, const std::string& iComponent, const std::function<HRESULT()>& iSend) {
  (void)iArgs;
  const std::optional<hostsim::ComponentState> state = hostsim::Component(iComponent);
  if (!state->hasController) {
    Json record = Result();
    record["delivered"] = false;
    Print(record);
    return;
  }
  const HRESULT hr = iSend();
  FlushPageCalls();
  Print(Result(hr));
}

// ---- World setup ----

void Runner::DoArg(const Args& iArgs) {
  const std::string name = iArgs.String("name");
  if (std::optional<std::string> value = iArgs.NullableString("value", true))
    hostsim::SetStartupArg(name, *value);
  else
    hostsim::UnsetStartupArg(name);
}

void Runner::DoEnv(const Args& iArgs) {
  const std::string name = iArgs.String("name");
  if (std::optional<std::string> value = iArgs.NullableString("value", true))
    hostsim::SetEnv(name, *value);
  else
    hostsim::UnsetEnv(name);
}

void Runner::DoLayout(const Args& iArgs) { hostsim::SetLayout(iArgs.Bool("exists")); }

void Runner::DoViewer(const Args& iArgs) { hostsim::SetCurrentViewer(iArgs.NullableString("id", true)); }

void Runner::DoEditor(const Args& iArgs) { hostsim::SetEditor(iArgs.Bool("exists"), iArgs.Bool("selectionSet", true)); }

void Runner::DoCatalog(const Args& iArgs) {
  hostsim::SetCatalogMessage(iArgs.String("catalog"), iArgs.String("key"), iArgs.String("text"));
}

void Runner::DoObject(const Args& iArgs) {
  hostsim::ObjectSpec setup;
  setup.physicalId = iArgs.String("physicalId");
  if (setup.physicalId.empty()) iArgs.Fail("\"physicalId\" must not be empty");
  if (hostsim::Identificator(setup.physicalId))
    iArgs.Fail(Quoted(setup.physicalId) + " is already in the product database");
  setup.logicalId = iArgs.String("logicalId", "");
  setup.displayName = iArgs.String("name", "");
  if (const Json* kind = iArgs.Find("coreKind"); kind && !kind->is_null()) setup.coreKind = iArgs.Int("coreKind");
  setup.hasPLMID = iArgs.Bool("hasPLMID", true);
  hostsim::AddObject(setup);
}

void Runner::DoSpecification(const Args& iArgs) {
  const std::string name = iArgs.String("name");
  if (hostsim::Specification(name)) iArgs.Fail("a specification named " + Quoted(name) + " exists already");
  hostsim::SpecificationSpec setup;
  if (std::optional<std::string> id = iArgs.NullableString("identificator", false)) {
    if (!hostsim::Identificator(*id)) iArgs.Fail(Quoted(*id) + " is not in the product database");
    setup.identificator = *id;
  }
  setup.configuration = iArgs.Strings("configuration");
  setup.repairFirst = iArgs.Strings("repairFirst");
  setup.repairSecond = iArgs.Strings("repairSecond");
  setup.repairBase = iArgs.Int("repairBase", 0);
  setup.answersRepair = iArgs.Bool("answersRepair", true);
  setup.queryFilterResult = iArgs.Hr("queryFilterResult", S_OK);
  setup.nullFirstObject = iArgs.Bool("nullFirstObject", false);
  setup.nullQueryFilter = iArgs.Bool("nullQueryFilter", false);
  setup.hasEntry = iArgs.Bool("hasEntry", true);
  const Json& children = iArgs.Array("children", false);
  for (std::size_t c = 0; c < children.size(); ++c) {
    const std::string childName = iArgs.Element("children", c);
    hostsim::FilterChildSpec child;
    if (children[c].is_null()) {
      child.isNull = true;
      setup.children.push_back(std::move(child));
      continue;
    }
    const Args childArgs = iArgs.Object(children[c], childName, {"nodes", "nullNodeList"});
    child.nullNodeList = childArgs.Bool("nullNodeList", false);
    const Json& nodes = childArgs.Array("nodes", false);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      hostsim::FilterNodeSpec node;
      if (nodes[n].is_null()) {
        node.isNull = true;
      } else {
        const Args nodeArgs = childArgs.Object(nodes[n], childArgs.Element("nodes", n), {"kind", "plmids"});
        node.kind = nodeArgs.Int("kind", 4);
        node.plmids = nodeArgs.Strings("plmids");
      }
      child.nodes.push_back(std::move(node));
    }
    setup.children.push_back(std::move(child));
  }
  hostsim::AddSpecification(name, setup);
}

void Runner::DoDescriptionFolder(const Args& iArgs) {
  const std::optional<std::string> path = iArgs.NullableString("path", true);
  if (!path) {
    hostsim::SetDescriptionFolder(hostsim::DefaultDescriptionFolder());
    return;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(*path, error)) iArgs.Fail("no folder " + Quoted(*path));
  hostsim::SetDescriptionFolder(*path);
}

namespace {
std::string XmlAttribute(const std::string& iText) {
  std::string out;
  out.reserve(iText.size());
  for (const char c : iText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

// Writes a description file into a copy of the folder in use (made on first use, removed at the
// end of the run), or removes one from it, and has the host read descriptions from the copy.
void Runner::DoDescription(const Args& iArgs) {
  const std::string file = iArgs.String("file");
  if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..")
    iArgs.Fail("\"file\" must be a plain file name");
  const bool remove = iArgs.Bool("remove", false);
  std::string xml;
  if (!remove) {
    const std::string component = iArgs.String("component");
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Component name=\"" + XmlAttribute(component) + "\">\n";
    const Json& elements = iArgs.Array("elements", false);
    for (std::size_t e = 0; e < elements.size(); ++e) {
      const Args element = iArgs.Object(elements[e], iArgs.Element("elements", e), {"name", "type", "properties"});
      xml += "  <Element name=\"" + XmlAttribute(element.String("name")) + "\" type=\"" +
             XmlAttribute(element.String("type", "UrlViewer")) + "\">\n";
      const std::vector<std::string> properties =
          element.Has("properties") ? element.Strings("properties")
                                    : std::vector<std::string>{"Url", "UseContextMenuFlag"};
      for (const std::string& property : properties) xml += "    <Property name=\"" + XmlAttribute(property) + "\"/>\n";
      xml += "  </Element>\n";
    }
    xml += "</Component>\n";
  } else if (iArgs.Has("component") || iArgs.Has("elements")) {
    iArgs.Fail("\"remove\" takes no \"component\" or \"elements\"");
  }

  namespace fs = std::filesystem;
  std::error_code error;
  if (m_descriptionCopy.empty()) {
    std::string pattern = (fs::temp_directory_path(error) / "zorhost-descriptions-XXXXXX").string();
    if (error || !mkdtemp(pattern.data())) iArgs.Fail("cannot make a temporary folder for descriptions");
    m_descriptionCopy = pattern;
    fs::copy(hostsim::DescriptionFolder(), m_descriptionCopy, fs::copy_options::overwrite_existing, error);
    if (error) iArgs.Fail("cannot copy the descriptions folder: " + error.message());
  }
  const fs::path target = m_descriptionCopy / file;
  if (remove) {
    fs::remove(target, error);
  } else {
    std::ofstream stream(target, std::ios::binary | std::ios::trunc);
    stream << xml;
    if (!stream) iArgs.Fail("cannot write " + Quoted(target.string()));
  }
  hostsim::SetDescriptionFolder(m_descriptionCopy.string());
}

void Runner::DoOutcome(const Args& iArgs) {
  const std::string service = iArgs.String("service");
  if (iArgs.Bool("clear", false)) {
    if (iArgs.Has("hr") || iArgs.Has("outputs")) iArgs.Fail("\"clear\" takes no \"hr\" or \"outputs\"");
    hostsim::ClearOutcome(service);
    return;
  }
  hostsim::Outcome outcome;
  outcome.result = iArgs.Hr("hr", S_OK);
  if (const Json* outputs = iArgs.Find("outputs"); outputs && !outputs->is_null()) {
    std::vector<std::u16string> texts;
    for (const std::string& text : iArgs.Strings("outputs")) texts.push_back(U16(text));
    outcome.outputs = std::move(texts);
  }
  hostsim::SetOutcome(service, outcome);
}

void Runner::DoFail(const Args& iArgs) { hostsim::FailCall(iArgs.String("call")); }

void Runner::DoFailNth(const Args& iArgs) {
  const int64_t nth = iArgs.Integer("nth");
  if (nth < 1) iArgs.Fail("\"nth\" counts from 1");
  hostsim::FailNthCall(static_cast<uint64_t>(nth), iArgs.Bool("persistent", false));
}

void Runner::DoClearFaults(const Args&) { hostsim::ClearFaults(); }

// ---- The filter service ----

void Runner::DoOpenDialog(const Args& iArgs) {
  const int applyMode = iArgs.Int("applyMode", 0);
  const ZORUnicodeString filterName(U16(iArgs.String("filterName", "")));
  const ZORUnicodeString string2(U16(iArgs.String("string2", "")));
  const ZORUnicodeString string3(U16(iArgs.String("string3", "")));
  const ZORUnicodeString string4(U16(iArgs.String("string4", "")));
  ZORIPLMSpecification* specification = nullptr;
  if (std::optional<std::string> name = iArgs.NullableString("specification", false)) {
    specification = hostsim::Specification(*name);
    if (!specification) iArgs.Fail("unknown specification " + Quoted(*name));
  }
  ZORIAdpPLMIdentificator* identificator = IdentificatorArg(iArgs, "identificator", false);
  const auto& filterPaths = PathListArg(iArgs, "filterPaths");
  const auto& additionalPaths = PathListArg(iArgs, "additionalPaths");
  ZORIImmFilterWebInWin* service = Service();
  if (!service) {
    Json record = Result();
    record["service"] = nullptr;
    Print(record);
    return;
  }
  const HRESULT hr = service->OpenExplicitFilterDialog(applyMode, filterName, string2, string3, string4, specification,
                                                       identificator, filterPaths, additionalPaths);
  FlushPageCalls();
  Print(Result(hr));
}

void Runner::DoExplore(const Args& iArgs) {
  ZORIAdpPLMIdentificator* identificator = IdentificatorArg(iArgs, "identificator", true);
  if (ZORIImmFilterWebInWin* service = Service()) {
    Print(Result(service->ExploreAndRepairFilter(identificator)));
  } else {
    Json record = Result();
    record["service"] = nullptr;
    Print(record);
  }
}

void Runner::DoValidate(const Args& iArgs) {
  ZORIAdpPLMIdentificator* identificator = IdentificatorArg(iArgs, "identificator", true);
  if (ZORIImmFilterWebInWin* service = Service()) {
    Print(Result(service->ValidateFilter(identificator)));
  } else {
    Json record = Result();
    record["service"] = nullptr;
    Print(record);
  }
}

void Runner::DoRepairWarning(const Args&) {
  if (ZORIImmFilterWebInWin* service = Service()) {
    Print(Result(service->DisplayRepairFilterWarning()));
  } else {
    Json record = Result();
    record["service"] = nullptr;
    Print(record);
  }
}

// "id": one physical id (a simple identifier), an array of them (a complex one) or null.
void Runner::DoOpenPanel(const Args& iArgs) {
  const Json& value = iArgs.Required("id");
  ZORPLMID id;
  if (value.is_string()) {
    id = hostsim::SimpleId(value.get<std::string>());
  } else if (value.is_array()) {
    const std::vector<std::string> path = iArgs.Strings("id");
    if (path.empty()) iArgs.Fail("a complex \"id\" needs at least one physical id");
    id = hostsim::ComplexId(path);
  } else if (!value.is_null()) {
    iArgs.Fail("\"id\" must be a physical id, an array of them, or null");
  }
  ZORIImmFilterWebInWin* service = Service();
  if (!service) {
    Json record = Result();
    record["service"] = nullptr;
    Print(record);
    return;
  }
  const HRESULT hr = service->OpenAdvancedFilterPanel(id);
  FlushPageCalls();
  Print(Result(hr));
}

void Runner::DoFactoryCreate(const Args& iArgs) {
  const std::string handle = iArgs.String("handle");
  for (const auto& [name, object] : m_handles)
    if (name == handle) iArgs.Fail("the handle " + Quoted(handle) + " is in use");
  ZORBaseUnknown* object = hostsim::CreateFromFactory("MEKAdvFilterPanel");
  if (object) m_handles.emplace_back(handle, object);
  Json record = Result();
  record["handle"] = handle;
  record["created"] = object != nullptr;
  Print(record);
}

void Runner::DoFactoryRelease(const Args& iArgs) {
  const std::string handle = iArgs.String("handle");
  for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
    if (it->first != handle) continue;
    ZORBaseUnknown* object = it->second;
    m_handles.erase(it);
    const uint32_t count = object->Release();
    FlushPageCalls();
    Json record = Result();
    record["handle"] = handle;
    record["count"] = count;
    Print(record);
    return;
  }
  iArgs.Fail("unknown handle " + Quoted(handle));
}

// ---- Component events ----

void Runner::DoMessage(const Args& iArgs) {
  const std::string component = LiveComponent(iArgs);
  const hostsim::Payload payload = PayloadArg(iArgs, nullptr);
  DeliverEvent(iArgs, component, [&] { return hostsim::SendPageMessage(component, payload); });
}

void Runner::DoEvent(const Args& iArgs) {
  const std::string component = LiveComponent(iArgs);
  const std::string event = iArgs.String("event");
  const std::string property = iArgs.String("property", "");
  const hostsim::Payload payload = PayloadArg(iArgs, "noargs");
  DeliverEvent(iArgs, component, [&] { return hostsim::SendEvent(component, event, payload, property); });
}

void Runner::DoClose(const Args& iArgs) {
  const std::string component = LiveComponent(iArgs);
  DeliverEvent(iArgs, component, [&] { return hostsim::CloseWindow(component); });
}

// ---- Selection ----

// "entries": each a selection path (an array of elements from root to leaf) or null. An element is
// {"kind": "product" | "occurrence" | "repOccurrence", "plmid": id or [ids], "alias": text}.
void Runner::DoSelect(const Args& iArgs) {
  const Json& entries = iArgs.Array("entries", true);
  std::vector<hostsim::SelectionEntry> selection;
  selection.reserve(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    hostsim::SelectionEntry entry;
    const std::string entryName = iArgs.Element("entries", e);
    if (entries[e].is_null()) {
      entry.isNull = true;
      selection.push_back(std::move(entry));
      continue;
    }
    if (!entries[e].is_array()) iArgs.Fail(entryName + " must be an array of path elements or null");
    for (std::size_t k = 0; k < entries[e].size(); ++k) {
      const std::string elementName = entryName + "[" + std::to_string(k + 1) + "]";
      const Args element = iArgs.Object(entries[e][k], elementName, {"kind", "plmid", "alias"});
      hostsim::PathElementSpec setup;
      const std::string kind = element.String("kind");
      if (kind == "product")
        setup.kind = hostsim::PathElementSpec::Product;
      else if (kind == "occurrence")
        setup.kind = hostsim::PathElementSpec::Occurrence;
      else if (kind == "repOccurrence")
        setup.kind = hostsim::PathElementSpec::RepOccurrence;
      else
        element.Fail(element.Name("kind") + " must be \"product\", \"occurrence\" or \"repOccurrence\"");
      const Json& plmid = element.Required("plmid");
      if (plmid.is_string())
        setup.plmid = {plmid.get<std::string>()};
      else if (plmid.is_array())
        setup.plmid = element.Strings("plmid");
      else
        element.Fail(element.Name("plmid") + " must be a physical id or an array of them");
      setup.alias = element.String("alias", "");
      entry.elements.push_back(std::move(setup));
    }
    selection.push_back(std::move(entry));
  }
  hostsim::ChangeSelection(selection);
}

void Runner::DoNotifyOther(const Args&) { hostsim::SendOtherNotification(); }

// ---- Inspection ----

namespace {
Json PathsJson(const std::vector<hostsim::AddedPath>& iPaths) {
  Json paths = Json::array();
  for (const hostsim::AddedPath& path : iPaths) paths.push_back(Json{{"kind", path.kind}, {"physicalIds", path.physicalIds}});
  return paths;
}
}  // namespace

void Runner::DoShow(const Args& iArgs) {
  const std::string what = iArgs.String("what");
  Json value;
  if (what == "components") {
    value = Json::array();
    for (const std::string& name : hostsim::ComponentNames()) {
      const std::optional<hostsim::ComponentState> state = hostsim::Component(name);
      if (!state) continue;
      Json component = Json::object();
      component["instance"] = state->instanceName;
      component["component"] = state->componentName;
      component["file"] = state->descriptionFile;
      component["visible"] = state->visible;
      component["title"] = U8(state->title);
      component["viewer"] = state->viewerId ? Json(*state->viewerId) : Json(nullptr);
      component["controller"] = state->hasController ? Json(state->controllerClass) : Json(nullptr);
      component["url"] = U8(state->url);
      component["contextMenuFlag"] = state->contextMenuFlag ? Json(*state->contextMenuFlag) : Json(nullptr);
      component["scripts"] = state->scripts.size();
      value.push_back(std::move(component));
    }
  } else if (what == "applied") {
    value = Json::array();
    for (const hostsim::AppliedFilter& filter : hostsim::AppliedFilters())
      value.push_back(Json{{"specification", filter.specification}, {"paths", PathsJson(filter.paths)},
                           {"stored", filter.stored}});
  } else if (what == "highlighted") {
    value = hostsim::Highlighted();
  } else if (what == "query filter" || what == "node") {
    const std::string name = iArgs.String("specification");
    if (!hostsim::Specification(name)) iArgs.Fail("unknown specification " + Quoted(name));
    if (what == "node")
      value = hostsim::FilterNodePLMIDs(name, iArgs.Int("child"), iArgs.Int("node"));
    else
      value = PathsJson(hostsim::QueryFilterPaths(name));
  } else if (what == "subscriptions") {
    value = hostsim::SubscriptionCount();
  } else if (what == "registrations") {
    value = Json::array();
    for (const hostsim::Registration& registration : hostsim::Registrations()) {
      Json entry = Json{{"kind", registration.kind}, {"name", registration.name}};
      if (!registration.interfaceName.empty()) entry["interface"] = registration.interfaceName;
      value.push_back(std::move(entry));
    }
  } else {
    iArgs.Fail("\"what\" must be \"components\", \"applied\", \"highlighted\", \"query filter\", \"node\", "
               "\"subscriptions\" or \"registrations\"");
  }
  if (what != "query filter" && what != "node" && (iArgs.Has("specification") || iArgs.Has("child") || iArgs.Has("node")))
    iArgs.Fail("\"specification\", \"child\" and \"node\" go with \"query filter\" or \"node\" only");
  Json record = Json::object();
  record["show"] = what;
  record["line"] = m_line;
  record["value"] = std::move(value);
  Print(record);
}

// ---- Loading ----

void Runner::DoUnload(const Args& iArgs) {
  Unload("line " + std::to_string(iArgs.LineNumber()));
  Print(Result());
}

void Runner::DoLoad(const Args& iArgs) {
  if (m_loaded) iArgs.Fail("the module is loaded already");
  const HRESULT hr = Load();
  Print(Result(hr));
  if (FAILED(hr)) m_status = kScenarioHostFault;
}

}  // namespace

int RunScenario(std::istream& iInput, std::ostream& iOut, std::ostream& iErr, const std::string& iModulePath) {
  Runner runner(iOut, iErr, iModulePath);
  return runner.Run(iInput);
}

}  // namespace zorhost
