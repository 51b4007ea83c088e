// The filter service: its class identity, its single instance, the explicit filter dialog's
// opening, the advanced panel's opening and the filter services it hands on to the host.
#include "ZORImmFilterWebInWinImpl.h"

#include <atomic>

#include "MEKAdvFilterPanel.h"
#include "MEKExplicitWebInWinModule.h"
#include "MEKNames.h"
#include "MEKPage.h"
#include "MEKPanelIdentity.h"
#include "MEKWebInWinFilterController.h"

namespace {

// The single instance, holding the reference it was created with. It lives for the process, as
// the current panel does: the module never gives either back from a static destructor, which at
// dlclose or process exit could run after the host has torn its frame down. A host that unloads
// the module keeps it mapped while these objects live.
ZORImmFilterWebInWinImpl* FilterServiceInstance = nullptr;
// Number of the next explicit filter dialog; advances once per dialog whose component was created,
// and past the numbers whose names other windows bear.
int32_t DialogInstanceCounter = 1;
// How many taken names an opening passes over at most, so that a host that names every name taken
// cannot keep it looking.
constexpr int kMaxTakenDialogNames = 1024;

ZORString DialogInstanceName(int32_t iNumber) {
  return ZORString(kMEKDialogComponent) + ZORString::BuildFromNum(iNumber, "%d");
}

// Whether a component of the host bears iInstanceName.
bool NameInUse(const ZORString& iInstanceName) {
  ZORHandle<ZORICAfrComponent> found;
  ZORCAfrComponentServices::ZORCAfrGetComponent(iInstanceName, found.Receive());
  return static_cast<bool>(found);
}

// Null until the record exists; the record lasts for the process.
std::atomic<ZORMetaClass*> Meta{nullptr};

// Loads the dialog's page into its URL viewer element, as long as the component stays live: its
// context menu first, then the page's address (the panel sets them the other way round). Without a
// server address, or without the element, the dialog is shown without a page.
void LoadDialogPage(MEKLiveComponent& ioComponent) {
  if (!ioComponent.Live()) return;
  const ZORUnicodeString url = MEKServerUrl();
  if (url.IsEmpty() || !ioComponent.Live()) return;
  ZORHandle<ZORICAfrComponentElement> element;
  ioComponent->GetComponentElement(element.Receive(), kMEKDialogUrlViewer);
  if (!element) return;
  const auto live = [&] { return ioComponent.Live(); };
  ZORBaseUnknown_var contextMenuFlag;
  ZORBoxingOfint::Box(MEKContextMenuFlag(), contextMenuFlag);
  if (!MEKSetBoxedProperty(*element, kMEKContextMenuProperty, contextMenuFlag, live)) return;
  ZORBaseUnknown_var pageAddress;
  ZORBoxingOfZORUnicodeString::Box(url + ZORUnicodeString(kMEKDialogPageAddress), pageAddress);
  MEKSetBoxedProperty(*element, kMEKUrlProperty, pageAddress, live);
}

}  // namespace

ZORMetaClass* ZORImmFilterWebInWinImpl::MetaObject() {
  return MEKLazyMetaClass(Meta, [] {
    return qmt::internal::fct_RetrieveMetaObject("ZORImmFilterWebInWinImpl", Implementation,
                                                 ZORIImmFilterWebInWin::MetaObject(), "ZORnull", MEKFrameworkName,
                                                 sizeof(ZORImmFilterWebInWinImpl));
  });
}
ZORMetaClass* ZORImmFilterWebInWinImpl::GetMetaObject() const { return MetaObject(); }
const char* ZORImmFilterWebInWinImpl::IsA() const { return MetaObject()->m_className; }
int ZORImmFilterWebInWinImpl::IsAKindOf(const char* iClassName) const { return MetaObject()->IsAKindOf(iClassName); }

ZORImmFilterWebInWinImpl::ZORImmFilterWebInWinImpl() = default;

ZORImmFilterWebInWinImpl::~ZORImmFilterWebInWinImpl() { AdvancedPanel = nullptr; }

ZORBaseUnknown* MEKCreateFilterService() {
  if (!MEKOnUIThread()) return nullptr;
  if (!FilterServiceInstance) FilterServiceInstance = new ZORImmFilterWebInWinImpl;
  if (!FilterServiceInstance) return nullptr;
  FilterServiceInstance->AddRef();
  return FilterServiceInstance;
}

