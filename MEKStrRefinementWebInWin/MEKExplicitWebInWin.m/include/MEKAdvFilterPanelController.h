// The controller of the advanced filter panel's page.
#pragma once

#include <cstdint>

#include "ZORPLM.h"

// Subscribes for its whole life to changes of the current selection and forwards them to the page,
// answers the page's ready message with the Init call, hides the panel on "Close" and deletes it on
// "PanelClosed".
class MEKAdvFilterPanelController : public ZORCAfrAdapterCAfrComponentController {
 public:
  explicit MEKAdvFilterPanelController(const ZORPLMID& iId);
  ~MEKAdvFilterPanelController() override;

  ZORMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* iClassName) const override;
  static ZORMetaClass* MetaObject();

  // "JSMessage": always E_FAIL; "PanelClosed": the deletion's result (E_ABORT, nothing deleted, when
  // the panel component is another controller's by now); anything else: E_FAIL.
  HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) override;

  // The selection callback.
  void OnCSOChange(const char* iEventName, void* iPublisher, ZORNotification* iNotification, void* iClientData,
                   int iCallbackId);
  // The Init call with the nine values, read anew.
  void SendInit();
  // The physical id of a simple identifier; empty for any other.
  ZORUnicodeString GetPhysicalId(const ZORPLMID& iId);
  // Runs a script call in the panel's page.
  HRESULT SendScript(ZORUnicodeString iScript);
  // Records the serial of the panel component this controller was attached to
  // (MEKPanelIdentity.h). Everything the controller does to a window it does to that one only:
  // once it is gone, or another panel component bears the name, the controller acts on none, and
  // the destructor deletes the panel component only while it is still that one.
  void AttachComponent(uint64_t iComponentSerial);

 private:
  // Whether the live panel component, if any, is still the one this controller was attached to.
  bool OwnsPanelComponent() const;
  // This controller's panel component, looked up by name; empty when there is none, and when the
  // one found is another controller's (oReplaced then tells so). The lookup may let the host in (a
  // rebuild from inside it): what it found is judged after it returns.
  ZORHandle<ZORICAfrComponent> OwnPanelComponent(bool* oReplaced = nullptr) const;
  // Adds what one selected path holds to the PassCSOToUI values: appends the physical ids of its
  // occurrence's identifier (the representation occurrence's when it holds both), joined by ",",
  // to ioContent, and replaces ioAlias by the occurrence's alias. A path without an occurrence
  // adds nothing.
  void AddSelectedPath(ZORPathElement& iPath, ZORUnicodeString& ioContent, ZORUnicodeString& ioAlias);
  // Sends the page the PassCSOToUI call for the selection change whose first list is iEntries.
  void ForwardSelection(const ZORListValZORBaseUnknown_var& iEntries);

  // Selection changes delivered while one is forwarded (a host re-entering from inside the
  // forwarding's calls) wait here, the newest only, each entry held with a reference; the entries
  // of the change the page was last given are kept to tell the same change delivered again.
  bool ForwardingSelection = false;
  bool SelectionPending = false;
  ZORListValZORBaseUnknown_var PendingSelection;
  ZORListValZORBaseUnknown_var LastForwardedSelection;

  ZORHandle<ZORCSO> CSO;
  int CSOCallback = 0;
  ZORPLMID PanelPLMID;
  uint64_t ComponentSerial = 0;
};
