// The advanced filter panel: opening, building, showing and tearing down its one component.
#include "MEKAdvFilterPanel.h"

#include <utility>

#include "MEKAdvFilterPanelController.h"
#include "MEKExplicitWebInWinModule.h"

namespace {

constexpr const char kSourceFile[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKAdvFilterPanel";
constexpr const char kPageAddress[] = "/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html";
constexpr const char kPanelComponentName[] = "AdvancedFilterViewer_Panel_1";

}  // namespace

MEKAdvFilterPanel* CurrentPanel = nullptr;
// Ownership of the live component is told by serial rather than by the component's address: a
// deleted component's memory may be reused by the next one, a serial is never reused.
uint64_t PanelComponentSerial = 0;

ZORString PanelComponentName() { return ZORString(kPanelComponentName); }

ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* /*iIgnored*/) { return new MEKAdvFilterPanel; }

MEKAdvFilterPanel::MEKAdvFilterPanel() = default;

MEKAdvFilterPanel::~MEKAdvFilterPanel() {
  // The current panel's reference is given back, unless this is the current panel itself: its
  // last reference is the one being given back now.
  if (MEKAdvFilterPanel* taken = std::exchange(CurrentPanel, nullptr); taken && taken != this)
    ZORHandle<MEKAdvFilterPanel>::Adopt(taken).Reset();
  // Deleting by name alone could close a newer panel component that bears the same name (one
  // built after this panel's was deleted), so only the component this panel instantiated is
  // deleted, and only while it is still the live one.
  if (ComponentSerial != 0 && ComponentSerial == PanelComponentSerial)
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
}

MEKAdvFilterPanel* MEKAdvFilterPanel::OpenPanel(const ZORPLMID& iId) {
  PanelPLMID = iId;
  if (CurrentPanel) {
    ZORHandle<MEKAdvFilterPanel> previous = ZORHandle<MEKAdvFilterPanel>::Adopt(std::exchange(CurrentPanel, nullptr));
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    previous.Reset();
  }
  // The creation reference goes straight into the module-level cell.
  CurrentPanel = new MEKAdvFilterPanel;
  if (!CurrentPanel) return nullptr;
  // A panel whose build stopped early is still the current panel.
  CurrentPanel->Build();
  return CurrentPanel;
}

void MEKAdvFilterPanel::Show() {
  const ZORHandle<ZORICAfrComponent> component = GetPanelComponent();
  if (component) component->SetVisible(true);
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

  ZORHandle<ZORICAfrComponent> piAfrComponent;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent(piAfrComponent.Receive(), "MEKStrRefinementAdvFilterViewer.xml",
                                                        "AdvancedFilterViewer", PanelComponentName());
  if (!piAfrComponent) {
    // A panel component still there (one whose deletion the host refused, or one a released panel
    // left) takes the name, and would be shown without its controller. There is only one panel
    // component: it goes, and the instantiation is tried once more.
    if (GetPanelComponent()) {
      ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
      ZORCAfrComponentServices::ZORCAfrInstantiateComponent(piAfrComponent.Receive(),
                                                            "MEKStrRefinementAdvFilterViewer.xml",
                                                            "AdvancedFilterViewer", PanelComponentName());
    }
  }
  if (!piAfrComponent) {
    Check_Pointer_Failed__("piAfrComponent", kSourceFile, __LINE__);
    return E_FAIL;
  }
  ComponentSerial = ++PanelComponentSerial;

  ZORHandle<MEKAdvFilterPanelController> pController =
      ZORHandle<MEKAdvFilterPanelController>::Adopt(new MEKAdvFilterPanelController(PanelPLMID));
  // A component left without a controller could be closed neither by its page nor by its window:
  // when the controller cannot be made or attached, the component just instantiated goes again.
  if (!pController) {
    piAfrComponent.Reset();
    Check_Pointer_Failed__("pController", kSourceFile, __LINE__);
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    return E_FAIL;
  }

  // From the release of the creation reference on, the component's reference keeps the
  // controller alive; until the interface is given back, the interface does.
  MEKAdvFilterPanelController* const controller = pController.get();
  ZORHandle<ZORICAfrComponentController> piController =
      ZORHandle<ZORICAfrComponentController>::Query(pController.get());
  pController.Reset();
  const HRESULT attached = piController ? piAfrComponent->SetController(piController.get()) : E_NOINTERFACE;
  if (piController) {
    // Only a controller the component holds learns which component it belongs to.
    if (SUCCEEDED(attached)) controller->AttachComponent(ComponentSerial);
    piController.Reset();
  }
  if (FAILED(attached)) {
    piAfrComponent.Reset();
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    return E_FAIL;
  }

  {
    const ZORBaseUnknown_var viewer = ZORBaseUnknown_var::Share(ZORVizViewer::GetCurrentViewer());
    piAfrComponent->SetViewer(viewer);
  }

  piAfrComponent->SetTitle(ZORMsgCatalog::BuildMessage("ZORAdvFilterWebInWin", "ZORAdvFilterWebInWinComponent.Title",
                                                       nullptr, 0, ZORUnicodeString()));
  piAfrComponent->SetVisible(true);

  if (MEKAdvFilterPanel* panel = CurrentPanel) {
    int index = 0;
    int count = 0;
    ZORUnicodeString url;
    const HRESULT urlRead = QMTSysTSGetArg("Url", index, count, url);
    if (SUCCEEDED(urlRead) && !url.IsEmpty()) {
      panel->BaseUrl = ZORUnicodeString(url.ConvertToChar());
      ZORUnicodeString federatedUrl;
      ZORT7VSearchServices::GetFederatedURL(federatedUrl);
      panel->FederatedUrl = std::move(federatedUrl);

      ZORHandle<ZORICAfrComponentElement> piElement;
      piAfrComponent->GetComponentElement(piElement.Receive(), "AdvancedFilterUrlViewer");
      if (piElement) {
        const ZORUnicodeString pageAddress = panel->BaseUrl + ZORUnicodeString(kPageAddress);

        ZORHandle<ZORICAfrProperty> piUrl;
        piElement->GetProperty("Url", piUrl.Receive());
        if (piUrl) {
          ZORBaseUnknown_var boxed;
          ZORBoxingOfZORUnicodeString::Box(pageAddress, boxed);
          piUrl->SetValue(boxed, false);
          piUrl.Reset();
        }

        const int contextMenuFlag = ZORGetEnv("ZORCEF_DEVTOOLS") ? 1 : 0;
        ZORHandle<ZORICAfrProperty> piContextMenu;
        piElement->GetProperty("UseContextMenuFlag", piContextMenu.Receive());
        if (piContextMenu) {
          ZORBaseUnknown_var boxed;
          ZORBoxingOfint::Box(contextMenuFlag, boxed);
          piContextMenu->SetValue(boxed, false);
          piContextMenu.Reset();
        }
        piElement.Reset();
      }
    }
  }

  piAfrComponent.Reset();

  ZORUnicodeString roles;
  MEKNavServices::GetGrantedRoles(roles);
  GrantedRoles = std::move(roles);
  return rc;
}
