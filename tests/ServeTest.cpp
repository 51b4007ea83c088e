// `zorhost serve` as a browser's neighbours see it: the program runs in a child process and plain
// HTTP requests check what it refuses, and SIGTERM checks that it ends with nothing left alive.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ServedHost.h"

namespace {

using nlohmann::json;
using mektest::HostProgram;
using mektest::Reply;
using mektest::Request;
using mektest::ServedHost;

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
      // Files hold no secret: they need no token (the Host and Origin checks still hold for them).
      {"shell without a token", "/", {}, 200},
      {"shell script without a token", "/shell/shell.js", {}, 200},
      {"a page on the shell's port", "/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html", {}, 404},
      {"file for another host name", "/", {"Host: evil.example:" + std::to_string(host.port)}, 403},
      {"file for another origin", "/shell/shell.js", {"Origin: http://127.0.0.1:" + std::to_string(host.port + 1)}, 403},
      {"another site", "/api/state", {host.TokenHeader(), "Origin: http://evil.example"}, 403},
      {"another port of this machine", "/api/state",
       {host.TokenHeader(), "Origin: http://127.0.0.1:" + std::to_string(host.port + 1)}, 403},
      {"another host name (DNS rebinding)", "/api/state",
       {host.TokenHeader(), "Host: evil.example:" + std::to_string(host.port)}, 403},
      {"API with a cookie holding the token", "/api/state", {cookie}, 403},
      {"API with the token in the header", "/api/state", {host.TokenHeader()}, 200},
      {"API with the token in the query", "/api/state?token=" + host.token, {}, 200},
      {"API from the own origin", "/api/state", {host.TokenHeader(), own}, 200},
      {"shell with the token", "/?token=" + host.token, {}, 200},
  };
  for (const Case& c : cases) {
    const Reply reply = Request(host.port, "GET", c.target, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what;
    // No answer sets a cookie: the ports of one host share cookies, so every other local server
    // the browser visits would receive it.
    std::string head = reply.head;
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(head.find("\r\nset-cookie:"), std::string::npos) << c.what << ": " << reply.head;
  }
  // The pages and their bridge, on their own port, need no credential either; the shell is not there.
  EXPECT_EQ(Request(host.pagesPort, "GET", "/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html").status, 200);
  EXPECT_EQ(Request(host.pagesPort, "GET", "/shell/page-bridge.js").status, 200);
  EXPECT_EQ(Request(host.pagesPort, "GET", "/").status, 404);
  EXPECT_EQ(Request(host.pagesPort, "GET", "/shell/shell.js").status, 404);
  EXPECT_EQ(Request(host.pagesPort, "GET", "/shell/page-bridge.js", {"Host: 127.0.0.1:" + std::to_string(host.port)}).status,
            403);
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
  // On either port: refused as outside the folder (403) or as no file of that port (404).
  for (const int port : {host.port, host.pagesPort}) {
    for (const char* target : outside) {
      const Reply reply = Request(port, "GET", target);
      EXPECT_TRUE(reply.status == 403 || reply.status == 404) << target << " on " << port << ": " << reply.status;
      EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
      EXPECT_EQ(reply.body.find("cmake_minimum_required"), std::string::npos) << target;
    }
  }
  EXPECT_EQ(Request(host.pagesPort, "GET", "/webapps/../../CMakeLists.txt").status, 403);
  EXPECT_EQ(Request(host.port, "GET", "/shell/..%2f..%2fzorhost%2fServe.cpp").status, 403);
  EXPECT_EQ(Request(host.pagesPort, "GET", "/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html").status, 200);
  EXPECT_EQ(Request(host.pagesPort, "GET", "/webapps/MEKNextGenFilterUX/missing.html").status, 404);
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
    return host.PagePost("/api/page/message", iKey, R"({"component":"ZORWebFilterViewer1","message":"CancelButton="})").status;
  };
  EXPECT_EQ(cancel(panelKey), 403) << "the panel's page spoke for the dialog";
  EXPECT_EQ(cancel(""), 403);
  EXPECT_EQ(cancel(std::string(dialogKey.size(), '0')), 403);
  EXPECT_EQ(cancel(host.token), 403) << "the run's token opened a page's route";
  EXPECT_EQ(host.PageGet("/api/page/scripts?component=ZORWebFilterViewer1", panelKey).status, 403)
      << "the panel's page read the dialog's script calls";
  // A page's key opens nothing of the shell's: not the state, not a command, on neither port.
  const std::string command = R"({"command":"openAdvancedFilterPanel"})";
  struct Case {
    const char* what;
    int port;
    std::string method, target;
    std::vector<std::string> headers;
  } shellRoutes[] = {
      {"state with the key", host.port, "GET", "/api/state", {ServedHost::PageHeader(dialogKey)}},
      {"state with the key as token", host.port, "GET", "/api/state", {"X-Zorhost-Token: " + dialogKey}},
      {"state with the key in the query", host.port, "GET", "/api/state?token=" + dialogKey, {}},
      {"command with the key", host.port, "POST", "/api/command", {ServedHost::PageHeader(dialogKey)}},
      {"command with the key as token", host.port, "POST", "/api/command", {"X-Zorhost-Token: " + dialogKey}},
      {"state on the pages' port", host.pagesPort, "GET", "/api/state", {ServedHost::PageHeader(dialogKey)}},
      {"command on the pages' port", host.pagesPort, "POST", "/api/command", {ServedHost::PageHeader(dialogKey)}},
      {"state on the pages' port with the token", host.pagesPort, "GET", "/api/state", {host.TokenHeader()}},
  };
  for (const Case& c : shellRoutes) {
    std::vector<std::string> headers = c.headers;
    headers.push_back("Host: 127.0.0.1:" + std::to_string(c.port));
    const int status = Request(c.port, c.method, c.target, headers, c.method == "POST" ? command : "").status;
    EXPECT_TRUE(status == 403 || status == 404) << c.what << ": " << status;
  }
  EXPECT_EQ(host.Components().size(), 2u) << "a page's key ran a command";
  EXPECT_TRUE(host.HasComponent("ZORWebFilterViewer1")) << "a refused message reached the controller";

  // A rebuilt panel is a new load: the page of the earlier one no longer speaks for it.
  ASSERT_EQ(host.Post("/api/command", {{"command", "closeWindow"}, {"component", "AdvancedFilterViewer_Panel_1"}}).status, 200);
  ASSERT_EQ(host.Command("openAdvancedFilterPanel").status, 200);
  const std::string newPanelKey = host.PageKey("AdvancedFilterViewer_Panel_1");
  ASSERT_FALSE(newPanelKey.empty());
  EXPECT_NE(newPanelKey, panelKey);
  auto ready = [&](const std::string& iKey) {
    return host.PagePost("/api/page/message", iKey, R"({"component":"AdvancedFilterViewer_Panel_1","message":"AdvFilter_Ready"})")
        .status;
  };
  EXPECT_EQ(ready(panelKey), 403);
  EXPECT_EQ(ready(newPanelKey), 200);
  const json scripts = json::parse(
      host.PageGet("/api/page/scripts?component=AdvancedFilterViewer_Panel_1&after=0", newPanelKey).body, nullptr, false);
  ASSERT_TRUE(scripts.is_object());
  ASSERT_EQ(scripts["scripts"].size(), 1u);
  // The pages' address, the start-up argument "Url", is the pages' own origin.
  EXPECT_EQ(scripts["scripts"][0].get<std::string>().rfind(
                "Init('PRD-BIKE','Bike','http://127.0.0.1:" + std::to_string(host.pagesPort) + "'", 0),
            0u)
      << scripts["scripts"][0];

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

