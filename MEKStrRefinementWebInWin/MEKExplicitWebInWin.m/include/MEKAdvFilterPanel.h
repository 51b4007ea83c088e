// The advanced filter panel: the docked component showing the next-generation filter page for one
// PLM object, and the module-level state tying that one component to the object that built it.
#pragma once

#include "MEKTies.h"

class MEKAdvFilterPanelController;

class MEKAdvFilterPanel : public ZORBaseUnknown {
 public:
  MEKAdvFilterPanel();
  ~MEKAdvFilterPanel() override;

  // What a build left, read as it ends: the panel built may be freed right after (a nested
  // opening replaced it), and the current panel then is another opening's.
  struct BuildOutcome {
    // The build's result (E_OUTOFMEMORY when no panel could be allocated).
    HRESULT result = S_OK;
    // The built panel's ComponentSerial, Shown and ShownEpoch.
    uint64_t component = 0;
    bool shown = false;
    uint64_t shownEpoch = 0;
  };
  // Records iId, replaces any panel that exists and builds a new one. The current panel when the
  // build ends (no reference for the caller), or null when none could be allocated; *oBuild, when
  // given, what the build of this opening left.
  static MEKAdvFilterPanel* OpenPanel(const ZORPLMID& iId, BuildOutcome* oBuild = nullptr);
  // Makes the panel component visible: SetVisible's result, E_FAIL when there is none, or E_ABORT
  // when it went away while it was being shown.
  static HRESULT Show();
  // The live panel component (MEKGetPanelComponent), or an empty handle.
  static ZORHandle<ZORICAfrComponent> GetPanelComponent();

  // Instantiates the component with its controller, viewer, title and page. E_ABORT when it stopped
  // because this panel was replaced or its component went away meanwhile.
  HRESULT Build();

  ZORUnicodeString BaseUrl;
  ZORUnicodeString FederatedUrl;
  ZORUnicodeString GrantedRoles;
  // Serial of the panel component this panel instantiated; 0 when it instantiated none.
  uint64_t ComponentSerial = 0;
  // The build, or a showing since, made its component visible, at this epoch (MEKEpoch): an opening
  // whose second showing fails knows the panel is shown when nothing happened since.
  bool Shown = false;
  uint64_t ShownEpoch = 0;
  // Set for a panel the factory made: only its destruction tears the current panel down.
  bool MadeByFactory = false;

 private:
  // The steps of Build. Each goes on only while this panel is the current one (a nested opening
  // replaces it) and, once there is one, while its component is live (a nested event or the host
  // may delete it); otherwise it stops with E_ABORT and leaves what replaced it alone. The
  // controller is made before the component, and attached at the very next call after the
  // component is made: the host may delete a window at any of its calls, also one whose controller
  // is not attached yet, and the module would not learn of it.
  HRESULT MakeController(ZORHandle<MEKAdvFilterPanelController>& oController,
                         ZORHandle<ZORICAfrComponentController>& oInterface);
  HRESULT InstantiateComponent(ZORHandle<ZORICAfrComponent>& oComponent);
  HRESULT AttachController(MEKLiveComponent& ioComponent,
                           ZORHandle<MEKAdvFilterPanelController>& ioController,
                           ZORHandle<ZORICAfrComponentController>& ioInterface);
  HRESULT ShowInViewer(MEKLiveComponent& ioComponent);
  HRESULT LoadPage(MEKLiveComponent& ioComponent);

  bool IsCurrent() const;
  // Whether the build goes on with ioComponent: this panel is current and the component live.
  bool GoesOn(MEKLiveComponent& ioComponent) const;
};

// The panel OpenPanel built last, holding its creation reference; null when there is none. A plain
// pointer rather than a handle: module-level state is never given back by a static destructor,
// which would run after the host may have torn its frame down. References go in and out of it
// through handles (Adopt of the exchanged pointer).
extern MEKAdvFilterPanel* CurrentPanel;
// The identifier the panel was last opened for; each panel controller copies it when it is made.
// Constructed by the module's static initialisers, right after the module object, as a copy of
// ZORPLMID_Null.
extern ZORPLMID PanelPLMID;

// The factory registered under "MEKAdvFilterPanel": an empty panel object with one reference for
// the caller, or null when it cannot be allocated.
MEK_EXPORT ZORBaseUnknown* fctCreateMEKAdvFilterPanel(void* iIgnored);
