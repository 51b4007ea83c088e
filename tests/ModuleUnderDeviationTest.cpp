// The module measured against each deviation of the host forms: every flow of the sweeps run clean
// under the deviation, with the sweeps' checks (the flow's expectation included), and every example
// replayed under it; what passes and what does not is compared with the table docs/module.md gives
// in its section 7.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/HostForms.h"
#include "support/ScenarioProgram.h"
#include "support/Sweep.h"

namespace {

namespace fs = std::filesystem;
using mektest::sweep::Flow;
using mektest::sweep::Flows;

// What the module does under one deviation, as docs/module.md's table says: the flows that do not
// pass, the examples that replay with the expected records in another order (the host calls the
// module at other times), and those whose replay is not the expected one.
struct Measure {
  const char* form;
  const char* value;
  // Whether the flows make the host reach the point where the form matters at all.
  bool reached;
  std::set<std::string> failingFlows;
  std::set<std::string> reorderedExamples;
  std::set<std::string> differingExamples;
};
void PrintTo(const Measure& iCase, std::ostream* oStream) { *oStream << iCase.form << "=" << iCase.value; }

// Every flow but those named.
std::set<std::string> AllFlowsBut(const std::set<std::string>& iPassing) {
  std::set<std::string> names;
  for (const Flow& flow : Flows())
    if (!iPassing.count(flow.name)) names.insert(flow.name);
  return names;
}

const std::set<std::string>& AllExamples() {
  static const std::set<std::string> names = {"advanced-panel", "adversary", "explicit-dialog", "failures"};
  return names;
}

const std::vector<Measure>& Measures() {
  static const std::vector<Measure> measures = {
      {"registration-order", "reversed", true, {}, {}, {}},
      // Every lookup's reference is given back although it was only lent: an over-release.
      {"lookup-reference", "lent", true,
       AllFlowsBut({"module load and registration", "create the filter service and its tie"}), {}, AllExamples()},
      // After a nested host entry the module looks the window up again and takes a new object for
      // its window gone: the dialog leaves out the empty script after the adversary's nested opening.
      {"component-lookup", "new-proxy", true, {}, {}, {"adversary"}},
      // No flow instantiates under a name in use.
      {"used-name", "existing-component", false, {}, {}, {}},
      // The old controller dies at the loop turn, after the rebuilt panel took the name: its
      // destructor leaves the newer panel alone, one deletion fewer.
      {"controller-release", "at-host-loop", true, {}, {}, {"advanced-panel"}},
      // The rebuilt panel's instantiation under the name just deleted gives no component.
      {"deleted-name", "held-until-host-loop", true,
       {"open the panel without a current viewer", "rebuild the panel", "rebuild the panel with no current viewer"},
       {}, {"advanced-panel"}},
      // Every lent object the module is handed stays referenced: a leak.
      {"getter-references", "handed", true,
       AllFlowsBut({"module load and registration", "create the filter service and its tie"}), {}, AllExamples()},
      // No flow makes the host throw.
      {"null-handle-error", "std-logic-error", false, {}, {}, {}},
      // No text the module writes holds a line feed.
      {"json-line-feeds", "raw", false, {}, {}, {}},
      {"tokenizer-empty-pieces", "given", true, {}, {}, {}},
      {"narrow-text", "latin-1", true, {}, {}, {}},
      // The page's answers come at the loop turn, after the command's later records.
      {"script-run", "at-host-loop", true, {}, AllExamples(), {}},
      {"callback-removal", "after-next-notification", true, {}, {}, {}},
      {"selection-first-list", "changes", true, {}, {}, {}},
      // No meta-class build nests in another.
      {"om-guard", "error-checking", false, {}, {}, {}},
  };
  return measures;
}

// The problems of a flow's clean run under iForms: the sweeps' checks, and the failures of the
// flow's own expectation, taken here instead of failing the test.
std::vector<std::string> CleanRunProblems(const Flow& iFlow, const std::vector<hostsim::HostFormSetting>& iForms) {
  std::vector<std::string> problems;
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    mektest::sweep::MakeBaseline(iFlow, {}, problems, iForms);
  }
  for (int i = 0; i < failures.size(); ++i)
    if (failures.GetTestPartResult(i).failed())
      problems.push_back(std::string(iFlow.name) + ": expectation: " + failures.GetTestPartResult(i).summary());
  return problems;
}

// Replays the module's examples under a form and compares with their expected output, as
// ExampleReplay does. The registration order is a form of the module's loading: the scenario
// unloads the module, sets it and loads it again, and the records up to that load are left out.
std::string Normalised(const std::string& iOutput) {
  static const std::regex details(R"x("(line|size|seq)":[0-9]+)x");
  return std::regex_replace(iOutput, details, "\"$1\":N");
}

std::string AfterLeadingRegistrations(const std::string& iOutput) {
  std::istringstream in(iOutput);
  std::string line;
  std::string rest;
  bool leading = true;
  while (std::getline(in, line)) {
    const bool registration = line.find("\"call\":\"Register") != std::string::npos ||
                              line.find("\"call\":\"fct_RetrieveMetaObject\"") != std::string::npos ||
                              line.rfind("{\"zorhost\":", 0) == 0;
    if (leading && registration) continue;
    leading = false;
    rest += line + "\n";
  }
  return rest;
}

