// The failure sweep: every counted host call of every main flow of both user interfaces made to
// fail in turn, once alone and once with every later call failing as well. Each run starts from a
// fresh module load and must end without an exception reaching the host, host misuse, a used empty
// handle, a component left without its controller, or a live object after teardown.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using hostsim::PathElementSpec;
using hostsim::Payload;

constexpr const char kPanel[] = "AdvancedFilterViewer_Panel_1";

// What a flow works on: the filter service as the host holds it, and the dialog it opened.
class SweepWorld {
 public:
  ZORIImmFilterWebInWin* Service() {
    if (!m_interface) {
      m_service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
      void* itf = nullptr;
      if (m_service && SUCCEEDED(m_service->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)))
        m_interface = static_cast<ZORIImmFilterWebInWin*>(itf);
    }
    return m_interface;
  }

  void Release() {
    if (m_interface) m_interface->Release();
    if (m_service) m_service->Release();
    m_interface = nullptr;
    m_service = nullptr;
  }

  std::string dialog;

 private:
  ZORBaseUnknown* m_service = nullptr;
  ZORIImmFilterWebInWin* m_interface = nullptr;
};

// ---- Worlds ----

// Objects of every core kind, a specification whose repair lists sort five paths into all three
// ranges and repair two node lists, and a two-path filter.
void ArrangeDialogWorld() {
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  hostsim::SetStartupArg("Url", "http://h");
  int kind = 0;
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "x"})
    hostsim::AddObject({id, std::string("l") + id, std::string("Object ") + id, kind++ % 4});
  hostsim::SpecificationSpec setup;
  setup.identificator = "x";
  setup.configuration = {"cfg1", "cfg2"};
  setup.repairFirst = {"f1"};
  setup.repairSecond = {"1", "3"};
  setup.children = {hostsim::FilterChildSpec{{{4, {}}, {4, {}}, {4, {}}, {4, {}}}}};
  hostsim::AddSpecification("setup", setup);
}

HRESULT OpenDialog(SweepWorld& ioWorld) {
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a", "b"}, std::vector<std::string>{"c"}});
  const auto& additional = hostsim::MakePathList({std::vector<std::string>{"d"}});
  ZORIImmFilterWebInWin* service = ioWorld.Service();
  if (!service) return E_FAIL;
  const HRESULT result = service->OpenExplicitFilterDialog(
      5, u"My filter", u"two", u"three", u"four", hostsim::Specification("setup"), hostsim::Identificator("x"), paths,
      additional);
  const std::vector<std::string> names = hostsim::ComponentNames();
  ioWorld.dialog = names.empty() ? std::string() : names.back();
  return result;
}

void ArrangeOpenDialog(SweepWorld& ioWorld) {
  ArrangeDialogWorld();
  ASSERT_EQ(OpenDialog(ioWorld), S_OK);
  ASSERT_EQ(ioWorld.dialog, "ZORWebFilterViewer1");
}

void ArrangePanelWorld() {
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  hostsim::SetLayout(true);
  hostsim::SetCurrentViewer("viewer-1");
  hostsim::SetEditor(true);
  hostsim::SetStartupArg("Url", "https://apps.example");
  hostsim::SetCatalogMessage("ZORAdvFilterWebInWin", "ZORAdvFilterWebInWinComponent.Title", "Advanced filter");
  hostsim::AddObject({"P1", "L1", "Part one", 0});
  hostsim::AddObject({"P2", "L2", "Part two", 0});
}

HRESULT OpenPanel(SweepWorld& ioWorld, const char* iPhysicalId) {
  ZORIImmFilterWebInWin* service = ioWorld.Service();
  return service ? service->OpenAdvancedFilterPanel(hostsim::SimpleId(iPhysicalId)) : E_FAIL;
}

void ArrangeOpenPanel(SweepWorld& ioWorld) {
  ArrangePanelWorld();
  ASSERT_EQ(OpenPanel(ioWorld, "P1"), S_OK);
  ASSERT_TRUE(hostsim::Component(kPanel));
  ASSERT_TRUE(hostsim::Component(kPanel)->hasController);
}

bool PageReceived(const std::string& iInstance, const std::string& iFunction) {
  for (const hostsim::PageCall& call : hostsim::PageCalls(iInstance))
    if (call.function == iFunction) return true;
  return false;
}

// ---- Flows ----

