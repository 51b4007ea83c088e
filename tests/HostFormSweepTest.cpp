// The sweeps under each of the host's legitimate forms (hostsim/HostForms.h): for every flow and
// every value of a form other than the stand-in's usual one, the flow run without misbehaviour must
// do its job, and each call point must fail alone and then with every later one, the checks being
// the failure sweep's. The forms about what a deletion does (the call during which a component is
// deleted, the release of its controller) also run each re-entrant action that deletes a component
// at every call point, with the re-entrance sweep's checks.
#include <string>
#include <tuple>

#include "support/Sweep.h"

namespace {

using mektest::sweep::Baseline;
using mektest::sweep::Flow;
using mektest::sweep::Flows;
using mektest::sweep::ReentryActions;
using mektest::sweep::RunOptions;
using mektest::sweep::SweepReport;

using Case = std::tuple<std::size_t, std::size_t>;  // flow, form setting

const std::vector<hostsim::HostFormSetting>& Settings() {
  static const std::vector<hostsim::HostFormSetting> settings = hostsim::SweptHostForms();
  return settings;
}

std::vector<std::size_t> SettingIndices() {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < Settings().size(); ++i) indices.push_back(i);
  return indices;
}

// The forms that change what happens when a component goes away while the module works on it.
bool AboutDeletion(const hostsim::HostFormSetting& iSetting) {
  return iSetting.name == "deleted-during-call" || iSetting.name == "controller-release";
}

class HostFormSweep : public ::testing::TestWithParam<Case> {
 protected:
  const Flow& TheFlow() const { return Flows()[std::get<0>(GetParam())]; }
  std::vector<hostsim::HostFormSetting> Forms() const { return {Settings()[std::get<1>(GetParam())]}; }
};

TEST_P(HostFormSweep, FlowUnderTheFormDoesItsJobAndSurvivesEveryMisbehaviour) {
  const Flow& flow = TheFlow();
  const std::vector<hostsim::HostFormSetting> forms = Forms();
  SweepReport report("host form " + hostsim::Describe(forms.front()));
  std::vector<std::string> problems;
  // The clean run checks what the flow does (its expectation and its job) under the form.
  const Baseline clean = mektest::sweep::MakeBaseline(flow, {}, problems, forms);
  ASSERT_TRUE(problems.empty()) << problems.front();
  mektest::sweep::SweepEachPointAloneAndOnwards(flow, {}, clean, "call", report, forms);

  if (AboutDeletion(forms.front()) && flow.reentrant) {
    hostsim::AdversaryPlan counting;
    counting.kinds = hostsim::kCallPoint;
    const Baseline calls = mektest::sweep::MakeBaseline(flow, counting, problems, forms);
    ASSERT_TRUE(problems.empty()) << problems.front();
    uint64_t runs = 0;
    uint64_t actions = 0;
    for (const mektest::sweep::ReentryAction& action : ReentryActions()) actions += action.deletes ? 1 : 0;
    for (uint64_t n = 1; n <= calls.points; ++n) {
      for (const mektest::sweep::ReentryAction& action : ReentryActions()) {
        if (!action.deletes) continue;
        RunOptions options;
        options.forms = forms;
        options.plan = counting;
        options.plan.at = {n};
        options.plan.act = hostsim::Misbehaviour::ReEnter;
        options.what = std::string(action.name) + " inside call " + std::to_string(n) + " (" +
                       (n <= calls.log.size() ? calls.log[n - 1] : std::string("?")) + ")";
        options.baseline = &calls;
        options.faulted = true;
        options.reentrant = true;
        report.Add(mektest::sweep::RunFlowWithAction(flow, options, action));
        ++runs;
      }
    }
    report.AddFlow(flow.name, calls.points * actions, runs);
  }
  report.Finish();
}

std::string CaseName(const ::testing::TestParamInfo<Case>& iInfo) {
  const std::string flow =
      mektest::sweep::FlowTestName(::testing::TestParamInfo<std::size_t>(std::get<0>(iInfo.param), iInfo.index));
  std::string form;
  bool upper = true;
  for (const char c : hostsim::Describe(Settings()[std::get<1>(iInfo.param)])) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      form += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return flow + "_" + form;
}

INSTANTIATE_TEST_SUITE_P(Flows, HostFormSweep,
                         ::testing::Combine(::testing::ValuesIn(mektest::sweep::FlowIndices()),
                                            ::testing::ValuesIn(SettingIndices())),
                         CaseName);

}  // namespace
