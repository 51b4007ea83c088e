// Entries into the module from a thread other than the one it runs on: a host that breaks the
// one-thread rule has each such entry refused and reported, and the module's state stays as the UI
// thread left it.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/HostFixture.h"

namespace {

using hostsim::Payload;
using mektest::kPanelComponent;

constexpr const char kForeignThread[] = "on a thread other than the host's UI thread";

// Two threads meeting before and after each round. (The std::barrier of the MinGW build's library
// now and then loses a wake-up under Wine over thousands of phases, and both threads wait for good.)
class Meeting {
 public:
  void Meet() {
    std::unique_lock lock(m_mutex);
    const uint64_t phase = m_phase;
    if (++m_arrived == 2) {
      m_arrived = 0;
      ++m_phase;
      m_met.notify_all();
      return;
    }
    m_met.wait(lock, [&] { return m_phase != phase; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_met;
  int m_arrived = 0;
  uint64_t m_phase = 0;
};

class ForeignThreadTest : public mektest::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
    hostsim::AddObject({"a", "la", "Object a", 1});
    hostsim::AddObject({"b", "lb", "Object b", 1});
    hostsim::AddSpecification("setup", {});
  }

  std::string OpenDialog() {
    const ZORListPtrZORListPtrZORIAdpPLMIdentificator& paths =
        hostsim::MakePathList({std::vector<std::string>{"a"}, std::vector<std::string>{"b"}});
    return OpenFilterDialog({0, u"F", u"", u"", u"", hostsim::Specification("setup"), nullptr}, paths, {});
  }

  const std::vector<hostsim::SelectionEntry> m_selection = {
      {false, {{hostsim::PathElementSpec::Occurrence, {"A", "B"}, "Bolt.1"}}}};
};

std::size_t ScriptsOf(const std::string& iComponent, const std::u16string& iFunction) {
  std::size_t count = 0;
  const std::optional<hostsim::ComponentState> component = hostsim::Component(iComponent);
  if (!component) return 0;
  for (const std::u16string& script : component->scripts)
    if (script.rfind(iFunction + u"(", 0) == 0) ++count;
  return count;
}

// One moment of a second thread left every entry refused for good: the count of nested entries,
// shared by both threads, lost an update and stayed high (10 of 10 probes), and from then on no
// page message was answered, no panel rebuilt and no dialog opened. Each round lets the UI thread
// answer the dialog's ready message while the other thread enters the module in one of four ways,
// two of them at the same time as the UI thread's entry (the filter service's operations, called
// through its interface) and two through the host's deliveries (a page message to the panel, a
// selection change). Every foreign entry is refused and reported once, through the pointer-check
// report, and afterwards every flow works on the UI thread.
TEST_F(ForeignThreadTest, EntriesFromAnotherThreadAreRefusedReportedAndLeaveNoLastingRefusal) {
  hostsim::SetPageKind(hostsim::PageKind::Recording);
  ZORIImmFilterWebInWin* service = FilterService();
  ASSERT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());

  constexpr int kInterleavings = 1000;
  Meeting round;
  std::thread other([&] {
    for (int i = 0; i < kInterleavings; ++i) {
      round.Meet();
      switch (i % 4) {
        case 0: service->ValidateFilter(nullptr); break;
        case 1: hostsim::SendPageMessage(kPanelComponent, Payload::Of(u"AdvFilter_Ready")); break;
        case 2: service->DisplayRepairFilterWarning(); break;
        case 3: hostsim::ChangeSelection(m_selection); break;
      }
      round.Meet();
    }
  });
  for (int i = 0; i < kInterleavings; ++i) {
    round.Meet();
    hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready"));
    round.Meet();
  }
  other.join();

  EXPECT_EQ(ScriptsOf(dialog, u"BuildGoodPaths"), static_cast<std::size_t>(kInterleavings));
  EXPECT_EQ(ScriptsOf(kPanelComponent, u"Init"), 0u);
  EXPECT_EQ(ScriptsOf(kPanelComponent, u"PassCSOToUI"), 0u);
  EXPECT_TRUE(mektest::Calls("ValidateFilter").empty());
  EXPECT_TRUE(mektest::Calls("DisplayRepairFilterWarning").empty());
  std::size_t reports = 0;
  for (const hostsim::PointerCheck& check : hostsim::PointerChecks())
    if (check.expression == "pUIThreadEntries" && check.file == mektest::kReentranceSource) ++reports;
  EXPECT_EQ(reports, static_cast<std::size_t>(kInterleavings));
  const std::vector<std::string> misuses = mektest::TakeMisuses();
  EXPECT_EQ(misuses.size(), static_cast<std::size_t>(kInterleavings));
  for (const std::string& misuse : misuses)
    EXPECT_EQ(misuse, std::string("host call Check_Pointer_Failed__ ") + kForeignThread);

  // Every flow works on the UI thread: the panel's page is answered and receives the selection, the
  // panel is built again, a dialog opens and is answered, and a filter is applied.
  hostsim::SendPageMessage(kPanelComponent, Payload::Of(u"AdvFilter_Ready"));
  EXPECT_EQ(ScriptsOf(kPanelComponent, u"Init"), 1u);
  hostsim::ChangeSelection(m_selection);
  EXPECT_EQ(ScriptsOf(kPanelComponent, u"PassCSOToUI"), 1u);
  hostsim::SetCurrentViewer("viewer-2");
  EXPECT_EQ(service->OpenAdvancedFilterPanel(hostsim::SimpleId("P2")), S_OK);
  EXPECT_TRUE(mektest::PanelShown());
  const std::string another = OpenDialog();
  ASSERT_FALSE(another.empty());
  hostsim::SendPageMessage(another, Payload::Of(u"Filter_Ready"));
  EXPECT_EQ(ScriptsOf(another, u"BuildGoodPaths"), 1u);
  hostsim::SendPageMessage(dialog, Payload::Of(u"ApplyButton=[[\"a\"],[\"b\"]]"));
  ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
  EXPECT_EQ(hostsim::AppliedFilters()[0].paths.size(), 2u);
  EXPECT_FALSE(hostsim::Component(dialog));
}

// The panel factory and the filter service's creation, asked for on another thread, give nothing
// and report it; on the UI thread they work as before.
TEST_F(ForeignThreadTest, CreationsAskedForOnAnotherThreadGiveNothing) {
  ZORBaseUnknown* panel = nullptr;
  ZORBaseUnknown* service = nullptr;
  std::thread([&] {
    panel = hostsim::CreateFromFactory("MEKAdvFilterPanel");
    service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
  }).join();
  EXPECT_EQ(panel, nullptr);
  EXPECT_EQ(service, nullptr);
  EXPECT_EQ(hostsim::PointerChecks().size(), 2u);
  EXPECT_EQ(mektest::TakeMisuses().size(), 2u);
  EXPECT_EQ(mektest::LiveCount("MEKAdvFilterPanel"), 0);
  EXPECT_EQ(mektest::LiveCount("ZORImmFilterWebInWinImpl"), 0);
  ASSERT_NE(FilterService(), nullptr);
  ZORBaseUnknown* made = hostsim::CreateFromFactory("MEKAdvFilterPanel");
  ASSERT_NE(made, nullptr);
  made->Release();
}

}  // namespace
