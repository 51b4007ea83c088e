#include "Serve.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "HttpServer.h"
#include "ServeBridge.h"
#include "ServeJson.h"
#include "ServeSample.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/World.h"

namespace zorhost::serve {
namespace {

using hostsim::Json;
namespace fs = std::filesystem;

constexpr int kDefaultPort = 8471;
constexpr auto kLongPoll = std::chrono::seconds(20);
const char* const kTokenHeader = "X-Zorhost-Token";

// What the state a page fetches holds at most, so that its size does not grow with the session.
// The host keeps the newest log entries; one fetch sends the newest of those the shell has not
// seen, within a count and a size. The other histories are sent as their newest entries, with
// their whole count beside them.
constexpr std::size_t kLogKept = 1000;
constexpr std::size_t kLogPerFetch = 200;
constexpr std::size_t kLogBytesPerFetch = 48 * 1024;
constexpr std::size_t kHistorySent = 100;        // highlighted, notifications, misuses
constexpr std::size_t kAppliedSent = 20;
constexpr std::size_t kAppliedPathsSent = 100;   // per applied filter
// Log entries are cut to this: texts (UTF-8 bytes) and arrays (elements).
constexpr std::size_t kLogTextBytes = 1024;
constexpr std::size_t kLogArrayElements = 32;

std::string HexResult(HRESULT iResult) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(iResult));
  return text;
}

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Cuts the long texts and arrays of a log entry's arguments, so that one entry stays small
// whatever the module passed.
void Shorten(Json& ioValue) {
  if (ioValue.is_string()) {
    std::string& text = ioValue.get_ref<std::string&>();
    if (text.size() <= kLogTextBytes) return;
    std::size_t cut = kLogTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    const std::size_t whole = text.size();
    text.resize(cut);
    text += "\u2026 (" + std::to_string(whole) + " bytes)";
  } else if (ioValue.is_array()) {
    const std::size_t whole = ioValue.size();
    if (whole > kLogArrayElements) {
      ioValue.erase(ioValue.begin() + static_cast<std::ptrdiff_t>(kLogArrayElements), ioValue.end());
      ioValue.push_back("\u2026 (" + std::to_string(whole - kLogArrayElements) + " more)");
    }
    for (Json& element : ioValue) Shorten(element);
  } else if (ioValue.is_object()) {
    for (auto& [key, value] : ioValue.items()) Shorten(value);
  }
}