// A request whose JSON member has the wrong type is the client's fault: 400 with a message naming
// the member, never a failure of the server.
TEST_F(ServeTest, WrongJsonTypesGet400SayingWhatIsWrong) {
  const ServedHost& host = Host();
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  const std::string key = host.PageKey("ZORWebFilterViewer1");
  struct Case {
    const char* target;
    std::string body;
    const char* said;
  } cases[] = {
      {"/api/command", R"({"command":42})", "'command' must be a text, not a number"},
      {"/api/command", R"({"command":"select","node":["bike"]})", "'node' must be a text, not an array"},
      {"/api/command", R"({"command":"closeWindow","component":{}})", "'component' must be a text, not an object"},
      {"/api/command", R"(["openExplicitFilterDialog"])", "not a JSON object but an array"},
      {"/api/command", R"({"command":"select")", "not JSON"},
      {"/api/command", "{\"command\":\"a\x01\"}", "control character"},
      {"/api/page/message", R"({"component":"ZORWebFilterViewer1","message":7})", "'message' must be a text, not a number"},
      {"/api/page/message", R"({"component":null,"message":"CancelButton="})", "'component' must be a text, not null"},
      {"/api/page/message", R"({"component":true,"message":"CancelButton="})",
       "'component' must be a text, not true or false"},
      {"/api/page/message", R"({"component":"ZORWebFilterViewer1"})", "'message' is missing"},
  };
  for (const Case& c : cases) {
    const bool page = std::string(c.target).rfind("/api/page/", 0) == 0;
    const Reply reply = page ? host.PagePost(c.target, key, c.body)
                             : Request(host.port, "POST", c.target, {host.TokenHeader()}, c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    const json answer = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << c.body << " got " << reply.body;
    EXPECT_NE(answer.value("error", "").find(c.said), std::string::npos) << c.body << " got " << reply.body;
  }
  EXPECT_TRUE(host.HasComponent("ZORWebFilterViewer1")) << "a refused message reached the controller";
}

// The body limit holds for chunked bodies as for declared lengths, and the server goes on.
TEST_F(ServeTest, BodiesOverTheLimitAreRefusedWith413WhateverTheirEncoding) {
  const ServedHost& host = Host();
  const std::string head = "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n" +
                           host.TokenHeader() + "\r\n";
  const std::string megabyte(1 << 20, ' ');
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"declared length", head + "Content-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n" + megabyte + " "},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + "80000\r\n" + megabyte.substr(0, 0x80000) + "\r\n" +
                      "80000\r\n" + megabyte.substr(0, 0x80000) + "\r\n1\r\n \r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const int fd = mektest::Connect(host.port);
    ASSERT_GE(fd, 0);
    mektest::SendAll(fd, c.request);
    std::string pending;
    Reply reply;
    EXPECT_TRUE(mektest::ReadResponse(fd, pending, reply)) << c.what;
    EXPECT_EQ(reply.status, 413) << c.what;
    close(fd);
  }
  // Exactly at the limit is fine: the JSON reader gets it (and finds no command in it).
  const std::string padded = R"({"command":"none")" + std::string((1 << 20) - 18, ' ') + "}";
  ASSERT_EQ(padded.size(), 1u << 20);
  EXPECT_EQ(Request(host.port, "POST", "/api/command", {host.TokenHeader()}, padded).status, 400);
  EXPECT_EQ(host.Get("/api/state").status, 200);
}

