// `zorhost serve` as a browser's neighbours see it: the program runs in a child process and plain
// HTTP requests check what it refuses, and SIGTERM checks that it ends with nothing left alive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string HostProgram() {
  if (const char* path = std::getenv("ZORHOST_PROGRAM")) return path;
  // The build tree puts the host program next to the tests: build/<preset>/hostsim/zorhost.
  return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "hostsim/zorhost/zorhost").string();
}

struct Reply {
  int status = 0;
  std::string body;
};

// One request on its own connection; the Host header is the server's unless iHeaders gives one.
Reply Request(int iPort, const std::string& iMethod, const std::string& iTarget,
              const std::vector<std::string>& iHeaders = {}, const std::string& iBody = "") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(iPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return {};
  }
  std::string request = iMethod + " " + iTarget + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const std::string& header : iHeaders) {
    hasHost |= header.rfind("Host:", 0) == 0;
    request += header + "\r\n";
  }
  if (!hasHost) request += "Host: 127.0.0.1:" + std::to_string(iPort) + "\r\n";
  request += "Connection: close\r\nContent-Length: " + std::to_string(iBody.size()) + "\r\n\r\n" + iBody;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  Reply reply;
  std::smatch status;
  if (std::regex_search(response, status, std::regex("^HTTP/1\\.1 (\\d{3})"))) reply.status = std::stoi(status[1]);
  const std::size_t bodyAt = response.find("\r\n\r\n");
  if (bodyAt != std::string::npos) reply.body = response.substr(bodyAt + 4);
  return reply;
}

// `zorhost serve --port 0` in a child process, until Stop.
class ServedHost {
 public:
  ServedHost() {
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string program = HostProgram();
      execl(program.c_str(), program.c_str(), "serve", "--port", "0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    m_out = out[0];
    std::smatch address;
    const std::regex opened("zorhost: open http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)\n");
    char buffer[512];
    while (!std::regex_search(m_output, address, opened)) {
      const ssize_t n = read(m_out, buffer, sizeof buffer);
      if (n <= 0) return;
      m_output.append(buffer, static_cast<std::size_t>(n));
    }
    port = std::stoi(address[1]);
    token = address[2];
  }
  ~ServedHost() {
    if (m_pid > 0 && !m_stopped) Stop();
    if (m_out >= 0) close(m_out);
  }
  ServedHost(const ServedHost&) = delete;
  ServedHost& operator=(const ServedHost&) = delete;

  bool Started() const { return port > 0; }

  // Sends SIGTERM and waits; the exit status, and all the program printed.
  int Stop(std::string* oOutput = nullptr) {
    m_stopped = true;
    kill(m_pid, SIGTERM);
    char buffer[512];
    for (ssize_t n; (n = read(m_out, buffer, sizeof buffer)) > 0;) m_output.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(m_pid, &status, 0);
    if (oOutput) *oOutput = m_output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string TokenHeader() const { return "X-Zorhost-Token: " + token; }
  Reply Get(const std::string& iTarget) const { return Request(port, "GET", iTarget, {TokenHeader()}); }
  Reply Post(const std::string& iTarget, const json& iBody) const {
    return Request(port, "POST", iTarget, {TokenHeader(), "Content-Type: application/json"}, iBody.dump());
  }
  json State() const { return json::parse(Get("/api/state").body, nullptr, false); }
  Reply Command(const std::string& iCommand) const { return Post("/api/command", {{"command", iCommand}}); }
  // The key handed to the page the component loaded, or "" when it has none.
  std::string PageKey(const std::string& iComponent) const {
    for (const json& component : Components())
      if (component.value("name", "") == iComponent && component.contains("page") && component["page"].is_object())
        return component["page"].value("key", "");
    return "";
  }
  bool HasComponent(const std::string& iComponent) const {
    for (const json& component : Components())
      if (component.value("name", "") == iComponent) return true;
    return false;
  }
  // The components the shell's state lists; none when the state could not be read.
  json Components() const {
    const json state = State();
    if (!state.is_object() || !state.contains("components") || !state["components"].is_array()) return json::array();
    return state["components"];
  }

  int port = 0;
  std::string token;

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  bool m_stopped = false;
  std::string m_output;
};

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(HostProgram())) << "build the host program first: " << HostProgram();
    m_host = std::make_unique<ServedHost>();
    ASSERT_TRUE(m_host->Started()) << "zorhost serve printed no address";
  }
  ServedHost& Host() { return *m_host; }

 private:
  std::unique_ptr<ServedHost> m_host;
};

TEST_F(ServeTest, RequestsWithoutTheTokenOrFromAnotherOriginOrHostAreRefused) {
  const ServedHost& host = Host();
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(host.port);
  const std::string cookie = "Cookie: zorhost_token_" + std::to_string(host.port) + "=" + host.token;
  std::string wrong = host.token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"API without a token", "/api/state", {}, 403},
      {"API with a wrong token", "/api/state", {"X-Zorhost-Token: " + wrong}, 403},
      {"API with the token cut short", "/api/state?token=" + host.token.substr(0, 8), {}, 403},
      {"shell without a token", "/", {}, 403},
      {"page file without a token", "/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html", {}, 403},
      {"another site", "/api/state", {host.TokenHeader(), "Origin: http://evil.example"}, 403},
      {"another port of this machine", "/api/state",
       {host.TokenHeader(), "Origin: http://127.0.0.1:" + std::to_string(host.port + 1)}, 403},
      {"another host name (DNS rebinding)", "/api/state",
       {host.TokenHeader(), "Host: evil.example:" + std::to_string(host.port)}, 403},
      {"API with the page cookie only", "/api/state", {cookie}, 403},
      {"API with the token in the header", "/api/state", {host.TokenHeader()}, 200},
      {"API with the token in the query", "/api/state?token=" + host.token, {}, 200},
      {"API from the own origin", "/api/state", {host.TokenHeader(), own}, 200},
      {"page script with the page cookie", "/shell/page-bridge.js", {cookie}, 200},
      {"shell with the token", "/?token=" + host.token, {}, 200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Request(host.port, "GET", c.target, c.headers).status, c.status) << c.what;
  EXPECT_EQ(Request(host.port, "POST", "/api/command", {"Origin: http://evil.example", host.TokenHeader()},
                    R"({"command":"openExplicitFilterDialog"})").status, 403);
  EXPECT_FALSE(host.HasComponent("ZORWebFilterViewer1")) << "a refused command reached the module";
}