struct Flow {
  const char* name;
  std::function<void(SweepWorld&)> arrange;  // world and earlier steps; no failure injected
  std::function<void(SweepWorld&)> act;      // the flow swept
  std::function<void(SweepWorld&)> expect;   // what the flow did when nothing failed
  bool panel = false;                        // a flow of the panel, else of the dialog
};

const std::u16string kApplyValue = u"[[\"a\"],[\"b\"],[\"c\",\"d\"],[\"e\"],[\"f\",\"g\"]]";

std::vector<Flow> Flows() {
  auto sendToDialog = [](std::u16string iMessage) {
    return [message = std::move(iMessage)](SweepWorld& w) { hostsim::SendPageMessage(w.dialog, Payload::Of(message)); };
  };
  auto sendToPanel = [](const char* iMessage) {
    return [iMessage](SweepWorld&) { hostsim::SendPageMessage(kPanel, Payload::Of(iMessage)); };
  };
  auto expectApplied = [](bool iStored) {
    return [iStored](SweepWorld& w) {
      ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
      EXPECT_EQ(hostsim::AppliedFilters()[0].stored, iStored);
      EXPECT_EQ(hostsim::QueryFilterPaths("setup").size(), 3u);
      EXPECT_EQ(hostsim::FilterNodePLMIDs("setup", 1, 1), (std::vector<std::string>{"c", "d"}));
      EXPECT_FALSE(hostsim::Component(w.dialog));
    };
  };
  const std::u16string perfo = u"{\"appId\":\"A\",\"stepName\":\"s\",\"label\":[\"l1\",\"l2\"]}";
  const std::vector<hostsim::SelectionEntry> selection = {
      {false, {{PathElementSpec::Product, {"Root"}, ""}, {PathElementSpec::Occurrence, {"A", "B"}, "Bolt.1"}}},
      {true, {}},
      {false, {{PathElementSpec::Occurrence, {"A", "B"}, "occ"}, {PathElementSpec::RepOccurrence, {"A", "B", "R"}, "rep"}}},
  };

  return {
      {"open the dialog",
       [](SweepWorld& w) {
         ArrangeDialogWorld();
         ASSERT_NE(w.Service(), nullptr);
       }, [](SweepWorld& w) { OpenDialog(w); },
       [](SweepWorld& w) {
         ASSERT_EQ(w.dialog, "ZORWebFilterViewer1");
         EXPECT_EQ(hostsim::Component(w.dialog)->title, u"Update Filter-My filter");
       }},
      {"ready handshake", ArrangeOpenDialog, sendToDialog(u"Filter_Ready"),
       [](SweepWorld& w) { EXPECT_TRUE(PageReceived(w.dialog, "BuildGoodPaths")); }},
      {"apply", ArrangeOpenDialog, sendToDialog(u"ApplyButton=" + kApplyValue), expectApplied(false)},
      {"save", ArrangeOpenDialog, sendToDialog(u"SaveButton=" + kApplyValue), expectApplied(true)},
      {"cross highlight", ArrangeOpenDialog, sendToDialog(u"CrossHighlight=[\"a\",\"b\"]\"c\"]"),
       [](SweepWorld&) { EXPECT_EQ(hostsim::Highlighted().size(), 2u); }},
      {"usage probe", ArrangeOpenDialog,
       sendToDialog(u"AddUsageProbe={\"appId\":\"A\",\"category\":\"C\",\"label\":\"L\",\"value\":3}"),
       [](SweepWorld&) { EXPECT_EQ(mektest::Calls("AddUsageProbe").size(), 1u); }},
      {"start probe", ArrangeOpenDialog, sendToDialog(u"StartPerfoProbe=" + perfo),
       [](SweepWorld&) { EXPECT_EQ(mektest::Calls("StartPerfoProbe").size(), 2u); }},
      {"end probe", ArrangeOpenDialog, sendToDialog(u"EndPerfoProbe=" + perfo),
       [](SweepWorld&) { EXPECT_EQ(mektest::Calls("EndPerfoProbe").size(), 2u); }},
      {"cancel the dialog", ArrangeOpenDialog, sendToDialog(u"CancelButton="),
       [](SweepWorld& w) { EXPECT_FALSE(hostsim::Component(w.dialog)); }},
      {"close the dialog window", ArrangeOpenDialog, [](SweepWorld& w) { hostsim::CloseWindow(w.dialog); },
       [](SweepWorld& w) { EXPECT_FALSE(hostsim::Component(w.dialog)); }},
      {"open the panel",
       [](SweepWorld& w) {
         ArrangePanelWorld();
         ASSERT_NE(w.Service(), nullptr);
       }, [](SweepWorld& w) { OpenPanel(w, "P1"); },
       [](SweepWorld&) {
         ASSERT_TRUE(hostsim::Component(kPanel));
         EXPECT_FALSE(hostsim::Component(kPanel)->url.empty());
       },
       true},
      {"re-show the panel",
       [](SweepWorld& w) {
         ArrangeOpenPanel(w);
         hostsim::SendPageMessage(kPanel, Payload::Of("Close"));
       },
       [](SweepWorld& w) { OpenPanel(w, "P1"); },
       [](SweepWorld&) {
         EXPECT_TRUE(hostsim::Component(kPanel)->visible);
         EXPECT_EQ(mektest::Calls("ZORCAfrInstantiateComponent").size(), 0u);
       },
       true},
      {"rebuild the panel",
       [](SweepWorld& w) {
         ArrangeOpenPanel(w);
         hostsim::SetCurrentViewer("viewer-2");
       },
       [](SweepWorld& w) { OpenPanel(w, "P2"); },
       [](SweepWorld&) { EXPECT_EQ(hostsim::Component(kPanel)->viewerId, "viewer-2"); },
       true},
      {"panel ready message", ArrangeOpenPanel, sendToPanel("AdvFilter_Ready"),
       [](SweepWorld&) { EXPECT_TRUE(PageReceived(kPanel, "Init")); },
       true},
      {"selection change", ArrangeOpenPanel, [selection](SweepWorld&) { hostsim::ChangeSelection(selection); },
       [](SweepWorld&) { EXPECT_TRUE(PageReceived(kPanel, "PassCSOToUI")); },
       true},
      {"Close", ArrangeOpenPanel, sendToPanel("Close"),
       [](SweepWorld&) { EXPECT_FALSE(hostsim::Component(kPanel)->visible); },
       true},
      {"PanelClosed", ArrangeOpenPanel, [](SweepWorld&) { hostsim::CloseWindow(kPanel); },
       [](SweepWorld&) { EXPECT_FALSE(hostsim::Component(kPanel)); },
       true},
      {"factory panel released", ArrangeOpenPanel,
       [](SweepWorld&) {
         if (ZORBaseUnknown* panel = hostsim::CreateFromFactory("MEKAdvFilterPanel")) panel->Release();
       },
       [](SweepWorld&) { EXPECT_TRUE(hostsim::ComponentNames().empty()); },
       true},
  };
}