// What is no HTTP request, or a header past its limit, gets an answer and a closed connection.
TEST_F(ServeTest, MalformedOrOversizedHeadersAreRefused) {
  const ServedHost& host = Host();
  const std::string own = "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\n" + host.TokenHeader() + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a header over 16 KB", "GET /api/state HTTP/1.1\r\n" + own + "X-Long: " + std::string(17 * 1024, 'x') + "\r\n\r\n", 431},
      {"an absolute target", "GET http://127.0.0.1/api/state HTTP/1.1\r\n" + own + "\r\n", 400},
      {"no request line", "HELLO\r\n\r\n", 400},
      {"a bad chunk size", "POST /api/command HTTP/1.1\r\n" + own + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  };
  for (const Case& c : cases) {
    const int fd = mektest::Connect(host.port);
    ASSERT_GE(fd, 0);
    mektest::SendAll(fd, c.request);
    std::string pending;
    Reply reply;
    EXPECT_TRUE(mektest::ReadResponse(fd, pending, reply)) << c.what;
    EXPECT_EQ(reply.status, c.status) << c.what;
    char byte;
    EXPECT_LE(recv(fd, &byte, 1, 0), 0) << c.what << ": the connection stayed open";
    close(fd);
  }
  EXPECT_EQ(host.Get("/api/state").status, 200);
}

