// The advanced filter panel: the docked component showing the next-generation filter page for one
// PLM object, and the module-level state tying that one component to the object that built it.
#pragma once

#include "MEKTies.h"

class MEKAdvFilterPanel : public ZORBaseUnknown {
 public:
  MEKAdvFilterPanel();
  ~MEKAdvFilterPanel() override;

  // Records iId, replaces any panel that exists and builds a new one. The new current panel (no
  // reference for the caller), or null when it could not be allocated; *oBuilt, when given, the
  // build's result (E_OUTOFMEMORY when no panel could be allocated).
  static MEKAdvFilterPanel* OpenPanel(const ZORPLMID& iId, HRESULT* oBuilt = nullptr);
  // Makes the panel component visible: SetVisible's result, or E_FAIL when there is none.
  static HRESULT Show();
  // The live panel component, or an empty handle.
  static ZORHandle<ZORICAfrComponent> GetPanelComponent();

  // Instantiates the component with its controller, viewer, title and page. E_ABORT when it stopped
  // because this panel was replaced or its component went away meanwhile.
  HRESULT Build();

  ZORUnicodeString BaseUrl;
  ZORUnicodeString FederatedUrl;
  ZORUnicodeString GrantedRoles;
  // Serial of the panel component this panel instantiated; 0 when it instantiated none.
  uint64_t ComponentSerial = 0;
  // Set for a panel the factory made: only its destruction tears the current panel down.
  bool MadeByFactory = false;
};

// The panel OpenPanel built last, holding its creation reference; null when there is none. A plain
// pointer rather than a handle: module-level state is never given back by a static destructor,
// which would run after the host may have torn its frame down. References go in and out of it
// through handles (Adopt of the exchanged pointer).
extern MEKAdvFilterPanel* CurrentPanel;
// Serial of the last panel component instantiated, 0 before the first. Instance names are unique,
// so a live panel component is always the one bearing the latest serial.
extern uint64_t PanelComponentSerial;
// "AdvancedFilterViewer_Panel_1", the instance name of the one panel component. A text that is never
// destroyed: objects of the module may be destroyed by the host after the module's static
// destructors have run (a host tearing its frame down at process exit), and a static text would then
// be used after its destruction. Callers may keep the reference (MEKLiveComponent does).
const ZORString& PanelComponentName();

// The factory registered under "MEKAdvFilterPanel": an empty panel object with one reference for
// the caller, or null when it cannot be allocated.
MEK_EXPORT ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* iIgnored);
