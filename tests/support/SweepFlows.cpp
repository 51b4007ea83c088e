// The flows the sweeps cover, the worlds they run in and the re-entrant actions.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/Outcome.h"
#include "support/Sweep.h"

namespace mektest::sweep {
namespace {

using hostsim::PathElementSpec;
using hostsim::Payload;

// ---- Worlds ----

// Objects of every core kind, a specification whose repair lists sort five paths into all three
// ranges and repair two node lists, and a two-path filter.
void ArrangeDialogWorld() {
  // Called from arrange functions, which Run invokes after ResetWorld, so everything the dialog
  // needs has to be put in place again here for each run.
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  hostsim::SetStartupArg("Url", "http://h");
  int kind = 0;
  // The running counter modulo 4 spreads the eight objects over kinds 0 to 3: a and e get 0, b and
  // f get 1, c and g get 2, d and x get 3. Adding an id before the end shifts the kinds of those
  // after it.
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "x"})
    hostsim::AddObject({id, std::string("l") + id, std::string("Object ") + id, kind++ % 4});
  hostsim::SpecificationSpec setup;
  // The specification is tied to object x, the last one added above; OpenDialog passes the same x
  // as the identificator, so the two have to stay in step.
  setup.identificator = "x";
  setup.configuration = {"cfg1", "cfg2"};
  setup.repairFirst = {"f1"};
  setup.repairSecond = {"1", "3"};
  // The four entries start with empty lists. After an apply, ExpectApplied looks up 1, 1 for this
  // specification and expects c and d there, so shrinking this table breaks the apply and save
  // flows.
  setup.children = {hostsim::FilterChildSpec{{{4, {}}, {4, {}}, {4, {}}, {4, {}}}}};
  hostsim::AddSpecification("setup", setup);
}

// Opens the dialog through the service and leaves the new component's name in the world, where the
// message acts and the checks look for it. Without a service it answers E_FAIL and leaves the
// recorded name untouched.
HRESULT OpenDialog(SweepWorld& ioWorld) {
  const auto& paths = hostsim::MakePathList({std::vector<std::string>{"a", "b"}, std::vector<std::string>{"c"}});
  const auto& additional = hostsim::MakePathList({std::vector<std::string>{"d"}});
  ZORIImmFilterWebInWin* service = ioWorld.Service();
  if (!service) return E_FAIL;
  // The service call gives back no window name, so the new dialog is found by comparing the
  // component count before and after. With one component before and two after, the last name in
  // the list is taken as the dialog.
  const std::size_t before = hostsim::ComponentNames().size();
  // The operation has to exist before the service call and receive its result afterwards, so that
  // the call made in between falls inside it.
  hostsim::HostOperation operation("open dialog", "My filter", hostsim::Opens::Dialog);
  const HRESULT result = service->OpenExplicitFilterDialog(
      5, u"My filter", u"two", u"three", u"four", hostsim::Specification("setup"), hostsim::Identificator("x"), paths,
      additional);
  operation.Result(result);
  const std::vector<std::string> names = hostsim::ComponentNames();
  // When no component was added the name is emptied rather than left at an older dialog, which
  // makes DialogOpen answer false after an opening that produced nothing.
  ioWorld.dialog = names.size() > before ? names.back() : std::string();
  return result;
}

// A component alone does not count as an open dialog: its controller must be attached too. An
// empty name gives false whatever the host returns for it.
bool DialogOpen(const SweepWorld& iWorld) {
  const auto state = hostsim::Component(iWorld.dialog);
  return !iWorld.dialog.empty() && state && state->hasController;
}

// An ASSERT leaves only this function, not the run that called it. Run therefore asks for a fatal
// failure after arranging and does not start the act when one occurred.
void ArrangeOpenDialog(SweepWorld& ioWorld) {
  ArrangeDialogWorld();
  ASSERT_EQ(OpenDialog(ioWorld), S_OK);
  ASSERT_TRUE(DialogOpen(ioWorld));
}