std::string Dump(const Json& iValue) { return iValue.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The newest iCount elements of iAll, oldest first.
template <class T>
Json Newest(const std::vector<T>& iAll, std::size_t iCount) {
  Json kept = Json::array();
  for (std::size_t i = iAll.size() - std::min(iAll.size(), iCount); i < iAll.size(); ++i) kept.push_back(iAll[i]);
  return kept;
}

// A version that grows with every change of the host's state, for the shell's long poll.
class Changes {
 public:
  // Set before the server runs.
  void SetNotify(std::function<void()> iNotify) { m_notify = std::move(iNotify); }
  void Bump() {
    ++m_version;
    if (m_notify) m_notify();
  }
  uint64_t Version() const { return m_version; }
  // Whether a long poll that saw iVersion has something to answer.
  bool MovedPast(uint64_t iVersion) const { return m_shutdown || m_version != iVersion; }
  void Shutdown() {
    m_shutdown = true;
    if (m_notify) m_notify();
  }

 private:
  std::atomic<uint64_t> m_version{1};
  std::atomic<bool> m_shutdown{false};
  std::function<void()> m_notify;
};

// The host program's session: everything below is touched on the UI thread only, except the
// members that say otherwise.
class Session {
 public:
  explicit Session(std::string iToken) : m_token(std::move(iToken)) {}

  // Thread-safe members, and members set before the server runs.
  UiThread ui;
  PageHub pages;
  Changes changes;
  HttpServer* server = nullptr;
  const std::string& Token() const { return m_token; }
  int port = 0;
  std::string origin;  // http://127.0.0.1:PORT

  // ---- UI thread ----

  HRESULT Start(const std::string& iModulePath) {
    hostsim::ResetWorld();
    HRESULT loaded = hostsim::LoadModule(iModulePath);
    if (FAILED(loaded)) return loaded;
    hostsim::SetPageFactory(pages.Factory());
    SetUpSampleWorld(origin);
    hostsim::SetJournalListener([this](const hostsim::JournalEntry& iEntry) { Record(iEntry); });
    m_service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
    void* itf = nullptr;
    if (m_service && SUCCEEDED(m_service->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)))
      m_filter = static_cast<ZORIImmFilterWebInWin*>(itf);
    if (!m_filter) {
      std::cerr << "zorhost: the module gives no filter service\n";
      return E_FAIL;
    }
    return S_OK;
  }

  // Gives back what the host holds, deletes the components and unloads the module. Returns the
  // description of what was left alive ("" when nothing).
  std::string Finish() {
    if (m_filter) m_filter->Release();
    if (m_service) m_service->Release();
    m_filter = nullptr;
    m_service = nullptr;
    hostsim::SetJournalListener(nullptr);
    hostsim::ResetWorld();
    if (hostsim::ModuleLoaded()) hostsim::UnloadModule();
    const std::string live = hostsim::DescribeLiveObjects();
    const std::string kept = hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState());
    return live.empty() ? kept : kept.empty() ? live : live + "; " + kept;
  }

  // After each host action: the host program keeps its own bounded log of the module's calls
  // (Record), so the stand-in's journal is emptied rather than left to grow with the session.
  void Settle() {
    hostsim::ClearJournal();
    changes.Bump();
  }

  Json Snapshot(std::size_t iLogFrom) {
    Json state;
    state["version"] = changes.Version();
    state["tree"] = SampleTreeJson();
    state["selection"] = m_selection;
    state["filter"] = {{"name", kSampleSpecification}};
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
    state["components"] = std::move(components);

    const std::vector<std::vector<std::string>> highlighted = hostsim::Highlighted();
    state["highlighted"] = Newest(highlighted, kHistorySent);
    state["highlightedCount"] = highlighted.size();

    const std::vector<hostsim::AppliedFilter> filters = hostsim::AppliedFilters();
    Json applied = Json::array();
    for (std::size_t i = filters.size() - std::min(filters.size(), kAppliedSent); i < filters.size(); ++i) {
      const hostsim::AppliedFilter& filter = filters[i];
      Json paths = Json::array();
      for (std::size_t p = 0; p < std::min(filter.paths.size(), kAppliedPathsSent); ++p)
        paths.push_back({{"kind", filter.paths[p].kind}, {"physicalIds", filter.paths[p].physicalIds}});
      applied.push_back({{"specification", filter.specification},
                         {"stored", filter.stored},
                         {"paths", std::move(paths)},
                         {"pathCount", filter.paths.size()}});
    }
    state["applied"] = std::move(applied);
    state["appliedCount"] = filters.size();

    Json notifications = Json::array();
    for (const Json& item : m_notifications) notifications.push_back(item);
    state["notifications"] = std::move(notifications);
    state["notificationsCount"] = m_notificationsCount;

    const std::vector<std::string>& misuses = hostsim::Misuses();
    Json sentMisuses = Newest(misuses, kHistorySent);
    Shorten(sentMisuses);
    state["misuses"] = std::move(sentMisuses);
    state["misusesCount"] = misuses.size();

    // The newest entries from iLogFrom on, within the count and size of one fetch.
    const std::size_t logSize = m_logBase + m_log.size();
    const std::size_t from = std::max(iLogFrom, m_logBase);
    std::size_t first = logSize;
    std::size_t bytes = 0;
    while (first > from && logSize - first < kLogPerFetch) {
      const std::size_t size = m_log[first - 1 - m_logBase].size;
      if (first != logSize && bytes + size > kLogBytesPerFetch) break;
      bytes += size;
      --first;
    }
    Json log = Json::array();
    for (std::size_t n = first; n < logSize; ++n) log.push_back(m_log[n - m_logBase].entry);
    state["log"] = std::move(log);
    state["logFrom"] = std::min(first, logSize);
    state["logSize"] = logSize;
    return state;
  }

  // A host command from the shell; {"status": HTTP status, ...}. The request's members were
  // checked to be texts where they are given.
  Json Command(const Json& iRequest) {
    const std::string command = iRequest.value("command", "");
    if (command == "openExplicitFilterDialog") {
      const SampleFilter& f = TheSampleFilter();
      const std::size_t record = AddHostRecord("OpenExplicitFilterDialog", {{"filter", kSampleSpecification}});
      return HostResult(record, m_filter->OpenExplicitFilterDialog(f.applyMode, f.name, f.string2, f.string3, f.string4,
                                                                   f.specification, f.identificator, *f.paths,
                                                                   *f.additionalPaths));
    }
    if (command == "openAdvancedFilterPanel") {
      // Without a selection the panel is opened for the root of the structure.
      const TreeNode* node = FindTreeNode(m_selection.empty() ? SampleTree().front().id : m_selection);
      const std::size_t record = AddHostRecord("OpenAdvancedFilterPanel", {{"id", node->object}});
      return HostResult(record, m_filter->OpenAdvancedFilterPanel(hostsim::SimpleId(node->object)));
    }
    if (command == "exploreAndRepairFilter") {
      const std::size_t record = AddHostRecord("ExploreAndRepairFilter", {{"identificator", "FLT-SAMPLE"}});
      return HostResult(record, m_filter->ExploreAndRepairFilter(TheSampleFilter().identificator));
    }
    if (command == "validateFilter") {
      const std::size_t record = AddHostRecord("ValidateFilter", {{"identificator", "FLT-SAMPLE"}});
      return HostResult(record, m_filter->ValidateFilter(TheSampleFilter().identificator));
    }
    if (command == "displayRepairFilterWarning") {
      const std::size_t record = AddHostRecord("DisplayRepairFilterWarning", Json::object());
      return HostResult(record, m_filter->DisplayRepairFilterWarning());
    }
    if (command == "select") {
      const std::string nodeId = iRequest.value("node", "");
      const TreeNode* node = nodeId.empty() ? nullptr : FindTreeNode(nodeId);
      if (!nodeId.empty() && !node) return {{"status", 404}, {"error", "no tree node " + nodeId}};
      m_selection = nodeId;
      AddHostRecord("ChangeSelection", {{"node", nodeId}, {"alias", node ? node->alias : ""}});
      hostsim::ChangeSelection(node ? SelectionOf(*node) : std::vector<hostsim::SelectionEntry>{});
      return {{"status", 200}};
    }
    if (command == "closeWindow") {
      const std::string name = iRequest.value("component", "");
      if (!IsLive(name)) return {{"status", 404}, {"error", "no component " + name}};
      const std::size_t record = AddHostRecord("PanelClosed", {{"component", name}});
      return HostResult(record, hostsim::CloseWindow(name));
    }
    return {{"status", 400}, {"error", "unknown command '" + command + "'"}};
  }

  // A page message from the browser page of a component. Only the page of the component's live
  // load, which alone was given its key, may speak for the component. The message goes to the
  // module as the UTF-16 code units the page sent, lone surrogates included.
  Json PageMessage(const std::string& iComponent, const std::string& iKey, const std::u16string& iMessage) {
    if (!IsLive(iComponent) || !pages.IsCurrentKey(iComponent, iKey))
      return {{"status", 403}, {"error", "zorhost: refused: not the page loaded in " + iComponent}};
    // The log shows the text as the stand-in's journal shows texts: a lone surrogate as U+FFFD.
    const std::size_t record =
        AddHostRecord("JSMessage", {{"component", iComponent}, {"message", hostsim::Utf8(ZORUnicodeString(iMessage))}});
    return HostResult(record, hostsim::SendPageMessage(iComponent, hostsim::Payload::Of(iMessage)));
  }

 private:
  struct LogEntry {
    Json entry;
    std::size_t size = 0;  // of its JSON text
  };

  static bool IsLive(const std::string& iName) {
    for (const std::string& name : hostsim::ComponentNames())
      if (name == iName) return true;
    return false;
  }

  std::size_t AddLog(Json iEntry) {
    Shorten(iEntry);
    const std::size_t size = Dump(iEntry).size();
    m_log.push_back({std::move(iEntry), size});
    while (m_log.size() > kLogKept) {
      m_log.pop_front();
      ++m_logBase;
    }
    changes.Bump();
    return m_logBase + m_log.size() - 1;
  }

  void Record(const hostsim::JournalEntry& iEntry) {
    const std::size_t n = m_logBase + m_log.size();
    Json item = {{"n", n}, {"source", "module"}, {"seq", iEntry.seq}, {"call", iEntry.call}, {"args", iEntry.args}};
    if (iEntry.call.find("NotificationPopUP") != std::string::npos) {
      Json notification = item;
      Shorten(notification);
      m_notifications.push_back(std::move(notification));
      if (m_notifications.size() > kHistorySent) m_notifications.pop_front();
      ++m_notificationsCount;
    }
    AddLog(std::move(item));
  }

  // The host's own action goes into the log before the module's calls it causes; its result is
  // filled in when the action returns. Snapshots run on this thread, so none sees it unfilled.
  std::size_t AddHostRecord(const std::string& iCall, Json iArgs) {
    const std::size_t n = m_logBase + m_log.size();
    return AddLog({{"n", n}, {"source", "host"}, {"call", iCall}, {"args", std::move(iArgs)}});
  }

  Json HostResult(std::size_t iRecord, HRESULT iResult) {
    if (iRecord >= m_logBase) {  // the module's calls since may have pushed it out
      LogEntry& record = m_log[iRecord - m_logBase];
      record.entry["result"] = HexResult(iResult);
      record.size = Dump(record.entry).size();
    }
    return {{"status", 200}, {"result", HexResult(iResult)}};
  }

  std::string m_token;
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_filter = nullptr;
  std::string m_selection;
  std::deque<LogEntry> m_log;  // the newest journal entries and host actions; entry n is m_log[n - m_logBase]
  std::size_t m_logBase = 0;
  std::deque<Json> m_notifications;  // the newest ones
  std::size_t m_notificationsCount = 0;
};

