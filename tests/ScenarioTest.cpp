// Replays the scenarios of examples/ through the host program and checks its refusal of scenarios
// it cannot run. The program runs as a child process, so this test process loads no module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/HostForms.h"
#include "support/HostFixture.h"
#include "support/ScenarioProgram.h"

namespace {

namespace fs = std::filesystem;

using mektest::FileText;
using mektest::ProgramRun;
using mektest::RunScenario;
using mektest::RunScenarioText;

// Source lines of the module's pointer-check reports and the sizes of its allocations change with
// any edit of its sources; the replay compares everything else exactly.
std::string WithoutBuildDetails(const std::string& iOutput) {
  static const std::regex lineOrSize(R"x("(line|size)":[0-9]+)x");
  return std::regex_replace(iOutput, lineOrSize, "\"$1\":N");
}

// Scenario files of examples/, each next to its expected output.
std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(MEK_SOURCE_DIR) / "examples", error)) {
    const std::string file = entry.path().filename().string();
    const std::string suffix = ".jsonl";
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (file.find(".expected.") != std::string::npos) continue;
    names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The plug-in an example is played with: the conformance probe's example loads the probe, every
// other the module.
std::string PlugInOf(const std::string& iExample) {
  return iExample.rfind("conformance-probe", 0) == 0 ? mektest::ProbePath() : std::string();
}

class ExampleReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleReplay, OutputMatchesTheExpectedJournal) {
  const fs::path folder = fs::path(MEK_SOURCE_DIR) / "examples";
  const fs::path expected = folder / (GetParam() + ".expected.jsonl");
  ASSERT_TRUE(fs::exists(expected)) << "no expected output " << expected;
  const ProgramRun run = RunScenario(folder / (GetParam() + ".jsonl"), PlugInOf(GetParam()));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Compared line by line first, so that a failure names the first line that differs.
  const std::string gotText = WithoutBuildDetails(run.out);
  const std::string wantText = WithoutBuildDetails(FileText(expected));
  std::istringstream got(gotText);
  std::istringstream want(wantText);
  std::string gotLine;
  std::string wantLine;
  for (int line = 1; std::getline(want, wantLine); ++line) {
    if (!std::getline(got, gotLine)) {
      ADD_FAILURE() << "output ends before expected line " << line << ": " << wantLine;
      break;
    }
    if (gotLine != wantLine) {
      ADD_FAILURE() << "output line " << line << " differs\n  got:      " << gotLine << "\n  expected: " << wantLine;
      break;
    }
  }
  EXPECT_EQ(gotText, wantText);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleReplay, ::testing::ValuesIn(ExampleNames()),
                         [](const ::testing::TestParamInfo<std::string>& iInfo) {
                           std::string name = iInfo.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(ScenarioExamples, FolderIsFoundAndHoldsScenarios) { EXPECT_FALSE(ExampleNames().empty()); }

// Each example played again under each of the host's legitimate forms, set by a "host form" line
// (after the version line, which must come first): the module leaves the host no fault under any.
TEST(ScenarioExamples, EachRunsWithoutAHostFaultUnderEveryHostForm) {
  for (const std::string& name : ExampleNames()) {
    const std::string text = FileText(fs::path(MEK_SOURCE_DIR) / "examples" / (name + ".jsonl"));
    ASSERT_FALSE(text.empty()) << name;
    for (const hostsim::HostFormSetting& form : hostsim::SweptHostForms()) {
      SCOPED_TRACE(name + " under " + hostsim::Describe(form));
      const std::string line = "{\"do\":\"host form\",\"name\":\"" + form.name + "\",\"value\":\"" + form.value + "\"}\n";
      const std::size_t version = text.find("{\"do\":\"version\"");
      const std::size_t at = version == std::string::npos ? 0 : text.find('\n', version) + 1;
      const ProgramRun run = RunScenarioText(text.substr(0, at) + line + text.substr(at), PlugInOf(name));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
    }
  }
}

struct BadScenario {
  const char* fault;  // what is wrong with the scenario
  const char* text;
  const char* message;  // standard error, whole
};
// Names the case in test listings.
void PrintTo(const BadScenario& iCase, std::ostream* oStream) { *oStream << iCase.fault; }

const BadScenario kBadScenarios[] = {
    {"MalformedJson", "# comment\n\n{\"do\":\"arg\",\"name\":\"Url\",\"value\":\"x\"}\n{\"do\":\"arg\",\n",
     "line 4: malformed JSON at byte 13\n"},
    {"NumberBeyondADouble", "{\"do\":\"arg\",\"name\":\"Url\",\"value\":1e999}\n",
     "line 1: malformed JSON at byte 38\n"},
    {"LineThatIsNoObject", "[1,2]\n", "line 1: a line must hold one JSON object\n"},
    {"UnknownCommand", "{\"do\":\"layout\",\"exists\":true}\n{\"do\":\"open dialgo\"}\n",
     "line 2: unknown command \"open dialgo\"\n"},
    {"MisspelledKey", "{\"do\":\"open dialog\",\"filtername\":\"F\"}\n",
     "line 1: unknown key \"filtername\" for \"open dialog\"\n"},
    {"MissingDo", "{\"name\":\"Url\"}\n", "line 1: missing \"do\"\n"},
    {"MissingKey", "{\"do\":\"arg\",\"name\":\"Url\"}\n", "line 1: missing \"value\"\n"},
    {"MistypedKey", "{\"do\":\"layout\",\"exists\":\"yes\"}\n", "line 1: \"exists\" must be true or false\n"},
    {"UnknownSpecification",
     "{\"do\":\"object\",\"physicalId\":\"P\"}\n{\"do\":\"open dialog\",\"specification\":\"Nope\",\"filterPaths\":[[\"P\"]]}\n",
     "line 2: unknown specification \"Nope\"\n"},
    {"UnknownObjectInAPath", "{\"do\":\"open dialog\",\"filterPaths\":[[\"GHOST\"]]}\n",
     "line 1: \"GHOST\" is not in the product database\n"},
    {"MessageToAMissingComponent", "{\"do\":\"message\",\"component\":\"ZORWebFilterViewer1\",\"text\":\"x\"}\n",
     "line 1: no live component \"ZORWebFilterViewer1\"\n"},
    {"UnknownHandle", "{\"do\":\"factory release\",\"handle\":\"h\"}\n", "line 1: unknown handle \"h\"\n"},
    {"BadResultCode", "{\"do\":\"outcome\",\"service\":\"GetFederatedURL\",\"hr\":\"0xZZ\"}\n",
     "line 1: \"hr\" is not a result code: \"0xZZ\"\n"},
    {"MisspelledNestedKey",
     "{\"do\":\"select\",\"entries\":[[{\"kind\":\"product\",\"plmid\":\"P\",\"alais\":\"a\"}]]}\n",
     "line 1: unknown key \"alais\" for \"entries\"[1][1]\n"},
    {"UnknownFormatVersion", "{\"do\":\"version\",\"version\":3}\n",
     "line 1: scenario format version 3 is not known; this zorhost reads version 2\n"},
    {"VersionAfterOtherLines", "{\"do\":\"layout\",\"exists\":true}\n{\"do\":\"version\",\"version\":2}\n",
     "line 2: \"version\" must be the first command of a scenario\n"},
    {"UnloadFromInsideAHostCall", "{\"do\":\"reenter\",\"then\":{\"do\":\"unload\"}}\n",
     "line 1: \"unload\" cannot run from inside a host call\n"},
    {"MisspelledKeyOfAReentrantCommand",
     "{\"do\":\"reenter\",\"then\":{\"do\":\"message\",\"componet\":\"x\"}}\n",
     "line 1: unknown key \"componet\" for \"message\"\n"},
    {"ReentrantCommandThatCannotRun",
     "{\"do\":\"reenter\",\"then\":{\"do\":\"message\",\"component\":\"Nope\",\"text\":\"x\"}}\n"
     "{\"do\":\"explore\",\"identificator\":null}\n",
     "line 1: no live component \"Nope\"\n"},
    {"UnknownHostForm", "{\"do\":\"host form\",\"name\":\"kind-host\",\"value\":\"yes\"}\n",
     "line 1: no host form is named \"kind-host\"\n"},
    {"UnknownValueOfAHostForm", "{\"do\":\"host form\",\"name\":\"tie-release-flag\",\"value\":\"never\"}\n",
     "line 1: the host form \"tie-release-flag\" has no value \"never\" (it has \"always-written\", "
     "\"written-when-destroyed\")\n"},
    {"UnknownNullResultKind", "{\"do\":\"fail nth\",\"nth\":1,\"result\":\"nothing\"}\n",
     "line 1: \"result\" must be \"error\" or \"null\"\n"},
};

class BadScenarioRun : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarioRun, StopsWithStatusTwoAndTheLine) {
  const ProgramRun run = RunScenarioText(GetParam().text);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Refused, BadScenarioRun, ::testing::ValuesIn(kBadScenarios),
                         [](const ::testing::TestParamInfo<BadScenario>& iInfo) { return std::string(iInfo.param.fault); });

// A scenario error stops the run where it stands: the lines before it ran and printed, none after.
TEST(ScenarioRun, AnErrorStopsTheRunAfterTheLinesBeforeIt) {
  const ProgramRun run = RunScenarioText(
      "{\"do\":\"repair warning\"}\n{\"do\":\"show\",\"what\":\"nothing\"}\n{\"do\":\"repair warning\"}\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("{\"result\":\"repair warning\",\"line\":1,"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\"line\":3"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.rfind("line 2: \"what\" must be", 0), 0u) << run.err;
}

// A lone surrogate escape is one UTF-16 unit: it reaches the page as it stands, and the page call's
// record writes it as its escape; U+2028 and U+2029 are escaped in every record, so that a reader
// splitting lines on them does not cut a record.
TEST(ScenarioRun, LoneSurrogateReachesThePageAndLineSeparatorsStayEscaped) {
  const ProgramRun run = RunScenarioText(
      "{\"do\":\"object\",\"physicalId\":\"P\"}\n"
      "{\"do\":\"outcome\",\"service\":\"GetCurrentUserId\",\"outputs\":[\"a\\ud800b\\udc00\\u2029\"]}\n"
      "{\"do\":\"open dialog\",\"filterName\":\"\\u2028\",\"filterPaths\":[[\"P\"]]}\n"
      "{\"do\":\"message\",\"component\":\"ZORWebFilterViewer1\",\"text\":\"Filter_Ready\"}\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"a\\ud800b\\udc00\\u2029\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"title\":\"Update Filter-\\u2028\""), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(run.out.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_EQ(run.out.rfind("{\"zorhost\":\"run\",\"version\":2}\n", 0), 0u);
}

}  // namespace
