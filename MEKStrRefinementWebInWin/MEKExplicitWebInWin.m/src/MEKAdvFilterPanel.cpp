// The advanced filter panel: opening, building, showing and tearing down its one component.
#include "MEKAdvFilterPanel.h"

#include <utility>

#include "MEKAdvFilterPanelController.h"
#include "MEKExplicitWebInWinModule.h"
#include "MEKNames.h"
#include "MEKPage.h"

namespace {

constexpr const char kSourceFile[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKAdvFilterPanel";

}  // namespace

MEKAdvFilterPanel* CurrentPanel = nullptr;
// Ownership of the live component is told by serial rather than by the component's address: a
// deleted component's memory may be reused by the next one, a serial is never reused.
uint64_t PanelComponentSerial = 0;

const ZORString& PanelComponentName() {
  // Never destroyed: panel objects and controllers may outlive the module's static destructors (a
  // host that keeps the module mapped while they live ends them after those have run, at exit).
  static const ZORString& name = *new ZORString(kMEKPanelInstanceName);
  return name;
}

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
  // built after this panel's was deleted), so only the component this panel instantiated is
  // deleted, and only while it is still the live one.
  if (ComponentSerial != 0 && ComponentSerial == PanelComponentSerial)
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
}

MEKAdvFilterPanel* MEKAdvFilterPanel::OpenPanel(const ZORPLMID& iId, HRESULT* oBuilt) {
  PanelPLMID = iId;
  // The deletion may lead the host to open the panel again from inside it: a panel made meanwhile
  // is replaced as well, so that the cell's reference is never overwritten.
  while (CurrentPanel) {
    ZORHandle<MEKAdvFilterPanel> previous = ZORHandle<MEKAdvFilterPanel>::Adopt(std::exchange(CurrentPanel, nullptr));
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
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

ZORHandle<ZORICAfrComponent> MEKAdvFilterPanel::GetPanelComponent() {
  ZORHandle<ZORICAfrComponent> component;
  ZORCAfrComponentServices::ZORCAfrGetComponent(PanelComponentName(), component.Receive());
  return component;
}

HRESULT MEKAdvFilterPanel::Build() {
  HRESULT rc = S_OK;

  if (!ZORFrmLayout::GetCurrentLayout()) {
    Check_Pointer_Failed__("pLayout", kSourceFile, __LINE__);
    return E_FAIL;
  }

  // The build goes on only while this panel is the current one (a nested opening replaces it) and
  // its component is live (a nested event or the host may delete it); otherwise it stops with
  // E_ABORT and leaves what replaced it alone.
  // A component instantiated by a build that stopped before its controller was attached goes again.
  auto dropUnattached = [](ZORHandle<ZORICAfrComponent>& ioComponent) {
    if (!ioComponent) return;
    ioComponent.Reset();
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
  };
  if (CurrentPanel != this) return E_ABORT;
  ZORHandle<ZORICAfrComponent> piAfrComponent;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent(piAfrComponent.Receive(), kMEKPanelDescriptionFile,
                                                        kMEKPanelComponent, PanelComponentName());
  if (CurrentPanel != this) {
    dropUnattached(piAfrComponent);
    return E_ABORT;
  }
  if (!piAfrComponent) {
    // A panel component still there (one whose deletion the host refused, or one a released panel
    // left) takes the name, and would be shown without its controller. There is only one panel
    // component: it goes, and the instantiation is tried once more.
    if (GetPanelComponent() && CurrentPanel == this) {
      ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
      if (CurrentPanel == this)
        ZORCAfrComponentServices::ZORCAfrInstantiateComponent(piAfrComponent.Receive(), kMEKPanelDescriptionFile,
                                                              kMEKPanelComponent, PanelComponentName());
    }
  }
  if (CurrentPanel != this) {
    dropUnattached(piAfrComponent);
    return E_ABORT;
  }
  if (!piAfrComponent) {
    Check_Pointer_Failed__("piAfrComponent", kSourceFile, __LINE__);
    return E_FAIL;
  }
  ComponentSerial = ++PanelComponentSerial;
  MEKLiveComponent component(PanelComponentName(), std::move(piAfrComponent));
  auto stopped = [&] { return CurrentPanel != this || !component.Live(); };
  // Before the controller is attached, a build that stops takes its component away again. While
  // this panel is the current one, the component of the name is this build's or none (a host
  // deletes only windows that have their controller), also when the lookup itself failed; once a
  // nested opening replaced this panel, the name belongs to the newer one and stays.
  auto stoppedUnattached = [&] {
    const bool current = CurrentPanel == this;
    if (current && component.Live()) return false;
    if (current) {
      component.Reset();
      ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    }
    return true;
  };

  ZORHandle<MEKAdvFilterPanelController> pController;
  try {
    pController = ZORHandle<MEKAdvFilterPanelController>::Adopt(new MEKAdvFilterPanelController(PanelPLMID));
  } catch (...) {
    // The constructor ran out of memory: the component goes, as without a controller.
    component.Reset();
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    return MEKResultOfCurrentException();
  }
  // A component left without a controller could be closed neither by its page nor by its window:
  // when the controller cannot be made or attached, the component just instantiated goes again.
  if (!pController) {
    component.Reset();
    Check_Pointer_Failed__("pController", kSourceFile, __LINE__);
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    return E_OUTOFMEMORY;
  }
  if (stoppedUnattached()) return E_ABORT;

  // From the release of the creation reference on, the component's reference keeps the
  // controller alive; until the interface is given back, the interface does.
  MEKAdvFilterPanelController* const controller = pController.get();
  ZORHandle<ZORICAfrComponentController> piController =
      ZORHandle<ZORICAfrComponentController>::Query(pController.get());
  const HRESULT attached =
      !piController ? E_NOINTERFACE : stoppedUnattached() ? E_ABORT : component->SetController(piController.get());
  if (piController) {
    // Only a controller the component holds learns which component it belongs to.
    if (SUCCEEDED(attached)) controller->AttachComponent(ComponentSerial);
    piController.Reset();
  }
  pController.Reset();
  if (attached == E_ABORT) return E_ABORT;
  if (FAILED(attached)) {
    component.Reset();
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    return attached;
  }

  if (stopped()) return E_ABORT;
  {
    const ZORBaseUnknown_var viewer = ZORBaseUnknown_var::Share(ZORVizViewer::GetCurrentViewer());
    if (stopped()) return E_ABORT;
    component->SetViewer(viewer);
  }

  ZORUnicodeString title = ZORMsgCatalog::BuildMessage("ZORAdvFilterWebInWin", "ZORAdvFilterWebInWinComponent.Title",
                                                       nullptr, 0, ZORUnicodeString());
  if (stopped()) return E_ABORT;
  component->SetTitle(title);
  if (stopped()) return E_ABORT;
  component->SetVisible(true);

  if (stopped()) return E_ABORT;
  const ZORUnicodeString url = MEKServerUrl();
  if (!url.IsEmpty()) {
    BaseUrl = ZORUnicodeString(url.ConvertToChar());
    ZORUnicodeString federatedUrl;
    ZORT7VSearchServices::GetFederatedURL(federatedUrl);
    FederatedUrl = std::move(federatedUrl);

    ZORHandle<ZORICAfrComponentElement> piElement;
    if (stopped()) return E_ABORT;
    component->GetComponentElement(piElement.Receive(), kMEKPanelUrlViewer);
    if (piElement) {
      // The page's address first, then its context menu: the dialog sets them the other way round.
      const auto goesOn = [&] { return !stopped(); };
      ZORBaseUnknown_var pageAddress;
      ZORBoxingOfZORUnicodeString::Box(BaseUrl + ZORUnicodeString(kMEKPanelPageAddress), pageAddress);
      if (!MEKSetBoxedProperty(*piElement, kMEKUrlProperty, pageAddress, goesOn)) return E_ABORT;
      ZORBaseUnknown_var contextMenuFlag;
      ZORBoxingOfint::Box(MEKContextMenuFlag(), contextMenuFlag);
      if (!MEKSetBoxedProperty(*piElement, kMEKContextMenuProperty, contextMenuFlag, goesOn)) return E_ABORT;
      piElement.Reset();
    }
  }

  component.Reset();

  ZORUnicodeString roles;
  MEKNavServices::GetGrantedRoles(roles);
  GrantedRoles = std::move(roles);
  return rc;
}