// ---- Requests ----

std::string CookieName(int iPort) { return "zorhost_token_" + std::to_string(iPort); }

std::string CookieValue(const HttpRequest& iRequest, const std::string& iName) {
  for (const std::string& cookies : iRequest.Header("Cookie")) {
    std::size_t start = 0;
    while (start < cookies.size()) {
      std::size_t end = cookies.find(';', start);
      if (end == std::string::npos) end = cookies.size();
      std::string_view part(cookies.data() + start, end - start);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      if (part.size() > iName.size() && part.substr(0, iName.size()) == iName && part[iName.size()] == '=')
        return std::string(part.substr(iName.size() + 1));
      start = end + 1;
    }
  }
  return {};
}

bool IsApi(const HttpRequest& iRequest) { return iRequest.path.rfind("/api/", 0) == 0; }

HttpResponse Refusal(int iStatus, const std::string& iWhy) {
  HttpResponse response;
  response.status = iStatus;
  response.body = "zorhost: refused: " + iWhy + "\n";
  return response;
}

// The checks every request passes before it is routed: the Host header names this server (no DNS
// rebinding), an Origin header is this server's own origin, and the run's token comes with it. The
// API takes the token only in the query or the header; static files also take the cookie that a
// page opened with the token in its address receives, so that its scripts and styles load. A
// repeated Host or Origin header is refused: which of them a proxy or browser meant is unclear.
std::optional<HttpResponse> Admit(const Session& iSession, const HttpRequest& iRequest,
                                  std::vector<std::pair<std::string, std::string>>& oHeaders) {
  const std::string ownHost = "127.0.0.1:" + std::to_string(iSession.port);
  const std::vector<std::string> hosts = iRequest.Header("Host");
  if (hosts.size() != 1 || hosts.front() != ownHost) return Refusal(403, "unknown host");
  const std::vector<std::string> origins = iRequest.Header("Origin");
  if (origins.size() > 1 || (origins.size() == 1 && origins.front() != iSession.origin))
    return Refusal(403, "origin not allowed");
  const std::string fromQuery = iRequest.Query("token");
  const std::string fromHeader = iRequest.HeaderValue(kTokenHeader);
  bool admitted = SameSecret(fromQuery, iSession.Token()) || SameSecret(fromHeader, iSession.Token());
  if (!admitted && !IsApi(iRequest) && iRequest.method == "GET")
    admitted = SameSecret(CookieValue(iRequest, CookieName(iSession.port)), iSession.Token());
  if (!admitted) return Refusal(403, "no valid token");
  if (!IsApi(iRequest) && SameSecret(fromQuery, iSession.Token()))
    oHeaders.emplace_back("Set-Cookie",
                          CookieName(iSession.port) + "=" + iSession.Token() + "; Path=/; HttpOnly; SameSite=Strict");
  return std::nullopt;
}

