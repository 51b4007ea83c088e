// The advanced filter panel: opening, building, showing and tearing down its one component.
#include "MEKAdvFilterPanel.h"

#include <utility>

#include "MEKAdvFilterPanelController.h"
#include "MEKNames.h"
#include "MEKPage.h"
#include "MEKPanelIdentity.h"

namespace {

constexpr const char kSourceFile[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKAdvFilterPanel";

void InstantiatePanelComponent(ZORHandle<ZORICAfrComponent>& oComponent) {
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent(oComponent.Receive(), kMEKPanelDescriptionFile,
                                                        kMEKPanelComponent, MEKPanelComponentName());
}

// Gives back the reference on a component whose controller is not attached, and deletes it: a
// component left without a controller could be closed neither by its page nor by its window.
// Component is a handle or a MEKLiveComponent.
template <typename Component>
void DropUnattached(Component& ioComponent) {
  ioComponent.Reset();
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
}

}  // namespace

MEKAdvFilterPanel* CurrentPanel = nullptr;

ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* /*iIgnored*/) {
  // A panel made on another thread would tear the current panel down there when released.
  if (!MEKOnUIThread()) return nullptr;
  MEKAdvFilterPanel* panel = new MEKAdvFilterPanel;
  if (panel) panel->MadeByFactory = true;
  return panel;
}

MEKAdvFilterPanel::MEKAdvFilterPanel() = default;

MEKAdvFilterPanel::~MEKAdvFilterPanel() {
  MEKNoteObjectGone();
  // A panel the factory made tears the current panel down: the current panel's reference is given
  // back. A panel OpenPanel made was current once; when it dies while a newer one is current (it
  // was replaced re-entrantly, during its own build), it leaves the newer one alone. When this is
  // the current panel itself, its last reference is the one being given back now: clearing is all.
  if (CurrentPanel == this) {
    CurrentPanel = nullptr;
  } else if (MadeByFactory) {
    if (MEKAdvFilterPanel* taken = std::exchange(CurrentPanel, nullptr))
      ZORHandle<MEKAdvFilterPanel>::Adopt(taken).Reset();
  }
  // Deleting by name alone could close a newer panel component that bears the same name (one
  // built after this panel's was deleted): only the component this panel instantiated goes.
  MEKDeletePanelComponentOf(ComponentSerial);
}

MEKAdvFilterPanel* MEKAdvFilterPanel::OpenPanel(const ZORPLMID& iId, BuildOutcome* oBuild) {
  PanelPLMID = iId;
  // The deletion may lead the host to open the panel again from inside it: a panel made meanwhile
  // is replaced as well, so that the cell's reference is never overwritten.
  while (CurrentPanel) {
    ZORHandle<MEKAdvFilterPanel> previous = ZORHandle<MEKAdvFilterPanel>::Adopt(std::exchange(CurrentPanel, nullptr));
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
    previous.Reset();
  }
  // An opening nested in those deletions recorded its own identifier: this panel is for iId.
  PanelPLMID = iId;
  // The creation reference goes straight into the module-level cell.
  CurrentPanel = new MEKAdvFilterPanel;
  if (!CurrentPanel) {
    if (oBuild) *oBuild = BuildOutcome{E_OUTOFMEMORY};
    return nullptr;
  }
  {
    // The panel is kept alive until its build ends: a call of the build may lead the host to open
    // the panel again or to release a factory panel, either of which gives the current panel's
    // reference back.
    const ZORHandle<MEKAdvFilterPanel> building = ZORHandle<MEKAdvFilterPanel>::Share(CurrentPanel);
    // A panel whose build stopped early is still the current panel.
    const HRESULT built = building->Build();
    if (oBuild) *oBuild = BuildOutcome{built, building->ComponentSerial, building->Shown, building->ShownEpoch};
  }
  return CurrentPanel;
}

HRESULT MEKAdvFilterPanel::Show() {
  ZORHandle<ZORICAfrComponent> piComponent = GetPanelComponent();
  if (!piComponent) return E_FAIL;
  MEKLiveComponent component(MEKPanelComponentName(), std::move(piComponent));
  const HRESULT shown = component->SetVisible(true);
  // A host may answer success for a component deleted from inside the call (its page closed it,
  // or the host tore the window down): that component is not shown, whatever the call answered.
  if (SUCCEEDED(shown) && !component.Live()) return E_ABORT;
  // The current panel's component is shown now: an opening this showing was nested in knows it.
  if (SUCCEEDED(shown) && CurrentPanel && MEKIsLatestPanelComponent(CurrentPanel->ComponentSerial)) {
    CurrentPanel->Shown = true;
    CurrentPanel->ShownEpoch = MEKEpoch();
  }
  return shown;
}

