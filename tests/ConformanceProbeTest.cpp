// The conformance probe (conformance/) loaded into the stand-in: its report on the plain host, and
// under each deviation of the host forms exactly its own item not holding; every run leaves no
// window, no object and no reference of its own behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostsim/HostForms.h"
#include "support/HostFixture.h"
#include "support/ScenarioProgram.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char kWindow[] = "MEKConformanceProbe1";

// What a plug-in can observe, by the report's item ids.
const std::vector<std::string>& ObservableItems() {
  static const std::vector<std::string> items = {
      "registration-entries", "out-parameter-reference", "lookup-same-object", "used-name-refused",
      "deletion-releases-controller", "deletion-frees-name", "getters-lend", "null-handle-error",
      "json-line-feeds", "tokenizer-empty-pieces", "narrow-text", "script-runs-at-call", "remove-callback",
      "selection-first-list", "om-guard-reentrant"};
  return items;
}

const std::vector<std::string>& UnobservableItems() {
  static const std::vector<std::string> items = {
      "events-inside-calls", "out-of-memory", "tie-layout", "meta-class-builds", "null-event-argument",
      "module-kept-loaded", "services-throw", "unknown-deletion", "release-identificators",
      "subscription-ends-with-subscriber", "property-notify-flag"};
  return items;
}

// A form of the host that makes one item not hold: every deviation of the registry, and the
// legitimate form of the controller's release that the module is built for.
struct Deviation {
  const char* form;
  const char* value;
  const char* item;
};
void PrintTo(const Deviation& iCase, std::ostream* oStream) { *oStream << iCase.form << "=" << iCase.value; }

const Deviation kDeviations[] = {
    {"registration-order", "reversed", "registration-entries"},
    {"lookup-reference", "lent", "out-parameter-reference"},
    {"component-lookup", "new-proxy", "lookup-same-object"},
    {"used-name", "existing-component", "used-name-refused"},
    {"controller-release", "at-host-loop", "deletion-releases-controller"},
    {"deleted-name", "held-until-host-loop", "deletion-frees-name"},
    {"getter-references", "handed", "getters-lend"},
    {"null-handle-error", "std-logic-error", "null-handle-error"},
    {"json-line-feeds", "raw", "json-line-feeds"},
    {"tokenizer-empty-pieces", "given", "tokenizer-empty-pieces"},
    {"narrow-text", "latin-1", "narrow-text"},
    {"script-run", "at-host-loop", "script-runs-at-call"},
    {"callback-removal", "after-next-notification", "remove-callback"},
    {"selection-first-list", "changes", "selection-first-list"},
    {"om-guard", "error-checking", "om-guard-reentrant"},
};

