// Runs the suites with a listener that fails any test leaving a live object-model object or a
// reported misuse of the host behind, naming what was left.
#include <gtest/gtest.h>

#include "hostsim/Journal.h"
#include "support/HostFixture.h"
#include "hostsim/Loader.h"
#include "hostsim/World.h"

namespace {

class HostHygiene : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    hostsim::ClearMisuses();
    hostsim::ClearPointerChecks();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // A test without the module fixture may still have left components or world objects.
    if (!hostsim::ModuleLoaded()) hostsim::ResetWorld();
    const std::string live = hostsim::DescribeLiveObjects();
    if (!live.empty()) {
      ADD_FAILURE() << "objects left alive after the test: " << live;
    }
    for (const std::string& misuse : hostsim::Misuses()) ADD_FAILURE() << "host misuse: " << misuse;
    hostsim::ClearMisuses();
    // Every pointer-check report the module made names the line of its own source that holds it.
    for (const hostsim::PointerCheck& check : hostsim::PointerChecks())
      if (const std::string problem = mektest::PointerCheckAgainstSources(check); !problem.empty()) ADD_FAILURE() << problem;
    hostsim::ClearPointerChecks();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new HostHygiene);
  return RUN_ALL_TESTS();
}
