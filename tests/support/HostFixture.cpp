/*
 * Runs each module test between a fresh host world and a set of end checks, and gives tests short
 * ways to drive the host and read its state. The module is loaded into a reset world before the
 * test, and references are released, the world reset and the module unloaded before leftovers are
 * counted. The free functions work on the same host state, kept by hostsim: its components,
 * journal, misuse list, description folder and adversary plans. Helpers that replace some of that
 * state for a while put it back in their destructors.
 */
#include "support/HostFixture.h"
#include "hostsim/Adversary.h"
#include "hostsim/Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace mektest {

// A variable that is set but empty still counts as set and gives an empty path.
std::string PluginPath(const char* iVariable, const char* iBuilt) {
  if (const char* path = std::getenv(iVariable)) return path;
  return iBuilt;
}

std::string ModulePath() { return PluginPath("MEK_MODULE_PATH", MEK_MODULE_PATH); }
std::string ProbePath() { return PluginPath("MEK_PROBE_PATH", MEK_PROBE_PATH); }

void ModuleTest::SetUp() {
  hostsim::ResetWorld();
  ASSERT_EQ(hostsim::LoadModule(ModulePath()), S_OK);
  // Drops what the load itself journaled, so a test's journal starts empty.
  hostsim::ClearJournal();
}

ZORIImmFilterWebInWin* ModuleTest::FilterService() {
  // The object and its interface are obtained on first use and kept, so later calls return the
  // same pointer without adding a reference for the caller.
  if (!m_serviceInterface) {
    m_service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
    if (!m_service) return nullptr;
    void* itf = nullptr;
    if (SUCCEEDED(m_service->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)))
      m_serviceInterface = static_cast<ZORIImmFilterWebInWin*>(itf);
  }
  return m_serviceInterface;
}

std::string ModuleTest::OpenFilterDialog(const DialogArguments& iArguments,
                                         const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iPaths,
                                         const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iAdditionalPaths) {
  // Taken before the service is even created, so a component that its creation made would count
  // against the dialog too.
  const std::size_t open = hostsim::ComponentNames().size();
  ZORIImmFilterWebInWin* service = FilterService();
  if (!service) {
    ADD_FAILURE() << "no filter service";
    return {};
  }
  const HRESULT opened = service->OpenExplicitFilterDialog(
      iArguments.applyMode, iArguments.filterName, iArguments.string2, iArguments.string3, iArguments.string4,
      iArguments.specification, iArguments.identificator, iPaths, iAdditionalPaths);
  const std::vector<std::string> names = hostsim::ComponentNames();
  // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
  // rest of the instance name open.
  if (opened != S_OK || names.size() != open + 1 || names.back().rfind("ZORWebFilterViewer", 0) != 0) {
    // The sizes are unsigned, so they are converted before subtracting: 2 components before and 1
    // after reads as -1, not a huge number.
    ADD_FAILURE() << "the dialog did not open: result " << opened << ", " << static_cast<long>(names.size()) - static_cast<long>(open) << " new components";
    return {};
  }
  hostsim::ClearJournal();
  return names.back();
}

std::string ModuleTest::OpenFilterDialog() {
  ZORListPtrZORListPtrZORIAdpPLMIdentificator paths;
  ZORListPtrZORIAdpPLMIdentificator path;
  paths.Append(&path);
  return OpenFilterDialog({}, paths, {});
}

void ModuleTest::ReleaseFilterService() {
  if (m_serviceInterface) m_serviceInterface->Release();
  if (m_service) m_service->Release();
  // With both pointers null, the second release at teardown does nothing, and a later
  // FilterService call creates the service anew.
  m_serviceInterface = nullptr;
  m_service = nullptr;
}

void ModuleTest::TearDown() {
  // Must come before the checks below, which would otherwise report the fixture's own references
  // as leftovers.
  ReleaseFilterService();
  hostsim::ResetWorld();
  hostsim::UnloadModule();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "") << "objects left alive after the test";
  EXPECT_EQ(hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState()), "")
      << "module objects alive at the unload beyond the module's own state";
  for (const std::string& misuse : hostsim::Misuses()) ADD_FAILURE() << "host misuse: " << misuse;
  // The checks above don't stop at a failure, so this is reached and the next test doesn't inherit
  // these reports.
  hostsim::ClearMisuses();
}

WorldReset::WorldReset() { hostsim::ResetWorld(); }

WorldReset::~WorldReset() {
  // Cleared first, so that the reset doesn't run under faults the test had set.
  hostsim::ClearFaults();
  hostsim::ResetWorld();
}

std::vector<std::string> TakeMisuses() {
  std::vector<std::string> misuses = hostsim::Misuses();
  hostsim::ClearMisuses();
  return misuses;
}

int LiveCount(const std::string& iClass) {
  const std::map<std::string, int> live = hostsim::LiveObjectsByClass();
  const auto found = live.find(iClass);
  return found == live.end() ? 0 : found->second;
}

std::u16string U16(const std::string& iUtf8) { return hostsim::U16String(ZORUnicodeString(iUtf8.c_str())); }
std::string U8(const std::u16string& iText) { return ZORUnicodeString(iText).ToUTF8(); }