// Both the panel flows and the re-entrant actions open the panel through here. The early E_FAIL
// comes before the HostOperation is built, so an attempt without a service is not recorded as an
// operation.
HRESULT OpenPanel(SweepWorld& ioWorld, const char* iPhysicalId) {
  ZORIImmFilterWebInWin* service = ioWorld.Service();
  if (!service) return E_FAIL;
  hostsim::HostOperation operation("open panel", iPhysicalId, hostsim::Opens::Panel);
  const HRESULT result = service->OpenAdvancedFilterPanel(hostsim::SimpleId(iPhysicalId));
  operation.Result(result);
  return result;
}

// The newest dialog component, whether or not its controller is attached yet; "" when none.
std::string NewestDialog() {
  // The loop keeps the last name with the dialog prefix, so it relies on the host listing
  // components in order of creation. rfind with position 0 tests only the start of the name.
  std::string newest;
  for (const std::string& name : hostsim::ComponentNames())
    if (name.rfind("ZORWebFilterViewer", 0) == 0) newest = name;
  return newest;
}

// Leaves the panel open and shown for P1 with the service already obtained, so a flow that starts
// from here is measured from its own message or call onwards.
void ArrangeOpenPanel(SweepWorld& ioWorld) {
  SetUpPanelWorld(PanelWorld::Served);
  ASSERT_EQ(OpenPanel(ioWorld, "P1"), S_OK);
  ASSERT_TRUE(PanelShown());
}

// Looks for one call by its exact function name among those the page received; arguments and
// repeats do not matter to the answer.
bool PageReceived(const std::string& iInstance, const std::string& iFunction) {
  for (const hostsim::PageCall& call : hostsim::PageCalls(iInstance))
    if (call.function == iFunction) return true;
  return false;
}

// Five paths holding seven identifiers in all. ExpectApplied checks how they are sorted: three end
// up as query paths, and the third path, c and d, turns up in a repaired node list.
const std::u16string kApplyValue = u"[[\"a\"],[\"b\"],[\"c\",\"d\"],[\"e\"],[\"f\",\"g\"]]";

// The middle entry has its flag set and no elements; the other two carry two elements each and
// between them use Product, Occurrence and RepOccurrence. The list is built once, and the
// selection flow and the re-entrant actions share it.
const std::vector<hostsim::SelectionEntry>& Selection() {
  static const std::vector<hostsim::SelectionEntry> selection = {
      {false, {{PathElementSpec::Product, {"Root"}, ""}, {PathElementSpec::Occurrence, {"A", "B"}, "Bolt.1"}}},
      {true, {}},
      {false,
       {{PathElementSpec::Occurrence, {"A", "B"}, "occ"}, {PathElementSpec::RepOccurrence, {"A", "B", "R"}, "rep"}}},
  };
  return selection;
}

// ---- Acts ----

using Act = std::function<std::optional<HRESULT>(SweepWorld&)>;

// The message is moved into the act, but the dialog's name is read from the world only when the
// act runs, because the flow table is built before any dialog exists.
Act SendToDialog(std::u16string iMessage) {
  return [message = std::move(iMessage)](SweepWorld& w) -> std::optional<HRESULT> {
    hostsim::SendPageMessage(w.dialog, Payload::Of(message));
    // An empty result means there is no HRESULT to judge, so Run skips the flow's done test for
    // page messages and relies on expect and the general checks.
    return std::nullopt;
  };
}

// Only the pointer is captured, not the text, so the argument has to outlive the flow table.
// String literals do.
Act SendToPanel(const char* iMessage) {
  return [iMessage](SweepWorld&) -> std::optional<HRESULT> {
    hostsim::SendPageMessage(kPanelComponent, Payload::Of(iMessage));
    return std::nullopt;
  };
}

// Hands the service's HRESULT on, unlike the message acts, so Run can hold a success against the
// flow's done test. The identifier is kept as a pointer and must stay valid.
Act OpenPanelAct(const char* iPhysicalId) {
  return [iPhysicalId](SweepWorld& w) -> std::optional<HRESULT> { return OpenPanel(w, iPhysicalId); };
}

