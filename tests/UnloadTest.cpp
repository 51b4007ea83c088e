// Unloading the module in the middle of a session: with a dialog open, with the panel open and
// hidden, after a refused deletion, and while the host still holds a panel the factory made. Nothing
// may crash or run unmapped code, and whatever is left is reported.
#include <string>
#include <vector>

#include "support/HostFixture.h"

namespace {

using hostsim::Payload;

class UnloadTest : public mektest::ModuleTest {
 protected:
  // The filter service is given back before the unload, as a host ending its session does.
  void Unload() {
    ReleaseFilterService();
    hostsim::UnloadModule();
  }
  ZORIImmFilterWebInWin* Service() { return FilterService(); }
  std::string OpenDialog() {
    hostsim::SetStartupArg("Url", "http://h");
    hostsim::AddObject({"a", "la", "A", 0});
    const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
    EXPECT_EQ(Service()->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths), S_OK);
    const std::vector<std::string> names = hostsim::ComponentNames();
    return names.empty() ? std::string() : names.back();
  }
  void OpenPanel() {
    mektest::SetUpPanelWorld();
    hostsim::SetStartupArg("Url", "http://h");
    EXPECT_EQ(Service()->OpenAdvancedFilterPanel(hostsim::SimpleId("P")), S_OK);
    ASSERT_TRUE(hostsim::Component(mektest::kPanelComponent));
  }
};

// The stand-in used to leave the dialog's component with its controller, whose code went with the
// module, and crashed when the world was reset.
TEST_F(UnloadTest, UnloadWithDialogOpenClosesItWhileItsCodeIsThere) {
  const std::string dialog = OpenDialog();
  ASSERT_FALSE(dialog.empty());
  hostsim::SendPageMessage(dialog, Payload::Of(u"Filter_Ready"));
  Unload();
  EXPECT_EQ(hostsim::LastUnloadReport().closedComponents, (std::vector<std::string>{dialog}));
  EXPECT_TRUE(hostsim::LastUnloadReport().leftObjects.empty());
  EXPECT_TRUE(hostsim::ComponentNames().empty());
  // The controller gave its references back as it ended.
  EXPECT_EQ(mektest::Calls("ReleaseAdpPLMIdentificator").size(), 2u);
  ASSERT_EQ(mektest::Calls("unload").size(), 1u);
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
}

TEST_F(UnloadTest, UnloadWithPanelOpenAndHiddenClosesItAndEndsItsSubscription) {
  OpenPanel();
  hostsim::SendPageMessage(mektest::kPanelComponent, Payload::Of("Close"));
  ASSERT_FALSE(hostsim::Component(mektest::kPanelComponent)->visible);
  ASSERT_EQ(hostsim::SubscriptionCount(), 1);
  Unload();
  EXPECT_EQ(hostsim::LastUnloadReport().closedComponents,
            (std::vector<std::string>{mektest::kPanelComponent}));
  EXPECT_TRUE(hostsim::LastUnloadReport().leftObjects.empty());
  EXPECT_EQ(hostsim::SubscriptionCount(), 0);
  // A selection change after the unload reaches nobody.
  hostsim::ChangeSelection({});
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
}

// The host refused the deletion the panel asked for: the component and its controller are still
// there when the module goes.
TEST_F(UnloadTest, UnloadAfterARefusedDeletionClosesWhatIsLeft) {
  OpenPanel();
  hostsim::FailCall("ZORCAfrDeleteComponent");
  hostsim::CloseWindow(mektest::kPanelComponent);
  hostsim::ClearFaults();
  ASSERT_TRUE(hostsim::Component(mektest::kPanelComponent));
  Unload();
  EXPECT_EQ(hostsim::LastUnloadReport().closedComponents,
            (std::vector<std::string>{mektest::kPanelComponent}));
  EXPECT_TRUE(hostsim::LastUnloadReport().leftObjects.empty());
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
}

// A dialog left without its controller after the host refused to delete it is the host's own
// component: it stays, and the module's unload does not touch it.
TEST_F(UnloadTest, ControllerlessDialogWhoseDeletionWasRefusedOutlivesTheUnload) {
  hostsim::SetStartupArg("Url", "http://h");
  hostsim::AddObject({"a", "la", "A", 0});
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a"}});
  ASSERT_NE(Service(), nullptr);
  hostsim::FailCall("SetController");
  hostsim::FailCall("ZORCAfrDeleteComponent");
  Service()->OpenExplicitFilterDialog(0, u"F", u"", u"", u"", nullptr, nullptr, paths, paths);
  hostsim::ClearFaults();
  ASSERT_EQ(hostsim::ComponentNames().size(), 1u);
  Unload();
  EXPECT_TRUE(hostsim::LastUnloadReport().closedComponents.empty());
  EXPECT_EQ(hostsim::ComponentNames().size(), 1u);
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
}

// The host still holds a panel object the factory made: after the unload its code is gone. It is
// reported, taken out of the host's books and never touched again (the host must not release it).
TEST_F(UnloadTest, FactoryPanelHeldAcrossTheUnloadIsReportedAndNeverRunAgain) {
  ZORBaseUnknown* held = hostsim::CreateFromFactory("MEKAdvFilterPanel");
  ASSERT_NE(held, nullptr);
  OpenPanel();
  Unload();
  EXPECT_EQ(hostsim::LastUnloadReport().leftObjects, (std::vector<std::string>{"MEKAdvFilterPanel"}));
  ASSERT_EQ(hostsim::Misuses().size(), 1u);
  EXPECT_NE(hostsim::Misuses()[0].find("unloaded while 1 of its objects were alive (MEKAdvFilterPanel)"),
            std::string::npos);
  hostsim::ClearMisuses();
  hostsim::ResetWorld();
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
  // The module loads again and works; the old panel stays untouched.
  ASSERT_EQ(hostsim::LoadModule(mektest::ModulePath()), S_OK);
  OpenPanel();
  EXPECT_TRUE(hostsim::Component(mektest::kPanelComponent)->hasController);
}

}  // namespace