std::vector<std::string> ModuleExamples() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(MEK_SOURCE_DIR) / "examples")) {
    const std::string file = entry.path().filename().string();
    if (file.size() < 6 || file.compare(file.size() - 6, 6, ".jsonl") != 0 || file.find(".expected.") != std::string::npos ||
        file.rfind("conformance-probe", 0) == 0)
      continue;
    names.push_back(file.substr(0, file.size() - 6));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& iText) {
  std::vector<std::string> lines;
  std::istringstream in(iText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// How an example's replay under a form compares with its expected output.
struct Replay {
  enum { AsExpected, Reordered, Differs } outcome = AsExpected;
  std::string problem;  // what differs first, for Reordered and Differs
};

Replay ReplayUnder(const std::string& iExample, const hostsim::HostFormSetting& iForm) {
  const fs::path folder = fs::path(MEK_SOURCE_DIR) / "examples";
  const std::string text = mektest::FileText(folder / (iExample + ".jsonl"));
  const std::string want = mektest::FileText(folder / (iExample + ".expected.jsonl"));
  const std::size_t version = text.find("{\"do\":\"version\"");
  const std::size_t at = version == std::string::npos ? 0 : text.find('\n', version) + 1;
  const std::string form = "{\"do\":\"host form\",\"name\":\"" + iForm.name + "\",\"value\":\"" + iForm.value + "\"}\n";
  const bool atLoad = iForm.name == "registration-order";
  const std::string lines = atLoad ? "{\"do\":\"unload\"}\n" + form + "{\"do\":\"load\"}\n" : form;
  const mektest::ProgramRun run = mektest::RunScenarioText(text.substr(0, at) + lines + text.substr(at));
  std::string got = run.out;
  if (atLoad) {
    const std::size_t loaded = got.find("{\"result\":\"load\"");
    got = loaded == std::string::npos ? got : got.substr(got.find('\n', loaded) + 1);
  }
  Replay replay;
  std::string& problem = replay.problem;
  if (run.status != 0) problem = "exit status " + std::to_string(run.status) + ": " + run.err.substr(0, 300);
  const std::string gotText = Normalised(AfterLeadingRegistrations(got));
  const std::string wantText = Normalised(AfterLeadingRegistrations(want));
  if (gotText != wantText) {
    std::vector<std::string> gotLines = Lines(gotText);
    std::vector<std::string> wantLines = Lines(wantText);
    std::sort(gotLines.begin(), gotLines.end());
    std::sort(wantLines.begin(), wantLines.end());
    replay.outcome = run.status == 0 && gotLines == wantLines ? Replay::Reordered : Replay::Differs;
    std::istringstream g(gotText);
    std::istringstream w(wantText);
    std::string gl;
    std::string wl;
    for (int n = 1;; ++n) {
      const bool hg = static_cast<bool>(std::getline(g, gl));
      const bool hw = static_cast<bool>(std::getline(w, wl));
      if (!hg && !hw) break;
      if (hg != hw || gl != wl) {
        problem += (problem.empty() ? "" : "; ") + std::string("record ") + std::to_string(n) + " differs: got " +
                   (hg ? gl.substr(0, 200) : "nothing") + ", expected " + (hw ? wl.substr(0, 200) : "nothing");
        break;
      }
    }
  } else if (run.status != 0) {
    replay.outcome = Replay::Differs;
  }
  return replay;
}

class ModuleUnderDeviation : public ::testing::TestWithParam<Measure> {};

TEST_P(ModuleUnderDeviation, FlowsAndExamplesFareAsTheTableSays) {
  const Measure& measure = GetParam();
  const std::vector<hostsim::HostFormSetting> forms = {{measure.form, measure.value}};
  std::set<std::string> failing;
  std::size_t passed = 0;
  const std::uint64_t usesBefore = hostsim::HostFormUses(measure.form);
  for (const Flow& flow : Flows()) {
    const std::vector<std::string> problems = CleanRunProblems(flow, forms);
    if (problems.empty()) {
      ++passed;
      continue;
    }
    failing.insert(flow.name);
    std::cout << "  flow \"" << flow.name << "\": " << problems.size() << " problems, first: " << problems.front()
              << "\n";
  }
  const std::uint64_t uses = hostsim::HostFormUses(measure.form) - usesBefore;
  std::set<std::string> reordered;
  std::set<std::string> differing;
  for (const std::string& example : ModuleExamples()) {
    const Replay replay = ReplayUnder(example, forms.front());
    if (replay.outcome == Replay::AsExpected) continue;
    (replay.outcome == Replay::Reordered ? reordered : differing).insert(example);
    std::cout << "  example " << example << (replay.outcome == Replay::Reordered ? " (reordered)" : "") << ": "
              << replay.problem << "\n";
  }
  std::cout << "  " << hostsim::Describe(forms.front()) << ": " << passed << " of " << Flows().size()
            << " flows pass (the host used the form " << uses << " times); of " << ModuleExamples().size() << " examples "
            << ModuleExamples().size() - reordered.size() - differing.size() << " replay as expected, "
            << reordered.size() << " in another order, " << differing.size() << " otherwise\n";
  EXPECT_EQ(uses > 0, measure.reached) << uses << " uses";
  EXPECT_EQ(failing, measure.failingFlows);
  EXPECT_EQ(reordered, measure.reorderedExamples);
  EXPECT_EQ(differing, measure.differingExamples);
}

INSTANTIATE_TEST_SUITE_P(Forms, ModuleUnderDeviation, ::testing::ValuesIn(Measures()),
                         [](const ::testing::TestParamInfo<Measure>& iInfo) {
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

}  // namespace
