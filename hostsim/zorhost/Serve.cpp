#include "Serve.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ServeBridge.h"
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

// A version that grows with every change of the host's state, for the shell's long poll.
class Changes {
 public:
  void Bump() {
    {
      std::lock_guard lock(m_mutex);
      ++m_version;
    }
    m_changed.notify_all();
  }
  uint64_t Version() {
    std::lock_guard lock(m_mutex);
    return m_version;
  }
  void WaitBeyond(uint64_t iVersion, std::chrono::milliseconds iWait) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, iWait, [&] { return m_shutdown || m_version != iVersion; });
  }
  void Shutdown() {
    {
      std::lock_guard lock(m_mutex);
      m_shutdown = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_version = 1;
  bool m_shutdown = false;
};

// The host program's session: everything below is touched on the UI thread only, except the
// members that say otherwise.
class Session {
 public:
  explicit Session(std::string iToken) : m_token(std::move(iToken)) {}

  // Thread-safe members.
  UiThread ui;
  PageHub pages;
  Changes changes;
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
    state["highlighted"] = hostsim::Highlighted();
    Json applied = Json::array();
    for (const hostsim::AppliedFilter& filter : hostsim::AppliedFilters()) {
      Json paths = Json::array();
      for (const hostsim::AddedPath& path : filter.paths)
        paths.push_back({{"kind", path.kind}, {"physicalIds", path.physicalIds}});
      applied.push_back({{"specification", filter.specification}, {"stored", filter.stored}, {"paths", paths}});
    }
    state["applied"] = std::move(applied);
    state["notifications"] = m_notifications;
    state["misuses"] = hostsim::Misuses();
    Json log = Json::array();
    for (std::size_t i = std::min(iLogFrom, m_log.size()); i < m_log.size(); ++i) log.push_back(m_log[i]);
    state["log"] = std::move(log);
    state["logSize"] = m_log.size();
    return state;
  }

  // A host command from the shell; {"status": HTTP status, ...}.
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
  // load, which alone was given its key, may speak for the component.
  Json PageMessage(const std::string& iComponent, const std::string& iKey, const std::string& iMessage) {
    if (!IsLive(iComponent) || !pages.IsCurrentKey(iComponent, iKey))
      return {{"status", 403}, {"error", "zorhost: refused: not the page loaded in " + iComponent}};
    const std::size_t record = AddHostRecord("JSMessage", {{"component", iComponent}, {"message", iMessage}});
    return HostResult(record, hostsim::SendPageMessage(iComponent, hostsim::Payload::Of(iMessage)));
  }

 private:
  static bool IsLive(const std::string& iName) {
    for (const std::string& name : hostsim::ComponentNames())
      if (name == iName) return true;
    return false;
  }

  void Record(const hostsim::JournalEntry& iEntry) {
    Json item = {{"n", m_log.size()}, {"source", "module"}, {"seq", iEntry.seq}, {"call", iEntry.call}, {"args", iEntry.args}};
    if (iEntry.call.find("NotificationPopUP") != std::string::npos) m_notifications.push_back(item);
    m_log.push_back(std::move(item));
    changes.Bump();
  }

  // The host's own action goes into the log before the module's calls it causes; its result is
  // filled in when the action returns. Snapshots run on this thread, so none sees it unfilled.
  std::size_t AddHostRecord(const std::string& iCall, Json iArgs) {
    m_log.push_back({{"n", m_log.size()}, {"source", "host"}, {"call", iCall}, {"args", std::move(iArgs)}});
    changes.Bump();
    return m_log.size() - 1;
  }

  Json HostResult(std::size_t iRecord, HRESULT iResult) {
    m_log[iRecord]["result"] = HexResult(iResult);
    return {{"status", 200}, {"result", HexResult(iResult)}};
  }

  std::string m_token;
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_filter = nullptr;
  std::string m_selection;
  std::vector<Json> m_log;  // journal entries of the module's host calls and the host's own actions
  Json m_notifications = Json::array();
};

// ---- Requests ----

std::string CookieName(int iPort) { return "zorhost_token_" + std::to_string(iPort); }

std::string CookieValue(const httplib::Request& iRequest, const std::string& iName) {
  const std::string cookies = iRequest.get_header_value("Cookie");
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
  return {};
}

bool IsApi(const httplib::Request& iRequest) { return iRequest.path.rfind("/api/", 0) == 0; }

void Refuse(httplib::Response& oResponse, int iStatus, const std::string& iWhy) {
  oResponse.status = iStatus;
  oResponse.set_content("zorhost: refused: " + iWhy + "\n", "text/plain; charset=utf-8");
}