std::string ReadFile(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The probe loaded into a host world that gives each probe something to observe: a server address,
// a layout, a current viewer, an editor with its selection set, pages run by the JavaScript engine
// and the probe's own component description. The host forms are set before the probe is loaded.
class ConformanceProbe : public ::testing::Test {
 protected:
  void SetUp() override {}

  void Load(const std::vector<hostsim::HostFormSetting>& iForms = {}) {
    hostsim::ResetWorld();
    ASSERT_TRUE(hostsim::SetHostForms(iForms));
    hostsim::SetStartupArg("Url", "http://host.example:8471");
    hostsim::SetLayout(true);
    hostsim::SetCurrentViewer("viewer-1");
    hostsim::SetPageKind(hostsim::PageKind::JavaScript);
    hostsim::SetDescriptionFolder((fs::path(MEK_SOURCE_DIR) / "conformance" / "descriptions").string());
    m_reportFile = fs::temp_directory_path() / ("mek-conformance-" + std::to_string(::getpid()) + ".json");
    fs::remove(m_reportFile);
    hostsim::SetEnv("MEK_CONFORMANCE_REPORT", m_reportFile.string());
    ASSERT_EQ(hostsim::LoadModule(mektest::ProbePath()), S_OK);
    m_hostObjects = {ZORFrmLayout::GetCurrentLayout(), ZORVizViewer::GetCurrentViewer(),
                     ZORFrmEditor::GetCurrentEditor(), hostsim::SelectionSet()};
    for (ZORBaseUnknown* object : m_hostObjects) m_references.push_back(hostsim::ReferenceCount(object));
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove(m_reportFile, ignored);
    hostsim::ResetWorld();
    hostsim::UnloadModule();
    EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
    EXPECT_EQ(hostsim::DescribeKeptBeyond({}), "") << "probe objects alive at the unload";
    for (const std::string& misuse : hostsim::Misuses()) ADD_FAILURE() << "host misuse: " << misuse;
    hostsim::ClearMisuses();
  }

  // The host creates the probe's late type, the page says it is ready, and the selection changes
  // twice (to one object, then to two): the probe's whole run.
  void RunProbe(bool iChangeSelection = true) {
    ZORBaseUnknown* session = hostsim::CreateLateType("MEKConformanceProbe");
    ASSERT_NE(session, nullptr);
    session->Release();
    ASSERT_TRUE(hostsim::Component(kWindow)) << "the probe's window did not open";
    EXPECT_EQ(hostsim::SendPageMessage(kWindow, hostsim::Payload::Of(u"MEKProbe_Ready")), S_OK);
    if (!iChangeSelection) return;
    using hostsim::PathElementSpec;
    hostsim::ChangeSelection({{false, {{PathElementSpec::Product, {"BIKE"}, ""}}}});
    hostsim::ChangeSelection(
        {{false, {{PathElementSpec::Product, {"BIKE"}, ""}}}, {false, {{PathElementSpec::Product, {"TRAILER"}, ""}}}});
  }

  // The last report the probe's page received.
  Json PageReport() const {
    const auto calls = mektest::PageFunctionCalls(kWindow, "MEKProbeShowReport");
    if (calls.empty() || calls.back().empty()) return Json();
    return Json::parse(mektest::U8(calls.back()[0]));
  }

  static std::map<std::string, std::string> Verdicts(const Json& iReport) {
    std::map<std::string, std::string> verdicts;
    for (const Json& item : iReport.at("items")) verdicts[item.at("id")] = item.at("verdict");
    return verdicts;
  }

  // The window closed by the user and the host's loop turned: nothing of the probe is left, and
  // every host object holds the references it held before the probe ran.
  void CloseAndCheckNothingIsLeft() {
    EXPECT_EQ(hostsim::CloseWindow(kWindow), S_OK);
    hostsim::TurnHostLoop();
    EXPECT_EQ(hostsim::ComponentNames(), std::vector<std::string>{});
    for (const char* probeClass : {"MEKProbeSession", "MEKProbeController", "hostsim::FrameComponentProxy"})
      EXPECT_EQ(mektest::LiveCount(probeClass), 0) << probeClass;
    EXPECT_EQ(hostsim::SubscriptionCount(), 0);
    EXPECT_EQ(hostsim::DescribeOutstandingReferences(), "");
    for (std::size_t i = 0; i < m_hostObjects.size(); ++i)
      EXPECT_EQ(hostsim::ReferenceCount(m_hostObjects[i]), m_references[i]) << "host object " << i;
  }

  fs::path m_reportFile;
  std::vector<ZORBaseUnknown*> m_hostObjects;
  std::vector<uint32_t> m_references;
};

TEST_F(ConformanceProbe, OnThePlainStandInEveryObservableAssumptionHolds) {
  Load();
  RunProbe();
  const Json report = PageReport();
  ASSERT_TRUE(report.is_object()) << "the page received no report";
  EXPECT_EQ(report.at("report"), "MEKConformanceProbe");
  EXPECT_EQ(report.at("version"), 1);
  EXPECT_EQ(report.at("complete"), true);
  std::map<std::string, std::string> expected;
  for (const std::string& id : ObservableItems()) expected[id] = "holds";
  for (const std::string& id : UnobservableItems()) expected[id] = "cannot be observed";
  EXPECT_EQ(Verdicts(report), expected);
  EXPECT_EQ(report.at("summary"), (Json{{"holds", ObservableItems().size()},
                                        {"does not hold", 0},
                                        {"cannot be observed", UnobservableItems().size()},
                                        {"pending", 0}}));
  for (const Json& item : report.at("items")) {
    EXPECT_FALSE(item.at("assumption").get<std::string>().empty()) << item.at("id");
    EXPECT_FALSE(item.at("observed").get<std::string>().empty()) << item.at("id");
  }
  // The file holds the report the page shows, byte for byte.
  const auto calls = mektest::PageFunctionCalls(kWindow, "MEKProbeShowReport");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(ReadFile(m_reportFile), mektest::U8(calls.back()[0]));
  CloseAndCheckNothingIsLeft();
}

TEST_F(ConformanceProbe, ReportWaitsForTheSelectionChangesThatDecideItsLastTwoItems) {
  Load();
  RunProbe(false);
  Json report = PageReport();
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report.at("complete"), false);
  std::map<std::string, std::string> pending;
  for (const auto& [id, verdict] : Verdicts(report))
    if (verdict == "pending") pending[id] = verdict;
  EXPECT_EQ(pending, (std::map<std::string, std::string>{{"remove-callback", "pending"},
                                                          {"selection-first-list", "pending"}}));
  EXPECT_EQ(Json::parse(ReadFile(m_reportFile)), report);

  // A change from nothing selected decides the subscription, not the first list.
  using hostsim::PathElementSpec;
  hostsim::ChangeSelection({{false, {{PathElementSpec::Product, {"BIKE"}, ""}}}});
  report = PageReport();
  EXPECT_EQ(Verdicts(report).at("remove-callback"), "holds");
  EXPECT_EQ(Verdicts(report).at("selection-first-list"), "pending");
  EXPECT_EQ(hostsim::SubscriptionCount(), 1) << "the witness subscription stays until the first list is decided";
  hostsim::ChangeSelection(
      {{false, {{PathElementSpec::Product, {"BIKE"}, ""}}}, {false, {{PathElementSpec::Product, {"TRAILER"}, ""}}}});
  report = PageReport();
  EXPECT_EQ(report.at("complete"), true);
  EXPECT_EQ(Verdicts(report).at("selection-first-list"), "holds");
  EXPECT_EQ(hostsim::SubscriptionCount(), 0);
  EXPECT_EQ(Json::parse(ReadFile(m_reportFile)), report);
  CloseAndCheckNothingIsLeft();
}

