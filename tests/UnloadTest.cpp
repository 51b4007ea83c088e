// Unloading the module: what it keeps for the process stays mapped with it, nothing of it calls the
// host from a static destructor, and anything kept beyond its own state is reported.
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/HostFixture.h"
#include "support/ScenarioProgram.h"

namespace {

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
  EXPECT_EQ(OpenFilterDialog(), "ZORWebFilterViewer1");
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

// A dialog left open across an unload and a new load blocked every later dialog: the new load
// numbered its first dialog 1 again, the host refused the name in use, and every opening failed the
// same way until the old window was closed. A new dialog now takes the next number whose name is
// free, while the old windows stay and still answer their pages. The panel, whose one name the new
// load takes back from the window left open, opens as before.
TEST_F(UnloadTest, WindowsLeftOpenAcrossAReloadBlockNoNewDialogOrPanel) {
  mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
  hostsim::AddObject({"a", "la", "A", 0});
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  auto openDialog = [&] {
    return FilterService()->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths);
  };
  ASSERT_EQ(openDialog(), S_OK);
  ASSERT_EQ(openDialog(), S_OK);
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  ReleaseFilterService();
  hostsim::UnloadModule();
  ASSERT_EQ(hostsim::LoadModule(mektest::ModulePath()), S_OK);

  EXPECT_EQ(openDialog(), S_OK);
  EXPECT_EQ(openDialog(), S_OK);
  EXPECT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P2")), S_OK);
  EXPECT_EQ(hostsim::ComponentNames(),
            (std::vector<std::string>{"ZORWebFilterViewer1", "ZORWebFilterViewer2", "ZORWebFilterViewer3",
                                      "ZORWebFilterViewer4", mektest::kPanelComponent}));
  for (const std::string& name : hostsim::ComponentNames())
    EXPECT_TRUE(hostsim::Component(name)->hasController) << name;
  EXPECT_TRUE(mektest::PanelShown());
  // Old and new windows each answer their own page.
  for (const char* dialog : {"ZORWebFilterViewer1", "ZORWebFilterViewer3"}) {
    hostsim::SendPageMessage(dialog, hostsim::Payload::Of(u"Filter_Ready"));
    EXPECT_EQ(mektest::PageFunctionCalls(dialog, "BuildGoodPaths").size(), 1u) << dialog;
  }
  hostsim::SendPageMessage(mektest::kPanelComponent, hostsim::Payload::Of("AdvFilter_Ready"));
  const auto init = mektest::PageFunctionCalls(mektest::kPanelComponent, "Init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0][0], u"P2");
}

// Mid-session unloads: the user interface still open when the host unloads the module. The
// module's objects keep their code (the library stays mapped), are reported, and the world can be
// torn down afterwards without touching unmapped code. Before the stand-in kept modules mapped, the
// world's reset after an unload with a dialog open (or a deletion refused) released a controller
// whose code was gone and crashed.
struct MidSessionCase {
  const char* name;
  std::function<void(mektest::ModuleTest&)> arrange;
  std::vector<std::string> keptBeyond;  // what the unload reports beyond the module's own state
};

void PrintTo(const MidSessionCase& iCase, std::ostream* oOut) { *oOut << iCase.name; }

class MidSessionUnload : public mektest::ModuleTest, public ::testing::WithParamInterface<MidSessionCase> {
 public:
  using ModuleTest::FilterService;
};

std::string OpenDialogIn(mektest::ModuleTest& ioTest, ZORIImmFilterWebInWin* iService) {
  (void)ioTest;
  hostsim::SetStartupArg("Url", "http://h");
  hostsim::AddObject({"a", "la", "A", 0});
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  EXPECT_EQ(iService->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths), S_OK);
  const std::vector<std::string> names = hostsim::ComponentNames();
  return names.empty() ? std::string() : names.back();
}

void OpenPanelIn(ZORIImmFilterWebInWin* iService) {
  mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
  EXPECT_EQ(iService->OpenAdvancedFilterPanel(hostsim::SimpleId("P")), S_OK);
  ASSERT_TRUE(hostsim::Component(mektest::kPanelComponent));
}

ZORBaseUnknown* gHeldPanel = nullptr;

