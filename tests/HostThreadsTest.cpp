// The stand-in host under a host that breaks the one-thread rule: a call reaching it on another
// thread than its UI thread is refused and reported without touching its world, and deliveries
// from two threads run one after the other, so that the stand-in survives what it plays.
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "support/HostFixture.h"

namespace {

using hostsim::Payload;

using HostThreadsTest = mektest::ModuleTest;

constexpr const char kForeignThread[] = "on a thread other than the host's UI thread";

// Runs iCall on a thread of its own and waits for it.
template <class Call>
void OnAnotherThread(Call&& iCall) {
  std::thread(std::forward<Call>(iCall)).join();
}

// A call from another thread fails as the entry point's failure and is reported, and the host's
// world is not touched: no component handed out, nothing journaled for it. The pointer-check
// report is the one call still recorded, for a module to say what it refused there.
TEST_F(HostThreadsTest, CallFromAnotherThreadIsRefusedReportedAndLeavesTheWorldAlone) {
  const std::string dialog = OpenFilterDialog();
  ASSERT_FALSE(dialog.empty());
  HRESULT found = S_OK;
  ZORICAfrComponent* component = nullptr;
  OnAnotherThread([&] { found = ZORCAfrComponentServices::ZORCAfrGetComponent(dialog.c_str(), component); });
  EXPECT_EQ(found, E_FAIL);
  EXPECT_EQ(component, nullptr);
  EXPECT_TRUE(mektest::Calls("ZORCAfrGetComponent").empty());
  EXPECT_EQ(mektest::TakeMisuses(), std::vector<std::string>{std::string("host call ZORCAfrGetComponent ") + kForeignThread});

  OnAnotherThread([] { Check_Pointer_Failed__("pSomething", "Framework/Module.m/src/Source", 12); });
  ASSERT_EQ(mektest::Calls("Check_Pointer_Failed__").size(), 1u);
  ASSERT_EQ(hostsim::PointerChecks().size(), 1u);
  EXPECT_EQ(hostsim::PointerChecks()[0].expression, "pSomething");
  EXPECT_EQ(mektest::TakeMisuses(),
            std::vector<std::string>{std::string("host call Check_Pointer_Failed__ ") + kForeignThread});
  hostsim::ClearPointerChecks();

  // The UI thread's calls go on as before.
  EXPECT_EQ(hostsim::SendPageMessage(dialog, Payload::Of(u"CancelButton=")), S_OK);
  EXPECT_FALSE(hostsim::Component(dialog));
}

// Before the thread rule, two threads messaging the same components corrupted the stand-in's heap
// (the component's script list grown from both at once). Now each thread's deliveries run whole,
// one after the other, and whatever the module does on the other thread reaches the host only as
// refused, reported calls: every page receives exactly the calls the UI thread's deliveries led to.
TEST_F(HostThreadsTest, TwoThreadsMessagingTheSameComponentsLeaveTheHostWhole) {
  mektest::SetUpPanelWorld(mektest::PanelWorld::Served);
  ASSERT_EQ(FilterService()->OpenAdvancedFilterPanel(hostsim::SimpleId("P1")), S_OK);
  const std::string dialog = OpenFilterDialog();
  ASSERT_FALSE(dialog.empty());
  const std::vector<hostsim::SelectionEntry> selection = {
      {false, {{hostsim::PathElementSpec::Occurrence, {"A", "B"}, "Bolt.1"}}}};

  constexpr int kRounds = 100;
  std::barrier start(2);
  auto deliver = [&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready"));
      hostsim::SendPageMessage(mektest::kPanelComponent, Payload::Of(u"AdvFilter_Ready"));
      hostsim::ChangeSelection(selection);
    }
  };
  std::thread other(deliver);
  deliver();
  other.join();

  EXPECT_EQ(mektest::PageFunctionCalls(dialog, "BuildGoodPaths").size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(mektest::PageFunctionCalls(mektest::kPanelComponent, "Init").size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(mektest::PageFunctionCalls(mektest::kPanelComponent, "PassCSOToUI").size(),
            static_cast<std::size_t>(kRounds));
  const std::vector<std::string> misuses = mektest::TakeMisuses();
  EXPECT_FALSE(misuses.empty()) << "the other thread's entries never reached the host";
  for (const std::string& misuse : misuses)
    EXPECT_NE(misuse.find(kForeignThread), std::string::npos) << misuse;
  hostsim::ClearPointerChecks();
  EXPECT_TRUE(mektest::PanelShown());
  EXPECT_TRUE(hostsim::Component(dialog)->hasController);
}

}  // namespace