TEST_F(ConformanceProbe, WithoutAPageThatRunsScriptsTheScriptItemDoesNotHold) {
  Load();
  // Recording pages keep the scripts and run none.
  hostsim::SetPageKind(hostsim::PageKind::Recording);
  RunProbe();
  EXPECT_TRUE(mektest::PageFunctionCalls(kWindow, "MEKProbeShowReport").empty());
  const Json report = Json::parse(ReadFile(m_reportFile));
  EXPECT_EQ(Verdicts(report).at("script-runs-at-call"), "does not hold");
  int notHolding = 0;
  for (const auto& [id, verdict] : Verdicts(report)) notHolding += verdict == "does not hold" ? 1 : 0;
  EXPECT_EQ(notHolding, 1);
  CloseAndCheckNothingIsLeft();
}

class ConformanceProbeUnderDeviation : public ConformanceProbe,
                                       public ::testing::WithParamInterface<Deviation> {};

TEST_P(ConformanceProbeUnderDeviation, ExactlyItsItemDoesNotHoldAndNothingIsLeft) {
  const Deviation& deviation = GetParam();
  Load({{deviation.form, deviation.value}});
  RunProbe();
  const Json report = PageReport();
  ASSERT_TRUE(report.is_object()) << "the page received no report";
  EXPECT_EQ(report.at("complete"), true);
  std::map<std::string, std::string> expected;
  for (const std::string& id : ObservableItems()) expected[id] = id == deviation.item ? "does not hold" : "holds";
  for (const std::string& id : UnobservableItems()) expected[id] = "cannot be observed";
  EXPECT_EQ(Verdicts(report), expected);
  for (const Json& item : report.at("items"))
    if (item.at("id") == deviation.item) std::cout << "  " << deviation.item << ": " << item.at("observed") << "\n";
  CloseAndCheckNothingIsLeft();
}