ZORHandle<ZORICAfrComponent> MEKAdvFilterPanel::GetPanelComponent() { return MEKGetPanelComponent(); }

HRESULT MEKAdvFilterPanel::Build() {
  if (!ZORFrmLayout::GetCurrentLayout()) {
    Check_Pointer_Failed__("pLayout", kSourceFile, __LINE__);
    return E_FAIL;
  }
  ZORHandle<MEKAdvFilterPanelController> controller;
  ZORHandle<ZORICAfrComponentController> controllerInterface;
  if (const HRESULT made = MakeController(controller, controllerInterface); FAILED(made)) return made;
  ZORHandle<ZORICAfrComponent> instantiated;
  if (const HRESULT made = InstantiateComponent(instantiated); FAILED(made)) return made;
  // Kept live from before the attach: a host may answer SetController with success for a component
  // it deleted from inside the call.
  MEKLiveComponent component(MEKPanelComponentName(), std::move(instantiated));
  if (const HRESULT attached = AttachController(component, controller, controllerInterface); FAILED(attached))
    return attached;
  // Once the window has its controller, a step that cannot finish it (memory running out) takes it
  // away again rather than leave it without title or page: the opening answers a failure and leaves
  // nothing of itself. A panel component another opening made meanwhile is that one's.
  try {
    if (const HRESULT shown = ShowInViewer(component); FAILED(shown)) return shown;
    if (const HRESULT loaded = LoadPage(component); FAILED(loaded)) return loaded;
    // A component that went on the way (a call on it failed because it was gone) is no panel shown.
    if (!GoesOn(component)) return E_ABORT;
  } catch (...) {
    component.Reset();
    if (IsCurrent()) MEKDeletePanelComponentOf(ComponentSerial);
    throw;
  }
  component.Reset();

  ZORUnicodeString roles;
  MEKNavServices::GetGrantedRoles(roles);
  GrantedRoles = std::move(roles);
  return S_OK;
}

bool MEKAdvFilterPanel::IsCurrent() const { return CurrentPanel == this; }

bool MEKAdvFilterPanel::GoesOn(MEKLiveComponent& ioComponent) const { return IsCurrent() && ioComponent.Live(); }

HRESULT MEKAdvFilterPanel::MakeController(ZORHandle<MEKAdvFilterPanelController>& oController,
                                          ZORHandle<ZORICAfrComponentController>& oInterface) {
  if (!IsCurrent()) return E_ABORT;
  try {
    oController = ZORHandle<MEKAdvFilterPanelController>::Adopt(new MEKAdvFilterPanelController(PanelPLMID));
  } catch (...) {
    // The constructor ran out of memory and gave back what it took.
    return MEKResultOfCurrentException();
  }
  if (!oController) {
    Check_Pointer_Failed__("pController", kSourceFile, __LINE__);
    return E_OUTOFMEMORY;
  }
  // The constructor's calls may have let a nested opening in.
  if (!IsCurrent()) return E_ABORT;
  // Until the component takes the controller, the creation reference and the interface keep it.
  oInterface = ZORHandle<ZORICAfrComponentController>::Query(oController.get());
  if (!oInterface) return E_NOINTERFACE;
  return IsCurrent() ? S_OK : E_ABORT;
}

HRESULT MEKAdvFilterPanel::InstantiateComponent(ZORHandle<ZORICAfrComponent>& oComponent) {
  if (!IsCurrent()) return E_ABORT;
  // Each component made gets its serial at once, so that a panel component found by its name is
  // always told by the latest one.
  auto instantiate = [this](ZORHandle<ZORICAfrComponent>& oMade) {
    InstantiatePanelComponent(oMade);
    if (oMade) ComponentSerial = MEKNewPanelComponentSerial();
  };
  ZORHandle<ZORICAfrComponent> piAfrComponent;
  instantiate(piAfrComponent);
  // A panel component still there (one whose deletion the host refused, or one a released panel
  // left) takes the name, and would be shown without its controller. There is only one panel
  // component: it goes, and the instantiation is tried once more.
  if (IsCurrent() && !piAfrComponent && GetPanelComponent() && IsCurrent()) {
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
    if (IsCurrent()) instantiate(piAfrComponent);
  }
  // A component the instantiation gave is this build's: the name was free when it was made. When
  // the panel was torn down meanwhile, it goes again at once.
  if (!IsCurrent()) {
    if (piAfrComponent) DropUnattached(piAfrComponent);
    return E_ABORT;
  }
  if (!piAfrComponent) {
    Check_Pointer_Failed__("piAfrComponent", kSourceFile, __LINE__);
    return E_FAIL;
  }
  oComponent = std::move(piAfrComponent);
  return S_OK;
}

