// `zorhost serve` as a browser's neighbours see it: the program runs in a child process and plain
// HTTP requests check what it refuses, and SIGTERM checks that it ends with nothing left alive.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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
      {"/api/page/message", R"({"component":"ZORWebFilterViewer1","key":")" + key + R"(","message":7})",
       "'message' must be a text, not a number"},
      {"/api/page/message", R"({"component":null,"key":")" + key + R"(","message":"CancelButton="})",
       "'component' must be a text, not null"},
      {"/api/page/message", R"({"component":"ZORWebFilterViewer1","key":true,"message":"CancelButton="})",
       "'key' must be a text, not true or false"},
      {"/api/page/message", R"({"component":"ZORWebFilterViewer1","key":")" + key + R"("})", "'message' is missing"},
  };
  for (const Case& c : cases) {
    const Reply reply = Request(host.port, "POST", c.target, {host.TokenHeader()}, c.body);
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
    const std::size_t before = host.State()["highlighted"].size();
    const std::string body = R"({"component":"ZORWebFilterViewer1","key":")" + key +
                             R"(","message":"CrossHighlight=[\")" + iEscapedId + R"(\"]"})";
    EXPECT_EQ(Request(host.port, "POST", "/api/page/message", {host.TokenHeader()}, body).status, 200) << iEscapedId;
    const json all = host.State()["highlighted"];
    return json(std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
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
      const std::string body = R"({"component":"ZORWebFilterViewer1","key":")" + key +
                               R"(","message":"CrossHighlight=[\")" + id + R"(\"]"})";
      ASSERT_EQ(Request(host.port, "POST", "/api/page/message", {host.TokenHeader()}, body).status, 200) << id;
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

  const mektest::Ended replay = mektest::RunHostProgram({"run", recording.string()}, std::chrono::seconds(60));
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
  const int fd = mektest::Connect(host.port);
  ASSERT_GE(fd, 0);
  const std::string body = R"({"component":"ZORWebFilterViewer1","key":")" + key + R"(","message":"Filter_Ready"})";
  const std::string request = "POST /api/page/message HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                              "\r\n" + host.TokenHeader() + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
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
      json::parse(host.Get("/api/page/scripts?component=ZORWebFilterViewer1&after=0&key=" + key).body, nullptr, false);
  ASSERT_TRUE(scripts.is_object());
  EXPECT_EQ(scripts["next"], kReadies);
  EXPECT_EQ(scripts["scripts"].size(), 256u);
  EXPECT_EQ(scripts["scripts"].back().get<std::string>().rfind("BuildGoodPaths('", 0), 0u);
  const json last = json::parse(
      host.Get("/api/page/scripts?component=ZORWebFilterViewer1&after=" + std::to_string(kReadies - 1) + "&key=" + key).body,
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
