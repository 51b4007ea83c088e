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
};

// The panel OpenPanel built last, holding its creation reference; null when there is none.
extern MEKAdvFilterPanel* CurrentPanel;
// "AdvancedFilterViewer_Panel_1", the instance name of the one panel component.
const ZORString& PanelComponentName();

// The factory registered under "MEKAdvFilterPanel": an empty panel object with one reference for
// the caller, or null when it cannot be allocated.
MEK_EXPORT ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* iIgnored);