// What a request is refused for is known from its header: the refusal comes at once, before any
// of its body is read (no `100 Continue`), and its connection is closed; a request that is
// admitted gets its `100 Continue`.
TEST_F(ServeTest, RefusalComesOnTheHeaderWithoutContinueAndClosesTheConnection) {
  const ServedHost& host = Host();
  const std::string own = "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\n";
  const std::string awaits = "Content-Type: application/json\r\nContent-Length: 1048575\r\nExpect: 100-continue\r\n\r\n";
  struct Case {
    const char* what;
    std::string header;
    int status;  // 100: admitted
  } cases[] = {
      {"no token", "POST /api/command HTTP/1.1\r\n" + own + awaits, 403},
      {"a wrong token", "POST /api/command HTTP/1.1\r\n" + own + "X-Zorhost-Token: 00\r\n" + awaits, 403},
      {"another host", "POST /api/command HTTP/1.1\r\nHost: evil.example\r\n" + host.TokenHeader() + "\r\n" + awaits, 403},
      {"another origin", "POST /api/command HTTP/1.1\r\n" + own + host.TokenHeader() + "\r\nOrigin: http://evil.example\r\n" + awaits, 403},
      {"no such route", "POST /api/nothing HTTP/1.1\r\n" + own + host.TokenHeader() + "\r\n" + awaits, 404},
      {"the wrong method", "POST /api/state HTTP/1.1\r\n" + own + host.TokenHeader() + "\r\n" + awaits, 405},
      {"a file posted to", "POST /shell/shell.js HTTP/1.1\r\n" + own + awaits, 405},
      {"admitted", "POST /api/command HTTP/1.1\r\n" + own + host.TokenHeader() + "\r\n" + awaits, 100},
  };
  for (const Case& c : cases) {
    const int fd = mektest::Connect(host.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(mektest::SendAll(fd, c.header));
    std::string pending;
    Reply reply;
    if (c.status == 100) {
      timeval wait{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[64] = {};
      const ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
      EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "HTTP/1.1 100 Continue\r\n\r\n") << c.what;
    } else {
      EXPECT_TRUE(mektest::ReadResponse(fd, pending, reply)) << c.what;
      EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
      EXPECT_EQ(reply.head.find("100 Continue"), std::string::npos) << c.what;
      // Closed after the linger, whatever the client still sends.
      const auto start = std::chrono::steady_clock::now();
      timeval wait{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char byte;
      const std::string body(64 * 1024, ' ');
      send(fd, body.data(), body.size(), MSG_NOSIGNAL);
      EXPECT_LE(recv(fd, &byte, 1, 0), 0) << c.what << ": the connection stayed open";
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
    close(fd);
  }
  EXPECT_FALSE(host.HasComponent("ZORWebFilterViewer1"));
}

// Only a lone "chunked" is read as a body's coding. A list the server would read one way and a
// proxy or the client another ("chunked, identity" read as no body, the body then run as a second
// request) is refused before anything of it runs.
TEST_F(ServeTest, TransferCodingsOtherThanALoneChunkedAreRefused) {
  const ServedHost& host = Host();
  const std::string head = "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n" +
                           host.TokenHeader() + "\r\n";
  const std::string smuggled = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n" +
                               host.TokenHeader() + "\r\n\r\n";
  const std::string command = R"({"command":"openExplicitFilterDialog"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", command.size());
  const std::string chunked = std::string(size) + "\r\n" + command + "\r\n0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"chunked, identity", head + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled, 400},
      {"identity, chunked", head + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunked, 400},
      {"gzip", head + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
      {"chunked on two lines", head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, 400},
      {"chunked and a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunked, 400},
      {"chunked", head + "Transfer-Encoding:  Chunked \r\n\r\n" + chunked, 200},
  };
  for (const Case& c : cases) {
    const int fd = mektest::Connect(host.port);
    ASSERT_GE(fd, 0);
    mektest::SendAll(fd, c.request);
    std::string pending;
    Reply reply;
    EXPECT_TRUE(mektest::ReadResponse(fd, pending, reply)) << c.what;
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    if (c.status == 400) {
      EXPECT_FALSE(mektest::ReadResponse(fd, pending, reply)) << c.what << ": a second answer, " << reply.head;
      EXPECT_FALSE(host.HasComponent("ZORWebFilterViewer1")) << c.what << ": a refused body ran";
    }
    close(fd);
  }
  EXPECT_TRUE(host.HasComponent("ZORWebFilterViewer1")) << "the lone chunked body did not run";
}

// An answer repeats what a request said as text; a lone surrogate there is one code unit and shows
// as one U+FFFD, as the stand-in's journal shows it.
TEST_F(ServeTest, ErrorTextShowsALoneSurrogateAsOneReplacementCharacter) {
  const ServedHost& host = Host();
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* sent;
    std::string shown;
  } cases[] = {
      {R"({"command":"a\ud800b"})", "unknown command 'a" + replacement + "b'"},
      {R"({"command":"a\udfff\ud800b"})", "unknown command 'a" + replacement + replacement + "b'"},
      {R"({"command":"a\ud83d\ude00b"})", "unknown command 'a\xF0\x9F\x98\x80" "b'"},
  };
  for (const Case& c : cases) {
    const Reply reply = Request(host.port, "POST", "/api/command", {host.TokenHeader()}, c.sent);
    EXPECT_EQ(reply.status, 400) << c.sent;
    const json answer = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << reply.body;
    EXPECT_EQ(answer.value("error", ""), c.shown) << c.sent;
  }
}

// Files are streamed as the client reads them, whatever their size up to the bound; a larger one
// is refused with an answer that says why.
TEST(ServeFilesTest, FilesAreStreamedWholeAndOneOverTheSizeBoundIsRefusedSayingSo) {
  ASSERT_TRUE(std::filesystem::exists(HostProgram())) << "build the host program first: " << HostProgram();
  namespace fs = std::filesystem;
  const fs::path pages = fs::temp_directory_path() / ("zorhost-pages-" + std::to_string(::getpid()));
  fs::remove_all(pages);
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove_all(path); }
  } remove{pages};
  // The two pages, a line each: enough for the host program to take the folder.
  for (const char* page : {"MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html", "MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html"}) {
    fs::create_directories((pages / page).parent_path());
    std::ofstream(pages / page) << "<!doctype html><title>page</title>\n";
  }
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7919) % 26);
  std::ofstream(pages / "MEKNextGenFilterUX/large.bin", std::ios::binary) << content;
  // A sparse file one byte over a gibibyte: no disk space taken.
  const fs::path hugeFile = pages / "MEKNextGenFilterUX/huge.bin";
  std::ofstream(hugeFile).close();
  fs::resize_file(hugeFile, (std::uintmax_t{1} << 30) + 1);

  ServedHost host({"--pages", pages.string()});
  ASSERT_TRUE(host.Started());
  const Reply large = Request(host.pagesPort, "GET", "/webapps/MEKNextGenFilterUX/large.bin");
  EXPECT_EQ(large.status, 200);
  EXPECT_TRUE(large.body == content) << "got " << large.body.size() << " bytes of " << content.size();
  const Reply huge = Request(host.pagesPort, "GET", "/webapps/MEKNextGenFilterUX/huge.bin");
  EXPECT_EQ(huge.status, 403);
  EXPECT_NE(huge.body.find("the file is 1073741825 bytes, more than the 1073741824 bytes a file served here may have"),
            std::string::npos)
      << huge.body;
  EXPECT_EQ(Request(host.pagesPort, "GET", "/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html").status, 200);
}

