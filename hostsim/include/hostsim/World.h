// The stand-in host's world: what a test or the host program sets up before and while a module runs
// (start-up arguments, environment, layout, viewers, editor and selection, the product database,
// specifications, component descriptions, service outcomes), how it plays the host (page
// messages, window events, selection changes) and what it can inspect afterwards.
//
// Objects handed out by the world are borrowed: the world holds them until ResetWorld.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZORPLM.h"
#include "hostsim/HostForms.h"
#include "hostsim/Journal.h"

namespace hostsim {

class Page;

// Deletes every component (releasing its controller), drops every world object and setting (the
// host forms included), and clears the journal and injected faults (misuse reports stay until
// ClearMisuses). The module stays loaded.
void ResetWorld();

// The host's event loop turns: what the host put off until then is done (the release of deleted
// components and their controllers under the controller-release form). The loop turns by itself
// before and after each outermost event, notification or window change the world delivers, and at
// ResetWorld; a test that calls a module's interface directly, as the host's commands do, turns it
// after the call.
void TurnHostLoop();

// ---- Threads ----

// The host's deliveries into a module (SendEvent and the events made with it, DestroyComponent,
// ChangeSelection, SendOtherNotification, CreateLateType, CreateFromFactory, ResetWorld, LoadModule,
// UnloadModule) may be made from any thread: they are serialised, each with the module code it
// runs. The world is set up on the UI thread, the thread that loaded the module; a call a module
// makes into the host on any other thread is refused (it fails as the entry point's failure) and
// reported as misuse, without touching the host's world. A test that calls a module's interface
// itself on the UI thread while another thread delivers holds a HostDelivery around that call, as
// the host's own deliveries do.
class HostDelivery {
 public:
  HostDelivery();
  ~HostDelivery();
  HostDelivery(const HostDelivery&) = delete;
  HostDelivery& operator=(const HostDelivery&) = delete;
};

// ---- Frame settings ----

void SetStartupArg(const std::string& iName, const std::string& iValue);
void UnsetStartupArg(const std::string& iName);
void SetEnv(const std::string& iName, const std::string& iValue);
void UnsetEnv(const std::string& iName);
void SetLayout(bool iExists);
// The current 3D viewer by identity; viewers with the same identity are the same object. nullopt
// means no current viewer.
void SetCurrentViewer(std::optional<std::string> iViewerId);
ZORVizViewer* Viewer(const std::string& iViewerId);
// Whether a current editor exists, and whether it has a selection set.
void SetEditor(bool iExists, bool iHasSelectionSet = true);
ZORCSO* SelectionSet();
void SetCatalogMessage(const std::string& iCatalog, const std::string& iKey, const std::string& iText);

// Component descriptions are XML files in a folder, read when a component is instantiated:
//   <Component name="ZORWebFilterViewer">
//     <Element name="WebFilterUrlViewer" type="UrlViewer">
//       <Property name="Url"/> <Property name="UseContextMenuFlag"/>
//     </Element>
//   </Component>
// The folder starts as the stand-in's own descriptions folder.
void SetDescriptionFolder(const std::string& iFolder);
const std::string& DescriptionFolder();
std::string DefaultDescriptionFolder();

// ---- Components, as the host sees them ----

struct ComponentState {
  std::string instanceName;
  std::string componentName;
  std::string descriptionFile;
  bool visible = false;
  std::u16string title;
  std::optional<std::string> viewerId;  // attached viewer, if any
  bool hasController = false;
  std::string controllerClass;          // IsA of the controller's implementation
  std::u16string url;                   // the page loaded, empty when none
  std::optional<int> contextMenuFlag;   // last UseContextMenuFlag set
  std::vector<std::u16string> scripts;  // every ExecuteScript text, in order, empty ones included
};

// Live components, in order of creation.
std::vector<std::string> ComponentNames();
std::optional<ComponentState> Component(const std::string& iInstanceName);
// Whether the live component of that name has its controller (nullopt: no such component), without
// copying its state (whose scripts may run to megabytes).
std::optional<bool> ComponentHasController(const std::string& iInstanceName);

// The object that implements the controller of a live component (borrowed), or null.
ZORBaseUnknown* ControllerOf(const std::string& iInstanceName);

// What a page message carries as element 1 of the event's arguments. NoArgumentObject delivers the
// event with no argument object at all (a null ZORCAfrComponentControllerArg).
struct Payload {
  enum Kind { Text, BoxedInt, NoObject, NoArguments, NoArgumentObject } kind = Text;
  std::u16string text;
  int number = 0;
  // Boxed texts delivered as elements 2, 3, ... of the arguments, after the payload's own element.
  std::vector<std::u16string> further = {};
  static Payload Of(const std::u16string& iText) { return {Text, iText, 0}; }
  static Payload Of(const std::string& iUtf8);
};

// The host delivers an event to the component's controller and returns what the controller
// returned. A component without a controller, or a name that no live component has, is reported.
HRESULT SendEvent(const std::string& iInstanceName, const std::string& iEventId, const Payload& iPayload,
                  const std::string& iPropertyId = "");
// A "JSMessage" event carrying the page message.
HRESULT SendPageMessage(const std::string& iInstanceName, const Payload& iPayload);
// The user closed the window: a "PanelClosed" event.
HRESULT CloseWindow(const std::string& iInstanceName);
// The host deletes a component on its own, without asking its controller (a window the host tears
// down): the component is gone, its page closed and its controller released at once. False when no
// live component has the name.
bool DestroyComponent(const std::string& iInstanceName);

// ---- Pages behind the URL viewers ----

// A page that a component loads. The stand-in hands it each ExecuteScript text.
class Page {
 public:
  virtual ~Page();
  virtual void Load(const std::u16string& iUrl) = 0;
  // The text is valid during the call only.
  virtual void RunScript(std::u16string_view iScript) = 0;
};

// One call of a page function that the JavaScript page received.
struct PageCall {
  std::string function;
  std::vector<std::u16string> arguments;
};

enum class PageKind { Recording, JavaScript };
// Pages of components instantiated from now on. The recording page keeps nothing beyond the
// scripts every component records; the JavaScript page evaluates each non-empty script text in a
// JavaScript engine whose global functions Init, PassCSOToUI and BuildGoodPaths record the
// arguments they receive. A script that does not run is reported as misuse.
void SetPageKind(PageKind iKind);
// A custom page factory (the host program's browser bridge), or null for the kind set above.
void SetPageFactory(std::function<std::unique_ptr<Page>(const std::string& iInstanceName)> iFactory);
// Calls received by the JavaScript page of a component (also after the component was deleted).
std::vector<PageCall> PageCalls(const std::string& iInstanceName);

// ---- Product database ----

struct ObjectSpec {
  std::string physicalId;
  std::string logicalId;
  std::string displayName;
  std::optional<int> coreKind;  // nullopt: the identificator gives no type object
  bool hasPLMID = true;         // false: GetPLMIDFromAdpIdentificator fails for it
  // Physical ids of a path: when not empty, GetPLMIDFromAdpIdentificator gives the complex
  // identifier of that path instead of the object's simple one (completion still finds the object
  // by its own physical id).
  std::vector<std::string> complexPath = {};
};
// Adds an object; its identificator is returned (borrowed). Completion finds it by physical id.
ZORIAdpPLMIdentificator* AddObject(const ObjectSpec& iSpec);
ZORIAdpPLMIdentificator* Identificator(const std::string& iPhysicalId);
ZORPLMID SimpleId(const std::string& iPhysicalId);
// The object goes from the product database, as when another session deleted it: the completion
// no longer finds it by its physical id; its identificator, and the references held on it, stay.
void DeleteFromDatabase(const std::string& iPhysicalId);

// How PLMIDCompletion answers identifiers it does not find (an object deleted meanwhile, an id
// typed wrong): Refused, the world's default, fails the call (E_FAIL), although the ids it did find
// are given; Dropped leaves the unknown ones out and answers success.
enum class UnknownIdentifiers { Refused, Dropped };
void SetUnknownIdentifiers(UnknownIdentifiers iAnswer);
// The complex identifier of a path of objects given by physical id. An empty physical id stands for
// an element the host could not resolve: the elementary path gives the null identifier for it (a
// complex identifier holding an element that is not simple, which only the host can make).
ZORPLMID ComplexId(const std::vector<std::string>& iPhysicalIds);

// A path list made by the host; nullopt entries are null paths, "" nodes are null nodes. The
// list and the references on its identificators belong to the world.
const ZORListPtrZORListPtrZORIAdpPLMIdentificator& MakePathList(
    const std::vector<std::optional<std::vector<std::string>>>& iPaths);

// A query filter tree node as the specification holds it.
struct FilterNodeSpec {
  int kind = 4;
  std::vector<std::string> plmids;  // physical ids of the PLMIDs it holds
  bool isNull = false;              // a null element in the node list
};
struct FilterChildSpec {
  std::vector<FilterNodeSpec> nodes;
  bool isNull = false;      // a null element in the child list
  bool nullNodeList = false;  // GetNodeList gives no list
};
struct SpecificationSpec {
  std::string identificator;                // physical id of the filter's identificator; "" for none
  std::vector<std::string> configuration;   // configuration strings
  std::vector<std::string> repairFirst;     // F
  std::vector<std::string> repairSecond;    // S
  int repairBase = 0;
  bool answersRepair = true;                // false: does not answer ZORIPLMSpecificationFilterRepair
  HRESULT queryFilterResult = S_OK;         // what GetQueryFilter returns
  bool nullFirstObject = false;
  bool nullQueryFilter = false;
  bool hasEntry = true;                     // the entry list holds one entry with a root
  std::vector<FilterChildSpec> children;
};
ZORIPLMSpecification* AddSpecification(const std::string& iName, const SpecificationSpec& iSpec);
ZORIPLMSpecification* Specification(const std::string& iName);

// What the specification's query filter received.
struct AddedPath {
  std::string kind;  // "plain" or "after repair"
  std::vector<std::string> physicalIds;
};
std::vector<AddedPath> QueryFilterPaths(const std::string& iSpecificationName);
// Physical ids held by node n of child c (both 1-based) of the query filter tree.
std::vector<std::string> FilterNodePLMIDs(const std::string& iSpecificationName, int iChild, int iNode);

// The filters the host applied and stored, in order.
struct AppliedFilter {
  std::string specification;
  std::vector<AddedPath> paths;
  bool stored = false;
};
std::vector<AppliedFilter> AppliedFilters();
// Occurrences highlighted, one list of physical ids per HighlightOccurrence call.
std::vector<std::vector<std::string>> Highlighted();

// The applied filters, highlights and each component's scripts (ComponentState::scripts) the world
// keeps: the newest iKept of each, or all of them (0, the default, on which tests rely); under a
// bound, an apply also takes its query filter's paths, which then start anew. A host program that
// runs for long sets a bound and reads the histories as they grow, through the calls below, which
// copy nothing they are not asked for. The setting holds across ResetWorld.
void SetHistoryLimit(std::size_t iKept);
// Filters applied and highlights made since the world was reset, the forgotten ones included;
// the numbers below count from 0 over the same.
std::size_t AppliedFilterCount();
std::size_t HighlightedCount();
// Calls iVisit with each kept filter or highlight numbered iFrom or later, oldest first.
void VisitApplied(std::size_t iFrom, const std::function<void(std::size_t iNumber, const AppliedFilter&)>& iVisit);
void VisitHighlighted(std::size_t iFrom,
                      const std::function<void(std::size_t iNumber, const std::vector<std::string>& iIds)>& iVisit);
// Whether filter number iNumber was stored since; nullopt when the world no longer keeps it.
std::optional<bool> AppliedStored(std::size_t iNumber);

// ---- Service outcomes ----

// The outcome of a static service by its name (for instance "GetFederatedURL",
// "GetCurrentSecurityContext", "GetTenantIdAndNls", "GetCurrentUserId", "GetGrantedRoles",
// "GetDisplayNameFromPLMID", "PLMIDCompletion", "ApplyFilterFromWebInWin", "ExploreAndRepairFilter"):
// the HRESULT it returns, and the texts it puts into its outputs (nullopt: outputs left untouched;
// services that have a world answer, such as display names and completion, give it then).
struct Outcome {
  HRESULT result = S_OK;
  std::optional<std::vector<std::u16string>> outputs;
};
void SetOutcome(const std::string& iService, const Outcome& iOutcome);
void ClearOutcome(const std::string& iService);

// ---- Selection ----

// One element of a selection path.
struct PathElementSpec {
  enum Kind { Product, Occurrence, RepOccurrence } kind = Product;
  std::vector<std::string> plmid;  // physical ids: one for a simple identifier, more for complex
  std::string alias;
};
struct SelectionEntry {
  bool isNull = false;
  std::vector<PathElementSpec> elements;  // from root to leaf
};
// Replaces the content of the selection set and sends the selection-change notification with the
// entries as its first list.
void ChangeSelection(const std::vector<SelectionEntry>& iEntries);
// Sends the last selection-change notification again, the same object with the same entries, as a
// host does that re-sends a notification until one of its deliveries returns; nothing when there
// was none since the world was reset.
void SendSelectionChangeAgain();
// Sends a notification of another kind from the selection set.
void SendOtherNotification();
// Selection-change callbacks subscribed now.
int SubscriptionCount();

// ---- Reference counts ----

// The references an object holds now (for a tie, the tie's own count), read without any journal
// entry; 0 for null.
uint32_t ReferenceCount(ZORBaseUnknown* iObject);

}  // namespace hostsim
