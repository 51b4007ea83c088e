// The host's reference accounting with a module, against a module made to give back references it
// was never handed: each release beyond its balance is reported with the class, the module's
// operation and how the object reached it, and is not made.
#include <functional>

#include "hostsim/SharedLibrary.h"
#include "support/HostFixture.h"

namespace {

class ReferenceAccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::ResetWorld();
    const std::string plugin = mektest::PluginPath("MEK_FAULT_REFERENCES_PATH", MEK_FAULT_REFERENCES_PATH);
    ASSERT_EQ(hostsim::LoadModule(plugin), S_OK);
    m_module = hostsim::FindMappedLibrary(hostsim::LoadedModuleFile());
    ASSERT_NE(m_module, nullptr);
    mektest::SetUpPanelWorld();
  }
  void TearDown() override {
    hostsim::CloseSharedLibrary(m_module);
    hostsim::ResetWorld();
    hostsim::UnloadModule();
  }
  template <class F>
  F Function(const char* iName) {
    return reinterpret_cast<F>(hostsim::SharedLibrarySymbol(m_module, iName));
  }
  // The count of iObject, read by taking a reference and giving it back from test code.
  static uint32_t CountOf(ZORBaseUnknown* iObject) {
    const uint32_t count = iObject->AddRef() - 1;
    iObject->Release();
    return count;
  }

  // The test's own handle on the mapped library, used for symbol lookup and closed in TearDown
  // separately from unloading the module.
  void* m_module = nullptr;
};

TEST_F(ReferenceAccountingTest, ReleaseOfALentOrUnheldReferenceIsReportedAndNotMade) {
  // This handle keeps a reference for the whole test, so the component stays alive through all
  // rows that act on it, whether they receive its pointer or look it up by the name "Dialog".
  ZORHandle<ZORICAfrComponent> component;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog",
                                                        component.Receive());
  ASSERT_TRUE(component);
  ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor();
  // The table below calls GetCSO on the editor and reads the counts of these objects, so each has
  // to exist before the table is built.
  ASSERT_TRUE(editor && editor->GetCSO() && ZORFrmLayout::GetCurrentLayout());

  using Plain = void (*)();
  using OnObject = void (*)(ZORBaseUnknown*);
  using OnName = void (*)(const char*);
  // One row per function of the fault module. The functions differ in signature, so each call is
  // wrapped in a lambda and the loop can treat the rows alike.
  struct Case {
    const char* function;
    std::function<void()> call;
    ZORBaseUnknown* object;  // whose count must stay as it was
    // A fragment looked for inside the reported message, so a row can leave out the parts it does
    // not pin down.
    const char* reported;
  };
  // The order of the rows matters, because clearing the misuses does not clear the balances. The
  // last two rows act on the same component: the first of them ends at 1 handed and 1 given back,
  // and the last expects 2 and 2, which is that balance plus one AddRef and one permitted Release.
  // Only the release after that is refused.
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
    // Cleared for each row, so that the check for exactly one misuse sees this row's report alone.
    hostsim::ClearMisuses();
    const uint32_t before = CountOf(c.object);
    c.call();
    // Had the host carried out the excess release, the count would be before - 1. The component
    // rows also show that the permitted releases balanced the references taken.
    EXPECT_EQ(CountOf(c.object), before) << "the release beyond the balance was made";
    // An ASSERT, since the next line reads element 0. Exactly one also means that the permitted
    // releases in a row were not reported.
    ASSERT_EQ(hostsim::Misuses().size(), 1u);
    EXPECT_NE(hostsim::Misuses()[0].find(c.reported), std::string::npos) << hostsim::Misuses()[0];
  }
  hostsim::ClearMisuses();
  // References a service gives back for the module count as the module's releases.
  hostsim::AddObject({"P1", "P1", "Part", 0, true});
  ZORListPtrZORListPtrZORIAdpPLMIdentificator owned;
  // The copy is made by test code, so the references in the list are not entered as handed to the
  // module. That is why the message below expects 0 handed, although the list does hold a
  // reference.
  ZORPLMSpecificationUtilities::Copy(hostsim::MakePathList({{{"P1"}}}), owned);
  ZORIAdpPLMIdentificator* identificator = hostsim::Identificator("P1");
  // Read after the copy, so it includes the copy's reference. The refused release must leave the
  // count at this value, and the test then gives that reference back itself.
  const uint32_t before = CountOf(identificator);
  hostsim::ClearMisuses();
  Function<void (*)(ZORListPtrZORListPtrZORIAdpPLMIdentificator*)>("FaultReleasePathsItDoesNotOwn")(&owned);
  ASSERT_EQ(hostsim::Misuses().size(), 1u);
  EXPECT_NE(hostsim::Misuses()[0].find("ReleaseAdpPLMIdentificator of a hostsim::internal::PlmIdentificator by the "
                                       "module beyond the references it was handed (0 handed, 0 given back)"),
            std::string::npos)
      << hostsim::Misuses()[0];
  EXPECT_EQ(CountOf(identificator), before) << "the release beyond the balance was made";
  identificator->Release();  // the copy's reference, which the refused release left
  hostsim::ClearMisuses();
  // A lent pointer the module takes its own reference on may be given back.
  Function<Plain>("KeepAndGiveBackTheViewer")();
  // The module's own AddRef raises its balance to one, so the Release that follows is covered and
  // nothing is reported, in contrast to the first row of the table above.
  EXPECT_TRUE(hostsim::Misuses().empty());
}