HRESULT ZORImmFilterWebInWinImpl::OpenExplicitFilterDialog(
    int ApplyMode, const ZORUnicodeString& FilterName, const ZORUnicodeString& FilterString2,
    const ZORUnicodeString& FilterString3, const ZORUnicodeString& FilterString4,
    ZORIPLMSpecification* Specification, ZORIAdpPLMIdentificator* Identificator,
    const ZORListPtrZORListPtrZORIAdpPLMIdentificator& FilterPaths,
    const ZORListPtrZORListPtrZORIAdpPLMIdentificator& AdditionalPaths) {
  if (FilterPaths.Size() < 1) return S_OK;

  // The result tells whether the dialog is open: a failure when no component could be made, when
  // its controller could not be made or attached, or when the component went away while it was
  // being set up (E_ABORT: closed by its page or deleted by the host from inside a call).
  //
  // The controller is made, and its interface taken, before the component, which goes to its
  // controller at the very next call: the host may delete a window at any of its calls, also one
  // whose controller is not attached yet, and the module would not learn of it.
  //
  // A window may bear the name of the next number: one left open by an earlier load of the module,
  // or one whose deletion the host refused. The host refuses to instantiate under a name in use;
  // only then is the name looked up, and while another window bears it the next number is tried.
  // An instantiation that fails for any other reason ends the opening without using up the number.
  // A host whose windows take no name makes exactly the calls it always saw.
  ZORString instanceName = DialogInstanceName(DialogInstanceCounter);
  ZORHandle<MEKWebInWinFilterController> pController;
  try {
    pController = ZORHandle<MEKWebInWinFilterController>::Adopt(
        new MEKWebInWinFilterController(ApplyMode, FilterName, FilterString2, FilterString3, FilterString4,
                                        Specification, Identificator, FilterPaths, AdditionalPaths, instanceName));
  } catch (...) {
    // The constructor ran out of memory: it gave back what it took.
    return MEKResultOfCurrentException();
  }
  if (!pController) return E_OUTOFMEMORY;
  ZORHandle<ZORICAfrComponentController> piController =
      ZORHandle<ZORICAfrComponentController>::Query(pController.get());
  if (!piController) return E_NOINTERFACE;

  ZORHandle<ZORICAfrComponent> piCAfrComponent;
  for (int taken = 0;; ++taken) {
    const uint64_t epoch = MEKEpoch();
    ZORCAfrComponentServices::ZORCAfrInstantiateComponent(kMEKDialogDescriptionFile, kMEKDialogComponent,
                                                          instanceName, piCAfrComponent.Receive());
    // A name is passed over only when the host refused it without entering the module meanwhile:
    // a name an opening nested in the call took is that opening's, and trying the next one would
    // let the host start every nested opening again.
    if (piCAfrComponent || taken == kMaxTakenDialogNames || MEKEpoch() != epoch || !NameInUse(instanceName)) break;
    instanceName = DialogInstanceName(++DialogInstanceCounter);
    // The component is not made yet: the controller takes the new name before it can be attached.
    pController->NameComponent(instanceName);
  }
  if (!piCAfrComponent) return E_FAIL;
  MEKLiveComponent component(instanceName, std::move(piCAfrComponent));

  // A dialog that is not set up whole goes again. Its instance name is its identity: a number is
  // given to another dialog only while no controller was attached under it, so a component of the
  // name is this opening's unless a lookup found another one there. When the host refuses the
  // deletion, the name stays taken and the next dialog takes the next number.
  auto dropComponent = [&](HRESULT iResult) {
    component.Live();
    if (component.Replaced()) return iResult;
    component.Reset();
    if (FAILED(ZORCAfrComponentServices::ZORCAfrDeleteComponent(instanceName))) ++DialogInstanceCounter;
    return iResult;
  };
  {
    const HRESULT attached = component->SetController(piController.get());
    // From here on the component's reference keeps the controller's tie alive, and the controller's
    // creation reference the controller: a component the host deletes from inside a later call lets
    // go of the tie, which tells the live component to look again.
    piController.Reset();
    if (FAILED(attached)) {
      pController.Reset();
      return dropComponent(attached);
    }
  }
  // The name is used up from here, whatever happens to the component.
  ++DialogInstanceCounter;

  // Once the dialog has its controller, what cannot finish it (memory running out, the host not
  // showing it) takes it away again rather than leave a window without title, page or sight: the
  // opening answers a failure and leaves nothing of itself.
  HRESULT shown = E_ABORT;
  try {
    if (component.Live()) component->SetViewer(ZORBaseUnknown_var());
    // Keeps the component's implementation alive until the dialog is set up.
    const ZORBaseUnknown_var pComponentImpl = ZORBaseUnknown_var::Share(component ? component->GetImpl(0) : nullptr);
    if (component.Live()) shown = component->SetVisible(true);

    LoadDialogPage(component);

    if (component.Live()) component->SetTitle(ZORUnicodeString("Update Filter-") + FilterName);
  } catch (...) {
    pController.Reset();
    dropComponent(S_OK);
    throw;
  }
  const bool open = component.Live();
  pController.Reset();
  // Found gone may also mean that the lookup failed: a window still bearing the name is this
  // opening's (no other dialog ever takes it), and goes, so that the failure leaves nothing.
  if (!open) {
    if (!component.Replaced()) ZORCAfrComponentServices::ZORCAfrDeleteComponent(instanceName);
    return E_ABORT;
  }
  if (FAILED(shown)) return dropComponent(shown);
  component.Reset();
  return S_OK;
}