TEST(ServeStartTest, SecondInstanceOnAPortInUseFailsAtStart) {
  ServedHost first;
  ASSERT_TRUE(first.Started());
  const mektest::Ended second =
      mektest::RunHostProgram({"serve", "--port", std::to_string(first.port)}, std::chrono::seconds(10));
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("127.0.0.1:" + std::to_string(first.port) + " is already in use"), std::string::npos)
      << second.err;
  EXPECT_EQ(second.out.find("zorhost: open"), std::string::npos) << "the second instance claims to serve";
  // Every request still reaches the first instance and its token.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(first.Get("/api/state").status, 200);
}

// A page's JSON may carry lone surrogates (JSON.stringify writes them as escapes); the module must
// get the code units the page sent. The host finds objects by the exact UTF-16 of their id, and the
// sample world has the ids a lossy reading would produce ("PRD-DECAL" with the surrogate dropped,
// or with U+FFFD in its place), so only an exact delivery highlights nothing.
TEST_F(ServeTest, LoneSurrogatesInAPageMessageReachTheModuleUnchanged) {
  const ServedHost& host = Host();
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  const std::string key = host.PageKey("ZORWebFilterViewer1");
  // The highlights the message led to (the completion refuses an id it does not find: none).
  auto highlight = [&](const std::string& iEscapedId) {
    const std::size_t before = host.State()["highlightedCount"].get<std::size_t>();
    const std::string body = R"({"component":"ZORWebFilterViewer1","message":"CrossHighlight=[\")" + iEscapedId + R"(\"]"})";
    EXPECT_EQ(host.PagePost("/api/page/message", key, body).status, 200) << iEscapedId;
    // The state sends the newest highlights with the count of all.
    const json state = host.State();
    const json& all = state["highlighted"];
    const std::size_t added = state["highlightedCount"].get<std::size_t>() - before;
    return json(std::vector<json>(all.end() - static_cast<std::ptrdiff_t>(std::min(added, all.size())), all.end()));
  };
  const std::string replaced = "PRD-DECAL\xEF\xBF\xBD";
  struct Case {
    const char* sent;
    json highlighted;
  } cases[] = {
      {"PRD-DECAL", json::array({json::array({"PRD-DECAL"})})},
      {"PRD-DECAL\\ufffd", json::array({json::array({replaced})})},
      {"PRD-DECAL\\ud800", json::array()},
      {"PRD-DECAL\\udfff", json::array()},
      {"PRD-DECAL\\udbff\\ud800", json::array()},  // two high surrogates: no pair
  };
  for (const Case& c : cases) EXPECT_EQ(highlight(c.sent), c.highlighted) << c.sent;
  // The module looked up the id with both surrogates in place: the stand-in's journal shows each
  // ill-formed unit, as it shows every text, as U+FFFD (no message sent that text itself).
  const json log = host.State()["log"];
  bool looked = false;
  for (const json& entry : log)
    looked |= entry.value("call", "") == "PLMIDCompletion" &&
              entry["args"]["identifiers"] == json::array({replaced + "\xEF\xBF\xBD"});
  EXPECT_TRUE(looked) << log.dump();
}

