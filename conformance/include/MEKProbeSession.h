// The probe's session and its component controller.
//
// The host creates the late type "MEKConformanceProbe": its creation makes a session, which opens
// the probe's window (a component of the probe's own description with a window controller, its
// page loaded). When the page says it is ready, the session runs the probes on the host, writes the
// report to the file MEK_CONFORMANCE_REPORT names and hands it to the page. Two assumptions are
// decided by the host's next selection changes; the report is written and shown again when they
// are. Closing the window ("PanelClosed") deletes it.
//
// Ownership: the host owns the session's creation reference; each controller holds one reference on
// the session, so a session lives while its window does. The window controller is known to its
// session by a plain pointer, cleared by the controller's destructor.
#pragma once

#include <cstdint>
#include <string>

#include "MEKProbePortability.h"
#include "MEKProbeReport.h"
#include "ZORPLM.h"

class MEKProbeController;

class MEKProbeSession final : public ZORBaseUnknown {
 public:
  // Null when the object model has no memory for it.
  static MEKProbeSession* Create();

  ZORMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* iClassName) const override;
  static ZORMetaClass* MetaObject();

  // Instantiates the window, attaches its controller, loads the page and shows it. E_FAIL without a
  // component; the window is deleted again when its controller cannot be attached.
  HRESULT OpenWindow();

  // From the window controller.
  void OnReady();
  void OnEcho(const ZORUnicodeString& iToken);
  void OnSelectionChange(int iCallbackId, ZORNotification* iNotification);
  void OnWindowControllerGone(MEKProbeController* iController);
  // From a scratch window's controller, as it is destroyed.
  void OnScratchControllerGone();

  const ZORString& WindowName() const { return m_windowName; }
  const MEKProbeReport& Report() const { return m_report; }

 private:
  MEKProbeSession() = default;
  ~MEKProbeSession() override = default;

  // The probes, in the order OnReady runs them.
  void ProbeRegistration();
  void ProbeOutParameter();
  void ProbeLookup();
  void ProbeUsedName();
  void ProbeDeletion();
  void ProbeGetters();
  void ProbeNullHandle();
  void ProbeJsonWriter();
  void ProbeTokenizer();
  void ProbeNarrowText();
  void ProbeScript();
  void ProbeSubscription();
  void ProbeOmGuard();
  void NoteUnknownDeletion();

  // The live component of a name, with the reference the probe holds on it: what
  // ZORCAfrGetComponent hands over, as out-parameter-reference measured it.
  ZORHandle<ZORICAfrComponent> Lookup(const ZORString& iName);
  // A scratch window: a new instance name and its component, or an empty handle.
  ZORHandle<ZORICAfrComponent> MakeScratch(ZORString& oName);
  // The editor's selection set, or null; with the reference the getters hand (none where they
  // lend) given back when the session is done with it: call ReleaseGetterResult.
  ZORCSO* SelectionSet();
  void ReleaseGetterResult(ZORBaseUnknown* iObject, int iReferences);
  // The script in the window's page; the result of ExecuteScript, or why it was not called.
  HRESULT RunInPage(const ZORUnicodeString& iScript);

  // Writes the report's file, and shows it in the page unless iFileOnly.
  void Publish(bool iFileOnly = false);
  void DecideSubscriptionItemsWhenDone();

  MEKProbeReport m_report;
  ZORString m_windowName;
  MEKProbeController* m_window = nullptr;
  bool m_ran = false;

  // Measured by the probes and used by those after them, so that the probe gives back exactly the
  // references the host handed it.
  int m_lookupReferences = 1;  // per ZORCAfrGetComponent
  int m_getterReferences = 0;  // per getter call

  int m_scratchControllers = 0;  // scratch controllers alive

  // The echo of the script probe.
  int m_echoToken = 0;
  bool m_echoInCall = false;
  bool m_echoed = false;
  bool m_echoedInCall = false;

  // The subscription probes: the witness, and the subscription removed at once.
  int m_witness = 0;
  int m_removed = 0;
  int m_removedCalls = 0;
  int m_notifications = 0;
  int m_lastSelectionSize = 0;
  bool m_firstListDecided = false;
};

// A controller of one of the probe's windows: of the probe's window (the page's messages and the
// window's closing go to its session; it holds the probe's selection subscriptions), or of a scratch
// window the probes make and delete again (it tells its session when it is destroyed).
class MEKProbeController final : public ZORCAfrAdapterCAfrComponentController {
 public:
  enum class Role { Window, Scratch };

  // Null when the object model has no memory for it.
  static MEKProbeController* Create(Role iRole, MEKProbeSession* iSession, const ZORString& iInstanceName);

  HRESULT ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) override;
  ZORMetaClass* GetMetaObject() const override;
  const char* IsA() const override;
  int IsAKindOf(const char* iClassName) const override;
  static ZORMetaClass* MetaObject();

  // A subscription of this controller to the selection changes of iPublisher; its identifier, or 0.
  int Subscribe(ZORBaseUnknown* iPublisher);
  HRESULT Unsubscribe(int iCallbackId) { return RemoveCallback(iCallbackId); }

 private:
  MEKProbeController(Role iRole, MEKProbeSession* iSession, const ZORString& iInstanceName);
  ~MEKProbeController() override;
  void OnSelectionChange(const char* iEventName, void* iPublisher, ZORNotification* iNotification, void* iClientData,
                         int iCallbackId);

  const Role m_role;
  ZORHandle<MEKProbeSession> m_session;
  const ZORString m_instanceName;
};

// The late type's creation function: a new session, its window opened, with a reference for the
// host; null when it cannot be allocated.
MEK_PROBE_EXPORT ZORBaseUnknown* MEKCreateConformanceProbe();