// Apply and save share these checks and differ only in the stored flag: false for apply, true for
// save. In both cases the dialog must be gone afterwards.
std::function<void(SweepWorld&)> ExpectApplied(bool iStored) {
  return [iStored](SweepWorld& w) {
    // Has to be an ASSERT, as the next line indexes the first element and an empty list would be
    // read out of bounds.
    ASSERT_EQ(hostsim::AppliedFilters().size(), 1u);
    EXPECT_EQ(hostsim::AppliedFilters()[0].stored, iStored);
    EXPECT_EQ(hostsim::QueryFilterPaths("setup").size(), 3u);
    EXPECT_EQ(hostsim::FilterNodePLMIDs("setup", 1, 1), (std::vector<std::string>{"c", "d"}));
    EXPECT_FALSE(hostsim::Component(w.dialog));
  };
}

// A service operation passed on to the host: done when the host's service was called.
Flow PassThrough(const char* iName, const char* iCall, std::function<HRESULT(ZORIImmFilterWebInWin&)> iOperation) {
  // The service is obtained while arranging, so its creation is neither counted nor faulted in the
  // act. Expect wants exactly one host call, while done is content with at least one and also
  // judges faulted runs.
  return {iName, Flow::Dialog,
          [](SweepWorld& w) {
            ArrangeDialogWorld();
            ASSERT_NE(w.Service(), nullptr);
          },
          [iOperation](SweepWorld& w) -> std::optional<HRESULT> {
            ZORIImmFilterWebInWin* service = w.Service();
            // With the service missing the act answers a failure, which Run accepts although the
            // host's service was never reached.
            return service ? iOperation(*service) : E_FAIL;
          },
          [iCall](SweepWorld&) { EXPECT_EQ(mektest::Calls(iCall).size(), 1u); },
          [iCall](SweepWorld&) { return !mektest::Calls(iCall).empty(); }};
}