// ---- Runs ----

struct Fault {
  uint64_t nth = 0;  // 0: nothing fails
  bool persistent = false;
};

std::string Describe(const Flow& iFlow, const Fault& iFault) {
  std::string text = std::string(iFlow.name) + ", ";
  if (iFault.nth == 0) return text + "no failure";
  return text + "call " + std::to_string(iFault.nth) + (iFault.persistent ? " on" : " alone") + " failing";
}

// Host-facing calls: anything they throw would unwind into the host.
void AsHost(const std::function<void()>& iCall, std::vector<std::string>& ioProblems) {
  try {
    iCall();
  } catch (const std::exception& e) {
    ioProblems.push_back(std::string("exception reached the host: ") + e.what());
  } catch (...) {
    ioProblems.push_back("exception reached the host");
  }
}

// Position of the last journal entry of iCall for iInstance, or -1.
long LastEntry(const std::vector<hostsim::JournalEntry>& iJournal, const char* iCall, const std::string& iInstance) {
  long found = -1;
  for (std::size_t i = 0; i < iJournal.size(); ++i)
    if (iJournal[i].call == iCall && iJournal[i].args.value("instance", "") == iInstance) found = static_cast<long>(i);
  return found;
}

// A component may be left without a controller only when the module asked for its deletion after
// instantiating it and the host refused.
void CheckControllers(std::vector<std::string>& ioProblems) {
  const std::vector<hostsim::JournalEntry> journal = hostsim::Journal();
  for (const std::string& name : hostsim::ComponentNames()) {
    const auto state = hostsim::Component(name);
    if (!state || state->hasController) continue;
    const long instantiated = LastEntry(journal, "ZORCAfrInstantiateComponent", name);
    if (instantiated < 0 || LastEntry(journal, "ZORCAfrDeleteComponent", name) < instantiated)
      ioProblems.push_back("component " + name + " left without its controller");
  }
}