void SetUpPanelWorld(PanelWorld iWorld) {
  hostsim::SetLayout(true);
  hostsim::SetCurrentViewer("viewer-1");
  hostsim::SetEditor(true);
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  if (iWorld == PanelWorld::Frame) return;
  hostsim::SetStartupArg("Url", "https://apps.example");
  hostsim::SetCatalogMessage("ZORAdvFilterWebInWin", "ZORAdvFilterWebInWinComponent.Title", "Advanced filter");
  hostsim::AddObject({"P1", "L1", "Part one", 0});
  hostsim::AddObject({"P2", "L2", "Part two", 0});
}

TemporaryDescriptions::TemporaryDescriptions(std::initializer_list<std::pair<std::string, std::string>> iFiles) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mek-descriptions-XXXXXX").string();
  // mkdtemp writes the folder's real name over the six X's, hence the writable string. On failure
  // m_folder stays empty, which tells the destructor that there is nothing to undo.
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "no temporary folder for the descriptions";
    return;
  }
  m_folder = pattern;
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the host is pointed at the folder.
  for (const auto& [name, content] : iFiles) std::ofstream(m_folder / name, std::ios::binary) << content;
  hostsim::SetDescriptionFolder(m_folder.string());
}

TemporaryDescriptions::~TemporaryDescriptions() {
  if (m_folder.empty()) return;
  hostsim::SetDescriptionFolder(hostsim::DefaultDescriptionFolder());
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_folder, ignored);
}

// iElements goes in unescaped, so it has to be well-formed XML. The result is built directly in
// the caller's object, as the type can't be copied.
TemporaryDescriptions UseDescription(const DescribedComponent& iComponent, const std::string& iElements) {
  return TemporaryDescriptions(
      {{iComponent.file, std::string("<Component name=\"") + iComponent.component + "\">" + iElements + "</Component>\n"}});
}

bool PanelShown() {
  const auto state = hostsim::Component(kPanelComponent);
  return state && state->hasController && state->visible;
}

std::vector<std::vector<std::u16string>> PageFunctionCalls(const std::string& iInstanceName,
                                                           const std::string& iFunction) {
  std::vector<std::vector<std::u16string>> calls;
  for (const hostsim::PageCall& call : hostsim::PageCalls(iInstanceName))
    if (call.function == iFunction) calls.push_back(call.arguments);
  return calls;
}

std::string PointerCheckAgainstSources(const hostsim::PointerCheck& iCheck) {
  const std::string where = iCheck.file + ":" + std::to_string(iCheck.line) + " (\"" + iCheck.expression + "\")";
  // The sources of the module under test: the project's, or those MEK_MODULE_SOURCE_DIR names (a
  // module built from another tree, as the seeded-fault run builds them).
  const char* sources = std::getenv("MEK_MODULE_SOURCE_DIR");
  // The header is tried only when the .cpp file can't be opened; a .cpp file that is too short
  // ends the search.
  for (const char* extension : {".cpp", ".h"}) {
    const std::filesystem::path source =
        std::filesystem::path(sources ? sources : MEK_SOURCE_DIR) / (iCheck.file + extension);
    std::ifstream in(source);
    if (!in) continue;
    std::string line;
    // Lines count from 1. The closing quote in the searched text makes the expression match whole:
    // a report of "p" isn't satisfied by a check of "pItem".
    for (int n = 1; std::getline(in, line); ++n)
      if (n == iCheck.line)
        return line.find("Check_Pointer_Failed__(\"" + iCheck.expression + "\"") != std::string::npos
                   ? ""
                   : "pointer check " + where + ": that line holds no such check: " + line;
    return "pointer check " + where + ": the file has fewer lines";
  }
  return "pointer check " + where + ": no such module source";
}

std::vector<hostsim::JournalEntry> Calls(const std::string& iCall) { return hostsim::JournalOf(iCall); }

std::vector<std::string> CallsAmong(const std::set<std::string>& iNames) {
  std::vector<std::string> calls;
  for (const std::string& call : hostsim::JournalCalls())
    if (iNames.count(call)) calls.push_back(call);
  return calls;
}

bool RunsAScript() {
  const std::vector<hostsim::JournalEntry>& journal = hostsim::Journal();
  // Looks at the newest entry only, so it has to be asked before anything else is journaled. An
  // entry without a script argument counts as running none.
  return !journal.empty() && !journal.back().args.value("script", "").empty();
}

NestingChain NestToTheBound(const char* iCall, const std::function<HRESULT()>& iEnter) {
  NestingChain chain;
  const bool scripts = std::string(iCall) == "ExecuteScript";
  std::size_t entries = 0;
  auto enter = [&] {
    ++entries;
    const HRESULT result = iEnter();
    // Reached only once iEnter has returned, so the innermost entry gets here first and the outer
    // ones leave its result alone.
    if (!chain.refused) chain.refused = result;
  };
  {
    hostsim::AdversaryPlan plan;
    plan.kinds = hostsim::kCallPoint;
    plan.call = iCall;
    plan.at = {1};
    plan.onwards = true;
    plan.act = hostsim::Misbehaviour::ReEnter;
    // Closes the loop: enter runs iEnter, whose iCall brings the host back here. It ends when a
    // refused entry makes no such call.
    plan.reentry = [&](const hostsim::PointInfo&) {
      if (!scripts || RunsAScript()) enter();
    };
    const hostsim::ScopedAdversaryPlan nested(std::move(plan));
    enter();
  }
  // Every entry but the last made the call that led to the next one.
  chain.admitted = entries - 1;
  return chain;
}

}  // namespace mektest