// A recording is a scenario of the current format: it names its version first, and it keeps a
// lone surrogate a page sent as its escape, so that the replay gives the module the same units. A
// recording that wrote U+FFFD instead would highlight "PRD-DECAL" + U+FFFD, an object of the sample
// world, where the live session highlighted nothing.
TEST(ServeRecordingTest, RecordingNamesItsVersionAndReplaysLoneSurrogatesAsThePageSentThem) {
  ASSERT_TRUE(std::filesystem::exists(HostProgram())) << "build the host program first: " << HostProgram();
  const std::filesystem::path recording =
      std::filesystem::temp_directory_path() / ("zorhost-recording-" + std::to_string(::getpid()) + ".jsonl");
  json liveHighlights;
  {
    ServedHost host({"--record", recording.string()});
    ASSERT_TRUE(host.Started()) << "zorhost serve printed no address";
    ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
    const std::string key = host.PageKey("ZORWebFilterViewer1");
    for (const char* id : {"PRD-DECAL\\ud800", "PRD-DECAL\\udfff\\ud800", "PRD-DECAL"}) {
      const std::string body = std::string(R"({"component":"ZORWebFilterViewer1","message":"CrossHighlight=[\")") + id + R"(\"]"})";
      ASSERT_EQ(host.PagePost("/api/page/message", key, body).status, 200) << id;
    }
    liveHighlights = host.State()["highlighted"];
    // The ids with their surrogates in place are not in the database: the completion refuses them.
    ASSERT_EQ(liveHighlights, json::array({json::array({"PRD-DECAL"})}));
    ASSERT_EQ(host.Stop(), 0);
  }

  std::ifstream file(recording, std::ios::binary);
  ASSERT_TRUE(file) << recording;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(json::parse(lines.front()), json({{"do", "version"}, {"version", 2}})) << lines.front();
  int escaped = 0;
  for (const std::string& line : lines) {
    escaped += line.find("PRD-DECAL\\ud800") != std::string::npos;
    escaped += line.find("PRD-DECAL\\udfff\\ud800") != std::string::npos;
    if (line.find(R"("do":"message")") != std::string::npos) {
      EXPECT_EQ(line.find("\xEF\xBF\xBD"), std::string::npos) << "a lone surrogate recorded as U+FFFD: " << line;
    }
  }
  EXPECT_EQ(escaped, 2) << "the page's lone surrogates are not in the recording as escapes";

  std::vector<std::string> replayArguments{"run", recording.string()};
  const std::vector<std::string> module = mektest::ModuleArguments();
  replayArguments.insert(replayArguments.end(), module.begin(), module.end());
  const mektest::Ended replay = mektest::RunHostProgram(replayArguments, std::chrono::seconds(60));
  std::filesystem::remove(recording);
  ASSERT_EQ(replay.status, 0) << replay.err;
  std::vector<json> records;
  std::istringstream out(replay.out);
  for (std::string line; std::getline(out, line);) records.push_back(json::parse(line));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), json({{"zorhost", "run"}, {"version", 2}}));
  json replayedHighlights = json::array();
  for (const json& record : records)
    if (record.value("call", "") == "HighlightOccurrence") replayedHighlights.push_back(record["args"]["ids"]);
  EXPECT_EQ(replayedHighlights, liveHighlights);
}