const MidSessionCase kMidSessionCases[] = {
    {"DialogOpen",
     [](mektest::ModuleTest& t) {
       auto& test = static_cast<MidSessionUnload&>(t);
       const std::string dialog = OpenDialogIn(t, test.FilterService());
       hostsim::SendPageMessage(dialog, hostsim::Payload::Of(u"Filter_Ready"));
     },
     {"MEKWebInWinFilterController (1 reference)",
      "TIEZORICAfrComponentControllerMEKWebInWinFilterController (1 reference)"}},
    {"PanelOpenAndHidden",
     [](mektest::ModuleTest& t) {
       OpenPanelIn(static_cast<MidSessionUnload&>(t).FilterService());
       hostsim::SendPageMessage(mektest::kPanelComponent, hostsim::Payload::Of("Close"));
     },
     {"MEKAdvFilterPanelController (1 reference)",
      "TIEZORICAfrComponentControllerMEKAdvFilterPanelController (1 reference)"}},
    {"DeletionRefused",
     [](mektest::ModuleTest& t) {
       OpenPanelIn(static_cast<MidSessionUnload&>(t).FilterService());
       hostsim::FailCall("ZORCAfrDeleteComponent");
       hostsim::CloseWindow(mektest::kPanelComponent);
       hostsim::ClearFaults();
       ASSERT_TRUE(hostsim::Component(mektest::kPanelComponent));
     },
     {"MEKAdvFilterPanelController (1 reference)",
      "TIEZORICAfrComponentControllerMEKAdvFilterPanelController (1 reference)"}},
    {"FactoryPanelHeld",
     [](mektest::ModuleTest& t) {
       gHeldPanel = hostsim::CreateFromFactory("MEKAdvFilterPanel");
       ASSERT_NE(gHeldPanel, nullptr);
       OpenPanelIn(static_cast<MidSessionUnload&>(t).FilterService());
     },
     {"MEKAdvFilterPanel (1 reference)", "MEKAdvFilterPanelController (1 reference)",
      "TIEZORICAfrComponentControllerMEKAdvFilterPanelController (1 reference)"}},
};

std::string KeptBeyond(const std::vector<std::string>& iNames) {
  std::string text;
  for (const std::string& name : iNames) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? text : "kept with the module: " + text;
}

TEST_P(MidSessionUnload, NothingCrashesAndWhatIsLeftIsReported) {
  GetParam().arrange(*this);
  if (HasFatalFailure()) return;
  ReleaseFilterService();
  hostsim::UnloadModule();
  EXPECT_EQ(hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState()), KeptBeyond(GetParam().keptBeyond));
  // The host goes on with what it has: events reach the kept controllers, whose code is still
  // mapped, and the reset ends them.
  hostsim::ChangeSelection({});
  if (gHeldPanel) std::exchange(gHeldPanel, nullptr)->Release();
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
  EXPECT_TRUE(hostsim::Misuses().empty());
  // A fresh load works as the first one did.
  ASSERT_EQ(hostsim::LoadModule(mektest::ModulePath()), S_OK);
  mektest::SetUpPanelWorld();
  EXPECT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P")), S_OK);
  EXPECT_TRUE(hostsim::Component(mektest::kPanelComponent)->hasController);
}

INSTANTIATE_TEST_SUITE_P(Cases, MidSessionUnload, ::testing::ValuesIn(kMidSessionCases),
                         [](const ::testing::TestParamInfo<MidSessionCase>& iInfo) { return iInfo.param.name; });

// The check itself, against a module made to do it: a host call from a static destructor at
// dlclose is reported as misuse, naming the call.
TEST(StaticDestructorCheck, HostCallFromAStaticDestructorAtUnloadIsMisuse) {
  hostsim::ResetWorld();
  const std::string plugin = mektest::PluginPath("MEK_FAULT_STATIC_DESTRUCTOR_PATH", MEK_FAULT_STATIC_DESTRUCTOR_PATH);
  ASSERT_EQ(hostsim::LoadModule(plugin), S_OK);
  hostsim::UnloadModule();
  EXPECT_EQ(hostsim::Misuses(), std::vector<std::string>{"host call ZORCAfrDeleteComponent from a static "
                                                         "destructor of the module at unload"});
  hostsim::ClearMisuses();
  hostsim::ResetWorld();
}

// At process exit the module's static destructors run in every mapped copy of it: a scenario that
// ends with the panel and the service alive must still end without any report.
TEST(StaticDestructorCheck, ModuleMakesNoHostCallAtProcessExit) {
  const mektest::ProgramRun run = mektest::RunScenarioText(R"({"do":"layout","exists":true})" "\n"
                                                           R"({"do":"viewer","id":"3D-1"})" "\n"
                                                           R"({"do":"editor","exists":true})" "\n"
                                                           R"({"do":"open panel","id":"P-1"})" "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// A host tearing its frame down at process exit may end the module's objects after the module's
// static destructors have run (the module stays mapped with them): the controller of an open panel
// then deletes its component by name. The names were static texts, destroyed by then, and were
// read after their destruction (a use after free the sanitizers report); they are never destroyed
// now. The world is reset from an exit handler registered before the module's copy is loaded, so
// that it runs after that copy's static destructors.
TEST(StaticDestructorCheck, PanelEndedAfterTheStaticDestructorsAtExitUsesNoDestroyedName) {
  EXPECT_EXIT(
      {
        hostsim::ResetWorld();
        std::atexit([] { hostsim::ResetWorld(); });
        if (hostsim::LoadModule(mektest::ModulePath()) != S_OK) std::_Exit(2);
        mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
        ZORBaseUnknown* service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
        void* itf = nullptr;
        if (!service || FAILED(service->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)) || !itf) std::_Exit(3);
        const HRESULT shown = static_cast<ZORIImmFilterWebInWin*>(itf)->OpenAdvancedFilterPanel(hostsim::SimpleId("P"));
        static_cast<ZORIImmFilterWebInWin*>(itf)->Release();
        service->Release();
        if (shown != S_OK || !hostsim::Component(mektest::kPanelComponent)) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