HttpResponse JsonResponse(const Json& iAnswer) {
  Json body = iAnswer;
  HttpResponse response;
  response.status = body.value("status", 200);
  body.erase("status");
  response.contentType = "application/json; charset=utf-8";
  response.body = Dump(body);
  return response;
}

HttpResponse BadRequest(const std::string& iWhy) { return JsonResponse({{"status", 400}, {"error", iWhy}}); }

// The body as a JSON object, or the 400 answer saying why not.
std::optional<Json> ParseBody(const HttpRequest& iRequest, HttpResponse& oRefusal) {
  std::string error;
  std::optional<Json> body = ParseJsonKeepingSurrogates(iRequest.body, error);
  if (!body) {
    oRefusal = BadRequest(error);
    return std::nullopt;
  }
  if (!body->is_object()) {
    oRefusal = BadRequest("the body is not a JSON object but " + JsonTypeName(*body));
    return std::nullopt;
  }
  return body;
}

// Checks that the members iNames of a request body are texts where they are given.
std::optional<HttpResponse> CheckTexts(const Json& iBody, std::initializer_list<const char*> iNames) {
  for (const char* name : iNames) {
    auto member = iBody.find(name);
    if (member != iBody.end() && !member->is_string())
      return BadRequest(std::string("'") + name + "' must be a text, not " + JsonTypeName(*member));
  }
  return std::nullopt;
}