// Builds the table that the sweeps index. The members follow the order name, kind, arrange, act,
// expect and done, and the flows that unload the module or expect pointer-check reports set
// further members at the end.
std::vector<Flow> MakeFlows() {
  // One message with two labels is expected to lead to two probe calls, which is why the start and
  // end probe flows check for a count of 2.
  const std::u16string perfo = u"{\"appId\":\"A\",\"stepName\":\"s\",\"label\":[\"l1\",\"l2\"]}";
  std::vector<Flow> flows = {
      {"module load and registration", Flow::Load, [](SweepWorld&) {},
       [](SweepWorld&) -> std::optional<HRESULT> { return hostsim::LoadModule(mektest::ModulePath()); },
       [](SweepWorld&) { EXPECT_EQ(hostsim::Registrations().size(), 5u); }},
      {"create the filter service and its tie", Flow::Dialog, [](SweepWorld&) {},
       [](SweepWorld& w) -> std::optional<HRESULT> {
         // Here creating the service is itself the act. The pointer stays in the world, and expect
         // asks for it again, which returns the cached one when the creation succeeded.
         w.Service();
         return std::nullopt;
       },
       [](SweepWorld& w) { EXPECT_NE(w.Service(), nullptr); }},
      {"open the dialog", Flow::Dialog,
       [](SweepWorld& w) {
         ArrangeDialogWorld();
         // Obtaining the service now keeps its creation out of the act, so the counted points
         // belong to opening the dialog.
         ASSERT_NE(w.Service(), nullptr);
       },
       [](SweepWorld& w) -> std::optional<HRESULT> { return OpenDialog(w); },
       [](SweepWorld& w) {
         // Stops before the next line dereferences the component's state, which is empty when no
         // dialog came up.
         ASSERT_TRUE(DialogOpen(w));
         // The title is expected to end in the name OpenDialog passed as its second argument,
         // after the prefix.
         EXPECT_EQ(hostsim::Component(w.dialog)->title, u"Update Filter-My filter");
       },
       [](SweepWorld& w) { return DialogOpen(w); }},
      PassThrough("ExploreAndRepairFilter", "ExploreAndRepairFilter",
                  [](ZORIImmFilterWebInWin& s) { return s.ExploreAndRepairFilter(hostsim::Identificator("x")); }),
      PassThrough("ValidateFilter", "ValidateFilter",
                  [](ZORIImmFilterWebInWin& s) { return s.ValidateFilter(hostsim::Identificator("x")); }),
      PassThrough("DisplayRepairFilterWarning", "DisplayRepairFilterWarning",
                  [](ZORIImmFilterWebInWin& s) { return s.DisplayRepairFilterWarning(); }),
      {"ready handshake", Flow::Dialog, ArrangeOpenDialog, SendToDialog(u"Filter_Ready"),
       [](SweepWorld& w) { EXPECT_TRUE(PageReceived(w.dialog, "BuildGoodPaths")); }},
      {"apply", Flow::Dialog, ArrangeOpenDialog, SendToDialog(u"ApplyButton=" + kApplyValue), ExpectApplied(false)},
      {"save", Flow::Dialog, ArrangeOpenDialog, SendToDialog(u"SaveButton=" + kApplyValue), ExpectApplied(true)},
      {"cross highlight", Flow::Dialog, ArrangeOpenDialog, SendToDialog(u"CrossHighlight=[\"a\",\"b\"]\"c\"]"),
       [](SweepWorld&) { EXPECT_EQ(hostsim::Highlighted().size(), 2u); }},
      {"usage probe", Flow::Dialog, ArrangeOpenDialog,
       SendToDialog(u"AddUsageProbe={\"appId\":\"A\",\"category\":\"C\",\"label\":\"L\",\"value\":3}"),
       [](SweepWorld&) { EXPECT_EQ(mektest::Calls("AddUsageProbe").size(), 1u); }},
      {"start probe", Flow::Dialog, ArrangeOpenDialog, SendToDialog(u"StartPerfoProbe=" + perfo),
       [](SweepWorld&) { EXPECT_EQ(mektest::Calls("StartPerfoProbe").size(), 2u); }},
      {"end probe", Flow::Dialog, ArrangeOpenDialog, SendToDialog(u"EndPerfoProbe=" + perfo),
       [](SweepWorld&) { EXPECT_EQ(mektest::Calls("EndPerfoProbe").size(), 2u); }},
      {"cancel the dialog", Flow::Dialog, ArrangeOpenDialog, SendToDialog(u"CancelButton="),
       [](SweepWorld& w) { EXPECT_FALSE(hostsim::Component(w.dialog)); }},
      {"close the dialog window", Flow::Dialog, ArrangeOpenDialog,
       [](SweepWorld& w) -> std::optional<HRESULT> {
         hostsim::CloseWindow(w.dialog);
         return std::nullopt;
       },
       [](SweepWorld& w) { EXPECT_FALSE(hostsim::Component(w.dialog)); }},
      {"unload with the dialog open", Flow::Dialog, ArrangeOpenDialog,
       [](SweepWorld& w) -> std::optional<HRESULT> {
         // The world's references lead into the module, so they are given back before it is
         // unloaded. Release also clears the pointers, and a later Service call then starts
         // afresh.
         w.Release();
         hostsim::UnloadModule();
         return std::nullopt;
       },
       [](SweepWorld&) {
         // The dialog was still open, so its controller and the controller's tie are each expected
         // to be kept with one reference. The comparison is on the whole text, so one more
         // reference or object fails it.
         EXPECT_EQ(hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState()),
                   "kept with the module: MEKWebInWinFilterController (1 reference), "
                   "TIEZORICAfrComponentControllerMEKWebInWinFilterController (1 reference)");
       },
       nullptr, false, true},
      {"open the panel", Flow::Panel,
       [](SweepWorld& w) {
         SetUpPanelWorld(PanelWorld::Served);
         ASSERT_NE(w.Service(), nullptr);
       },
       OpenPanelAct("P1"),
       [](SweepWorld&) {
         // The shown test comes first because the URL is read through the component's optional
         // state.
         ASSERT_TRUE(PanelShown());
         EXPECT_FALSE(hostsim::Component(kPanelComponent)->url.empty());
       },
       [](SweepWorld&) { return PanelShown(); }},
      {"open the panel without an editor", Flow::Panel,
       [](SweepWorld& w) {
         SetUpPanelWorld(PanelWorld::Served);
         // Set after the world is built and before the act. The panel is still expected to open,
         // only without subscribing to anything.
         hostsim::SetEditor(false);
         ASSERT_NE(w.Service(), nullptr);
       },
       OpenPanelAct("P1"),
       [](SweepWorld&) {
         ASSERT_TRUE(PanelShown());
         EXPECT_EQ(hostsim::SubscriptionCount(), 0);
       },
       [](SweepWorld&) { return PanelShown(); }},
      {"open the panel without a current viewer", Flow::Panel,
       [](SweepWorld& w) {
         SetUpPanelWorld(PanelWorld::Served);
         // The panel has to open without a viewer too, and its component then carries no viewer
         // identifier.
         hostsim::SetCurrentViewer(std::nullopt);
         ASSERT_NE(w.Service(), nullptr);
       },
       OpenPanelAct("P1"),
       [](SweepWorld&) {
         ASSERT_TRUE(PanelShown());
         EXPECT_FALSE(hostsim::Component(kPanelComponent)->viewerId);
       },
       [](SweepWorld&) { return PanelShown(); }},
      {"open the panel without a layout", Flow::Panel,
       [](SweepWorld& w) {
         SetUpPanelWorld(PanelWorld::Served);
         // The one flow whose clean run is meant to open nothing. As done stays false, the call
         // must answer a failure or Run reports a false success, and exactly one pointer-check
         // report, for pLayout, is expected.
         hostsim::SetLayout(false);
         ASSERT_NE(w.Service(), nullptr);
       },
       OpenPanelAct("P1"), [](SweepWorld&) { EXPECT_TRUE(hostsim::ComponentNames().empty()); },
       [](SweepWorld&) { return PanelShown(); }, true, false, {"pLayout"}},
      {"re-show the panel", Flow::Panel,
       [](SweepWorld& w) {
         ArrangeOpenPanel(w);
         // Close only hides the panel, so the component is still there when the act asks for it
         // again.
         hostsim::SendPageMessage(kPanelComponent, Payload::Of("Close"));
       },
       OpenPanelAct("P1"),
       [](SweepWorld&) {
         ASSERT_TRUE(hostsim::Component(kPanelComponent));
         EXPECT_TRUE(hostsim::Component(kPanelComponent)->visible);
         // The journal is cleared after arranging, so zero means the act itself instantiated
         // nothing and the hidden panel was used again.
         EXPECT_EQ(mektest::Calls("ZORCAfrInstantiateComponent").size(), 0u);
       },
       [](SweepWorld&) { return PanelShown(); }},
      {"rebuild the panel", Flow::Panel,
       [](SweepWorld& w) {
         ArrangeOpenPanel(w);
         // The viewer changes between the two openings. Expect then reads viewer-2 from the
         // component, so a panel that merely reappeared with its old viewer would fail.
         hostsim::SetCurrentViewer("viewer-2");
       },
       OpenPanelAct("P2"),
       [](SweepWorld&) {
         ASSERT_TRUE(hostsim::Component(kPanelComponent));
         EXPECT_EQ(hostsim::Component(kPanelComponent)->viewerId, "viewer-2");
       },
       [](SweepWorld&) { return PanelShown(); }},
      {"rebuild the panel with no current viewer", Flow::Panel,
       [](SweepWorld& w) {
         ArrangeOpenPanel(w);
         // The panel was opened with a viewer and is asked for again without one; the old viewer
         // identifier must not survive in the component.
         hostsim::SetCurrentViewer(std::nullopt);
       },
       OpenPanelAct("P2"),
       [](SweepWorld&) {
         ASSERT_TRUE(hostsim::Component(kPanelComponent));
         EXPECT_FALSE(hostsim::Component(kPanelComponent)->viewerId);
       },
       [](SweepWorld&) { return PanelShown(); }},
      {"reopen the panel after PanelClosed", Flow::Panel,
       [](SweepWorld& w) {
         ArrangeOpenPanel(w);
         hostsim::CloseWindow(kPanelComponent);
         // Confirms that closing the window removed the component, otherwise the flow would only
         // show an existing panel again.
         ASSERT_FALSE(hostsim::Component(kPanelComponent));
       },
       OpenPanelAct("P1"), [](SweepWorld&) { EXPECT_TRUE(PanelShown()); }, [](SweepWorld&) { return PanelShown(); }},
      {"panel ready message", Flow::Panel, ArrangeOpenPanel, SendToPanel("AdvFilter_Ready"),
       [](SweepWorld&) { EXPECT_TRUE(PageReceived(kPanelComponent, "Init")); }},
      {"selection change", Flow::Panel, ArrangeOpenPanel,
       [](SweepWorld&) -> std::optional<HRESULT> {
         hostsim::ChangeSelection(Selection());
         return std::nullopt;
       },
       [](SweepWorld&) { EXPECT_TRUE(PageReceived(kPanelComponent, "PassCSOToUI")); }},
      {"Close", Flow::Panel, ArrangeOpenPanel, SendToPanel("Close"),
       [](SweepWorld&) {
         ASSERT_TRUE(hostsim::Component(kPanelComponent));
         // Contrast with the PanelClosed flow: after this message the component must still exist
         // but be hidden, whereas closing the window must remove it.
         EXPECT_FALSE(hostsim::Component(kPanelComponent)->visible);
       }},
      {"PanelClosed", Flow::Panel, ArrangeOpenPanel,
       [](SweepWorld&) -> std::optional<HRESULT> {
         hostsim::CloseWindow(kPanelComponent);
         return std::nullopt;
       },
       [](SweepWorld&) { EXPECT_FALSE(hostsim::Component(kPanelComponent)); }},
      {"factory panel released", Flow::Panel, ArrangeOpenPanel,
       [](SweepWorld&) -> std::optional<HRESULT> {
         // The factory may hand back null when creation fails, so the release is conditional.
         // Expect finds no component left, which means the panel opened while arranging has to go
         // as well.
         if (ZORBaseUnknown* panel = hostsim::CreateFromFactory("MEKAdvFilterPanel")) panel->Release();
         return std::nullopt;
       },
       [](SweepWorld&) { EXPECT_TRUE(hostsim::ComponentNames().empty()); }},
      {"unload with the panel open and hidden", Flow::Panel,
       [](SweepWorld& w) {
         ArrangeOpenPanel(w);
         // Hiding the panel does not release its controller, so expect still finds the controller
         // and its tie after the unload.
         hostsim::SendPageMessage(kPanelComponent, Payload::Of("Close"));
       },
       [](SweepWorld& w) -> std::optional<HRESULT> {
         w.Release();
         hostsim::UnloadModule();
         return std::nullopt;
       },
       [](SweepWorld&) {
         EXPECT_EQ(hostsim::DescribeKeptBeyond(hostsim::ModuleProcessState()),
                   "kept with the module: MEKAdvFilterPanelController (1 reference), "
                   "TIEZORICAfrComponentControllerMEKAdvFilterPanelController (1 reference)");
       },
       nullptr, false, true},
  };
  return flows;
}

