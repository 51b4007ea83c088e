// The advanced filter panel: the docked component showing the next-generation filter page for one
// PLM object, and the module-level state tying that one component to the object that built it.
#pragma once

#include "MEKTies.h"

class MEKAdvFilterPanel : public ZORBaseUnknown {
 public:
  MEKAdvFilterPanel();
  ~MEKAdvFilterPanel() override;

  // Records iId, replaces any panel that exists and builds a new one. The new current panel (no
  // reference for the caller), or null when it could not be allocated.
  static MEKAdvFilterPanel* OpenPanel(const ZORPLMID& iId);
  // Makes the panel component visible, if there is one.
  static void Show();
  // The live panel component with a reference for the caller, or null.
  static ZORICAfrComponent* GetPanelComponent();

  // Instantiates the component with its controller, viewer, title and page.
  HRESULT Build();

  ZORUnicodeString BaseUrl;
  ZORUnicodeString FederatedUrl;
  ZORUnicodeString GrantedRoles;
  // Serial of the panel component this panel instantiated; 0 when it instantiated none.
  uint64_t ComponentSerial = 0;
};

// The panel OpenPanel built last, holding its creation reference; null when there is none.
extern MEKAdvFilterPanel* CurrentPanel;
// Serial of the last panel component instantiated, 0 before the first. Instance names are unique,
// so a live panel component is always the one bearing the latest serial.
extern uint64_t PanelComponentSerial;
// "AdvancedFilterViewer_Panel_1", the instance name of the one panel component.
const ZORString& PanelComponentName();

// The factory registered under "MEKAdvFilterPanel": an empty panel object with one reference for
// the caller, or null when it cannot be allocated.
MEK_EXPORT ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* iIgnored);