// Runs iTask on the UI thread and answers with its result; 503 once the host is shutting down.
void AnswerFromUi(Session& iSession, HttpResponder iRespond, std::function<Json()> iTask) {
  iSession.ui.Post(
      [&iSession, task = std::move(iTask)] {
        Json result = task();
        iSession.Settle();
        return result;
      },
      [respond = std::move(iRespond)](std::optional<Json> iAnswer) {
        respond(JsonResponse(iAnswer ? *iAnswer : Json{{"status", 503}, {"error", "the host is shutting down"}}));
      });
}

const char* ContentType(const fs::path& iFile) {
  const std::string extension = iFile.extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".json") return "application/json; charset=utf-8";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".png") return "image/png";
  return "application/octet-stream";
}

// Files of the web folder only: the decoded path is resolved, links and ".." included, and must
// still lie inside the folder.
HttpResponse ServeStatic(const fs::path& iRoot, const HttpRequest& iRequest) {
  std::string relative = iRequest.path == "/" ? "shell/index.html" : iRequest.path.substr(1);
  if (relative.empty() || relative.find('\0') != std::string::npos || fs::path(relative).is_absolute())
    return Refusal(403, "outside the web folder");
  std::error_code error;
  const fs::path file = fs::weakly_canonical(iRoot / relative, error);
  if (error) return Refusal(403, "outside the web folder");
  auto [rootEnd, fileAt] = std::mismatch(iRoot.begin(), iRoot.end(), file.begin(), file.end());
  if (rootEnd != iRoot.end()) return Refusal(403, "outside the web folder");
  HttpResponse response;
  if (!fs::is_regular_file(file, error)) {
    response.status = 404;
    response.body = "zorhost: no such file\n";
    return response;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  response.body = content.str();
  response.contentType = ContentType(file);
  return response;
}

std::size_t Number(const HttpRequest& iRequest, const std::string& iName) {
  return std::strtoull(iRequest.Query(iName).c_str(), nullptr, 10);
}

// Routes one request; runs on the network thread, which never calls the module: whatever touches
// the host's world goes to the UI thread.
void Handle(Session& iSession, const fs::path& iWebRoot, HttpRequest iRequest, HttpResponder iRespond) {
  std::vector<std::pair<std::string, std::string>> extra;
  HttpResponder respond = [respond = std::move(iRespond)](HttpResponse iResponse) {
    iResponse.headers.insert(iResponse.headers.end(),
                             {{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy", "frame-ancestors 'self'"}});
    respond(std::move(iResponse));
  };
  if (std::optional<HttpResponse> refusal = Admit(iSession, iRequest, extra)) return respond(std::move(*refusal));

  const std::string& path = iRequest.path;
  const bool get = iRequest.method == "GET";
  const bool post = iRequest.method == "POST";
  HttpServer& server = *iSession.server;

  if (path == "/api/state" && get) {
    // Long poll: answers when the host's state moved past the version the shell has.
    const std::size_t logFrom = Number(iRequest, "log");
    auto answer = [&iSession, logFrom, respond]() mutable {
      iSession.ui.Post([&iSession, logFrom] { return iSession.Snapshot(logFrom); },
                       [respond](std::optional<Json> iState) {
                         respond(JsonResponse(iState ? *iState : Json{{"status", 503}, {"error", "the host is shutting down"}}));
                       });
    };
    if (!iRequest.HasQuery("since")) return answer();
    const uint64_t since = Number(iRequest, "since");
    return server.Await(kLongPoll, [&iSession, since] { return iSession.changes.MovedPast(since); },
                        [answer](bool) mutable { answer(); });
  }

  if (path == "/api/command" && post) {
    HttpResponse refusal;
    std::optional<Json> body = ParseBody(iRequest, refusal);
    if (!body) return respond(std::move(refusal));
    if (std::optional<HttpResponse> wrong = CheckTexts(*body, {"command", "node", "component"}))
      return respond(std::move(*wrong));
    return AnswerFromUi(iSession, std::move(respond), [&iSession, body = std::move(*body)] { return iSession.Command(body); });
  }

  if (path == "/api/page/message" && post) {
    HttpResponse refusal;
    std::optional<Json> body = ParseBody(iRequest, refusal);
    if (!body) return respond(std::move(refusal));
    if (std::optional<HttpResponse> wrong = CheckTexts(*body, {"component", "key", "message"}))
      return respond(std::move(*wrong));
    if (!body->contains("message")) return respond(BadRequest("'message' is missing"));
    return AnswerFromUi(iSession, std::move(respond),
                        [&iSession, component = body->value("component", ""), key = body->value("key", ""),
                         message = Utf16OfWtf8((*body)["message"].get_ref<const std::string&>())] {
                          return iSession.PageMessage(component, key, message);
                        });
  }

  if (path == "/api/page/scripts" && get) {
    std::shared_ptr<const PageLoad> load = iSession.pages.Find(iRequest.Query("component"), iRequest.Query("key"));
    if (!load) return respond(JsonResponse({{"status", 403}, {"error", "zorhost: refused: not a page loaded here"}}));
    const std::size_t after = Number(iRequest, "after");
    return server.Await(
        kLongPoll, [&iSession, load, after] { return iSession.pages.HasNews(*load, after); },
        [&iSession, load, after, respond](bool) {
          std::vector<std::string> scripts;
          std::size_t next = 0;
          bool closed = false;
          iSession.pages.Take(*load, after, scripts, next, closed);
          respond(JsonResponse({{"scripts", scripts}, {"next", next}, {"closed", closed}}));
        });
  }

  if (IsApi(iRequest)) {
    const bool known = path == "/api/state" || path == "/api/command" || path == "/api/page/message" ||
                       path == "/api/page/scripts";
    return respond(JsonResponse({{"status", known ? 405 : 404},
                                 {"error", known ? iRequest.method + " is not allowed here" : "no such API: " + path}}));
  }
  if (!get) return respond(Refusal(405, iRequest.method + " is not allowed for files"));
  HttpResponse file = ServeStatic(iWebRoot, iRequest);
  file.headers.insert(file.headers.end(), extra.begin(), extra.end());
  respond(std::move(file));
}

std::optional<int> ParsePort(int argc, char** argv) {
  int port = kDefaultPort;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (!end || *end != '\0' || end == argv[i] || value < 0 || value > 65535) return std::nullopt;
      port = static_cast<int>(value);
    } else if (!(i == 0 && arg.rfind("--", 0) != 0) && arg != "serve") {
      return std::nullopt;  // argv[0] may be the program name, and "serve" the command word
    }
  }
  return port;
}

}  // namespace
}  // namespace zorhost::serve

