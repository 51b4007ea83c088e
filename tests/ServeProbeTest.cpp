// The conformance probe under `zorhost serve`, whose ExecuteScript queues the script for the
// browser: the page's answer cannot come before the call returns, and the report says so for that
// item alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/HostFixture.h"
#include "support/ServedHost.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The page key lookup, the posted message, the scripts query and the closing command must all name
// this same component.
constexpr const char kWindow[] = "MEKConformanceProbe1";

TEST(ServeProbeTest, OnlyTheScriptItemDoesNotHoldAndTheProbePageIsServed) {
  ASSERT_TRUE(fs::exists(mektest::HostProgram())) << "build the host program first: " << mektest::HostProgram();
  // The process id keeps the files of test programs running side by side apart.
  const std::string stem = "zorhost-probe-" + std::to_string(::getpid());
  const fs::path world = fs::temp_directory_path() / (stem + ".jsonl");
  const fs::path report = fs::temp_directory_path() / (stem + ".json");
  // A report left under the same name could pass for this run's; with it gone, opening the file
  // below shows that this run wrote one.
  fs::remove(report);
  {
    // The stream lives in its own block so that it is flushed and closed before the host reads the
    // world.
    std::ofstream out(world);
    // The report path goes through the JSON library's dump(), which adds the quotes and escapes
    // whatever the path contains.
    out << R"({"do":"version","version":2})" << "\n"
        << R"({"do":"arg","name":"Url","value":"http://127.0.0.1:8471"})" << "\n"
        << R"({"do":"env","name":"MEK_CONFORMANCE_REPORT","value":)" << json(report.string()).dump() << "}\n"
        << R"({"do":"layout","exists":true})" << "\n"
        << R"({"do":"viewer","id":"3D-1"})" << "\n"
        << R"({"do":"description","file":"MEKConformanceProbe.xml","component":"MEKConformanceProbe",)"
        << R"("elements":[{"name":"ProbeUrlViewer","properties":["Url"]}]})" << "\n";
  }
  // Declared outside the host's block because the verdicts are counted after the host has stopped.
  std::map<std::string, std::string> verdicts;
  {
    mektest::ServedHost host({"--module", mektest::ProbePath(), "--world", world.string()});
    ASSERT_TRUE(host.Started()) << "zorhost serve printed no address";
    const mektest::Reply created = host.Post("/api/command", {{"command", "createLateType"}, {"lateType", "MEKConformanceProbe"}});
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(json::parse(created.body).value("created", false), true) << created.body;
    const std::string key = host.PageKey(kWindow);
    ASSERT_FALSE(key.empty()) << "the probe's window loaded no page";
    // The probe's page and its script, from the pages' port.
    const mektest::Reply page = host.PageGet("/webapps/MEKConformanceProbe/ConformanceProbe.html", key);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("ConformanceProbe.js"), std::string::npos);
    EXPECT_EQ(host.PageGet("/webapps/MEKConformanceProbe/ConformanceProbe.js", key).status, 200);
    // What the page sends once loaded.
    ASSERT_EQ(host.PagePost("/api/page/message", key,
                            json{{"component", kWindow}, {"message", "MEKProbe_Ready"}}.dump()).status,
              200);
    // The report went to the page's queue, for the browser to run.
    const json scripts = json::parse(host.PageGet(std::string("/api/page/scripts?component=") + kWindow + "&after=0", key).body,
                                     nullptr, false);
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which is no
    // object and so fails here instead of throwing.
    ASSERT_TRUE(scripts.is_object());
    bool shown = false;
    // rfind with position 0 can match only at the start, so this is a prefix test; the report text
    // after the bracket does not matter.
    for (const json& script : scripts["scripts"]) shown = shown || script.get<std::string>().rfind("MEKProbeShowReport(", 0) == 0;
    EXPECT_TRUE(shown) << scripts.dump();

    // Read while the host still runs: the report has to exist once the page's message is answered,
    // not only after shutdown.
    std::ifstream in(report, std::ios::binary);
    ASSERT_TRUE(in) << "no report at " << report;
    std::ostringstream text;
    text << in.rdbuf();
    const json written = json::parse(text.str(), nullptr, false);
    ASSERT_TRUE(written.is_object()) << text.str();
    // Keyed by id, so an id listed twice would count once, with its last verdict.
    for (const json& item : written.at("items")) verdicts[item.at("id")] = item.at("verdict");
    EXPECT_EQ(written.at("complete"), false);

    ASSERT_EQ(host.Post("/api/command", {{"command", "closeWindow"}, {"component", kWindow}}).status, 200);
    std::string output;
    EXPECT_EQ(host.Stop(&output), 0) << output;
    EXPECT_NE(output.find("zorhost: live objects: 0\n"), std::string::npos) << output;
  }
  fs::remove(world);
  fs::remove(report);

  std::map<std::string, int> counts;
  for (const auto& [id, verdict] : verdicts) ++counts[verdict];
  EXPECT_EQ(verdicts.at("script-runs-at-call"), "does not hold");
  // Together with the line above, a count of one proves that no other item has this verdict.
  EXPECT_EQ(counts["does not hold"], 1);
  // The selection items wait for selection changes, which this run makes none of.
  EXPECT_EQ(verdicts.at("remove-callback"), "pending");
  EXPECT_EQ(verdicts.at("selection-first-list"), "pending");
  // These totals cover the whole report, so adding an item to the probe or changing its verdict
  // means updating them; a verdict that never occurs counts as 0.
  EXPECT_EQ(counts["holds"], 12);
  EXPECT_EQ(counts["cannot be observed"], 11);
}

}  // namespace
