// The session of `zorhost serve`: the world it sets up, the host commands and page messages it
// plays through the scenario runner, and the bounded state it answers the shell with.
#include "serve/ServeSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "hostsim/Loader.h"
#include "hostsim/Text.h"
#include "hostsim/World.h"

namespace zorhost::serve {
namespace {

// What the state a page fetches holds at most, so that its size does not grow with the session.
// The host keeps the newest log entries; one fetch sends the newest of those the shell has not
// seen, within a count and a size. The other histories are sent as their newest entries, with
// their whole count beside them.
constexpr std::size_t kLogKept = 1000;
constexpr std::size_t kLogPerFetch = 200;
constexpr std::size_t kLogBytesPerFetch = 48 * 1024;
constexpr std::size_t kHistorySent = 20;        // highlighted, notifications, misuses
constexpr std::size_t kAppliedSent = 10;
constexpr std::size_t kAppliedPathsSent = 10;   // per applied filter
// Bodies of one snapshot kept for the different log= a fetch asks from.
constexpr std::size_t kBodiesPerSnapshot = 8;
// What the stand-in itself keeps of its histories under the host program: enough for what one
// host action adds, which Observe takes into the session's own view right after it.
constexpr std::size_t kWorldHistoryKept = 4;
// Log entries are cut to this: texts (UTF-8 bytes) and arrays (elements).
constexpr std::size_t kLogTextBytes = 1024;
constexpr std::size_t kLogArrayElements = 32;

// A copy of iValue with its long texts and arrays cut, so that one entry stays small whatever the
// module passed. What is cut is never copied, and the copy holds no room for it.
Json Shortened(const Json& iValue) {
  if (iValue.is_string()) {
    const std::string& text = iValue.get_ref<const std::string&>();
    if (text.size() <= kLogTextBytes) return iValue;
    std::size_t cut = kLogTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    return text.substr(0, cut) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
  }
  if (iValue.is_array()) {
    Json kept = Json::array();
    const std::size_t whole = iValue.size();
    for (std::size_t i = 0; i < std::min(whole, kLogArrayElements); ++i) kept.push_back(Shortened(iValue[i]));
    if (whole > kLogArrayElements) kept.push_back("\u2026 (" + std::to_string(whole - kLogArrayElements) + " more)");
    return kept;
  }
  if (iValue.is_object()) {
    Json kept = Json::object();
    for (const auto& [key, value] : iValue.items()) kept[key] = Shortened(value);
    return kept;
  }
  return iValue;
}

void Shorten(Json& ioValue) { ioValue = Shortened(ioValue); }

// Cuts the long texts of iValue only: its lists are the world's (the tree) or the host's windows,
// whole by nature.
void ShortenTexts(Json& ioValue) {
  if (ioValue.is_string()) {
    if (ioValue.get_ref<const std::string&>().size() > kLogTextBytes) ioValue = Shortened(ioValue);
  } else if (ioValue.is_structured()) {
    for (Json& element : ioValue) ShortenTexts(element);
  }
}

// The newest iCount elements of iAll, oldest first.
template <class T>
Json Newest(const std::vector<T>& iAll, std::size_t iCount) {
  Json kept = Json::array();
  for (std::size_t i = iAll.size() - std::min(iAll.size(), iCount); i < iAll.size(); ++i) kept.push_back(iAll[i]);
  return kept;
}

}  // namespace

namespace {

// Whether iText is UTF-8 (RFC 3629: no surrogates, no overlong forms).
bool IsUtf8(const std::string& iText) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(iText.data());
  const std::size_t size = iText.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    i += length;
  }
  return true;
}

bool AllUtf8(const Json& iValue) {
  if (iValue.is_string()) return IsUtf8(iValue.get_ref<const std::string&>());
  if (iValue.is_array()) return std::all_of(iValue.begin(), iValue.end(), AllUtf8);
  if (iValue.is_object()) {
    for (const auto& [key, value] : iValue.items())
      if (!IsUtf8(key) || !AllUtf8(value)) return false;
  }
  return true;
}

// Texts that came in a request are WTF-8: a lone surrogate is kept as its three bytes. An answer
// shows it as the one unit it is, a single U+FFFD, as the stand-in's journal does; other
// ill-formed bytes give U+FFFD once per maximal subpart.
std::string Mended(const std::string& iText) {
  return hostsim::Utf8OfUtf16(hostsim::Utf16OfWtf8(iText), hostsim::Utf8Form::Utf8);
}