HRESULT ZORImmFilterWebInWinImpl::ExploreAndRepairFilter(ZORIAdpPLMIdentificator* iIdentificator) {
  return ZORImmFilterPLMWShopServices::ExploreAndRepairFilter(iIdentificator);
}

HRESULT ZORImmFilterWebInWinImpl::ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator) {
  return ZORImmFilterPLMWShopServices::ValidateFilter(iIdentificator);
}

HRESULT ZORImmFilterWebInWinImpl::DisplayRepairFilterWarning() {
  return ZORImmFilterPLMWShopServices::DisplayRepairFilterWarning();
}

HRESULT ZORImmFilterWebInWinImpl::OpenAdvancedFilterPanel(const ZORPLMID& iId) {
  // The panel is only shown again when it still has a component attached to the current viewer;
  // otherwise it is built anew for iId. The component and viewers are given back before a rebuild,
  // which deletes that component.
  bool showOnly = false;
  if (AdvancedPanel) {
    const ZORHandle<ZORICAfrComponent> component = MEKAdvFilterPanel::GetPanelComponent();
    if (component) {
      ZORBaseUnknown_var attachedViewer;
      component->GetViewer(attachedViewer);
      if (attachedViewer) {
        // A panel attached to a viewer while there is no current viewer counts as attached to
        // another viewer: it is built anew, and no null-handle error is raised.
        const ZORBaseUnknown_var currentViewer = ZORBaseUnknown_var::Share(ZORVizViewer::GetCurrentViewer());
        showOnly = currentViewer && currentViewer->IsEqual(attachedViewer.get());
      }
    }
  }
  // The result tells whether a panel is shown: the build's failure when it was built anew and the
  // build failed (it left no component), else whether a panel with its controller is shown now.
  if (showOnly) return MEKAdvFilterPanel::Show();
  // What the build of this opening left, apart from the current panel: an opening nested in the
  // build may have replaced the panel built here, and one nested in the showing may free it.
  // Component serials are never reused.
  MEKAdvFilterPanel::BuildOutcome build;
  AdvancedPanel = MEKAdvFilterPanel::OpenPanel(iId, &build);
  const HRESULT built = build.result;
  const uint64_t builtComponent = build.component;
  const HRESULT shown = MEKAdvFilterPanel::Show();
  if (FAILED(built) && built != E_ABORT) return built;
  // What was shown is a panel only with its controller: a component whose build stopped before
  // attaching one, and whose deletion the host refused, is none.
  if (SUCCEEDED(shown)) return MEKLatestPanelComponentHasController() ? shown : E_FAIL;
  // Showing failed. The panel built here is shown all the same when its build showed it and
  // nothing happened since (the host failed only the second showing); otherwise it goes, so that an
  // opening that answers a failure leaves no panel of its own behind. A build that stopped because
  // something replaced its panel or closed its component leaves the answer to the showing, and a
  // panel another opening made meanwhile is that one's.
  if (MEKIsLatestPanelComponent(builtComponent)) {
    if (built == S_OK && build.shown && MEKEpoch() == build.shownEpoch) return S_OK;
    MEKDeletePanelComponentOf(builtComponent);
  }
  return shown;
}