int RunServe(int argc, char** argv) {
  using namespace zorhost::serve;
  std::optional<int> port = ParsePort(argc, argv);
  if (!port) {
    std::cerr << "usage: zorhost serve [--port N]   (default " << kDefaultPort << ", 0 picks a free port)\n";
    return 2;
  }

  // SIGINT and SIGTERM go to one waiting thread only; every other thread keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client gone while its answer is written is an error of that write, not a signal.
  signal(SIGPIPE, SIG_IGN);

  Session session(RandomHex(32));
  const fs::path webRoot = fs::weakly_canonical(ZORHOST_WEB_FOLDER);
  HttpServer server(HttpLimits{}, [&session, &webRoot](HttpRequest iRequest, HttpResponder iRespond) {
    Handle(session, webRoot, std::move(iRequest), std::move(iRespond));
  });
  if (const std::string failure = server.Listen(*port); !failure.empty()) {
    std::cerr << "zorhost: " << failure << "\n";
    return 1;
  }
  session.server = &server;
  session.port = server.Port();
  session.origin = "http://127.0.0.1:" + std::to_string(session.port);
  session.changes.SetNotify([&server] { server.Notify(); });
  session.pages.SetOnChange([&server] { server.Notify(); });

  std::optional<Json> started = session.ui.Call([&session] {
    return Json(static_cast<int64_t>(session.Start(MEK_MODULE_PATH)));
  });
  if (!started || started->get<int64_t>() < 0) {
    session.ui.Call([&session] { return Json(session.Finish()); });
    std::cerr << "zorhost: the module could not be loaded from " << MEK_MODULE_PATH << "\n";
    return 1;
  }

  std::atomic<bool> signalled = false;
  std::thread signalWaiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    signalled = true;
    session.changes.Shutdown();
    session.pages.Shutdown();
    server.Stop();  // lasting: also ends a Run that has not started yet
  });

  std::cout << "zorhost: open " << session.origin << "/?token=" << session.Token() << std::endl;
  server.Run();
  if (!signalled) pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();

  // The network thread has ended: no new work reaches the UI thread. Answers it still gives are
  // queued on the stopped server and dropped with it.
  std::optional<Json> left = session.ui.Call([&session] { return Json(session.Finish()); });
  session.ui.Stop();
  const std::string live = left ? left->get<std::string>() : "the host did not shut down";
  const std::size_t misuses = hostsim::Misuses().size();
  if (live.empty()) std::cout << "zorhost: live objects: 0" << std::endl;
  else std::cout << "zorhost: " << live << std::endl;
  if (misuses) std::cerr << "zorhost: " << misuses << " host misuse(s) reported\n";
  return live.empty() && misuses == 0 ? 0 : 1;
}