// A reference the module took and kept is named by class and how it came, and the host can take it
// back once the module holds nothing, so that a leak does not outlive the run that made it.
TEST_F(ReferenceAccountingTest, ReferencesTheModuleKeepsAreNamedAndTakenBack) {
  EXPECT_EQ(hostsim::DescribeOutstandingReferences(), "");
  Function<void (*)()>("FaultKeepTheViewer")();
  EXPECT_NE(hostsim::DescribeOutstandingReferences().find("1 reference the module holds: 1 "), std::string::npos)
      << hostsim::DescribeOutstandingReferences();
  EXPECT_NE(hostsim::DescribeOutstandingReferences().find("HostViewer (AddRef)"), std::string::npos)
      << hostsim::DescribeOutstandingReferences();
  hostsim::ResetWorld();
  EXPECT_NE(hostsim::DescribeLiveObjects().find("HostViewer"), std::string::npos) << "the kept viewer went";
  EXPECT_EQ(hostsim::TakeBackOutstandingReferences().find("1 reference the module holds"), 0u);
  EXPECT_EQ(hostsim::DescribeOutstandingReferences(), "");
  EXPECT_EQ(hostsim::DescribeLiveObjects(), "");
}

// Arguments that break a host call's contract, one per function of the fault module.
TEST_F(ReferenceAccountingTest, ArgumentsBreakingTheContractsAreReported) {
  ZORHandle<ZORICAfrComponent> component;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent("ZORFilterWebViewer.xml", "ZORWebFilterViewer", "Dialog",
                                                        component.Receive());
  ASSERT_TRUE(component);
  ZORHandle<ZORICAfrComponentElement> element;
  component->GetComponentElement(element.Receive(), "WebFilterUrlViewer");
  ASSERT_TRUE(element);
  ZORHandle<ZORICAfrProperty> url;
  ZORHandle<ZORICAfrProperty> flag;
  element->GetProperty("Url", url.Receive());
  element->GetProperty("UseContextMenuFlag", flag.Receive());
  ASSERT_TRUE(url && flag);
  ZORIPLMSpecification* specification = hostsim::AddSpecification("faults", {});
  ASSERT_NE(specification, nullptr);
  ZORBaseUnknown_var first;
  ZORHandle<ZORIPLMQueryFilter> queryFilter;
  specification->GetQueryFilter(first.Receive(), queryFilter.Receive());
  ASSERT_TRUE(queryFilter);
  const ZORPLMID path = hostsim::ComplexId({"A", "B"});

  using Plain = void (*)();
  struct Case {
    const char* function;
    std::function<void()> call;
    const char* reported;
  };
  const Case cases[] = {
      {"FaultOutParameterNotEmpty",
       [&] { Function<void (*)(const char*)>("FaultOutParameterNotEmpty")("Dialog"); },
       "ZORCAfrGetComponent with an out-parameter that is not empty"},
      {"FaultEmptyInstanceName", [&] { Function<Plain>("FaultEmptyInstanceName")(); },
       "ZORCAfrDeleteComponent with an empty name"},
      {"FaultSetControllerWithoutController",
       [&] { Function<void (*)(ZORICAfrComponent*)>("FaultSetControllerWithoutController")(component.get()); },
       "SetController without a controller on \"Dialog\""},
      {"FaultSetViewerWithAComponent",
       [&] { Function<void (*)(ZORICAfrComponent*)>("FaultSetViewerWithAComponent")(component.get()); },
       "which is no viewer of the host"},
      {"FaultUrlBoxedAsInt", [&] { Function<void (*)(ZORICAfrProperty*)>("FaultUrlBoxedAsInt")(url.get()); },
       "SetValue of \"Url\" with a value that is no boxed string"},
      {"FaultContextMenuFlagTwo",
       [&] { Function<void (*)(ZORICAfrProperty*)>("FaultContextMenuFlagTwo")(flag.get()); },
       "SetValue of \"UseContextMenuFlag\" with a value that is no boxed 0 or 1"},
      {"FaultSubscribeToAnUnknownNotification",
       [&] {
         Function<void (*)(ZORBaseUnknown*)>("FaultSubscribeToAnUnknownNotification")(hostsim::SelectionSet());
       },
       "AddCallback for the notification \"NoSuchNotification\", which no publisher of the host sends"},
      {"FaultRemoveNoSubscription", [&] { Function<Plain>("FaultRemoveNoSubscription")(); },
       "RemoveCallback of 0, which is no subscription"},
      {"FaultAddSimplePath",
       [&] { Function<void (*)(ZORIPLMQueryFilter*)>("FaultAddSimplePath")(queryFilter.get()); },
       "AddPath of a path that is not complex"},
      {"FaultAddPathWithFlags",
       [&] {
         Function<void (*)(ZORIPLMQueryFilter*, const ZORPLMID*)>("FaultAddPathWithFlags")(queryFilter.get(), &path);
       },
       "AddPath with the flags 1"},
      {"FaultHighlightNullIdentifier", [&] { Function<Plain>("FaultHighlightNullIdentifier")(); },
       "HighlightOccurrence of a null identifier"},
      {"FaultPopUpWithoutKey", [&] { Function<Plain>("FaultPopUpWithoutKey")(); },
       "NotificationPopUP with an empty name"},
      {"FaultIdentifierOfNoIdentificator", [&] { Function<Plain>("FaultIdentifierOfNoIdentificator")(); },
       "GetPLMIDFromAdpIdentificator without an identificator"},
      {"FaultImplementationWithFlag",
       [&] { Function<void (*)(ZORBaseUnknown*)>("FaultImplementationWithFlag")(component.get()); },
       "GetImpl with the flag 1"},
      {"FaultMessageWithParametersMissing", [&] { Function<Plain>("FaultMessageWithParametersMissing")(); },
       "BuildMessage with 2 parameters and no list"},
      {"FaultArgumentWithNegativeIndex", [&] { Function<Plain>("FaultArgumentWithNegativeIndex")(); },
       "QMTSysTSGetArg with the index -1 and the count 0"},
      {"FaultEnvironmentWithoutName", [&] { Function<Plain>("FaultEnvironmentWithoutName")(); },
       "ZORGetEnv with an empty name"},
      {"FaultControllerWithAFlag", [&] { Function<Plain>("FaultControllerWithAFlag")(); },
       "a component controller constructed with the flags 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    hostsim::ClearMisuses();
    c.call();
    ASSERT_EQ(hostsim::Misuses().size(), 1u) << (hostsim::Misuses().empty() ? "" : hostsim::Misuses().back());
    EXPECT_NE(hostsim::Misuses()[0].find(c.reported), std::string::npos) << hostsim::Misuses()[0];
  }

  // A selection walked without InitToLeafElement, and a null occurrence asked about.
  hostsim::ClearMisuses();
  ZORBaseUnknown* walker = Function<ZORBaseUnknown* (*)(ZORBaseUnknown*)>("SubscribeFaultyWalker")(hostsim::SelectionSet());
  ASSERT_NE(walker, nullptr);
  hostsim::ChangeSelection({{false, {{hostsim::PathElementSpec::Product, {"A"}, ""},
                                     {hostsim::PathElementSpec::Occurrence, {"A", "B"}, "b"}}}});
  walker->Release();
  EXPECT_EQ(hostsim::Misuses(), (std::vector<std::string>{"NextFatherElement before InitToLeafElement",
                                                          "fltGetPLMIDFromOccurrence without an occurrence"}));
  hostsim::ClearMisuses();

  // An occurrence resolved through its sub-path instead of the selection path: the identifier
  // depends on the path, and a sub-path made of one is not the selection's.
  walker = Function<ZORBaseUnknown* (*)(ZORBaseUnknown*)>("SubscribeSubPathWalker")(hostsim::SelectionSet());
  ASSERT_NE(walker, nullptr);
  hostsim::ChangeSelection({{false, {{hostsim::PathElementSpec::Product, {"A"}, ""},
                                     {hostsim::PathElementSpec::Occurrence, {"A", "B"}, "b"},
                                     {hostsim::PathElementSpec::Product, {"C"}, "c"}}}});
  walker->Release();
  ASSERT_EQ(hostsim::Misuses().size(), 1u);
  EXPECT_EQ(hostsim::Misuses()[0].rfind("fltGetPLMIDFromOccurrence through a path that is none of the selection's", 0), 0u)
      << hostsim::Misuses()[0];
  hostsim::ClearMisuses();
  hostsim::ClearJournal();
}

}  // namespace
