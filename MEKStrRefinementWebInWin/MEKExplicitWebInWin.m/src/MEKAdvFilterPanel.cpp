// The advanced filter panel: opening, building, showing and tearing down its one component.
#include "MEKAdvFilterPanel.h"

#include <utility>

#include "MEKAdvFilterPanelController.h"
#include "MEKExplicitWebInWinModule.h"

namespace {

constexpr const char kSourceFile[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKAdvFilterPanel";
constexpr const char kPageAddress[] = "/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html";

}  // namespace

MEKAdvFilterPanel* CurrentPanel = nullptr;
// Ownership of the live component is told by serial rather than by the component's address: a
// deleted component's memory may be reused by the next one, a serial is never reused.
uint64_t PanelComponentSerial = 0;

const ZORString& PanelComponentName() {
  static const ZORString name("AdvancedFilterViewer_Panel_1");
  return name;
}

ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* /*iIgnored*/) { return new MEKAdvFilterPanel; }

MEKAdvFilterPanel::MEKAdvFilterPanel() = default;

MEKAdvFilterPanel::~MEKAdvFilterPanel() {
  if (CurrentPanel) {
    MEKAdvFilterPanel* taken = std::exchange(CurrentPanel, nullptr);
    if (taken != this) taken->Release();
  }
  // Deleting by name alone could close a newer panel component that bears the same name (one
  // built after this panel's was deleted), so only the component this panel instantiated is
  // deleted, and only while it is still the live one.
  if (ComponentSerial != 0 && ComponentSerial == PanelComponentSerial)
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
}

MEKAdvFilterPanel* MEKAdvFilterPanel::OpenPanel(const ZORPLMID& iId) {
  PanelPLMID = iId;
  if (CurrentPanel) {
    MEKAdvFilterPanel* previous = std::exchange(CurrentPanel, nullptr);
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    previous->Release();
  }
  MEKAdvFilterPanel* panel = new MEKAdvFilterPanel;
  if (!panel) return nullptr;
  CurrentPanel = panel;
  // A panel whose build stopped early is still the current panel.
  CurrentPanel->Build();
  return CurrentPanel;
}

void MEKAdvFilterPanel::Show() {
  ZORICAfrComponent* component = GetPanelComponent();
  if (!component) return;
  component->SetVisible(true);
  component->Release();
}

ZORICAfrComponent* MEKAdvFilterPanel::GetPanelComponent() {
  ZORICAfrComponent* component = nullptr;
  ZORCAfrComponentServices::ZORCAfrGetComponent(PanelComponentName(), component);
  return component;
}

HRESULT MEKAdvFilterPanel::Build() {
  HRESULT rc = S_OK;

  if (!ZORFrmLayout::GetCurrentLayout()) {
    Check_Pointer_Failed__("pLayout", kSourceFile, __LINE__);
    return E_FAIL;
  }

  ZORICAfrComponent* piAfrComponent = nullptr;
  ZORCAfrComponentServices::ZORCAfrInstantiateComponent(piAfrComponent, "MEKStrRefinementAdvFilterViewer.xml",
                                                        "AdvancedFilterViewer", PanelComponentName());
  if (!piAfrComponent) {
    // A panel component still there (one whose deletion the host refused, or one a released panel
    // left) takes the name, and would be shown without its controller. There is only one panel
    // component: it goes, and the instantiation is tried once more.
    if (ZORICAfrComponent* leftover = GetPanelComponent()) {
      leftover->Release();
      ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
      ZORCAfrComponentServices::ZORCAfrInstantiateComponent(piAfrComponent, "MEKStrRefinementAdvFilterViewer.xml",
                                                            "AdvancedFilterViewer", PanelComponentName());
    }
  }
  if (!piAfrComponent) {
    Check_Pointer_Failed__("piAfrComponent", kSourceFile, __LINE__);
    return E_FAIL;
  }
  ComponentSerial = ++PanelComponentSerial;

  MEKAdvFilterPanelController* pController = new MEKAdvFilterPanelController(PanelPLMID);
  // A component left without a controller could be closed neither by its page nor by its window:
  // when the controller cannot be made or attached, the component just instantiated goes again.
  if (!pController) {
    piAfrComponent->Release();
    Check_Pointer_Failed__("pController", kSourceFile, __LINE__);
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    return E_FAIL;
  }

  // From the release of the creation reference on, the component's reference keeps the
  // controller alive.
  ZORICAfrComponentController* piController = nullptr;
  pController->QueryInterface(IID_ZORICAfrComponentController, reinterpret_cast<void**>(&piController));
  pController->Release();
  const HRESULT attached = piController ? piAfrComponent->SetController(piController) : E_NOINTERFACE;
  if (piController) {
    // Only a controller the component holds learns which component it belongs to; the interface
    // still keeps it alive here.
    if (SUCCEEDED(attached)) pController->AttachComponent(ComponentSerial);
    piController->Release();
  }
  pController = nullptr;
  if (FAILED(attached)) {
    piAfrComponent->Release();
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(PanelComponentName());
    return E_FAIL;
  }

  {
    ZORBaseUnknown_var viewer = ZORBaseUnknown_var::Share(ZORVizViewer::GetCurrentViewer());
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

      ZORICAfrComponentElement* piElement = nullptr;
      piAfrComponent->GetComponentElement(piElement, "AdvancedFilterUrlViewer");
      if (piElement) {
        const ZORUnicodeString pageAddress = panel->BaseUrl + ZORUnicodeString(kPageAddress);

        ZORICAfrProperty* piUrl = nullptr;
        piElement->GetProperty("Url", piUrl);
        if (piUrl) {
          ZORBaseUnknown_var boxed;
          ZORBoxingOfZORUnicodeString::Box(pageAddress, boxed);
          piUrl->SetValue(boxed, false);
          piUrl->Release();
        }

        const int contextMenuFlag = ZORGetEnv("ZORCEF_DEVTOOLS") ? 1 : 0;
        ZORICAfrProperty* piContextMenu = nullptr;
        piElement->GetProperty("UseContextMenuFlag", piContextMenu);
        if (piContextMenu) {
          ZORBaseUnknown_var boxed;
          ZORBoxingOfint::Box(contextMenuFlag, boxed);
          piContextMenu->SetValue(boxed, false);
          piContextMenu->Release();
        }
        piElement->Release();
      }
    }
  }

  piAfrComponent->Release();
  piAfrComponent = nullptr;

  ZORUnicodeString roles;
  MEKNavServices::GetGrantedRoles(roles);
  GrantedRoles = std::move(roles);
  return rc;
}