TEST_F(ServeTest, FilesOutsideTheWebFolderAreRefused) {
  const ServedHost& host = Host();
  const char* outside[] = {
      "/webapps/../../CMakeLists.txt",
      "/webapps/%2e%2e/%2e%2e/CMakeLists.txt",
      "/shell/..%2f..%2fzorhost%2fServe.cpp",
      "/%2e%2e/%2e%2e/%2e%2e/CMakeLists.txt",
      "//etc/passwd",
      "/shell/../../../../../../etc/passwd",
  };
  for (const char* target : outside) {
    const Reply reply = host.Get(target);
    EXPECT_EQ(reply.status, 403) << target;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("cmake_minimum_required"), std::string::npos) << target;
  }
  EXPECT_EQ(host.Get("/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html").status, 200);
  EXPECT_EQ(host.Get("/webapps/MEKNextGenFilterUX/missing.html").status, 404);
}

TEST_F(ServeTest, PageMessageIsHeardOnlyFromThePageItsComponentLoaded) {
  const ServedHost& host = Host();
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  ASSERT_EQ(host.Command("openAdvancedFilterPanel").status, 200);
  const std::string dialogKey = host.PageKey("ZORWebFilterViewer1");
  const std::string panelKey = host.PageKey("AdvancedFilterViewer_Panel_1");
  ASSERT_FALSE(dialogKey.empty());
  ASSERT_FALSE(panelKey.empty());

  auto cancel = [&](const std::string& iKey) {
    return host.Post("/api/page/message",
                     {{"component", "ZORWebFilterViewer1"}, {"key", iKey}, {"message", "CancelButton="}}).status;
  };
  EXPECT_EQ(cancel(panelKey), 403) << "the panel's page spoke for the dialog";
  EXPECT_EQ(cancel(""), 403);
  EXPECT_EQ(cancel(std::string(dialogKey.size(), '0')), 403);
  EXPECT_EQ(host.Get("/api/page/scripts?component=ZORWebFilterViewer1&key=" + panelKey).status, 403)
      << "the panel's page read the dialog's script calls";
  EXPECT_TRUE(host.HasComponent("ZORWebFilterViewer1")) << "a refused message reached the controller";

  // A rebuilt panel is a new load: the page of the earlier one no longer speaks for it.
  ASSERT_EQ(host.Post("/api/command", {{"command", "closeWindow"}, {"component", "AdvancedFilterViewer_Panel_1"}}).status, 200);
  ASSERT_EQ(host.Command("openAdvancedFilterPanel").status, 200);
  const std::string newPanelKey = host.PageKey("AdvancedFilterViewer_Panel_1");
  ASSERT_FALSE(newPanelKey.empty());
  EXPECT_NE(newPanelKey, panelKey);
  auto ready = [&](const std::string& iKey) {
    return host.Post("/api/page/message",
                     {{"component", "AdvancedFilterViewer_Panel_1"}, {"key", iKey}, {"message", "AdvFilter_Ready"}}).status;
  };
  EXPECT_EQ(ready(panelKey), 403);
  EXPECT_EQ(ready(newPanelKey), 200);
  const json scripts = json::parse(
      host.Get("/api/page/scripts?component=AdvancedFilterViewer_Panel_1&after=0&key=" + newPanelKey).body, nullptr, false);
  ASSERT_TRUE(scripts.is_object());
  ASSERT_EQ(scripts["scripts"].size(), 1u);
  EXPECT_EQ(scripts["scripts"][0].get<std::string>().rfind("Init('PRD-BIKE','Bike','http://127.0.0.1:", 0), 0u);

  EXPECT_EQ(cancel(dialogKey), 200);
  EXPECT_FALSE(host.HasComponent("ZORWebFilterViewer1"));
}

TEST_F(ServeTest, SigtermDeletesTheComponentsAndLeavesNoLiveObject) {
  ServedHost& host = Host();
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  ASSERT_EQ(host.Command("openAdvancedFilterPanel").status, 200);
  ASSERT_EQ(host.State()["components"].size(), 2u);
  std::string output;
  EXPECT_EQ(host.Stop(&output), 0) << output;
  EXPECT_NE(output.find("zorhost: live objects: 0\n"), std::string::npos) << output;
}

// A second `zorhost serve` on the port the first listens on must fail to start, not share the port:
// with both listening, the kernel would hand each connection to either, and each refuses the
// other's token.
TEST_F(ServeTest, SecondServerOnATakenPortFailsInsteadOfSharingIt) {
  ServedHost& host = Host();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    const std::string program = HostProgram();
    const std::string port = std::to_string(host.port);
    execl(program.c_str(), program.c_str(), "serve", "--port", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 200 && ended == 0; ++waited) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string output;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  ASSERT_NE(ended, 0) << "the second server kept running on the taken port: " << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("zorhost: cannot listen on 127.0.0.1:" + std::to_string(host.port) + "\n"), std::string::npos)
      << output;
  // The first server still answers with its own token.
  EXPECT_EQ(host.Get("/api/state").status, 200);
}

}  // namespace
