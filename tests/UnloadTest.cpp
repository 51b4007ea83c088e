// Unloading the module: what it keeps for the process stays mapped with it, nothing of it calls the
// host from a static destructor, and anything kept beyond its own state is reported.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/HostFixture.h"

namespace {

namespace fs = std::filesystem;

using UnloadTest = mektest::ModuleTest;

std::vector<std::string> KeptClasses() {
  std::vector<std::string> names;
  for (const hostsim::KeptObject& object : hostsim::ObjectsKeptAtUnload())
    names.push_back(object.className + "/" + std::to_string(object.references));
  return names;
}

// The current panel and the filter service are the module's for the process. Releasing the panel
// from a static destructor deleted its component and ended a subscription after the host's frame
// may have gone; now the module stays mapped with them, and unloading makes no host call at all.
TEST_F(UnloadTest, PanelAndServiceAliveAtUnloadStayMappedWithoutAnyHostCall) {
  mektest::SetUpPanelWorld();
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P-1")), S_OK);
  ASSERT_TRUE(hostsim::Component(mektest::kPanelComponent));
  ReleaseFilterService();
  hostsim::ResetWorld();
  ASSERT_EQ(hostsim::LiveObjectsByClass(),
            (std::map<std::string, int>{{"MEKAdvFilterPanel", 1}, {"ZORImmFilterWebInWinImpl", 1}}));

  hostsim::UnloadModule();
  EXPECT_EQ(hostsim::JournalCalls(), std::vector<std::string>{});
  EXPECT_EQ(KeptClasses(), (std::vector<std::string>{"MEKAdvFilterPanel/1", "ZORImmFilterWebInWinImpl/1"}));
  EXPECT_EQ(hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState()), "");
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");

  // The next load starts from the module's initial state: the first dialog is number 1 again.
  ASSERT_EQ(hostsim::LoadModule(mektest::ModulePath()), S_OK);
  EXPECT_TRUE(hostsim::ObjectsKeptAtUnload().empty());
  ZORListPtrZORListPtrZORIAdpPLMIdentificator paths;
  ZORListPtrZORIAdpPLMIdentificator path;
  paths.Append(&path);
  EXPECT_EQ(OpenFilterDialog({}, paths, {}), "ZORWebFilterViewer1");
}

TEST_F(UnloadTest, ModuleWithNothingAliveIsUnmappedWithoutAnyHostCall) {
  hostsim::UnloadModule();
  EXPECT_EQ(hostsim::JournalCalls(), std::vector<std::string>{});
  EXPECT_TRUE(hostsim::ObjectsKeptAtUnload().empty());
  ASSERT_EQ(hostsim::LoadModule(mektest::ModulePath()), S_OK);
}

// A tie the host never gave back is no part of the module's state: it is named, with its count.
TEST_F(UnloadTest, TieLeftAliveAtUnloadIsReportedBeyondTheModuleState) {
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_TRUE(service);
  void* extra = nullptr;
  ASSERT_EQ(service->QueryInterface(IID_ZORIImmFilterWebInWin, &extra), S_OK);
  ReleaseFilterService();
  hostsim::ResetWorld();
  hostsim::UnloadModule();
  EXPECT_EQ(hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState()),
            "kept with the module: TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl (1 reference), "
            "ZORImmFilterWebInWinImpl (2 references)");
  // The kept module's code is still there: the tie can be given back.
  static_cast<ZORIImmFilterWebInWin*>(extra)->Release();
  ASSERT_EQ(hostsim::LoadModule(mektest::ModulePath()), S_OK);
}

// The check itself, against a module made to do it: a host call from a static destructor at
// dlclose is reported as misuse, naming the call.
TEST(StaticDestructorCheck, HostCallFromAStaticDestructorAtUnloadIsMisuse) {
  hostsim::ResetWorld();
  ASSERT_EQ(hostsim::LoadModule(MEK_FAULT_STATIC_DESTRUCTOR_PATH), S_OK);
  hostsim::UnloadModule();
  EXPECT_EQ(hostsim::Misuses(), std::vector<std::string>{"host call ZORCAfrDeleteComponent from a static "
                                                         "destructor of the module at unload"});
  hostsim::ClearMisuses();
  hostsim::ResetWorld();
}

// At process exit the module's static destructors run in every mapped copy of it: a scenario that
// ends with the panel and the service alive must still end without any report.
TEST(StaticDestructorCheck, ModuleMakesNoHostCallAtProcessExit) {
  const fs::path scenario = fs::temp_directory_path() / ("mek-exit-" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream out(scenario);
    out << R"({"do":"layout","exists":true})" "\n"
        << R"({"do":"viewer","id":"3D-1"})" "\n"
        << R"({"do":"editor","exists":true})" "\n"
        << R"({"do":"open panel","id":"P-1"})" "\n";
  }
  const fs::path errFile = scenario.string() + ".err";
  const std::string command = std::string("'") + ZORHOST_PROGRAM_PATH + "' run '" + scenario.string() +
                              "' --module '" + mektest::ModulePath() + "' >/dev/null 2>'" + errFile.string() + "'";
  const int status = std::system(command.c_str());
  std::ostringstream err;
  err << std::ifstream(errFile).rdbuf();
  fs::remove(scenario);
  fs::remove(errFile);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err.str();
  EXPECT_EQ(err.str(), "");
}

}  // namespace