Json MendedJson(const Json& iValue) {
  if (iValue.is_string()) return Mended(iValue.get_ref<const std::string&>());
  if (iValue.is_array()) {
    Json out = Json::array();
    for (const Json& element : iValue) out.push_back(MendedJson(element));
    return out;
  }
  if (iValue.is_object()) {
    Json out = Json::object();
    for (const auto& [key, value] : iValue.items()) out[Mended(key)] = MendedJson(value);
    return out;
  }
  return iValue;
}

// A list of iCount elements at most, the first ones of iAll, then "… (N more)" for the rest; its
// texts cut as the log's are.
Json Cut(const std::vector<std::string>& iAll, std::size_t iCount) {
  Json kept = Json::array();
  for (std::size_t i = 0; i < std::min(iCount, iAll.size()); ++i) kept.push_back(Shortened(Json(iAll[i])));
  if (iAll.size() > iCount) kept.push_back("\u2026 (" + std::to_string(iAll.size() - iCount) + " more)");
  return kept;
}

}  // namespace

std::string Dump(const Json& iValue) {
  if (!AllUtf8(iValue)) return MendedJson(iValue).dump(-1, ' ', false, Json::error_handler_t::replace);
  return iValue.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::shared_ptr<const std::string> StateSnapshot::Body(std::size_t iLogFrom) const {
  for (const auto& [from, body] : m_bodies)
    if (from == iLogFrom) return body;
  // The newest entries from iLogFrom on, within the count and size of one fetch.
  const std::size_t logSize = logBase + log.size();
  const std::size_t from = std::max(iLogFrom, logBase);
  std::size_t first = logSize;
  std::size_t bytes = 0;
  while (first > from && logSize - first < kLogPerFetch) {
    const std::size_t size = log[first - 1 - logBase]->size();
    if (first != logSize && bytes + size > kLogBytesPerFetch) break;
    bytes += size;
    --first;
  }
  std::string body;
  body.reserve(head.size() + bytes + 64);
  body += head;
  body += head.size() > 1 ? ",\"log\":[" : "\"log\":[";
  for (std::size_t n = first; n < logSize; ++n) {
    if (n != first) body += ',';
    body += *log[n - logBase];
  }
  body += "],\"logFrom\":" + std::to_string(first) + ",\"logSize\":" + std::to_string(logSize) + "}";
  auto shared = std::make_shared<const std::string>(std::move(body));
  m_bodies.emplace_back(iLogFrom, shared);
  if (m_bodies.size() > kBodiesPerSnapshot) m_bodies.pop_front();
  return shared;
}

HRESULT Session::Start(const ServeConfig& iConfig) {
  hostsim::ResetWorld();
  hostsim::SetHistoryLimit(kWorldHistoryKept);
  if (!iConfig.recordFile.empty()) {
    m_record.open(iConfig.recordFile, std::ios::binary | std::ios::trunc);
    if (!m_record) {
      failure = "--record " + iConfig.recordFile + ": cannot write it (" + std::strerror(errno) + ")";
      return E_FAIL;
    }
    m_record << "# A session recorded by zorhost serve; `zorhost run` replays it.\n";
    m_record << hostsim::DumpJsonKeepingSurrogates(Json{{"do", "version"}, {"version", scenario::kScenarioFormatVersion}}) << '\n';
    m_record.flush();
  }
  std::vector<Json> world;
  if (iConfig.worldFile.empty()) {
    world = SampleWorldLines(pagesOrigin);
    m_dialogLine = SampleDialogLine();
    m_tree = SampleTree();
  } else {
    std::ifstream file(iConfig.worldFile, std::ios::binary);
    if (!file) {
      failure = "--world " + iConfig.worldFile + ": cannot read it (" + std::strerror(errno) + ")";
      return E_FAIL;
    }
    m_worldLabel = "world of " + std::filesystem::path(iConfig.worldFile).filename().string();
    std::vector<scenario::Line> lines;
    try {
      lines = scenario::Runner::Read(file);
    } catch (const scenario::ScenarioError& error) {
      failure = "--world " + iConfig.worldFile + ": line " + std::to_string(error.line) + ": " + error.what;
      return E_FAIL;
    }
    for (const scenario::Line& line : lines) {
      const std::string name = line.command["do"].get<std::string>();
      if (scenario::Runner::IsWorldSetup(name)) world.push_back(line.command);
      // The host's "Edit explicit filter" command opens the dialog as the scenario's first
      // "open dialog" line does; without one, with the first specification, by its name.
      else if (name == "open dialog" && m_dialogLine.is_null()) m_dialogLine = line.command;
    }
    if (m_dialogLine.is_null()) {
      m_dialogLine = Json{{"do", "open dialog"}};
      for (const Json& line : world) {
        if (line["do"] != "specification") continue;
        m_dialogLine["specification"] = line["name"];
        m_dialogLine["filterName"] = line["name"];
        if (line.contains("identificator")) m_dialogLine["identificator"] = line["identificator"];
        break;
      }
    }
    m_tree = TreeOfObjects(world);
    // The pages are this server's: the start-up argument "Url" names their origin, whatever the
    // file said.
    world.push_back(Json{{"do", "arg"}, {"name", "Url"}, {"value", pagesOrigin}});
  }
  m_filterName = m_dialogLine.value("filterName", m_dialogLine.value("specification", ""));

  hostsim::SetJournalListener([this](const hostsim::JournalEntry& iEntry) { Record(iEntry); });
  hostsim::SetPageFactory(pages.Factory());
  m_runner = std::make_unique<scenario::Runner>(m_discard, std::cerr, iConfig.modulePath);
  const HRESULT loaded = hostsim::LoadModule(iConfig.modulePath);
  if (FAILED(loaded)) {
    failure = "the host could not load the module " + iConfig.modulePath + " (" + hostsim::HrText(loaded) + ")";
    return loaded;
  }
  m_runner->AdoptLoadedModule();
  for (const Json& line : world) {
    // The host's catalog texts, for the notifications the module asks the host to show.
    if (line.value("do", "") == "catalog" && line.contains("text") && line["text"].is_string())
      m_catalog[{line.value("catalog", ""), line.value("key", "")}] = line["text"].get<std::string>();
    const Json result = Perform(line);
    if (result.contains("error")) {
      failure = "the world: " + result["error"].get<std::string>();
      return E_FAIL;
    }
    Observe();
  }
  return S_OK;
}

void Session::ReloadPages() {
  for (const std::string& name : hostsim::ComponentNames()) {
    std::optional<PageLoad> load = pages.CurrentLoad(name);
    if (!load) continue;
    AddHostRecord("PageReloaded", {{"component", name}, {"url", load->url}});
    pages.Reload(name);
  }
}

int Session::Finish() {
  hostsim::SetJournalListener(nullptr);
  int status = 0;
  if (m_runner) {
    status = m_runner->Finish("zorhost");
  } else {
    hostsim::ResetWorld();
    if (hostsim::ModuleLoaded()) hostsim::UnloadModule();
  }
  m_record.close();
  return status;
}

void Session::Settle() {
  hostsim::ClearJournal();
  Observe();
  changes.Bump();
}

void Session::Observe(const std::string& iOwner) {
  const std::size_t highlighted = hostsim::HighlightedCount();
  if (highlighted < m_highlightedCount) m_highlighted.clear();  // the world was reset
  hostsim::VisitHighlighted(std::max(m_highlightedCount, highlighted - std::min(highlighted, kHistorySent)),
                            [&](std::size_t, const std::vector<std::string>& iIds) {
                              m_highlighted.push_back({Cut(iIds, kLogArrayElements), iOwner});
                              if (m_highlighted.size() > kHistorySent) m_highlighted.pop_front();
                            });
  m_highlightedCount = highlighted;

  const std::size_t applied = hostsim::AppliedFilterCount();
  if (applied < m_appliedCount) m_applied.clear();
  // A filter that this action applied alone shows the paths as the module put them into the query
  // filter, repaired ones included; others the host's record of them.
  const bool byCalls = applied == m_appliedCount + 1;
  hostsim::VisitApplied(std::max(m_appliedCount, applied - std::min(applied, kAppliedSent)),
                        [&](std::size_t iNumber, const hostsim::AppliedFilter& iFilter) {
                          const std::vector<hostsim::AddedPath>& all = byCalls ? m_pathCalls : iFilter.paths;
                          Json paths = Json::array();
                          for (std::size_t p = 0; p < std::min(all.size(), kAppliedPathsSent); ++p)
                            paths.push_back({{"kind", all[p].kind}, {"physicalIds", Cut(all[p].physicalIds, kLogArrayElements)}});
                          Json entry = {{"specification", iFilter.specification},
                                        {"stored", iFilter.stored},
                                        {"paths", std::move(paths)},
                                        {"pathCount", all.size()}};
                          Shorten(entry["specification"]);
                          m_applied.push_back({iNumber, std::move(entry)});
                          if (m_applied.size() > kAppliedSent) m_applied.pop_front();
                        });
  m_appliedCount = applied;
  m_pathCalls.clear();
  // A filter is stored after it was applied, by the same action or a later one.
  for (AppliedView& view : m_applied)
    if (std::optional<bool> stored = hostsim::AppliedStored(view.number)) view.entry["stored"] = *stored;
}

std::shared_ptr<const StateSnapshot> Session::Snapshot() {
  Json state;
  state["version"] = changes.Version();
  state["tree"] = TreeJson(m_tree);
  state["selection"] = m_selection;
  state["filter"] = {{"name", m_filterName}};
  state["world"] = {{"label", m_worldLabel}};
  state["pages"] = pagesOrigin;
  Json components = Json::array();
  for (const std::string& name : hostsim::ComponentNames()) {
    std::optional<hostsim::ComponentState> component = hostsim::Component(name);
    if (!component) continue;
    Json item = {{"name", name},
                 {"componentName", component->componentName},
                 {"title", hostsim::Utf8(ZORUnicodeString(component->title))},
                 {"visible", component->visible},
                 {"url", hostsim::Utf8(ZORUnicodeString(component->url))},
                 {"controller", component->controllerClass},
                 {"viewer", component->viewerId ? Json(*component->viewerId) : Json()}};
    if (std::optional<PageLoad> load = pages.CurrentLoad(name))
      item["page"] = {{"key", load->key}, {"load", load->number}, {"url", load->url}};
    components.push_back(std::move(item));
  }
  // Texts cut as the log's are; the tree's texts too, though not its nodes: the world's whole
  // structure is what the shell shows.
  ShortenTexts(components);
  state["components"] = std::move(components);
  ShortenTexts(state["tree"]);
  ShortenTexts(state["selection"]);
  ShortenTexts(state["filter"]);

  Json highlighted = Json::array();
  Json owners = Json::array();
  for (const HighlightView& view : m_highlighted) {
    highlighted.push_back(view.ids);
    owners.push_back(view.owner);
  }
  state["highlighted"] = std::move(highlighted);
  state["highlightedCount"] = m_highlightedCount;
  // The component whose page asked for each highlight, as state["highlighted"] lists them.
  state["highlightedBy"] = std::move(owners);

  Json applied = Json::array();
  for (const AppliedView& view : m_applied) applied.push_back(view.entry);
  state["applied"] = std::move(applied);
  state["appliedCount"] = m_appliedCount;

  Json notifications = Json::array();
  for (const Json& item : m_notifications) notifications.push_back(item);
  state["notifications"] = std::move(notifications);
  state["notificationsCount"] = m_notificationsCount;

  const std::vector<std::string>& misuses = hostsim::Misuses();
  Json sentMisuses = Newest(misuses, kHistorySent);
  Shorten(sentMisuses);
  state["misuses"] = std::move(sentMisuses);
  state["misusesCount"] = misuses.size();

  auto snapshot = std::make_shared<StateSnapshot>();
  snapshot->version = changes.Version();
  snapshot->head = Dump(state);
  snapshot->head.pop_back();  // the closing brace: Body adds the log and closes it
  snapshot->log.reserve(m_log.size());
  for (const LogEntry& entry : m_log) snapshot->log.push_back(entry.text);
  snapshot->logBase = m_logBase;
  return snapshot;
}

Json Session::Command(const Json& iRequest) {
  const std::string command = iRequest.value("command", "");
  const Json identificator = m_dialogLine.contains("identificator") ? m_dialogLine["identificator"] : Json();
  if (command == "openExplicitFilterDialog") {
    const std::size_t record = AddHostRecord("OpenExplicitFilterDialog", {{"filter", m_filterName}});
    return HostResult(record, Perform(m_dialogLine));
  }
  if (command == "openAdvancedFilterPanel") {
    // Without a selection the panel is opened for the root of the structure.
    const TreeNode* node = FindNode(m_selection.empty() ? (m_tree.empty() ? "" : m_tree.front().id) : m_selection);
    if (!node) return {{"status", 409}, {"error", "the world has no object to open the panel for"}};
    const std::size_t record = AddHostRecord("OpenAdvancedFilterPanel", {{"id", node->object}});
    return HostResult(record, Perform(Json{{"do", "open panel"}, {"id", node->object}}));
  }
  if (command == "exploreAndRepairFilter") {
    const std::size_t record = AddHostRecord("ExploreAndRepairFilter", {{"identificator", identificator}});
    return HostResult(record, Perform(Json{{"do", "explore"}, {"identificator", identificator}}));
  }
  if (command == "validateFilter") {
    const std::size_t record = AddHostRecord("ValidateFilter", {{"identificator", identificator}});
    return HostResult(record, Perform(Json{{"do", "validate"}, {"identificator", identificator}}));
  }
  if (command == "displayRepairFilterWarning") {
    const std::size_t record = AddHostRecord("DisplayRepairFilterWarning", Json::object());
    return HostResult(record, Perform(Json{{"do", "repair warning"}}));
  }
  if (command == "select") {
    const std::string nodeId = iRequest.value("node", "");
    const TreeNode* node = nodeId.empty() ? nullptr : FindNode(nodeId);
    if (!nodeId.empty() && !node) return {{"status", 404}, {"error", "no tree node " + nodeId}};
    m_selection = nodeId;
    AddHostRecord("ChangeSelection", {{"node", nodeId}, {"alias", node ? node->alias : ""}});
    const Json result = Perform(SelectLine(m_tree, node));
    if (result.contains("error")) return {{"status", 500}, {"error", result["error"]}};
    return {{"status", 200}};
  }
  if (command == "createLateType") {
    // What a host does for a plug-in's late type: the conformance probe's opens its window.
    const std::string lateType = iRequest.value("lateType", "");
    if (lateType.empty()) return {{"status", 400}, {"error", "'lateType' is missing"}};
    AddHostRecord("CreateLateType", {{"lateType", lateType}});
    const Json result = Perform(Json{{"do", "create"}, {"lateType", lateType}});
    if (result.contains("error")) return {{"status", 404}, {"error", result["error"]}};
    return {{"status", 200}, {"created", result.value("created", false)}};
  }
  if (command == "closeWindow") {
    const std::string name = iRequest.value("component", "");
    if (!IsLive(name)) return {{"status", 404}, {"error", "no component " + name}};
    const std::size_t record = AddHostRecord("PanelClosed", {{"component", name}});
    return HostResult(record, Perform(Json{{"do", "close"}, {"component", name}}));
  }
  return {{"status", 400}, {"error", "unknown command '" + command + "'"}};
}

Json Session::PageMessage(const std::string& iComponent, const std::string& iKey, const std::u16string& iMessage) {
  if (!IsLive(iComponent) || !pages.IsCurrentKey(iComponent, iKey))
    return {{"status", 403}, {"error", "zorhost: refused: not the page loaded in " + iComponent}};
  // The log shows the text as the stand-in's journal shows texts: a lone surrogate as U+FFFD.
  const std::string text = hostsim::Utf8(ZORUnicodeString(iMessage));
  const std::size_t record = AddHostRecord("JSMessage", {{"component", iComponent}, {"message", text}});
  const Aftermath aftermath(*this, iComponent);
  // Recorded as the scenario's "message" line with the exact units the module gets: a lone
  // surrogate is written as its escape, which `zorhost run` reads back as that one unit.
  Write(Json{{"do", "message"}, {"component", iComponent}, {"text", hostsim::Wtf8OfUtf16(iMessage)}});
  const std::optional<hostsim::ComponentState> state = hostsim::Component(iComponent);
  if (!state || !state->hasController) {
    // As the scenario runner does: nobody to deliver the event to.
    Json result = HostResult(record, Json{{"hr", "0x80004005"}});
    result["delivered"] = false;
    return result;
  }
  return HostResult(record, Json{{"hr", hostsim::HrText(hostsim::SendPageMessage(iComponent, hostsim::Payload::Of(iMessage)))}});
}

bool Session::IsLive(const std::string& iName) {
  for (const std::string& name : hostsim::ComponentNames())
    if (name == iName) return true;
  return false;
}

std::size_t Session::AddLog(Json iEntry) {
  auto text = std::make_shared<const std::string>(Dump(iEntry));
  m_log.push_back({std::move(iEntry), std::move(text)});
  while (m_log.size() > kLogKept) {
    m_log.pop_front();
    ++m_logBase;
  }
  changes.Bump();
  return m_logBase + m_log.size() - 1;
}

Session::Aftermath::Aftermath(Session& iSession, std::string iComponent)
    : m_session(iSession), m_component(std::move(iComponent)), m_applied(hostsim::AppliedFilterCount()) {
  m_session.m_pathCalls.clear();
}

// What the message did goes into the session's view at once, its highlights as this component's.
Session::Aftermath::~Aftermath() {
  const std::size_t applied = hostsim::AppliedFilterCount();
  if (applied == m_applied + 1 && hostsim::AppliedStored(applied - 1).value_or(false) && m_session.m_dialogLine.is_object()) {
    Json stored = Json::array();
    for (const hostsim::AddedPath& path : m_session.m_pathCalls)
      if (!path.physicalIds.empty()) stored.push_back(path.physicalIds);
    m_session.m_dialogLine["filterPaths"] = std::move(stored);
  }
  m_session.Observe(m_component);
}

void Session::NotePathCall(const hostsim::JournalEntry& iEntry) {
  const auto ids = [&](const char* iName) {
    std::vector<std::string> out;
    if (iEntry.args.contains(iName) && iEntry.args[iName].is_array())
      for (const Json& id : iEntry.args[iName]) out.push_back(id.is_string() ? id.get<std::string>() : id.dump());
    return out;
  };
  if (iEntry.call == "AddPath") {
    m_pathCalls.push_back({"plain", ids("physicalIds")});
  } else if (iEntry.call == "AddPathAfterRepair") {
    m_pathCalls.push_back({"after repair", ids("physicalIds")});
  } else if (iEntry.call == "GetEntryList") {
    m_pathCalls.push_back({"repaired", {}});
  } else if (iEntry.call == "SetPLMIDs" && !m_pathCalls.empty() && m_pathCalls.back().kind == "repaired" &&
             m_pathCalls.back().physicalIds.empty()) {
    m_pathCalls.back().physicalIds = ids("ids");
  }
}

void Session::Record(const hostsim::JournalEntry& iEntry) {
  const std::size_t n = m_logBase + m_log.size();
  Json item = {{"n", n}, {"source", "module"}, {"seq", iEntry.seq}, {"call", iEntry.call}, {"args", Shortened(iEntry.args)}};
  NotePathCall(iEntry);
  if (iEntry.call.find("NotificationPopUP") != std::string::npos) {
    // As the host shows it: the catalog's text for its key.
    auto text = m_catalog.find({iEntry.args.value("catalog", ""), iEntry.args.value("key", "")});
    if (text != m_catalog.end()) item["text"] = Shortened(Json(text->second));
    m_notifications.push_back(item);
    if (m_notifications.size() > kHistorySent) m_notifications.pop_front();
    ++m_notificationsCount;
  }
  AddLog(std::move(item));
}

std::size_t Session::AddHostRecord(const std::string& iCall, Json iArgs) {
  const std::size_t n = m_logBase + m_log.size();
  return AddLog({{"n", n}, {"source", "host"}, {"call", iCall}, {"args", Shortened(iArgs)}});
}

Json Session::Perform(const Json& iLine) {
  Write(iLine);
  try {
    m_runner->Execute(iLine, m_lines);
  } catch (const scenario::ScenarioError& error) {
    return Json{{"error", error.what}};
  } catch (const ZORNullHandleError& error) {
    return Json{{"hr", hostsim::HrText(E_FAIL)}, {"nullHandle", error.HandleType()}};
  }
  return m_runner->LastResult();
}

void Session::Write(const Json& iLine) {
  ++m_lines;
  if (!m_record.is_open()) return;
  m_record << hostsim::DumpJsonKeepingSurrogates(iLine) << '\n';
  m_record.flush();
}

const TreeNode* Session::FindNode(const std::string& iId) const {
  for (const TreeNode& node : m_tree)
    if (node.id == iId) return &node;
  return nullptr;
}

Json Session::HostResult(std::size_t iRecord, const Json& iResult) {
  if (iResult.contains("error")) return {{"status", 404}, {"error", iResult["error"]}};
  const std::string hr = iResult.contains("hr") ? iResult["hr"].get<std::string>() : hostsim::HrText(E_FAIL);
  if (iRecord >= m_logBase) {  // the module's calls since may have pushed it out
    LogEntry& record = m_log[iRecord - m_logBase];
    record.entry["result"] = hr;
    record.text = std::make_shared<const std::string>(Dump(record.entry));
  }
  Json answer = {{"status", 200}, {"result", hr}};
  for (const char* member : {"delivered", "service", "nullHandle"})
    if (iResult.contains(member)) answer[member] = iResult[member];
  return answer;
}

}  // namespace zorhost::serve