// Sends an event only to a live component that has its controller: the host has nobody else to
// deliver it to.
bool Deliverable(const std::string& iInstance) {
  const auto state = hostsim::Component(iInstance);
  return !iInstance.empty() && state && state->hasController;
}

// Unlike SendToDialog this may run at any counted point, before the dialog is recorded or after it
// is gone, so it checks at the moment of sending and otherwise does nothing.
std::function<void(SweepWorld&)> ToDialog(std::u16string iMessage) {
  return [message = std::move(iMessage)](SweepWorld& w) {
    if (Deliverable(w.dialog)) hostsim::SendPageMessage(w.dialog, Payload::Of(message));
  };
}

// The same guard for the panel, whose component name is fixed and needs nothing from the world.
// The captured pointer must outlive the action table.
std::function<void(SweepWorld&)> ToPanel(const char* iMessage) {
  return [iMessage](SweepWorld&) {
    if (Deliverable(kPanelComponent)) hostsim::SendPageMessage(kPanelComponent, Payload::Of(iMessage));
  };
}

// Runs a chain twice: a refused entry must give its depth back, so the second chain goes as deep as
// the first. A chain that always reaches the bound (iReachesBound: nothing but the bound can stop
// it) must also go somewhere and end with a refused entry that answers a failure.
void ChainTwice(SweepWorld& ioWorld, const char* iEntry, const char* iCall, const std::function<HRESULT()>& iEnter,
                bool iReachesBound) {
  // Both chains run before anything is compared. If the first admits 8 levels and the second 8,
  // all is well; 8 and then 7 means a level was not given back and is reported.
  const mektest::NestingChain first = mektest::NestToTheBound(iCall, iEnter);
  const mektest::NestingChain second = mektest::NestToTheBound(iCall, iEnter);
  if (!ioWorld.problems) return;
  if ((iReachesBound && first.admitted == 0) || second.admitted != first.admitted)
    ioWorld.problems->push_back(std::string(iEntry) + " nested to the bound twice: " + std::to_string(first.admitted) +
                                " and then " + std::to_string(second.admitted) +
                                " levels (a refused entry did not give its depth back)");
  // The refused entry's answer is optional, so it is tested before being read. A success code
  // there would tell the host that a refused call had worked.
  if (iReachesBound && first.refused && SUCCEEDED(*first.refused))
    ioWorld.problems->push_back(std::string(iEntry) + " past the nesting bound answered " +
                                std::to_string(*first.refused) + " instead of a failure");
}

