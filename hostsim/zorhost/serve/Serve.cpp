// `zorhost serve`: admits and routes the browser's requests, answers the API from the session on
// the UI thread and serves the web folder's files.
#include "serve/Serve.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "hostsim/Text.h"
#include "serve/HttpServer.h"
#include "serve/ServeBridge.h"
#include "serve/ServeSession.h"
#include "serve/ServeWorkbench.h"

namespace zorhost::serve {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultPort = 8471;
constexpr auto kLongPoll = std::chrono::seconds(20);
const char* const kTokenHeader = "X-Zorhost-Token";
const char* const kPageHeader = "X-Zorhost-Page";

// Files larger than this are not served: no page needs one, and a client should learn why.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

// Request bodies nest arrays and objects at most this deep.
constexpr int kMaxJsonDepth = 64;

// Whether two secrets are equal, in a time that depends on their length only.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The name of a JSON value's type as a message gives it ("a number", "an object", ...).
std::string JsonTypeName(const Json& iValue) {
  switch (iValue.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

// ---- Requests ----

bool IsApi(const HttpRequest& iRequest) { return iRequest.path.rfind("/api/", 0) == 0; }

// The two ports: the shell's, whose API takes the run's token, and the pages', whose API takes a
// page's key. The token never reaches the pages' port, nor a key the shell's.
enum Listener { kShellPort = 0, kPagesPort = 1 };

// The API's routes, the method each takes and the port it is served on.
struct Route {
  const char* path;
  const char* method;
  Listener port;
};
constexpr Route kRoutes[] = {
    {"/api/state", "GET", kShellPort},
    {"/api/command", "POST", kShellPort},
    {"/api/page/message", "POST", kPagesPort},
    {"/api/page/scripts", "GET", kPagesPort},
};

// The file the pages include from the host's own web folder, served on the pages' port.
const char* const kPageBridge = "/shell/page-bridge.js";

bool IsPageFile(const std::string& iPath) { return iPath.rfind("/webapps/", 0) == 0 || iPath == kPageBridge; }

// What every answer carries: never cached, never sniffed, no referrer (the shell's address holds
// the token), and a policy that lets a document run only the scripts and styles of its own origin
// (a page also the script calls of its host, which its bridge runs as functions, and under --pages
// the inline scripts a page author's build may hold: the page is alone on its origin), load no
// plug-in, set no base address, send no form, and be framed only as the host means: the pages by
// the shell, the shell by nobody. The shell frames pages of this machine's loopback address on any
// port: a shell left open across a restart (--token-file) gets the pages' new port from the state.
void Secure(const Session& iSession, Listener iPort, HttpResponse& ioResponse) {
  const std::string policy =
      iPort == kPagesPort ? std::string("default-src 'self'; script-src 'self' ") +
                                (iSession.authorPages ? "'unsafe-inline' 'unsafe-eval'" : "'unsafe-eval'") +
                                "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors " + iSession.origin
                          : "default-src 'self'; script-src 'self'; frame-src http://127.0.0.1:*; object-src 'none'; "
                            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  ioResponse.headers.insert(ioResponse.headers.end(), {{"Cache-Control", "no-store"},
                                                       {"X-Content-Type-Options", "nosniff"},
                                                       {"Referrer-Policy", "no-referrer"},
                                                       {"Content-Security-Policy", policy}});
}

HttpResponse Refusal(int iStatus, const std::string& iWhy) {
  HttpResponse response;
  response.status = iStatus;
  response.body = "zorhost: refused: " + iWhy + "\n";
  return response;
}

// The checks every request passes on its header, before any byte of its body is kept: the Host
// header names the port it came to (no DNS rebinding), an Origin header is that port's own origin,
// the target is a route or a file of that port with its method, and an API request carries that
// port's credential: on the shell's, the run's token (the X-Zorhost-Token header, or the query);
// on the pages', the key of a page load the host keeps (the X-Zorhost-Page header), which opens
// that one load's routes only. Files need no credential: they hold no secret, and only their own
// origin can read them. A repeated Host or Origin header is refused: which of them a proxy or
// browser meant is unclear. Only a request with a credential is trusted.
HttpAdmission Admit(Session& iSession, const HttpRequest& iRequest) {
  HttpAdmission admission;
  const Listener port = iRequest.listener == kPagesPort ? kPagesPort : kShellPort;
  auto refuse = [&](int iStatus, const std::string& iWhy) {
    admission.refusal = Refusal(iStatus, iWhy);
    Secure(iSession, port, *admission.refusal);
    return admission;
  };
  const std::string ownHost = "127.0.0.1:" + std::to_string(port == kPagesPort ? iSession.pagesPort : iSession.port);
  const std::vector<std::string> hosts = iRequest.Header("Host");
  if (hosts.size() != 1 || hosts.front() != ownHost) return refuse(403, "unknown host");
  const std::vector<std::string> origins = iRequest.Header("Origin");
  const std::string& ownOrigin = port == kPagesPort ? iSession.pagesOrigin : iSession.origin;
  if (origins.size() > 1 || (origins.size() == 1 && origins.front() != ownOrigin)) return refuse(403, "origin not allowed");
  if (!IsApi(iRequest)) {
    if (IsPageFile(iRequest.path) != (port == kPagesPort))
      return refuse(404, port == kPagesPort ? "the pages' port serves the pages only" : "the pages are served on their own port");
    if (iRequest.method != "GET") return refuse(405, iRequest.method + " is not allowed for files");
    return admission;
  }
  const Route* route = nullptr;
  for (const Route& known : kRoutes)
    if (iRequest.path == known.path && known.port == port) route = &known;
  if (!route) return refuse(404, "no such API: " + iRequest.path);
  const bool credited = port == kShellPort ? SameSecret(iRequest.Query("token"), iSession.Token()) ||
                                                 SameSecret(iRequest.HeaderValue(kTokenHeader), iSession.Token())
                                           : iSession.pages.FindByKey(iRequest.HeaderValue(kPageHeader)) != nullptr;
  if (!credited) return refuse(403, port == kShellPort ? "no valid token" : "not a page loaded here");
  if (iRequest.method != route->method) return refuse(405, iRequest.method + " is not allowed here");
  admission.trusted = true;
  return admission;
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

// The body as a JSON object, or the 400 answer saying why not. Its texts keep the UTF-16 code
// units the sender wrote: a browser's JSON.stringify writes a lone surrogate as an escape.
std::optional<Json> ParseBody(const HttpRequest& iRequest, HttpResponse& oRefusal) {
  hostsim::JsonReadError error;
  std::optional<Json> body = hostsim::ParseJsonKeepingSurrogates(iRequest.body, error, kMaxJsonDepth);
  if (!body) {
    oRefusal = BadRequest(error.kind == hostsim::JsonReadError::Syntax ? "the body is not JSON" : error.what);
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
// still lie inside the folder. The file is opened here and streamed by the server in chunks; one
// larger than kMaxFileBytes is refused, saying so.
HttpResponse ServeStatic(const fs::path& iRoot, const std::string& iRelative) {
  const std::string& relative = iRelative;
  if (relative.empty() || relative.find('\0') != std::string::npos || fs::path(relative).is_absolute())
    return Refusal(403, "outside the web folder");
  std::error_code error;
  const fs::path file = fs::weakly_canonical(iRoot / relative, error);
  if (error) return Refusal(403, "outside the web folder");
  auto [rootEnd, fileAt] = std::mismatch(iRoot.begin(), iRoot.end(), file.begin(), file.end());
  if (rootEnd != iRoot.end()) return Refusal(403, "outside the web folder");
  HttpResponse response;
  response.status = 404;
  response.body = "zorhost: no such file\n";
  // Non-blocking, so that a FIFO in the folder does not hold the network thread in open().
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return response;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return response;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kMaxFileBytes) {
    ::close(descriptor);
    return Refusal(403, "the file is " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxFileBytes) +
                            " bytes a file served here may have");
  }
  response.status = 200;
  response.body.clear();
  response.contentType = ContentType(file);
  response.file = std::make_shared<HttpFile>(descriptor, size);
  return response;
}

// The state as the network thread hands it out: one snapshot is built on the UI thread for a
// version, however many requests (long polls woken by one change) want it at once, and each
// request gets one at least as new as the state was when it asked. Network thread only.
class SharedState {
 public:
  explicit SharedState(Session& iSession) : m_session(iSession) {}

  // Calls iUse with the snapshot, or with null once the host is shutting down.
  void Get(std::function<void(std::shared_ptr<const StateSnapshot>)> iUse) {
    const uint64_t now = m_session.changes.Version();
    if (m_current && m_current->version >= now) return iUse(m_current);
    m_waiting.push_back({now, std::move(iUse)});
    Build();
  }

 private:
  struct Want {
    uint64_t version;
    std::function<void(std::shared_ptr<const StateSnapshot>)> use;
  };

  void Build() {
    if (m_building) return;
    m_building = true;
    auto built = std::make_shared<std::shared_ptr<const StateSnapshot>>();
    m_session.ui.Post(
        [this, built] {
          *built = m_session.Snapshot();
          return Json();
        },
        [this, built](std::optional<Json>) { m_session.server->Post([this, built] { Built(*built); }); });
  }

  void Built(std::shared_ptr<const StateSnapshot> iSnapshot) {
    m_building = false;
    std::vector<Want> waiting = std::move(m_waiting);
    m_waiting.clear();
    if (!iSnapshot) return Answer(nullptr, std::move(waiting));
    if (!m_current || iSnapshot->version > m_current->version) m_current = std::move(iSnapshot);
    Answer(m_current, std::move(waiting));
  }

  // Answers the waiting requests that iSnapshot is new enough for, a batch at a time: what else
  // the network thread has to do (a command's answer) goes between two batches instead of after
  // every long poll that one change woke.
  void Answer(std::shared_ptr<const StateSnapshot> iSnapshot, std::vector<Want> iWaiting, std::size_t iFrom = 0) {
    const std::size_t end = std::min(iWaiting.size(), iFrom + kAnswersPerBatch);
    for (std::size_t i = iFrom; i < end; ++i) {
      Want& want = iWaiting[i];
      if (!iSnapshot) want.use(nullptr);
      else if (want.version <= iSnapshot->version) want.use(iSnapshot);
      else m_waiting.push_back(std::move(want));
    }
    if (!m_waiting.empty()) Build();
    if (end == iWaiting.size()) return;
    m_session.server->Post([this, iSnapshot, waiting = std::make_shared<std::vector<Want>>(std::move(iWaiting)), end] {
      Answer(iSnapshot, std::move(*waiting), end);
    });
  }

  static constexpr std::size_t kAnswersPerBatch = 64;

  Session& m_session;
  std::shared_ptr<const StateSnapshot> m_current;
  bool m_building = false;
  std::vector<Want> m_waiting;
};

struct WebRoots {
  fs::path web;    // the host's web folder: the shell, and the pages unless `pages` is given
  fs::path pages;  // --pages: the folder that holds the two pages' folders, served as /webapps/
                   // (the pages' host adapter stays the host's: kHostAdapterFile)
  fs::path probe;  // the conformance probe's pages (conformance/webapps), served as /webapps/ too
};

// The conformance probe's page folder, below /webapps/ beside the module's pages.
constexpr std::string_view kProbePageFolder = "webapps/MEKConformanceProbe/";

std::size_t Number(const HttpRequest& iRequest, const std::string& iName) {
  return std::strtoull(iRequest.Query(iName).c_str(), nullptr, 10);
}

// Routes one request; runs on the network thread, which never calls the module: whatever touches
// the host's world goes to the UI thread.
void Handle(Session& iSession, SharedState& iState, const WebRoots& iRoots, HttpRequest iRequest,
            HttpResponder iRespond) {
  const Listener port = iRequest.listener == kPagesPort ? kPagesPort : kShellPort;
  HttpResponder respond = [&iSession, port, respond = std::move(iRespond)](HttpResponse iResponse) {
    Secure(iSession, port, iResponse);
    respond(std::move(iResponse));
  };

  const std::string& path = iRequest.path;
  const bool get = iRequest.method == "GET";
  const bool post = iRequest.method == "POST";
  HttpServer& server = *iSession.server;

  if (path == "/api/state" && get) {
    // Long poll: answers when the host's state moved past the version the shell has.
    const std::size_t logFrom = Number(iRequest, "log");
    auto answer = [&iState, logFrom, respond]() mutable {
      iState.Get([logFrom, respond](std::shared_ptr<const StateSnapshot> iSnapshot) {
        if (!iSnapshot) return respond(JsonResponse({{"status", 503}, {"error", "the host is shutting down"}}));
        HttpResponse response;
        response.contentType = "application/json; charset=utf-8";
        response.sharedBody = iSnapshot->Body(logFrom);
        respond(std::move(response));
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
    if (std::optional<HttpResponse> wrong = CheckTexts(*body, {"command", "node", "component", "lateType"}))
      return respond(std::move(*wrong));
    return AnswerFromUi(iSession, std::move(respond), [&iSession, body = std::move(*body)] { return iSession.Command(body); });
  }

  if (path == "/api/page/message" && post) {
    // Admission found the key; the load may have been closed since, which the UI thread tells.
    const std::string key = iRequest.HeaderValue(kPageHeader);
    std::shared_ptr<const PageLoad> load = iSession.pages.FindByKey(key);
    HttpResponse refusal;
    std::optional<Json> body = ParseBody(iRequest, refusal);
    if (!body) return respond(std::move(refusal));
    if (std::optional<HttpResponse> wrong = CheckTexts(*body, {"component", "message"})) return respond(std::move(*wrong));
    if (!body->contains("message")) return respond(BadRequest("'message' is missing"));
    const std::string component = body->value("component", "");
    if (!load || load->component != component)
      return respond(JsonResponse({{"status", 403}, {"error", "zorhost: refused: not the page loaded in " + component}}));
    return AnswerFromUi(iSession, std::move(respond),
                        [&iSession, component, key,
                         message = hostsim::Utf16OfWtf8((*body)["message"].get_ref<const std::string&>())] {
                          return iSession.PageMessage(component, key, message);
                        });
  }

  if (path == "/api/page/scripts" && get) {
    std::shared_ptr<const PageLoad> load = iSession.pages.Find(iRequest.Query("component"), iRequest.HeaderValue(kPageHeader));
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

  // Admission let through only the routes above and GETs of files. The pages' folder may be the
  // page author's own build; the shell, the bridge and the pages' host adapter are always the
  // host's.
  const std::string relative = path == "/" ? "shell/index.html" : path.substr(1);
  HttpResponse file = relative.rfind(kProbePageFolder, 0) == 0 ? ServeStatic(iRoots.probe, relative.substr(8))
                      : !iRoots.pages.empty() && relative.rfind("webapps/", 0) == 0 && relative != kHostAdapterFile
                          ? ServeStatic(iRoots.pages, relative.substr(8))
                          : ServeStatic(iRoots.web, relative);
  respond(std::move(file));
}

const char* const kUsage =
    "usage: zorhost serve [--port N] [--module PATH] [--world SCENARIO] [--pages DIR] [--record FILE]\n"
    "                     [--token-file FILE]\n"
    "  --port N           the port on 127.0.0.1 (default 8471; 0 picks a free one)\n"
    "  --module PATH      another build of the module\n"
    "  --world SCENARIO   the world from a scenario's world-setup lines instead of the sample\n"
    "  --pages DIR        the two pages' folders from DIR; a change of a file there reloads the open pages\n"
    "  --record FILE      the session written to FILE as a scenario that `zorhost run` replays\n"
    "  --token-file FILE  the run's token kept in FILE (made with mode 0600 when missing), so that the\n"
    "                     address stays the same across restarts; deleting FILE gives a new token\n";

// The configuration, or nullopt with oError saying what is wrong (empty for --help).
std::optional<ServeConfig> ParseArguments(int argc, char** argv, std::string& oError) {
  ServeConfig config;
  config.port = kDefaultPort;
  config.modulePath = MEK_MODULE_PATH;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i == 0 && arg.rfind("--", 0) != 0) continue;  // argv[0] may be the program name or "serve"
    if (arg == "serve") continue;
    if (arg == "--help" || arg == "-h") return std::nullopt;
    const bool takesValue = arg == "--port" || arg == "--module" || arg == "--world" || arg == "--pages" ||
                            arg == "--record" || arg == "--token-file";
    if (!takesValue) {
      oError = "unknown argument '" + arg + "'";
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      oError = arg + " needs a value";
      return std::nullopt;
    }
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      errno = 0;
      const long number = std::strtol(value.c_str(), &end, 10);
      if (errno != 0 || !end || *end != '\0' || value.empty() || number < 0 || number > 65535) {
        oError = "--port " + value + ": not a port number (0 to 65535)";
        return std::nullopt;
      }
      config.port = static_cast<int>(number);
    } else if (arg == "--module") {
      config.modulePath = value;
    } else if (arg == "--world") {
      config.worldFile = value;
    } else if (arg == "--pages") {
      config.pagesDir = value;
    } else if (arg == "--record") {
      config.recordFile = value;
    } else {
      config.tokenFile = value;
    }
  }
  return config;
}

}  // namespace
}  // namespace zorhost::serve

int RunServe(int argc, char** argv) {
  using namespace zorhost::serve;
  std::string wrong;
  std::optional<ServeConfig> config = ParseArguments(argc, argv, wrong);
  if (!config) {
    if (wrong.empty()) {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "zorhost: " << wrong << "\n" << kUsage;
    return 2;
  }
  WebRoots roots;
  roots.web = fs::weakly_canonical(ZORHOST_WEB_FOLDER);
  roots.probe = fs::weakly_canonical(ZORHOST_PROBE_PAGE_FOLDER);
  if (!config->pagesDir.empty()) {
    std::error_code error;
    roots.pages = fs::weakly_canonical(config->pagesDir, error);
    if (error || !fs::is_directory(roots.pages)) {
      std::cerr << "zorhost: --pages " << config->pagesDir << ": no such folder\n";
      return 2;
    }
    if (const std::string missing = MissingPageFile(roots.pages); !missing.empty()) {
      std::cerr << "zorhost: --pages " << config->pagesDir << ": the folder holds no page " << missing
                << " (it must hold the two pages' folders, as below /webapps/)\n";
      return 2;
    }
  }
  std::string token = RandomHex(32);
  if (!config->tokenFile.empty()) {
    std::string why;
    token = TokenFromFile(config->tokenFile, why);
    if (token.empty()) {
      std::cerr << "zorhost: " << why << "\n";
      return 2;
    }
  }

  // SIGINT and SIGTERM go to one waiting thread only; every other thread keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client gone while its answer is written is an error of that write, not a signal.
  signal(SIGPIPE, SIG_IGN);

  Session session(token);
  SharedState state(session);
  HttpServer server(
      HttpLimits{}, [&session](const HttpRequest& iRequest) { return Admit(session, iRequest); },
      [&session, &state, &roots](HttpRequest iRequest, HttpResponder iRespond) {
        Handle(session, state, roots, std::move(iRequest), std::move(iRespond));
      });
  if (const std::string failure = server.Listen(config->port); !failure.empty()) {
    std::cerr << "zorhost: " << failure << "\n";
    return 1;
  }
  if (const std::string failure = server.Listen(0); !failure.empty()) {
    std::cerr << "zorhost: the pages' port: " << failure << "\n";
    return 1;
  }
  session.server = &server;
  session.port = server.Port(kShellPort);
  session.origin = "http://127.0.0.1:" + std::to_string(session.port);
  session.pagesPort = server.Port(kPagesPort);
  session.authorPages = !roots.pages.empty();
  session.pagesOrigin = "http://127.0.0.1:" + std::to_string(session.pagesPort);
  session.changes.SetNotify([&server] { server.Notify(); });
  session.pages.SetOnChange([&server] { server.Notify(); });

  std::optional<Json> started = session.ui.Call([&session, &config] {
    return Json(static_cast<int64_t>(session.Start(*config)));
  });
  if (!started || started->get<int64_t>() < 0) {
    session.ui.Call([&session] { return Json(session.Finish()); });
    session.ui.Stop();
    std::cerr << "zorhost: " << (session.failure.empty() ? "the host could not start with the module " + config->modulePath
                                                         : session.failure) << "\n";
    return 1;
  }

  // With the page author's folder: a change of its files reloads the pages of the open windows.
  std::optional<FolderWatch> watch;
  if (!roots.pages.empty())
    watch.emplace(roots.pages, std::chrono::milliseconds(250), [&session] {
      session.ui.Post([&session] {
        session.ReloadPages();
        session.Settle();
        return Json::object();
      }, [](std::optional<Json>) {});
    });

  std::atomic<bool> signalled = false;
  std::thread signalWaiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    signalled = true;
    session.changes.Shutdown();
    session.pages.Shutdown();
    server.Stop();  // lasting: also ends a Run that has not started yet
  });

  std::cout << "zorhost: pages at " << session.pagesOrigin << "/webapps/\n";
  std::cout << "zorhost: open " << session.origin << "/?token=" << session.Token() << std::endl;
  server.Run();
  if (!signalled) pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  watch.reset();

  // The network thread has ended: no new work reaches the UI thread. Answers it still gives are
  // queued on the stopped server and dropped with it.
  std::optional<Json> left = session.ui.Call([&session] { return Json(session.Finish()); });
  session.ui.Stop();
  const int status = left ? left->get<int>() : 1;
  if (status == 0)
    std::cout << "zorhost: live objects: 0" << std::endl;
  else
    std::cout << "zorhost: " << (left ? "objects left alive or misuse of the host (on standard error)" : "the host did not shut down")
              << std::endl;
  return status == 0 ? 0 : 1;
}