INSTANTIATE_TEST_SUITE_P(Forms, ConformanceProbeUnderDeviation, ::testing::ValuesIn(kDeviations),
                         [](const ::testing::TestParamInfo<Deviation>& iInfo) {
                           std::string name;
                           bool upper = true;
                           for (const char c : std::string(iInfo.param.form) + "-" + iInfo.param.value) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                             upper = false;
                           }
                           return name;
                         });

// `zorhost run` with the probe as its module: the example's world, with the report file named in the
// host's environment. The last report the page was handed is the file's, complete, every
// observable item holding.
TEST(ConformanceProbeRun, ZorhostRunPrintsTheReportAndWritesItToTheNamedFile) {
  const fs::path report = fs::temp_directory_path() / ("mek-conformance-run-" + std::to_string(::getpid()) + ".json");
  fs::remove(report);
  std::string scenario = mektest::FileText(fs::path(MEK_SOURCE_DIR) / "examples" / "conformance-probe.jsonl");
  ASSERT_FALSE(scenario.empty());
  const std::size_t version = scenario.find('\n') + 1;
  scenario.insert(version, "{\"do\":\"env\",\"name\":\"MEK_CONFORMANCE_REPORT\",\"value\":" + Json(report.string()).dump() +
                               "}\n");
  const mektest::ProgramRun run = mektest::RunScenarioText(scenario, mektest::ProbePath());
  ASSERT_EQ(run.status, 0) << run.err;
  Json shown;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    const Json record = Json::parse(line);
    if (record.value("function", "") == "MEKProbeShowReport") shown = Json::parse(record.at("arguments").at(0).get<std::string>());
  }
  ASSERT_TRUE(shown.is_object()) << "no report printed";
  const std::string written = ReadFile(report);
  fs::remove(report);
  ASSERT_FALSE(written.empty()) << "no report at " << report;
  EXPECT_EQ(Json::parse(written), shown);
  EXPECT_EQ(shown.at("complete"), true);
  EXPECT_EQ(shown.at("summary").at("holds"), ObservableItems().size());
  EXPECT_EQ(shown.at("summary").at("does not hold"), 0);
}

// Every deviation of the registry has its item among the probe's, and each item at most one form.
TEST(ConformanceProbeForms, EveryDeviationOfTheRegistryIsPlayedAgainstItsItem) {
  std::set<std::string> played;
  std::set<std::string> items;
  for (const Deviation& deviation : kDeviations) {
    played.insert(deviation.form);
    EXPECT_TRUE(items.insert(deviation.item).second) << deviation.item << " has two forms";
    const hostsim::HostFormInfo* form = hostsim::FindHostForm(deviation.form);
    ASSERT_NE(form, nullptr) << deviation.form;
    EXPECT_EQ(std::count(ObservableItems().begin(), ObservableItems().end(), deviation.item), 1) << deviation.item;
  }
  for (const hostsim::HostFormInfo& form : hostsim::HostForms())
    if (form.kind == hostsim::HostFormKind::Deviation) {
      EXPECT_EQ(played.count(form.name), 1u) << form.name;
    }
  EXPECT_EQ(items.size(), ObservableItems().size()) << "an observable item without a deviation";
}

}  // namespace
