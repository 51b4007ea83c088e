// The advanced filter panel's controller: its class identity, page messages, the Init call and
// selection forwarding.
#include "MEKAdvFilterPanelController.h"

#include <atomic>
#include <utility>

#include "MEKExplicitWebInWinModule.h"
#include "MEKNames.h"
#include "MEKPage.h"
#include "MEKPageMessageCodec.h"
#include "MEKPanelIdentity.h"

namespace {

constexpr const char kSourceFile[] =
    "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKAdvFilterPanelController";

// Null until the record exists; the record lasts for the process.
std::atomic<ZORMetaClass*> Meta{nullptr};

}  // namespace

ZORMetaClass* MEKAdvFilterPanelController::MetaObject() {
  return MEKLazyMetaClass(Meta, [] {
    return qmt::internal::fct_RetrieveMetaObject("MEKAdvFilterPanelController", Implementation,
                                                 ZORCommand::MetaObject(), "Null", MEKFrameworkName,
                                                 sizeof(MEKAdvFilterPanelController));
  });
}
ZORMetaClass* MEKAdvFilterPanelController::GetMetaObject() const { return MetaObject(); }
const char* MEKAdvFilterPanelController::IsA() const { return MetaObject()->m_className; }
int MEKAdvFilterPanelController::IsAKindOf(const char* iClassName) const {
  return MetaObject()->IsAKindOf(iClassName);
}

MEKAdvFilterPanelController::MEKAdvFilterPanelController(const ZORPLMID& iId)
    : ZORCAfrAdapterCAfrComponentController(nullptr, nullptr, false, false, false) {
  // The editor and its selection set are borrowed; the controller takes its own reference.
  if (ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor()) CSO = ZORHandle<ZORCSO>::Share(editor->GetCSO());
  if (CSO) {
    CSOCallback = AddCallback(CSO.get(), ZORCSOChangeNotification::ClassName(),
                              static_cast<ZORSubscriberMethod>(&MEKAdvFilterPanelController::OnCSOChange), nullptr);
  }
  PanelPLMID = iId;
}

MEKAdvFilterPanelController::~MEKAdvFilterPanelController() {
  MEKNoteObjectGone();
  // The subscription ends before anything else, so that no selection change can reach a
  // controller that is half torn down; the base's teardown would only end it later.
  if (CSOCallback > 0) {
    RemoveCallback(CSOCallback);
    CSOCallback = 0;
  }
  CSO.Reset();
  // A controller may die after its component was deleted and a newer panel component took the
  // name; that one belongs to another controller. When the controller dies because its component
  // was deleted, the name is already free and the deletion does nothing.
  MEKDeletePanelComponentOf(ComponentSerial);
}

void MEKAdvFilterPanelController::AttachComponent(uint64_t iComponentSerial) { ComponentSerial = iComponentSerial; }

bool MEKAdvFilterPanelController::OwnsPanelComponent() const { return MEKIsLatestPanelComponent(ComponentSerial); }

ZORHandle<ZORICAfrComponent> MEKAdvFilterPanelController::OwnPanelComponent(bool* oReplaced) const {
  if (oReplaced) *oReplaced = false;
  ZORHandle<ZORICAfrComponent> component = MEKGetPanelComponent();
  if (component && !OwnsPanelComponent()) {
    component.Reset();
    if (oReplaced) *oReplaced = true;
  }
  return component;
}

HRESULT MEKAdvFilterPanelController::ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) {
  if (!iArg) return E_FAIL;
  // An empty handle used by a host service raises the object model's null-handle error; it stops
  // here so that no exception reaches the host's event dispatch.
  try {
    const ZORString& eventId = iArg->GetEventID();
    if (MEKIs(eventId, kMEKJSMessage)) {
      ZORUnicodeString name;
      ZORUnicodeString value;
      // Dispatch is on the value only: the page may send the ready message with or without a name.
      if (MEKTakePageMessage(*iArg, name, value)) {
        const MEKMessageInProgress message(this, name, value);
        if (message.Repeated()) return E_FAIL;
        if (MEKIs(value, kMEKAdvFilterReady)) {
          SendInit();
        } else if (MEKIs(value, kMEKClose)) {
          // Hidden, not deleted: Show brings the same component and controller back. A page whose
          // panel was replaced meanwhile hides nothing: the panel shown now is another one's.
          if (const ZORHandle<ZORICAfrComponent> component = OwnPanelComponent()) component->SetVisible(false);
        }
      }
      return E_FAIL;
    }
    if (MEKIs(eventId, kMEKPanelClosed)) {
      // The component holds this controller's last reference: nothing of it is touched after. A
      // newer panel bearing the name is not this controller's to close.
      if (!OwnsPanelComponent()) return E_ABORT;
      return ZORCAfrComponentServices::ZORCAfrDeleteComponent(MEKPanelComponentName());
    }
  } catch (const ZORNullHandleError&) {
    return E_FAIL;
  }
  return E_FAIL;
}

