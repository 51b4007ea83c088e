// The scenario runner's host and page commands: the session with the loaded module, the filter
// service, component events, the selection, and unloading and loading again.
#include "scenario/ScenarioRunner.h"

namespace zorhost::scenario {

// ---- Session ----

HRESULT Runner::Load() {
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  // Every run of a sweep is judged by its outcome (hostsim/Outcome.h), from the load on.
  if (m_options.point.kind != SweepPoint::None) hostsim::RecordOutcomes(true);
  const HRESULT hr = hostsim::LoadModule(m_modulePath);
  m_loaded = SUCCEEDED(hr);
  return hr;
}

// Gives back what the runner holds, resets the world (deleting every component) and unloads the
// module; then nothing may be left alive and no misuse reported.
void Runner::Unload(const std::string& iWhere) {
  for (auto& [name, object] : m_handles) object->Release();
  m_handles.clear();
  for (ZORBaseUnknown* request : m_serviceRequests) request->Release();
  m_serviceRequests.clear();
  if (m_serviceInterface) m_serviceInterface->Release();
  if (m_service) m_service->Release();
  m_serviceInterface = nullptr;
  m_service = nullptr;
  EndSweepSegment();
  CheckOutcomes(iWhere);
  CheckPageRecords(iWhere);
  hostsim::ResetWorld();
  m_specificationNames.clear();
  m_objectIds.clear();
  hostsim::UnloadModule();
  m_loaded = false;
  FlushPageCalls();
  // The world's pages and their calls went with the reset.
  m_pageCallsPrinted.clear();
  m_scriptsPending.clear();
  CheckHygiene(iWhere);
}

void Runner::CheckHygiene(const std::string& iWhere) {
  const std::string live = hostsim::DescribeLiveObjects();
  if (!live.empty()) {
    m_err << iWhere << ": " << live << "\n";
    m_status = kScenarioHostFault;
  }
  // What the module keeps for the process stays with it; anything more is a leak.
  const std::string kept = hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState());
  if (!kept.empty()) {
    m_err << iWhere << ": " << kept << "\n";
    m_status = kScenarioHostFault;
  }
  const std::size_t misuses = hostsim::Misuses().size();
  if (misuses != 0) {
    m_err << iWhere << ": " << misuses << (misuses == 1 ? " misuse" : " misuses") << " of the host reported\n";
    m_status = kScenarioHostFault;
  }
  hostsim::ClearMisuses();
}

// Each pointer-check report names a line of the module's sources that holds that check, when the
// run knows the sources (--sources).
void Runner::CheckPointerReports() {
  const std::vector<hostsim::PointerCheck>& checks = hostsim::PointerChecks();
  for (; m_pointerChecksRead < checks.size(); ++m_pointerChecksRead) {
    if (m_options.sources.empty()) continue;
    const hostsim::PointerCheck& check = checks[m_pointerChecksRead];
    const std::string where = check.file + ":" + std::to_string(check.line) + " (\"" + check.expression + "\")";
    std::string found;
    bool fileFound = false;
    for (const char* extension : {".cpp", ".h"}) {
      std::ifstream in(std::filesystem::path(m_options.sources) / (check.file + extension));
      if (!in) continue;
      fileFound = true;
      std::string text;
      for (int n = 1; std::getline(in, text); ++n)
        if (n == check.line) found = text;
      break;
    }
    if (!fileFound)
      Problem("line " + std::to_string(m_line) + ": pointer check " + where + " names no module source");
    else if (found.find("Check_Pointer_Failed__(\"" + check.expression + "\"") == std::string::npos)
      Problem("line " + std::to_string(m_line) + ": pointer check " + where + ": that line holds no such check");
  }
}