// The world of `--world` is read as `zorhost run` reads a scenario: one of a format version this
// program does not know is refused before anything is served.
TEST(ServeWorldTest, WorldOfAnUnknownFormatVersionIsRefusedBeforeServing) {
  ASSERT_TRUE(std::filesystem::exists(HostProgram())) << "build the host program first: " << HostProgram();
  const std::filesystem::path world =
      std::filesystem::temp_directory_path() / ("zorhost-world-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream file(world, std::ios::binary);
    file << "{\"do\":\"version\",\"version\":3}\n{\"do\":\"layout\",\"exists\":true}\n";
  }
  const mektest::Ended served =
      mektest::RunHostProgram({"serve", "--port", "0", "--world", world.string()}, std::chrono::seconds(20));
  std::filesystem::remove(world);
  EXPECT_EQ(served.status, 1) << served.err;
  EXPECT_NE(served.err.find("line 1: scenario format version 3 is not known; this zorhost reads version 2"),
            std::string::npos)
      << served.err;
  EXPECT_EQ(served.out.find("zorhost: open"), std::string::npos) << "a world of an unknown version was served";
}

// A page that runs for long does not grow the host: the scripts of a load are kept up to a bound,
// and a page that asks from the start gets the newest ones with the right next number.
TEST_F(ServeTest, PageScriptsAreKeptWithinTheirBound) {
  const ServedHost& host = Host();
  ASSERT_EQ(host.Command("openExplicitFilterDialog").status, 200);
  const std::string key = host.PageKey("ZORWebFilterViewer1");
  const int fd = mektest::Connect(host.pagesPort);
  ASSERT_GE(fd, 0);
  const std::string request =
      host.PageMessageRequest(key, R"({"component":"ZORWebFilterViewer1","message":"Filter_Ready"})");
  std::string pending;
  constexpr int kReadies = 300;
  for (int i = 0; i < kReadies; ++i) {
    ASSERT_TRUE(mektest::SendAll(fd, request));
    Reply reply;
    ASSERT_TRUE(mektest::ReadResponse(fd, pending, reply)) << "closed after " << i << " requests";
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  close(fd);
  const json scripts =
      json::parse(host.PageGet("/api/page/scripts?component=ZORWebFilterViewer1&after=0", key).body, nullptr, false);
  ASSERT_TRUE(scripts.is_object());
  EXPECT_EQ(scripts["next"], kReadies);
  EXPECT_EQ(scripts["scripts"].size(), 256u);
  EXPECT_EQ(scripts["scripts"].back().get<std::string>().rfind("BuildGoodPaths('", 0), 0u);
  const json last = json::parse(
      host.PageGet("/api/page/scripts?component=ZORWebFilterViewer1&after=" + std::to_string(kReadies - 1), key).body,
      nullptr, false);
  EXPECT_EQ(last["scripts"].size(), 1u);
}

}  // namespace