// Builds the actions that are run at chosen points inside a flow. Since a flow may be in any state
// at that moment, the actions check for what they need before they use it.
std::vector<ReentryAction> MakeActions() {
  return {
      {"the dialog's page is ready", ToDialog(u"Filter_Ready")},
      {"the dialog's page cancels", ToDialog(u"CancelButton="), true},
      {"the dialog's page applies", ToDialog(u"ApplyButton=" + kApplyValue), true},
      {"the dialog's page asks for a highlight", ToDialog(u"CrossHighlight=[\"a\",\"b\"]")},
      {"the dialog's window is closed",
       [](SweepWorld& w) {
         if (Deliverable(w.dialog)) hostsim::CloseWindow(w.dialog);
       },
       true},
      {"the panel's page is ready", ToPanel("AdvFilter_Ready")},
      {"the panel's page closes", ToPanel("Close")},
      {"the panel's window is closed",
       [](SweepWorld&) {
         if (Deliverable(kPanelComponent)) hostsim::CloseWindow(kPanelComponent);
       },
       true},
      {"another event",
       [](SweepWorld& w) {
         // The list holds copies of both names, so an event that changes the world's dialog name
         // does not disturb the loop. An empty dialog name is skipped by Deliverable.
         for (const std::string& name : {w.dialog, std::string(kPanelComponent)})
           if (Deliverable(name)) hostsim::SendEvent(name, "Resized", Payload{Payload::NoArguments, {}, 0});
       }},
      {"the panel is opened", [](SweepWorld& w) { OpenPanel(w, "P1"); }, true},
      {"the panel is opened for another viewer",
       [](SweepWorld& w) {
         // The viewer has to change before the panel is opened, so that the nested request meets a
         // panel made for a different one.
         hostsim::SetCurrentViewer("viewer-2");
         OpenPanel(w, "P2");
       },
       true},
      {"a factory panel is released",
       [](SweepWorld&) {
         if (ZORBaseUnknown* panel = hostsim::CreateFromFactory("MEKAdvFilterPanel")) panel->Release();
       },
       true},
      {"the selection changes", [](SweepWorld&) { hostsim::ChangeSelection(Selection()); }},
      // The host deletes a window of the module on its own, releasing its controller if it has
      // one: that release is all a module learns of it. A window whose controller is not attached
      // yet goes too (the user closes a window as it appears), and the module learns nothing.
      {"the host deletes the dialog",
       [](SweepWorld&) {
         // The world's dialog name is filled in only after the opening call has returned, so in
         // the middle of that call the dialog can be found only by searching the components.
         if (const std::string dialog = NewestDialog(); !dialog.empty()) hostsim::DestroyComponent(dialog);
       },
       true},
      {"the host deletes the panel",
       [](SweepWorld&) {
         if (hostsim::Component(kPanelComponent)) hostsim::DestroyComponent(kPanelComponent);
       },
       true},
      // Another session deletes an object of the dialog's filter: the completion no longer finds it.
      {"an object of the filter is deleted",
       [](SweepWorld&) {
         // The test makes a second run of the action harmless to the world: once d is no longer
         // found, nothing is deleted. OpenDialog passes d as its additional path.
         if (hostsim::Identificator("d")) hostsim::DeleteFromDatabase("d");
       }},
      // Every kind of entry nests to the bound and back, twice: a service operation from inside its
      // host service, each page's ready message from inside each script, a selection change from
      // inside each forwarding.
      {"the host nests each entry to the bound twice",
       [](SweepWorld& w) {
         // Nothing but the bound can end this chain, hence the true: it must admit at least one
         // level and finish with a refused entry that answers a failure.
         if (ZORIImmFilterWebInWin* service = w.Service())
           ChainTwice(w, "DisplayRepairFilterWarning", "DisplayRepairFilterWarning",
                      [service] { return service->DisplayRepairFilterWarning(); }, true);
         if (Deliverable(w.dialog))
           ChainTwice(w, "the dialog's ready message", "ExecuteScript",
                      [&w] {
                        // The window is checked again at each level, since a nested script may
                        // have removed it. S_OK then simply ends the chain, which is why this
                        // chain is not required to reach the bound.
                        return Deliverable(w.dialog) ? hostsim::SendPageMessage(w.dialog, Payload::Of(u"Filter_Ready"))
                                                     : S_OK;
                      },
                      false);
         if (Deliverable(kPanelComponent)) {
           ChainTwice(w, "the panel's ready message", "ExecuteScript",
                      [] {
                        return Deliverable(kPanelComponent) ? hostsim::SendPageMessage(kPanelComponent, Payload::Of("AdvFilter_Ready"))
                                                   : S_OK;
                      },
                      false);
           ChainTwice(w, "a selection change", "ExecuteScript",
                      [] {
                        // A selection change yields no result here, so the chain is given S_OK,
                        // and its refused answer is not judged.
                        hostsim::ChangeSelection(Selection());
                        return S_OK;
                      },
                      false);
         }
       }},
  };
}

}  // namespace