void MEKAdvFilterPanelController::SendInit() {
  ZORUnicodeString physicalId;
  ZORUnicodeString displayName;
  ZORUnicodeString baseUrl;
  ZORUnicodeString federatedUrl;
  ZORUnicodeString grantedRoles;
  ZORUnicodeString securityContext;
  ZORUnicodeString tenantId;
  ZORUnicodeString language;
  ZORUnicodeString userId;

  // The values are for this controller's page: once another panel replaced it, nothing is sent.
  bool replaced = false;
  const bool hasComponent = static_cast<bool>(OwnPanelComponent(&replaced));
  if (replaced) return;
  const ZORUnicodeString url = MEKServerUrl();
  if (hasComponent && !url.IsEmpty()) {
    baseUrl = ZORUnicodeString(url.ConvertToChar());
    ZORT7VSearchServices::GetFederatedURL(federatedUrl);
  }
  MEKNavServices::GetGrantedRoles(grantedRoles);
  ZORRQDNavConnectionServices::GetCurrentSecurityContext(securityContext);
  if (securityContext.GetLengthInChar() == 0) securityContext = ZORUnicodeString(u"preferred");
  ZORT7VSearchServices::GetTenantIdAndNls(tenantId, language);
  MEKNavServices::GetDisplayNameFromPLMID(PanelPLMID, displayName);
  physicalId = GetPhysicalId(PanelPLMID);
  ZORRQDNavConnectionServices::GetCurrentUserId(userId);

  SendScript(MEKBuildScriptCall(kMEKInit, {&physicalId, &displayName, &baseUrl, &federatedUrl, &grantedRoles,
                                           &securityContext, &tenantId, &language, &userId}));
}

ZORUnicodeString MEKAdvFilterPanelController::GetPhysicalId(const ZORPLMID& iId) {
  ZORUnicodeString physicalId;
  const ZORPLMID_Iterator iterator(iId);
  ZORPLMID_Simple simple;
  int isSimple = 1;
  if (SUCCEEDED(iterator.IsSimple(isSimple, simple)) && isSimple) simple.GetPhysicalIdAsString(physicalId);
  return physicalId;
}

HRESULT MEKAdvFilterPanelController::SendScript(ZORUnicodeString iScript) {
  bool replaced = false;
  ZORHandle<ZORICAfrComponent> piCAfrComponent = OwnPanelComponent(&replaced);
  // A page that is not this controller's receives nothing of it.
  if (replaced) return E_ABORT;
  if (!piCAfrComponent) {
    Check_Pointer_Failed__("piCAfrComponent", kSourceFile, __LINE__);
    return E_FAIL;
  }
  MEKLiveComponent component(MEKPanelComponentName(), std::move(piCAfrComponent));
  ZORHandle<ZORICAfrComponentElement> piComponentElement;
  component->GetComponentElement(piComponentElement.Receive(), kMEKPanelUrlViewer);
  if (!piComponentElement) {
    // A component deleted while the host looked for its element is no missing element.
    if (!component.Live()) return E_ABORT;
    Check_Pointer_Failed__("piComponentElement", kSourceFile, __LINE__);
    return E_FAIL;
  }
  return MEKRunScriptInElement(component, std::move(piComponentElement), std::move(iScript));
}

namespace {

// The entries of a selection change's first list, each held with a reference (null ones too, as
// empty handles), so that a change can wait and be told from another by its entries.
ZORListValZORBaseUnknown_var HeldEntries(const ZORListPtrZORBaseUnknown& iEntries) {
  ZORListValZORBaseUnknown_var held;
  held.Reserve(iEntries.Size());
  for (int i = 1; i <= iEntries.Size(); ++i) held.Append(ZORBaseUnknown_var::Share(iEntries[i]));
  return held;
}

bool SameEntries(const ZORListValZORBaseUnknown_var& iOne, const ZORListValZORBaseUnknown_var& iOther) {
  if (iOne.Size() != iOther.Size()) return false;
  for (int i = 1; i <= iOne.Size(); ++i)
    if (iOne[i].get() != iOther[i].get()) return false;
  return true;
}

}  // namespace