// Created on first use, as the host's filtering commands do; null when the module gives none.
ZORIImmFilterWebInWin* Runner::Service() {
  if (m_serviceInterface) return m_serviceInterface;
  if (!m_service) {
    ZORBaseUnknown* made = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
    // The same for the creation: one service is kept, another one made meanwhile is given back.
    if (m_service && made)
      made->Release();
    else if (!m_service)
      m_service = made;
  }
  if (!m_service) return nullptr;
  void* itf = nullptr;
  if (SUCCEEDED(m_service->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)) && itf) {
    // A host action run re-entrantly from inside the query may have reached the interface first.
    if (m_serviceInterface)
      static_cast<ZORIImmFilterWebInWin*>(itf)->Release();
    else
      m_serviceInterface = static_cast<ZORIImmFilterWebInWin*>(itf);
  }
  return m_serviceInterface;
}

void Runner::RemoveDescriptionCopy() {
  if (m_descriptionCopy.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_descriptionCopy, ignored);
  m_descriptionCopy.clear();
}

// ---- The filter service ----

void Runner::DoOpenDialog(const Args& iArgs) {
  const int applyMode = iArgs.Int("applyMode", 0);
  const ZORUnicodeString filterName(hostsim::Utf16OfWtf8(iArgs.String("filterName", "")));
  const ZORUnicodeString string2(hostsim::Utf16OfWtf8(iArgs.String("string2", "")));
  const ZORUnicodeString string3(hostsim::Utf16OfWtf8(iArgs.String("string3", "")));
  const ZORUnicodeString string4(hostsim::Utf16OfWtf8(iArgs.String("string4", "")));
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
  // The filtering command, for the outcome record: the dialog is for its filter's name.
  hostsim::HostOperation operation("open dialog", filterName.ToUTF8(),
                                   filterPaths.Size() > 0 ? hostsim::Opens::Dialog : hostsim::Opens::Nothing);
  const HRESULT hr = service->OpenExplicitFilterDialog(applyMode, filterName, string2, string3, string4, specification,
                                                       identificator, filterPaths, additionalPaths);
  operation.Result(hr);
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
  // The filtering command, for the outcome record: the panel is for the object of a simple id.
  hostsim::HostOperation operation("open panel", value.is_string() ? value.get<std::string>() : std::string(),
                                   hostsim::Opens::Panel);
  const HRESULT hr = service->OpenAdvancedFilterPanel(id);
  operation.Result(hr);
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

// The host creates an object of a late type and lets it go at once; what the creation opened stays
// (the conformance probe's window).
void Runner::DoCreate(const Args& iArgs) {
  const std::string lateType = iArgs.String("lateType");
  ZORBaseUnknown* object = hostsim::CreateLateType(lateType.c_str());
  if (object) object->Release();
  FlushPageCalls();
  Json record = Result();
  record["lateType"] = lateType;
  record["created"] = object != nullptr;
  Print(record);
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
      if (plmid.is_string()) {
        setup.plmid = {plmid.get<std::string>()};
      } else if (plmid.is_array()) {
        // null in a complex identifier: an element the host could not resolve, which is no simple one.
        for (std::size_t p = 0; p < plmid.size(); ++p)
          setup.plmid.push_back(plmid[p].is_null() ? std::string()
                                                   : element.AsString(plmid[p], element.Element("plmid", p)));
      } else {
        element.Fail(element.Name("plmid") + " must be a physical id or an array of them (or null)");
      }
      setup.alias = element.String("alias", "");
      entry.elements.push_back(std::move(setup));
    }
    selection.push_back(std::move(entry));
  }
  hostsim::ChangeSelection(selection);
}

void Runner::DoNotifyOther(const Args&) { hostsim::SendOtherNotification(); }

// ---- Loading ----

void Runner::DoUnload(const Args& iArgs) {
  Unload("line " + std::to_string(iArgs.LineNumber()));
  Print(Result());
}

void Runner::DoLoad(const Args& iArgs) {
  if (m_loaded) iArgs.Fail("the module is loaded already");
  if (m_options.point.kind != SweepPoint::None) ArmSweepPoint();
  const HRESULT hr = Load();
  Print(Result(hr));
  if (FAILED(hr)) m_status = kScenarioHostFault;
}

}  // namespace zorhost::scenario
