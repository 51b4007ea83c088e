// Pointer-check reports: each names the file and line of the module source that holds the check,
// and the host reports a report it cannot read.
#include "support/HostFixture.h"

namespace {

using mektest::kDialogControllerSource;
using mektest::kPanelControllerSource;
using mektest::kPanelSource;

class PointerCheckTest : public mektest::ModuleTest {
 public:
  void OpenDialogAndSendReady() {
    const std::string dialog = OpenFilterDialog();
    ASSERT_FALSE(dialog.empty());
    hostsim::FailCall(m_failing);
    EXPECT_EQ(hostsim::SendPageMessage(dialog, hostsim::Payload::Of(u"Filter_Ready")), S_OK);
  }
  void OpenPanelAndSendReady() {
    mektest::SetUpPanelWorld();
    ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P-1")), S_OK);
    hostsim::FailCall(m_failing);
    // The panel's controller answers every page message with E_FAIL.
    hostsim::SendPageMessage(mektest::kPanelComponent, hostsim::Payload::Of(u"AdvFilter_Ready"));
  }
  void OpenPanel() {
    mektest::SetUpPanelWorld();
    if (m_failing == "GetCurrentLayout") hostsim::SetLayout(false);
    else hostsim::FailCall(m_failing);
    // The build stops at the check: the panel is not shown, and the opening says so.
    ASSERT_TRUE(FAILED(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P-1"))));
  }

 protected:
  std::string m_failing;
};

// The sending of a script used to report the caller's file with the line of the shared sender in
// the codec's file: a line that holds no such check, or none at all.
TEST_F(PointerCheckTest, EveryReportNamesTheLineOfItsOwnCheck) {
  struct Case {
    const char* name;
    void (PointerCheckTest::*flow)();
    const char* failing;
    const char* expression;
    const char* file;
  };
  const Case cases[] = {
      {"dialog send, no component", &PointerCheckTest::OpenDialogAndSendReady, "ZORCAfrGetComponent",
       "piCAfrComponent", kDialogControllerSource},
      {"dialog send, no element", &PointerCheckTest::OpenDialogAndSendReady, "GetComponentElement",
       "piComponentElement", kDialogControllerSource},
      {"panel send, no component", &PointerCheckTest::OpenPanelAndSendReady, "ZORCAfrGetComponent", "piCAfrComponent",
       kPanelControllerSource},
      {"panel send, no element", &PointerCheckTest::OpenPanelAndSendReady, "GetComponentElement",
       "piComponentElement", kPanelControllerSource},
      {"panel build, no layout", &PointerCheckTest::OpenPanel, "GetCurrentLayout", "pLayout", kPanelSource},
      {"panel build, no component", &PointerCheckTest::OpenPanel, "ZORCAfrInstantiateComponent", "piAfrComponent",
       kPanelSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostsim::ResetWorld();
    hostsim::ClearPointerChecks();
    m_failing = c.failing;
    (this->*c.flow)();
    hostsim::ClearFaults();
    const std::vector<hostsim::PointerCheck> checks = hostsim::PointerChecks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].expression, c.expression);
    EXPECT_EQ(checks[0].file, c.file);
    EXPECT_EQ(mektest::PointerCheckAgainstSources(checks[0]), "");
    hostsim::ClearPointerChecks();
  }
}

// Reports the host cannot read, made from test code as a module might make them.
TEST(PointerCheckArguments, ReportWithoutVariableFileOrLineIsMisuse) {
  struct Case {
    const char* expression;
    const char* file;
    int line;
    const char* misuse;
  };
  const Case cases[] = {
      {nullptr, "Framework/Module.m/src/File", 3, "which names no pointer variable"},
      {"layout", "Framework/Module.m/src/File", 3, "which names no pointer variable"},
      {"pLayout != nullptr", "Framework/Module.m/src/File", 3, "which names no pointer variable"},
      {"pLayout", nullptr, 3, "which is no relative source path"},
      {"pLayout", "/abs/Framework/Module.m/src/File", 3, "which is no relative source path"},
      {"pLayout", "Framework/Module.m/src/File.cpp", 3, "which is no relative source path"},
      {"pLayout", "File", 3, "which is no relative source path"},
      {"pLayout", "Framework/Module.m/src/File", 0, "with the line 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression ? c.expression : "null");
    hostsim::ClearMisuses();
    Check_Pointer_Failed__(c.expression, c.file, c.line);
    ASSERT_EQ(hostsim::Misuses().size(), 1u);
    EXPECT_NE(hostsim::Misuses()[0].find(c.misuse), std::string::npos) << hostsim::Misuses()[0];
  }
  hostsim::ClearMisuses();
  hostsim::ClearPointerChecks();
  hostsim::ResetWorld();
}

}  // namespace
