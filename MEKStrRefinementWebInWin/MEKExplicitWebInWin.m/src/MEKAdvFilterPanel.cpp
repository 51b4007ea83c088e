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
void DropUnattached(ZORHandle<ZORICAfrComponent>& ioComponent) {
  ioComponent.Reset();
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
}
void DropUnattached(MEKLiveComponent& ioComponent) {
  ioComponent.Reset();
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
}

}  // namespace

MEKAdvFilterPanel* CurrentPanel = nullptr;

ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* /*iIgnored*/) {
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

MEKAdvFilterPanel* MEKAdvFilterPanel::OpenPanel(const ZORPLMID& iId, HRESULT* oBuilt) {
  PanelPLMID = iId;
  // The deletion may lead the host to open the panel again from inside it: a panel made meanwhile
  // is replaced as well, so that the cell's reference is never overwritten.
  while (CurrentPanel) {
    ZORHandle<MEKAdvFilterPanel> previous = ZORHandle<MEKAdvFilterPanel>::Adopt(std::exchange(CurrentPanel, nullptr));
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
    previous.Reset();
  }
  // The creation reference goes straight into the module-level cell.
  CurrentPanel = new MEKAdvFilterPanel;
  if (!CurrentPanel) {
    if (oBuilt) *oBuilt = E_OUTOFMEMORY;
    return nullptr;
  }
  {
    // The panel is kept alive until its build ends: a call of the build may lead the host to open
    // the panel again or to release a factory panel, either of which gives the current panel's
    // reference back.
    const ZORHandle<MEKAdvFilterPanel> building = ZORHandle<MEKAdvFilterPanel>::Share(CurrentPanel);
    // A panel whose build stopped early is still the current panel.
    const HRESULT built = building->Build();
    if (oBuilt) *oBuilt = built;
  }
  return CurrentPanel;
}

HRESULT MEKAdvFilterPanel::Show() {
  const ZORHandle<ZORICAfrComponent> component = GetPanelComponent();
  if (!component) return E_FAIL;
  return component->SetVisible(true);
}

ZORHandle<ZORICAfrComponent> MEKAdvFilterPanel::GetPanelComponent() { return MEKGetPanelComponent(); }

HRESULT MEKAdvFilterPanel::Build() {
  if (!ZORFrmLayout::GetCurrentLayout()) {
    Check_Pointer_Failed__("pLayout", kSourceFile, __LINE__);
    return E_FAIL;
  }
  ZORHandle<ZORICAfrComponent> instantiated;
  if (const HRESULT made = InstantiateComponent(instantiated); FAILED(made)) return made;
  ComponentSerial = MEKNewPanelComponentSerial();
  MEKLiveComponent component(MEKPanelComponentName(), std::move(instantiated));
  if (const HRESULT attached = AttachController(component); FAILED(attached)) return attached;
  if (const HRESULT shown = ShowInViewer(component); FAILED(shown)) return shown;
  if (const HRESULT loaded = LoadPage(component); FAILED(loaded)) return loaded;
  component.Reset();

  ZORUnicodeString roles;
  MEKNavServices::GetGrantedRoles(roles);
  GrantedRoles = std::move(roles);
  return S_OK;
}

bool MEKAdvFilterPanel::IsCurrent() const { return CurrentPanel == this; }

bool MEKAdvFilterPanel::GoesOn(MEKLiveComponent& ioComponent) const { return IsCurrent() && ioComponent.Live(); }

HRESULT MEKAdvFilterPanel::InstantiateComponent(ZORHandle<ZORICAfrComponent>& oComponent) {
  if (!IsCurrent()) return E_ABORT;
  ZORHandle<ZORICAfrComponent> piAfrComponent;
  InstantiatePanelComponent(piAfrComponent);
  // A panel component still there (one whose deletion the host refused, or one a released panel
  // left) takes the name, and would be shown without its controller. There is only one panel
  // component: it goes, and the instantiation is tried once more.
  if (IsCurrent() && !piAfrComponent && GetPanelComponent() && IsCurrent()) {
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
    if (IsCurrent()) InstantiatePanelComponent(piAfrComponent);
  }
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

HRESULT MEKAdvFilterPanel::AttachController(MEKLiveComponent& ioComponent) {
  // Before the controller is attached, a build that stops takes its component away again. While
  // this panel is the current one, the component of the name is this build's or none (a host
  // deletes only windows that have their controller), also when the lookup itself failed; once a
  // nested opening replaced this panel, the name belongs to the newer one and stays.
  auto stopped = [&] {
    const bool current = IsCurrent();
    if (current && ioComponent.Live()) return false;
    if (current) DropUnattached(ioComponent);
    return true;
  };

  ZORHandle<MEKAdvFilterPanelController> pController;
  try {
    pController = ZORHandle<MEKAdvFilterPanelController>::Adopt(new MEKAdvFilterPanelController(PanelPLMID));
  } catch (...) {
    // The constructor ran out of memory: the component goes, as without a controller.
    DropUnattached(ioComponent);
    return MEKResultOfCurrentException();
  }
  if (!pController) {
    ioComponent.Reset();
    Check_Pointer_Failed__("pController", kSourceFile, __LINE__);
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
    return E_OUTOFMEMORY;
  }
  if (stopped()) return E_ABORT;

  // From the release of the creation reference on, the component's reference keeps the
  // controller alive; until the interface is given back, the interface does.
  MEKAdvFilterPanelController* const controller = pController.get();
  ZORHandle<ZORICAfrComponentController> piController =
      ZORHandle<ZORICAfrComponentController>::Query(pController.get());
  const HRESULT attached =
      !piController ? E_NOINTERFACE : stopped() ? E_ABORT : ioComponent->SetController(piController.get());
  if (piController) {
    // Only a controller the component holds learns which component it belongs to.
    if (SUCCEEDED(attached)) controller->AttachComponent(ComponentSerial);
    piController.Reset();
  }
  pController.Reset();
  if (attached != E_ABORT && FAILED(attached)) DropUnattached(ioComponent);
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
  ioComponent->SetVisible(true);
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