void MEKAdvFilterPanelController::OnCSOChange(const char* /*iEventName*/, void* /*iPublisher*/,
                                              ZORNotification* iNotification, void* /*iClientData*/,
                                              int /*iCallbackId*/) {
  // A selection change is an entry from the host like an event: on the UI thread only, bounded in
  // nesting, and this controller stays alive until it is handled, whatever the host does meanwhile.
  MEKHostEntry entry;
  if (!entry.Admitted()) return;
  if (!CSO || !iNotification || !iNotification->IsAKindOf(ZORCSOChangeNotification::ClassName())) return;
  // A controller not attached to its panel yet, or whose panel went or was replaced, has no page to
  // forward to.
  if (!OwnsPanelComponent()) return;
  const auto* change = dynamic_cast<const ZORCSOChangeNotification*>(iNotification);
  if (!change) return;

  // No exception (a null-handle error from a host service, memory running out) may unwind into
  // the host's notification dispatch; the selection change is then simply not forwarded.
  try {
    const ZORHandle<MEKAdvFilterPanelController> protect = ZORHandle<MEKAdvFilterPanelController>::Share(this);
    ZORListValZORBaseUnknown_var entries = HeldEntries(change->GetFirstList());
    if (ForwardingSelection) {
      // Delivered from inside the forwarding in progress: the newest change waits for it to end.
      PendingSelection = std::move(entries);
      SelectionPending = true;
      return;
    }
    struct Forwarding {
      MEKAdvFilterPanelController& controller;
      explicit Forwarding(MEKAdvFilterPanelController& ioController) : controller(ioController) {
        controller.ForwardingSelection = true;
      }
      ~Forwarding() {
        controller.ForwardingSelection = false;
        controller.SelectionPending = false;
        controller.PendingSelection = ZORListValZORBaseUnknown_var();
      }
    } forwarding(*this);
    ForwardSelection(entries);
    // The change that waited is forwarded after the one in progress, so that the page receives the
    // newest last, unless the page has it already (a host re-sending the same change): that ends a
    // host re-sending from inside every call after one forwarding. A host making a new change from
    // inside each forwarding is followed for the nesting bound's number of rounds.
    for (int round = 1; SelectionPending && round < kMEKMaxNesting; ++round) {
      SelectionPending = false;
      entries = std::move(PendingSelection);
      if (!SameEntries(entries, LastForwardedSelection)) ForwardSelection(entries);
    }
  } catch (...) {
  }
}

void MEKAdvFilterPanelController::ForwardSelection(const ZORListValZORBaseUnknown_var& iEntries) {
  LastForwardedSelection = iEntries;
  ZORFrmEditor* editor = ZORFrmEditor::GetCurrentEditor();

  ZORUnicodeString content;
  ZORUnicodeString alias;
  if (CSO->GetSize() != 0 && editor && iEntries.Size() != 0) {
    const int size = iEntries.Size();
    for (int i = 1; i <= size; ++i)
      if (auto* path = dynamic_cast<ZORPathElement*>(iEntries[i].get())) AddSelectedPath(*path, content, alias);
  }

  SendScript(MEKBuildScriptCall(kMEKPassCSOToUI, {&content, &alias}));
}

void MEKAdvFilterPanelController::AddSelectedPath(ZORPathElement& iPath, ZORUnicodeString& ioContent,
                                                  ZORUnicodeString& ioAlias) {
  ZORBaseUnknown_var occurrence = ZORBaseUnknown_var::Adopt(iPath.SearchElement(IID_ZORIPLMNavOccurrence));
  ZORBaseUnknown_var repOccurrence = ZORBaseUnknown_var::Adopt(iPath.SearchElement(IID_ZORIPLMNavRepOccurrence));
  if (occurrence || repOccurrence) {
    // The representation occurrence wins when the path holds both.
    ZORHandle<ZORPathElement> subPath = ZORHandle<ZORPathElement>::Adopt(iPath.GetSubPath(
        repOccurrence ? ZORIPLMNavRepOccurrence::ClassName() : ZORIPLMNavOccurrence::ClassName()));
    if (subPath) subPath->InitToLeafElement();
    // Borrowed. A walk that yields no occurrence leaves the entry without one: it adds nothing, and
    // the occurrence services are not asked about a null occurrence.
    if (ZORBaseUnknown* leaf = subPath ? subPath->NextFatherElement() : nullptr) {
      ZORPLMID id;
      MEKNavServices::fltGetPLMIDFromOccurrence(leaf, id, &iPath);
      ZORUnicodeString alias;
      MEKNavServices::fltGetAliasOfOccurrence(leaf, alias);
      ioAlias = std::move(alias);

      // The path's physical ids, joined by ",".
      int isComplex = 0;
      id.IsComplex(isComplex);
      if (isComplex) {
        ZORListValZORPLMID elements;
        id.GetElementaryPath(elements);
        const int count = elements.Size();
        for (int k = 1; k <= count; ++k) {
          ioContent.Append(GetPhysicalId(elements[k]));
          if (k < count) ioContent.Append(u',');
        }
      }
      subPath.Reset();
    }
  }
  occurrence.Reset();
  repOccurrence.Reset();
}