HRESULT MEKAdvFilterPanel::AttachController(MEKLiveComponent& ioComponent,
                                            ZORHandle<MEKAdvFilterPanelController>& ioController,
                                            ZORHandle<ZORICAfrComponentController>& ioInterface) {
  const HRESULT attached = ioComponent->SetController(ioInterface.get());
  // Only a controller the component holds learns which component it belongs to. From here on the
  // component's reference keeps the controller alive.
  if (SUCCEEDED(attached)) {
    ioController->AttachComponent(ComponentSerial);
    MEKNotePanelControllerAttached(ComponentSerial);
  }
  ioInterface.Reset();
  ioController.Reset();
  if (FAILED(attached)) {
    // The component goes again. While this panel is the current one, a component of the name is
    // this build's or none (no other code makes one), also when the host deleted it from inside
    // the call; once a nested opening replaced this panel, the name belongs to the newer one.
    if (IsCurrent())
      DropUnattached(ioComponent);
    else
      ioComponent.Reset();
  }
  return attached;
}

HRESULT MEKAdvFilterPanel::ShowInViewer(MEKLiveComponent& ioComponent) {
  if (!GoesOn(ioComponent)) return E_ABORT;
  {
    const ZORBaseUnknown_var viewer = ZORBaseUnknown_var::Share(ZORVizViewer::GetCurrentViewer());
    if (!GoesOn(ioComponent)) return E_ABORT;
    ioComponent->SetViewer(viewer);
  }
  const ZORUnicodeString title = ZORMsgCatalog::BuildMessage("ZORAdvFilterWebInWin", "ZORAdvFilterWebInWinComponent.Title",
                                                             nullptr, 0, ZORUnicodeString());
  if (!GoesOn(ioComponent)) return E_ABORT;
  ioComponent->SetTitle(title);
  if (!GoesOn(ioComponent)) return E_ABORT;
  Shown = SUCCEEDED(ioComponent->SetVisible(true));
  ShownEpoch = MEKEpoch();
  return S_OK;
}

HRESULT MEKAdvFilterPanel::LoadPage(MEKLiveComponent& ioComponent) {
  if (!GoesOn(ioComponent)) return E_ABORT;
  // Without a server address the panel is shown without a page.
  const ZORUnicodeString url = MEKServerUrl();
  if (url.IsEmpty()) return S_OK;
  BaseUrl = ZORUnicodeString(url.ConvertToChar());
  ZORUnicodeString federatedUrl;
  ZORT7VSearchServices::GetFederatedURL(federatedUrl);
  FederatedUrl = std::move(federatedUrl);

  if (!GoesOn(ioComponent)) return E_ABORT;
  ZORHandle<ZORICAfrComponentElement> piElement;
  ioComponent->GetComponentElement(piElement.Receive(), kMEKPanelUrlViewer);
  if (!piElement) return S_OK;
  // The page's address first, then its context menu: the dialog sets them the other way round.
  const auto goesOn = [&] { return GoesOn(ioComponent); };
  ZORBaseUnknown_var pageAddress;
  ZORBoxingOfZORUnicodeString::Box(BaseUrl + ZORUnicodeString(kMEKPanelPageAddress), pageAddress);
  if (!MEKSetBoxedProperty(*piElement, kMEKUrlProperty, pageAddress, goesOn)) return E_ABORT;
  ZORBaseUnknown_var contextMenuFlag;
  ZORBoxingOfint::Box(MEKContextMenuFlag(), contextMenuFlag);
  if (!MEKSetBoxedProperty(*piElement, kMEKContextMenuProperty, contextMenuFlag, goesOn)) return E_ABORT;
  return S_OK;
}