// The checks every request passes before it is routed: the Host header names this server (no DNS
// rebinding), an Origin header is this server's own origin, and the run's token comes with it. The
// API takes the token only in the query or the header; static files also take the cookie that a
// page opened with the token in its address receives, so that its scripts and styles load.
bool Admit(Session& iSession, const httplib::Request& iRequest, httplib::Response& oResponse) {
  const std::string ownHost = "127.0.0.1:" + std::to_string(iSession.port);
  if (iRequest.get_header_value("Host") != ownHost) {
    Refuse(oResponse, 403, "unknown host");
    return false;
  }
  if (iRequest.has_header("Origin") && iRequest.get_header_value("Origin") != iSession.origin) {
    Refuse(oResponse, 403, "origin not allowed");
    return false;
  }
  const std::string fromQuery = iRequest.get_param_value("token");
  const std::string fromHeader = iRequest.get_header_value(kTokenHeader);
  bool admitted = SameSecret(fromQuery, iSession.Token()) || SameSecret(fromHeader, iSession.Token());
  if (!admitted && !IsApi(iRequest) && iRequest.method == "GET")
    admitted = SameSecret(CookieValue(iRequest, CookieName(iSession.port)), iSession.Token());
  if (!admitted) {
    Refuse(oResponse, 403, "no valid token");
    return false;
  }
  if (!IsApi(iRequest) && SameSecret(fromQuery, iSession.Token()))
    oResponse.set_header("Set-Cookie", CookieName(iSession.port) + "=" + iSession.Token() +
                                           "; Path=/; HttpOnly; SameSite=Strict");
  return true;
}

void SendJson(httplib::Response& oResponse, const Json& iAnswer) {
  Json body = iAnswer;
  oResponse.status = body.value("status", 200);
  body.erase("status");
  oResponse.set_content(body.dump(), "application/json; charset=utf-8");
}

std::optional<Json> ParseBody(const httplib::Request& iRequest, httplib::Response& oResponse) {
  Json body = Json::parse(iRequest.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    SendJson(oResponse, {{"status", 400}, {"error", "the body is not a JSON object"}});
    return std::nullopt;
  }
  return body;
}