// A re-entrant action may ask for the service while it is being asked for: what the nested request
// obtained is kept, and the outer one gives its own back.
ZORIImmFilterWebInWin* SweepWorld::Service() {
  // Creates the service on first use and caches both the object and its interface. A failed query
  // leaves the interface null but keeps the object, so the next call only repeats the query.
  if (!m_interface) {
    if (!m_service) {
      // The result goes into a local first, because a nested call may fill the member while this
      // one is still being created.
      ZORBaseUnknown* service = hostsim::CreateLateType("ZORImmFilterWebInWinImpl");
      if (m_service && service) service->Release();
      else if (service) m_service = service;
    }
    void* itf = nullptr;
    if (m_service && SUCCEEDED(m_service->QueryInterface(IID_ZORIImmFilterWebInWin, &itf)) && itf) {
      if (m_interface)
        static_cast<ZORIImmFilterWebInWin*>(itf)->Release();
      else
        m_interface = static_cast<ZORIImmFilterWebInWin*>(itf);
    }
  }
  // The world keeps the reference and callers only borrow the pointer: they must not release it,
  // nor use it after Release. Null means that creation or the query failed.
  return m_interface;
}

// Gives back each reference once and clears the pointers, so a second call does nothing and
// Service can build them anew. Run depends on this, as an act, RunAgain and the final clean-up may
// all call it.
void SweepWorld::Release() {
  if (m_interface) m_interface->Release();
  if (m_service) m_service->Release();
  m_interface = nullptr;
  m_service = nullptr;
}

// Built on first use and never changed afterwards, so indices and references to flows stay valid
// until the program ends.
const std::vector<Flow>& Flows() {
  static const std::vector<Flow> flows = MakeFlows();
  return flows;
}

// Tests are parameterised by position rather than by the flow itself; FlowTestName turns the
// position back into a name.
std::vector<std::size_t> FlowIndices() {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < Flows().size(); ++i) indices.push_back(i);
  return indices;
}

// Drops what is not alphanumeric and capitalises the letter after it: "re-show the panel" becomes
// ReShowThePanel. GoogleTest needs unique names, so two flows must not differ only in spacing,
// punctuation or such capitals.
std::string FlowTestName(const ::testing::TestParamInfo<std::size_t>& iInfo) {
  std::string name;
  bool upper = true;
  for (const char c : std::string(Flows()[iInfo.param].name)) {
    // The cast is needed because isalnum has undefined behaviour for negative values, which a
    // plain char can hold.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

// The single table lives until the program ends, so the plain pointers to actions that a run's
// PointActions holds remain valid.
const std::vector<ReentryAction>& ReentryActions() {
  static const std::vector<ReentryAction> actions = MakeActions();
  return actions;
}

}  // namespace mektest::sweep