// The program's start as a developer meets it: --help is an answer, not an error; a start that
// cannot go on says which argument or file is the cause, and ends before it serves anything.
TEST(ServeStartTest, HelpExitsZeroAndEachWrongStartNamesItsCause) {
  const mektest::Ended help = mektest::RunHostProgram({"serve", "--help"}, std::chrono::seconds(10));
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("--token-file FILE"), std::string::npos) << help.out;

  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("zorhost-start-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "MEKFilterExplicitWebInWin");
  std::ofstream(folder / "MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html") << "<!doctype html>";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string cause;
  } cases[] = {
      {"a port out of range", {"serve", "--port", "99999"}, "--port 99999: not a port number (0 to 65535)"},
      {"an unknown argument", {"serve", "--colour"}, "unknown argument '--colour'"},
      {"a missing world file", {"serve", "--port", "0", "--world", (folder / "missing.jsonl").string()},
       "--world " + (folder / "missing.jsonl").string() + ": cannot read it"},
      {"an unwritable recording", {"serve", "--port", "0", "--record", (folder / "no/such/folder.jsonl").string()},
       "--record " + (folder / "no/such/folder.jsonl").string() + ": cannot write it"},
      {"a pages folder without the panel's page", {"serve", "--port", "0", "--pages", folder.string()},
       "--pages " + folder.string() + ": the folder holds no page " +
           (folder / "MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html").string()},
      {"a pages folder that does not exist", {"serve", "--port", "0", "--pages", (folder / "nowhere").string()},
       "--pages " + (folder / "nowhere").string() + ": no such folder"},
  };
  for (const Case& c : cases) {
    const mektest::Ended ended = mektest::RunHostProgram(c.arguments, std::chrono::seconds(20));
    EXPECT_NE(ended.status, 0) << c.what;
    EXPECT_NE(ended.err.find("zorhost: " + c.cause), std::string::npos) << c.what << ": " << ended.err;
    EXPECT_EQ(ended.err.find("could not start with the module"), std::string::npos) << c.what << ": " << ended.err;
    EXPECT_EQ(ended.out.find("zorhost: open"), std::string::npos) << c.what << ": it served all the same";
  }
  std::filesystem::remove_all(folder);
}

// --token-file: the first run makes the file, private to its owner, and a restart on the same port
// gives the same address; a file that others can read is refused, and deleting it gives a new token.
TEST(ServeStartTest, TokenFileKeepsTheAddressAcrossRestarts) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("zorhost-token-" + std::to_string(getpid()));
  std::filesystem::remove(file);
  std::string first;
  int port = 0;
  {
    ServedHost host({"--token-file", file.string()});
    ASSERT_TRUE(host.Started());
    first = host.token;
    port = host.port;
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(host.Stop(), 0);
  }
  {
    // The later --port wins over the fixture's --port 0: the same port again.
    ServedHost again({"--token-file", file.string(), "--port", std::to_string(port)});
    ASSERT_TRUE(again.Started());
    EXPECT_EQ(again.port, port);
    EXPECT_EQ(again.token, first) << "a restart gave another token, so another address";
    EXPECT_EQ(again.Stop(), 0);
  }
  std::filesystem::permissions(file, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
  const mektest::Ended open = mektest::RunHostProgram({"serve", "--port", "0", "--token-file", file.string()},
                                                       std::chrono::seconds(10));
  EXPECT_EQ(open.status, 2);
  EXPECT_NE(open.err.find("other users can read or write it (mode 640)"), std::string::npos) << open.err;
  std::filesystem::remove(file);
  ServedHost fresh({"--token-file", file.string()});
  ASSERT_TRUE(fresh.Started());
  EXPECT_NE(fresh.token, first) << "deleting the file did not give a new token";
  EXPECT_EQ(fresh.Stop(), 0);
  std::filesystem::remove(file);
}