// Runs iTask on the UI thread and answers with its result; 503 once the host is shutting down.
void AnswerFromUi(Session& iSession, httplib::Response& oResponse, std::function<Json()> iTask) {
  std::optional<Json> answer = iSession.ui.Call([&iSession, &iTask] {
    Json result = iTask();
    iSession.changes.Bump();
    return result;
  });
  if (!answer) return SendJson(oResponse, {{"status", 503}, {"error", "the host is shutting down"}});
  SendJson(oResponse, *answer);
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
void ServeStatic(const fs::path& iRoot, const httplib::Request& iRequest, httplib::Response& oResponse) {
  std::string relative = iRequest.path == "/" ? "shell/index.html" : iRequest.path.substr(1);
  if (relative.empty() || relative.find('\0') != std::string::npos || fs::path(relative).is_absolute())
    return Refuse(oResponse, 403, "outside the web folder");
  std::error_code error;
  const fs::path file = fs::weakly_canonical(iRoot / relative, error);
  if (error) return Refuse(oResponse, 403, "outside the web folder");
  auto [rootEnd, fileAt] = std::mismatch(iRoot.begin(), iRoot.end(), file.begin(), file.end());
  if (rootEnd != iRoot.end()) return Refuse(oResponse, 403, "outside the web folder");
  if (!fs::is_regular_file(file, error)) {
    oResponse.status = 404;
    oResponse.set_content("zorhost: no such file\n", "text/plain; charset=utf-8");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  oResponse.set_content(content.str(), ContentType(file));
}

void Route(Session& iSession, httplib::Server& iServer, const fs::path& iWebRoot) {
  iServer.set_pre_routing_handler([&iSession](const httplib::Request& iRequest, httplib::Response& oResponse) {
    oResponse.set_header("Cache-Control", "no-store");
    oResponse.set_header("X-Content-Type-Options", "nosniff");
    oResponse.set_header("Referrer-Policy", "no-referrer");
    oResponse.set_header("Content-Security-Policy", "frame-ancestors 'self'");
    return Admit(iSession, iRequest, oResponse) ? httplib::Server::HandlerResponse::Unhandled
                                                : httplib::Server::HandlerResponse::Handled;
  });

  iServer.Get("/api/state", [&iSession](const httplib::Request& iRequest, httplib::Response& oResponse) {
    // Long poll: answers when the host's state moved past the version the shell has.
    if (iRequest.has_param("since")) {
      uint64_t since = std::strtoull(iRequest.get_param_value("since").c_str(), nullptr, 10);
      iSession.changes.WaitBeyond(since, kLongPoll);
    }
    std::size_t logFrom = std::strtoull(iRequest.get_param_value("log").c_str(), nullptr, 10);
    std::optional<Json> state = iSession.ui.Call([&iSession, logFrom] { return iSession.Snapshot(logFrom); });
    if (!state) return SendJson(oResponse, {{"status", 503}, {"error", "the host is shutting down"}});
    SendJson(oResponse, *state);
  });

  iServer.Post("/api/command", [&iSession](const httplib::Request& iRequest, httplib::Response& oResponse) {
    std::optional<Json> body = ParseBody(iRequest, oResponse);
    if (!body) return;
    AnswerFromUi(iSession, oResponse, [&iSession, &body] { return iSession.Command(*body); });
  });

  iServer.Post("/api/page/message", [&iSession](const httplib::Request& iRequest, httplib::Response& oResponse) {
    std::optional<Json> body = ParseBody(iRequest, oResponse);
    if (!body) return;
    const Json& message = (*body)["message"];
    if (!message.is_string())
      return SendJson(oResponse, {{"status", 400}, {"error", "the message is not a text"}});
    AnswerFromUi(iSession, oResponse, [&iSession, &body, &message] {
      return iSession.PageMessage(body->value("component", ""), body->value("key", ""), message.get<std::string>());
    });
  });

  iServer.Get("/api/page/scripts", [&iSession](const httplib::Request& iRequest, httplib::Response& oResponse) {
    std::vector<std::string> scripts;
    bool closed = false;
    const std::size_t after = std::strtoull(iRequest.get_param_value("after").c_str(), nullptr, 10);
    if (!iSession.pages.WaitForScripts(iRequest.get_param_value("component"), iRequest.get_param_value("key"), after,
                                       kLongPoll, scripts, closed))
      return SendJson(oResponse, {{"status", 403}, {"error", "zorhost: refused: not a page loaded here"}});
    SendJson(oResponse, {{"scripts", scripts}, {"next", after + scripts.size()}, {"closed", closed}});
  });

  iServer.Get(".*", [iWebRoot](const httplib::Request& iRequest, httplib::Response& oResponse) {
    ServeStatic(iWebRoot, iRequest, oResponse);
  });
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

  Session session(RandomHex(32));
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_payload_max_length(1 << 20);
  server.set_keep_alive_timeout(2);

  if (*port == 0) {
    session.port = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", *port)) {
    session.port = *port;
  }
  if (session.port <= 0) {
    std::cerr << "zorhost: cannot listen on 127.0.0.1:" << *port << "\n";
    return 1;
  }
  session.origin = "http://127.0.0.1:" + std::to_string(session.port);

  const fs::path webRoot = fs::weakly_canonical(ZORHOST_WEB_FOLDER);
  Route(session, server, webRoot);

  std::optional<Json> started = session.ui.Call([&session] {
    return Json(static_cast<int64_t>(session.Start(MEK_MODULE_PATH)));
  });
  if (!started || started->get<int64_t>() < 0) {
    session.ui.Call([&session] { return Json(session.Finish()); });
    std::cerr << "zorhost: the module could not be loaded from " << MEK_MODULE_PATH << "\n";
    return 1;
  }

  std::atomic<bool> listenEnded = false;
  std::thread signalWaiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    session.changes.Shutdown();
    session.pages.Shutdown();
    // A stop that comes before the server runs is lost: repeat it until the server has ended.
    while (!listenEnded) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::cout << "zorhost: open " << session.origin << "/?token=" << session.Token() << std::endl;
  const bool listened = server.listen_after_bind();
  listenEnded = true;
  if (!listened) pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();

  std::optional<Json> left = session.ui.Call([&session] { return Json(session.Finish()); });
  session.ui.Stop();
  const std::string live = left ? left->get<std::string>() : "the host did not shut down";
  const std::size_t misuses = hostsim::Misuses().size();
  if (live.empty()) std::cout << "zorhost: live objects: 0" << std::endl;
  else std::cout << "zorhost: " << live << std::endl;
  if (misuses) std::cerr << "zorhost: " << misuses << " host misuse(s) reported\n";
  return live.empty() && misuses == 0 && listened ? 0 : 1;
}
