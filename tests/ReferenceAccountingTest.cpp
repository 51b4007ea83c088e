// The host's reference accounting with a module, against a module made to give back references it
// was never handed: each release beyond its balance is reported with the class, the module's
// operation and how the object reached it, and is not made.
#include <dlfcn.h>

#include <functional>

#include "support/HostFixture.h"

namespace {

class ReferenceAccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::ResetWorld();
    ASSERT_EQ(hostsim::LoadModule(MEK_FAULT_REFERENCES_PATH), S_OK);
    m_module = dlopen(hostsim::LoadedModuleFile().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(m_module, nullptr);
    mektest::SetUpPanelWorld();
  }
  void TearDown() override {
    if (m_module) dlclose(m_module);
    hostsim::ResetWorld();
    hostsim::UnloadModule();
  }
  template <class F>
  F Function(const char* iName) {
    return reinterpret_cast<F>(dlsym(m_module, iName));
  }
  // The count of iObject, read by taking a reference and giving it back from test code.
  static uint32_t CountOf(ZORBaseUnknown* iObject) {
    const uint32_t count = iObject->AddRef() - 1;
    iObject->Release();
    return count;
  }

  void* m_module = nullptr;
};

TEST_F(ReferenceAccountingTest, ReleaseOfALentOrUnheldReferenceIsReportedAndNotMade) {
  ZORHandle<ZORICAfrComponent> component;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog",
                                                        component.Receive());
  ASSERT_TRUE(component);
  ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor();
  ASSERT_TRUE(editor && editor->GetCSO() && ZORFrmLayout::GetCurrentLayout());

  using Plain = void (*)();
  using OnObject = void (*)(ZORBaseUnknown*);
  using OnName = void (*)(const char*);
  struct Case {
    const char* function;
    std::function<void()> call;
    ZORBaseUnknown* object;  // whose count must stay as it was
    const char* reported;
  };
  const Case cases[] = {
      {"FaultReleaseCurrentViewer", [&] { Function<Plain>("FaultReleaseCurrentViewer")(); },
       ZORVizViewer::GetCurrentViewer(),
       "HostViewer by the module beyond the references it was handed (0 handed, 0 "
       "given back); it was only lent by GetCurrentViewer, in FaultReleaseCurrentViewer"},
      {"FaultReleaseCurrentLayout", [&] { Function<Plain>("FaultReleaseCurrentLayout")(); },
       ZORFrmLayout::GetCurrentLayout(), "it was only lent by GetCurrentLayout, in FaultReleaseCurrentLayout"},
      {"FaultReleaseCurrentEditor", [&] { Function<Plain>("FaultReleaseCurrentEditor")(); }, editor,
       "it was only lent by GetCurrentEditor, in FaultReleaseCurrentEditor"},
      {"FaultReleaseSelection", [&] { Function<Plain>("FaultReleaseSelection")(); }, editor->GetCSO(),
       "it was only lent by GetCSO, in FaultReleaseSelection"},
      {"FaultReleaseImplementation",
       [&] { Function<OnObject>("FaultReleaseImplementation")(component.get()); }, component.get(),
       "it was only lent by GetImpl, in FaultReleaseImplementation"},
      {"FaultReleaseComponentTwice", [&] { Function<OnName>("FaultReleaseComponentTwice")("Dialog"); },
       component.get(),
       "Release of a hostsim::internal::FrameComponent by the module beyond the references it was handed (1 handed, 1 "
       "given back); it last came through ZORCAfrGetComponent, in FaultReleaseComponentTwice"},
      {"FaultAddRefOnceReleaseTwice",
       [&] { Function<OnObject>("FaultAddRefOnceReleaseTwice")(component.get()); }, component.get(),
       "(2 handed, 2 given back); it last came through AddRef, in FaultAddRefOnceReleaseTwice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    hostsim::ClearMisuses();
    const uint32_t before = CountOf(c.object);
    c.call();
    EXPECT_EQ(CountOf(c.object), before) << "the release beyond the balance was made";
    ASSERT_EQ(hostsim::Misuses().size(), 1u);
    EXPECT_NE(hostsim::Misuses()[0].find(c.reported), std::string::npos) << hostsim::Misuses()[0];
  }
  hostsim::ClearMisuses();
  // A lent pointer the module takes its own reference on may be given back.
  Function<Plain>("KeepAndGiveBackTheViewer")();
  EXPECT_TRUE(hostsim::Misuses().empty());
}

}  // namespace