void Recover(const Flow& iFlow, SweepWorld& ioWorld, std::vector<std::string>& ioProblems) {
  if (iFlow.panel) {
    OpenPanel(ioWorld, "P1");
    hostsim::SendPageMessage(kPanel, Payload::Of("AdvFilter_Ready"));
    const auto state = hostsim::Component(kPanel);
    if (!state || !state->hasController || !state->visible || !PageReceived(kPanel, "Init"))
      ioProblems.push_back("the panel does not open and answer afterwards");
    return;
  }
  const std::size_t before = hostsim::ComponentNames().size();
  OpenDialog(ioWorld);
  hostsim::SendPageMessage(ioWorld.dialog, Payload::Of(u"Filter_Ready"));
  const auto state = hostsim::Component(ioWorld.dialog);
  if (hostsim::ComponentNames().size() != before + 1 || !state || !state->hasController ||
      !PageReceived(ioWorld.dialog, "BuildGoodPaths"))
    ioProblems.push_back("a dialog does not open and answer afterwards");
}

struct RunResult {
  uint64_t counted = 0;
  std::vector<std::string> problems;
};

// One run from a fresh module load. The journal stays on: the checks read it.
RunResult RunFlow(const Flow& iFlow, const Fault& iFault) {
  RunResult result;
  std::vector<std::string>& problems = result.problems;
  hostsim::ResetWorld();
  hostsim::ClearMisuses();
  if (hostsim::LoadModule(mektest::ModulePath()) != S_OK) {
    problems.push_back("module did not load");
    return result;
  }
  SweepWorld world;
  AsHost([&] { iFlow.arrange(world); }, problems);
  if (::testing::Test::HasFatalFailure()) problems.push_back("the world could not be arranged");
  hostsim::ClearJournal();

  hostsim::ClearFaults();
  if (iFault.nth) hostsim::FailNthCall(iFault.nth, iFault.persistent);
  if (problems.empty()) AsHost([&] { iFlow.act(world); }, problems);
  result.counted = hostsim::CountedCalls();
  hostsim::ClearFaults();

  CheckControllers(problems);
  if (!mektest::Calls("null handle").empty()) problems.push_back("an empty handle was used");
  if (iFault.nth == 0) iFlow.expect(world);
  // Once the host works again, the user interface the flow belongs to opens and works as usual.
  if (iFault.nth != 0 && problems.empty()) AsHost([&] { Recover(iFlow, world, problems); }, problems);
  if (iFault.nth == 0 && std::getenv("MEK_SWEEP_VERBOSE")) {
    int i = 0;
    for (const std::string& call : hostsim::JournalCalls()) std::cerr << ++i << " " << call << "\n";
  }

  AsHost([&] { world.Release(); }, problems);
  hostsim::ResetWorld();
  hostsim::UnloadModule();
  const std::string live = hostsim::DescribeLiveObjects();
  if (!live.empty()) problems.push_back("left alive: " + live);
  const std::string kept = hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState());
  if (!kept.empty()) problems.push_back(kept);
  for (const std::string& misuse : hostsim::Misuses()) problems.push_back("host misuse: " + misuse);
  hostsim::ClearMisuses();
  for (std::string& problem : problems) problem = Describe(iFlow, iFault) + ": " + problem;
  return result;
}

TEST(FailureSweepTest, EveryHostCallOfEveryFlowFailsWithoutHarm) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> problems;
  uint64_t points = 0;
  for (const Flow& flow : Flows()) {
    SCOPED_TRACE(flow.name);
    RunResult clean = RunFlow(flow, {});
    ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
    ASSERT_GT(clean.counted, 0u) << flow.name << " makes no counted host call";
    for (uint64_t n = 1; n <= clean.counted; ++n) {
      for (const bool persistent : {false, true}) {
        RunResult run = RunFlow(flow, {n, persistent});
        if (std::getenv("MEK_SWEEP_VERBOSE"))
          for (const std::string& problem : run.problems) std::cerr << problem << "\n";
        problems.insert(problems.end(), run.problems.begin(), run.problems.end());
      }
    }
    points += 2 * clean.counted;
    std::cout << "[ sweep    ] " << flow.name << ": " << clean.counted << " host calls, " << 2 * clean.counted
              << " failure points\n";
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::duration<double>>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[ sweep    ] " << points << " failure points covered in " << seconds << " s\n";
  constexpr std::size_t kShown = 40;
  std::string shown;
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) shown += "\n  " + problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:" << shown;
}

}  // namespace
