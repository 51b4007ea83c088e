// The fixture every module test uses (a fresh host world with the module loaded the way the host
// loads it, and at the end no component, no live object and no misuse left) and what the tests
// share: the panel's worlds, replaced component descriptions and readings of the host's state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/World.h"

namespace mektest {

// Path of a plug-in under test: what the environment variable iVariable names, else this build's
// (iBuilt), so that the suite can run against another build of the plug-in.
std::string PluginPath(const char* iVariable, const char* iBuilt);
// Path of the module's shared library under test (MEK_MODULE_PATH).
std::string ModulePath();
// Path of the conformance probe's shared library under test: what MEK_PROBE_PATH names, else this
// build's.
std::string ProbePath();

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The filter service through its interface, as the host's filtering commands reach it. The
  // fixture gives the reference back at teardown.
  ZORIImmFilterWebInWin* FilterService();
  // Gives back the fixture's references on the filter service before the test ends.
  void ReleaseFilterService();

  // What OpenFilterDialog hands the filter service besides the two path lists.
  struct DialogArguments {
    int applyMode = 0;
    ZORUnicodeString filterName = u"F";
    ZORUnicodeString string2, string3, string4;
    ZORIPLMSpecification* specification = nullptr;
    ZORIAdpPLMIdentificator* identificator = nullptr;
  };
  // Opens the explicit filter dialog through the filter service and gives the instance name of the
  // one component it made; the journal is cleared afterwards, so that a test sees only what
  // follows. A failure of the test, and an empty name, when the dialog did not open that way.
  std::string OpenFilterDialog(const DialogArguments& iArguments,
                               const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iPaths,
                               const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iAdditionalPaths);
  // The same with the default arguments, one empty filter path and no additional paths: a dialog
  // for a test that needs one but none of its paths.
  std::string OpenFilterDialog();

 private:
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_serviceInterface = nullptr;
};

// Resets the host's world when a test without the module fixture starts and again, with the faults
// cleared, when it ends, after the test's own handles are gone.
class WorldReset {
 public:
  WorldReset();
  ~WorldReset();
  WorldReset(const WorldReset&) = delete;
  WorldReset& operator=(const WorldReset&) = delete;
};

// Takes the misuse reports a test expects out of the host, so that the checks at the test's end
// only see unexpected ones.
std::vector<std::string> TakeMisuses();

// Live objects of class iClass.
int LiveCount(const std::string& iClass);

// UTF-8 <-> UTF-16 for test texts.
std::u16string U16(const std::string& iUtf8);
std::string U8(const std::u16string& iText);

// Instance name of the advanced filter panel's one component.
inline constexpr const char kPanelComponent[] = "AdvancedFilterViewer_Panel_1";
// Whether the panel's component is there, with its controller, and visible.
bool PanelShown();

// The module sources that pointer-check reports name, as they name them.
inline constexpr const char kDialogControllerSource[] =
    "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKWebInWinFilterController";
inline constexpr const char kPanelSource[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKAdvFilterPanel";
inline constexpr const char kPanelControllerSource[] =
    "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKAdvFilterPanelController";
inline constexpr const char kReentranceSource[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKReentrance";

// The worlds an advanced filter panel opens in.
enum class PanelWorld {
  // A layout, the current viewer "viewer-1", an editor with its selection set, and pages run by
  // the JavaScript engine.
  Frame,
  // The frame, the server address "https://apps.example" (the start-up argument "Url"), the
  // panel's title "Advanced filter" in the message catalog, and the parts P1 ("Part one") and P2
  // ("Part two").
  Served,
};
void SetUpPanelWorld(PanelWorld iWorld = PanelWorld::Frame);

// A folder of component descriptions made for one test, holding iFiles (each a file name and its
// content): the host reads its descriptions from it while it lives, and from its own folder again
// afterwards. The folder is removed with it.
class TemporaryDescriptions {
 public:
  explicit TemporaryDescriptions(std::initializer_list<std::pair<std::string, std::string>> iFiles);
  ~TemporaryDescriptions();
  TemporaryDescriptions(const TemporaryDescriptions&) = delete;
  TemporaryDescriptions& operator=(const TemporaryDescriptions&) = delete;

 private:
  std::filesystem::path m_folder;
};

// A component of the module and the description file it is instantiated from.
struct DescribedComponent {
  const char* file;
  const char* component;
};
inline constexpr DescribedComponent kDialogDescription = {"ZORFilterWebViewer.xml", "ZORWebFilterViewer"};
inline constexpr DescribedComponent kPanelDescription = {"MEKStrRefinementAdvFilterViewer.xml", "AdvancedFilterViewer"};

// Makes the host describe iComponent with iElements as its content instead of the stand-in's own
// description, while the returned folder lives.
[[nodiscard]] TemporaryDescriptions UseDescription(const DescribedComponent& iComponent, const std::string& iElements);

// Arguments of every call of iFunction that the JavaScript page of a component received, in order.
std::vector<std::vector<std::u16string>> PageFunctionCalls(const std::string& iInstanceName,
                                                           const std::string& iFunction);

// "" when the line a pointer-check report names, in the module source it names (the path from the
// project folder or MEK_MODULE_SOURCE_DIR, .cpp or .h added), holds Check_Pointer_Failed__ with
// that expression text; otherwise what does not hold.
std::string PointerCheckAgainstSources(const hostsim::PointerCheck& iCheck);

// Journal entries of one call, with their arguments.
std::vector<hostsim::JournalEntry> Calls(const std::string& iCall);

// Whether the call being journaled runs a script (an empty script runs nothing: no page answers it).
bool RunsAScript();

// A chain of nested entries from the host, from where it is started: iEnter enters the module, and
// from inside each host call named iCall that an entry makes (each script it runs, for
// "ExecuteScript") the host enters again, until the module refuses an entry past its nesting bound.
// Played under a plan of its own (hostsim::ScopedAdversaryPlan), so that an outer plan counts none
// of it.
struct NestingChain {
  std::size_t admitted = 0;        // levels that made the call iCall
  std::optional<HRESULT> refused;  // what the innermost entry, the refused one, answered
};
NestingChain NestToTheBound(const char* iCall, const std::function<HRESULT()>& iEnter);
// The names of the journal's calls that are among iNames, in the journal's order.
std::vector<std::string> CallsAmong(const std::set<std::string>& iNames);

}  // namespace mektest
