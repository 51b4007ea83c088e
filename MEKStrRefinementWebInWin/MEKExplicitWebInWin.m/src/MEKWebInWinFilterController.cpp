// The explicit filter dialog's controller: its class identity, page-event dispatch, probes, the
// ready handshake, apply and save, and cross highlight.
#include "MEKWebInWinFilterController.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "MEKExplicitWebInWinModule.h"
#include "MEKNames.h"
#include "MEKOwnedList.h"
#include "MEKPage.h"
#include "MEKPageMessageCodec.h"
#include "MEKPortability.h"
#include "MEKScan.h"

namespace {

constexpr const char kSourceFile[] = "MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/src/MEKWebInWinFilterController";

constexpr char16_t kPLMCoreReference[] = u"PLMCoreReference";
constexpr char16_t kRepairPathType[] = u"ProximityPathDoesNotMatchConfig";

constexpr int kNodeHoldingPLMIDs = 4;

// Null until the record exists; the record lasts for the process.
std::atomic<ZORMetaClass*> Meta{nullptr};

// The core type texts of the four known kinds, made once per handshake and shared by every node
// (a copy of a host text is a count); index 4 is the empty text of any other kind.
struct CoreTypeTexts {
  ZORUnicodeString texts[5] = {ZORUnicodeString(kPLMCoreReference), ZORUnicodeString(u"PLMCoreInstance"),
                               ZORUnicodeString(u"PLMCoreRepReference"), ZORUnicodeString(u"PLMCoreRepInstance"),
                               ZORUnicodeString()};
  const ZORUnicodeString& Of(int iKind) const { return texts[iKind >= 0 && iKind < 4 ? iKind : 4]; }
};

// Physical and logical id of a simple identifier; both left empty for any other.
void ReadSimpleIds(const ZORPLMID& iId, ZORUnicodeString& oPhysicalId, ZORUnicodeString& oLogicalId) {
  ZORPLMID_Iterator iterator(iId);
  int isSimple = 1;
  ZORPLMID_Simple simple;
  if (SUCCEEDED(iterator.IsSimple(isSimple, simple)) && isSimple) {
    simple.GetPhysicalIdAsString(oPhysicalId);
    simple.GetLogicalIdAsString(oLogicalId);
  }
}

// The paths JSON of the ready handshake: {"paths":[[node,...],...],"configuration":[...]}, a node
// for each identificator of a path that has a PLMID, the configuration strings only when there
// are some. The tree lives in its pool only until its text is written: the pool, and with it every
// node, goes before the text is returned, so that the tree and the script call never take memory
// at the same time. The writer takes the room for the text from the pool.
ZORUnicodeString WritePathsJson(const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iPaths,
                                const ZORListValZORUnicodeString& iConfiguration) {
  ZORUnicodeString written;
  ZOROmxJson json;
  ZOROmxAny paths = json.Sequence();
  const ZORUnicodeString repairTypeText(kRepairPathType);
  const CoreTypeTexts coreTypes;
  for (int p = 1; p <= iPaths.Size(); ++p) {
    const ZORListPtrZORIAdpPLMIdentificator* path = iPaths[p];
    if (!path) continue;
    bool repairMark = false;
    ZOROmxAny nodes = json.Sequence();
    // The nodes of a large filter are objects spread over the host's memory, each first read by
    // the call of its type object: the memory is asked for all of a path's nodes, and for the next
    // path's list, before the first of them is called, so that those first reads overlap.
    for (int n = 1; n <= path->Size(); ++n) MEKPrefetch((*path)[n]);
    if (p < iPaths.Size()) MEKPrefetch(iPaths[p + 1]);
    for (int n = 1; n <= path->Size(); ++n) {
      ZORIAdpPLMIdentificator* node = (*path)[n];
      if (!node) continue;

      int kind = -1;
      ZORHandle<ZORIPLMTypeObject> typeObject;
      node->GetTypeObject(typeObject.Receive());
      if (typeObject) {
        // A kind the type object does not give stays outside the four known ones.
        typeObject->GetCoreKind(kind);
        if (n == 1 && kind == 0) repairMark = true;
        typeObject.Reset();
      }

      // The mark set above holds for the path even when this node is left out.
      ZORPLMID id = ZORPLMID_Null;
      if (FAILED(ZORPLMID::GetPLMIDFromAdpIdentificator(node, id)) || id == ZORPLMID_Null) continue;
      ZORUnicodeString physicalId;
      ZORUnicodeString logicalId;
      ReadSimpleIds(id, physicalId, logicalId);
      ZORUnicodeString name;
      MEKNavServices::GetDisplayNameFromPLMID(id, name);

      ZOROmxAny object = json.Map();
      object.SetMember("physicalid", json.Text(physicalId));
      object.SetMember("logicalid", json.Text(logicalId));
      object.SetMember("coretype", json.Text(coreTypes.Of(kind)));
      object.SetMember("name", json.Text(name));
      if (repairMark) object.SetMember("RepairPathType", json.Text(repairTypeText));
      nodes.Append(std::move(object));
    }
    paths.Append(std::move(nodes));
  }

  ZOROmxAny root = json.Map();
  root.SetMember("paths", std::move(paths));
  if (iConfiguration.Size() >= 1) {
    ZOROmxAny strings = json.Sequence();
    for (int i = 1; i <= iConfiguration.Size(); ++i) strings.Append(json.Text(iConfiguration[i]));
    root.SetMember("configuration", std::move(strings));
  }
  ZOROmxTextStream stream(written, ZOROmxTextStream::json_mode);
  stream << root;
  return written;
}

}  // namespace

ZORMetaClass* MEKWebInWinFilterController::MetaObject() {
  return MEKLazyMetaClass(Meta, [] {
    return qmt::internal::fct_RetrieveMetaObject("MEKWebInWinFilterController", Implementation,
                                                 ZORCommand::MetaObject(), "Null", MEKFrameworkName,
                                                 sizeof(MEKWebInWinFilterController));
  });
}
ZORMetaClass* MEKWebInWinFilterController::GetMetaObject() const { return MetaObject(); }
const char* MEKWebInWinFilterController::IsA() const { return MetaObject()->m_className; }
int MEKWebInWinFilterController::IsAKindOf(const char* iClassName) const {
  return MetaObject()->IsAKindOf(iClassName);
}

MEKWebInWinFilterController::MEKWebInWinFilterController(
    int iApplyMode, const ZORUnicodeString& iFilterName, const ZORUnicodeString& iFilterString2,
    const ZORUnicodeString& iFilterString3, const ZORUnicodeString& iFilterString4,
    ZORIPLMSpecification* iSpecification, ZORIAdpPLMIdentificator* iIdentificator,
    const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iFilterPaths,
    const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iAdditionalPaths, const ZORString& iComponentName)
    : ZORCAfrAdapterCAfrComponentController(nullptr, nullptr, false, false, false), ApplyMode(iApplyMode) {
  FilterName = iFilterName;
  FilterString2 = iFilterString2;
  FilterString3 = iFilterString3;
  FilterString4 = iFilterString4;
  Identificator = ZORHandle<ZORIAdpPLMIdentificator>::Share(iIdentificator);
  ComponentName = iComponentName;
  Specification = ZORHandle<ZORIPLMSpecification>::Share(iSpecification);
  ZORPLMSpecificationUtilities::Copy(iFilterPaths, FilterPaths);
  ZORPLMSpecificationUtilities::Copy(iAdditionalPaths, AdditionalPaths);
}

MEKWebInWinFilterController::~MEKWebInWinFilterController() {
  MEKNoteObjectGone();
  Specification.Reset();
  Identificator.Reset();
  ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(FilterPaths);
  ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(AdditionalPaths);
}

HRESULT MEKWebInWinFilterController::ComponentActionOnEvent(ZORCAfrComponentControllerArg* iArg) {
  if (!iArg) return E_FAIL;
  // Apply, cancel and "PanelClosed" delete the component; the event's caller keeps this controller
  // alive until the handler returns.
  try {
    const ZORString& eventId = iArg->GetEventID();
    if (MEKIs(eventId, kMEKJSMessage)) {
      ZORUnicodeString name;
      ZORUnicodeString value;
      if (!MEKTakePageMessage(*iArg, name, value)) return S_OK;
      const MEKMessageInProgress message(this, name, value);
      if (message.Repeated()) return S_OK;
      if (MEKIs(name, kMEKApplyButton) || MEKIs(name, kMEKSaveButton)) {
        ApplyFilter(std::move(name), std::move(value));
      } else if (MEKIs(value, kMEKFilterReady)) {
        // The ready message is told by its value; the name tests above win over it.
        SendGoodPaths(FilterPaths);
      } else if (MEKIs(name, kMEKCrossHighlight)) {
        CrossHighlight(std::move(name), std::move(value));
      } else if (MEKIs(name, kMEKCancelButton)) {
        ZORCAfrComponentServices::ZORCAfrDeleteComponent(ComponentName);
      } else if (MEKIs(name, kMEKAddUsageProbe)) {
        RecordUsageProbe(value);
      } else if (MEKIs(name, kMEKStartPerfoProbe)) {
        RecordPerfoProbes(value, true);
      } else if (MEKIs(name, kMEKEndPerfoProbe)) {
        RecordPerfoProbes(value, false);
      }
    } else if (MEKIs(eventId, kMEKPanelClosed)) {
      ZORCAfrComponentServices::ZORCAfrDeleteComponent(ComponentName);
    }
  } catch (const ZORNullHandleError&) {
    // Last line of defence: the handlers test every handle they use, yet an empty one must never
    // reach the host's event dispatch as an exception. The host has already reported its use.
  }
  return S_OK;
}

void MEKWebInWinFilterController::RecordUsageProbe(const ZORUnicodeString& iValue) {
  ZOROmxJsonObject probe;
  if (FAILED(probe.LoadFromString(iValue.ConvertToChar()))) return;
  const ZORUnicodeString appId = probe.OptString("appId");
  const ZORUnicodeString category = probe.OptString("category");
  const ZORUnicodeString type = probe.OptString("type");
  const ZORUnicodeString action = probe.OptString("action");
  const ZORUnicodeString label = probe.OptString("label");
  const int64_t value = probe.OptLong("value");
  MEKAdvFilterProbesServices::AddUsageProbe(appId, category, type, action, label, value);
}

void MEKWebInWinFilterController::RecordPerfoProbes(const ZORUnicodeString& iValue, bool iStart) {
  ZOROmxJsonObject probe;
  if (FAILED(probe.LoadFromString(iValue.ConvertToChar()))) return;
  ZORUnicodeString appId;
  ZORUnicodeString category;
  ZORUnicodeString type;
  ZORUnicodeString action;
  if (iStart) {
    appId = probe.OptString("appId");
    category = probe.OptString("category");
    type = probe.OptString("type");
    action = probe.OptString("action");
  }
  const ZORUnicodeString stepName = probe.OptString("stepName");
  const ZOROmxJsonArray labels = probe.OptJsonArray("label");
  for (int i = 1; i <= labels.Length(); ++i) {
    const ZORUnicodeString label = labels.OptString(i);
    // An end carries the key of the start with the same step name and label.
    ZORUnicodeString stepKey = stepName;
    stepKey.Append(u'_');
    stepKey.Append(label);
    if (iStart)
      MEKAdvFilterProbesServices::StartPerfoProbe(appId, category, type, action, label, stepKey);
    else
      MEKAdvFilterProbesServices::EndPerfoProbe(stepKey);
  }
}

void MEKWebInWinFilterController::SendGoodPaths(const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iPaths) {
  // Empty for a null Specification or one without repair information: the page then gets no
  // configuration strings, and the call is sent all the same.
  ZORIPLMSpecificationFilterRepair_var repair = ZORIPLMSpecificationFilterRepair_var::Query(Specification.get());
  ZORListValZORUnicodeString configuration;
  if (repair) repair->GetConfigurationStrings(configuration);

  const ZORUnicodeString url = MEKServerUrl();
  // The writer's line feeds are left out as the text is escaped into the call, which saves a copy
  // of the whole JSON; its strings hold no raw line feed (they are escaped as JSON).
  ZORUnicodeString pathsJson = WritePathsJson(iPaths, configuration);

  ZORUnicodeString identificatorPhysicalId;
  ZORUnicodeString identificatorLogicalId;
  if (Specification) {
    ZORHandle<ZORIAdpPLMIdentificator> filterIdentificator;
    Specification->GetIdentificator(filterIdentificator.Receive());
    if (filterIdentificator) {
      ZORPLMID id = ZORPLMID_Null;
      ZORPLMID::GetPLMIDFromAdpIdentificator(filterIdentificator.get(), id);
      ReadSimpleIds(id, identificatorPhysicalId, identificatorLogicalId);
      filterIdentificator.Reset();
    }
  }

  const ZORUnicodeString serverUrl(url.ConvertToChar());
  ZORUnicodeString federatedUrl;
  ZORT7VSearchServices::GetFederatedURL(federatedUrl);
  ZORUnicodeString roles;
  MEKNavServices::GetGrantedRoles(roles);
  ZORUnicodeString securityContext;
  ZORRQDNavConnectionServices::GetCurrentSecurityContext(securityContext);
  if (securityContext.GetLengthInChar() == 0) securityContext = ZORUnicodeString(u"preferred");
  ZORUnicodeString tenantId;
  ZORUnicodeString language;
  ZORT7VSearchServices::GetTenantIdAndNls(tenantId, language);
  ZORUnicodeString userId;
  ZORRQDNavConnectionServices::GetCurrentUserId(userId);

  ZORUnicodeString script =
      MEKBuildScriptCall(kMEKBuildGoodPaths, {&pathsJson, &serverUrl, &securityContext, &federatedUrl, &roles, &tenantId,
                                              &language, &userId, &identificatorPhysicalId, &identificatorLogicalId},
                         true);
  // The JSON goes before the page is handed the call.
  pathsJson = ZORUnicodeString();
  SendScript(std::move(script));
}

HRESULT MEKWebInWinFilterController::SendScript(ZORUnicodeString iScript) {
  ZORHandle<ZORICAfrComponent> piCAfrComponent;
  ZORCAfrComponentServices::ZORCAfrGetComponent(ComponentName, piCAfrComponent.Receive());
  if (!piCAfrComponent) {
    Check_Pointer_Failed__("piCAfrComponent", kSourceFile, __LINE__);
    return E_FAIL;
  }
  MEKLiveComponent component(ComponentName, std::move(piCAfrComponent));
  ZORHandle<ZORICAfrComponentElement> piComponentElement;
  component->GetComponentElement(piComponentElement.Receive(), kMEKDialogUrlViewer);
  if (!piComponentElement) {
    // A component deleted while the host looked for its element is no missing element.
    if (!component.Live()) return E_ABORT;
    Check_Pointer_Failed__("piComponentElement", kSourceFile, __LINE__);
    return E_FAIL;
  }
  return MEKRunScriptInElement(component, std::move(piComponentElement), std::move(iScript));
}

void MEKWebInWinFilterController::ApplyFilter(ZORUnicodeString iName, ZORUnicodeString iValue) {
  const bool save = MEKIs(iName, kMEKSaveButton);
  if ((!save && !MEKIs(iName, kMEKApplyButton)) || iValue.IsEmpty() || !Specification) return;
  // A dialog applies its filter once: an apply or save that arrives while one is being handled (the
  // host delivering the page's second click from inside a call of the first) is ignored. One
  // stopped before its filter reached the host's filter services (memory ran out) may be tried
  // again.
  if (Applying) return;
  // Everything the apply needs once its filter reached the host's apply service is taken now: from
  // there on no allocation may fail, so that whenever the filter was applied it is also stored,
  // the dialog closed and the notification shown.
  const ZORString componentName = ComponentName;
  const ZORString popupKind("POPUP");
  const ZORString popupCatalog("ZORImmEditCaptureCmd");
  const ZORString popupKey("FilterIndexWarning");
  if (Applied) {
    // Its filter reached the host before, and the host did not close the dialog then: it is closed
    // now, and nothing is applied again.
    ZORCAfrComponentServices::ZORCAfrDeleteComponent(componentName);
    return;
  }
  Applying = true;
  struct ApplyingScope {
    bool& flag;
    ~ApplyingScope() { flag = false; }
  } applying{Applying};

  ZORBaseUnknown_var pFirst;
  ZORHandle<ZORIPLMQueryFilter> piQueryFilter;
  HRESULT status = Specification->GetQueryFilter(pFirst.Receive(), piQueryFilter.Receive());
  if (FAILED(status) || !pFirst) {
    pFirst.Reset();
    piQueryFilter.Reset();
    status = E_FAIL;
  }

  // The pieces of the value between "[" characters, as the host's tokenizer gives them: counted
  // without making them (each is a whole path's text).
  const int k = MEKCountPieces(MEKView(iValue), u'[');

  // Without repair information F and S stay empty: every path is then a plain path.
  ZORIPLMSpecificationFilterRepair_var repair = ZORIPLMSpecificationFilterRepair_var::Query(Specification.get());
  int repairInfo = 0;
  ZORListValZORUnicodeString first;
  ZORListValZORUnicodeString second;
  if (repair) repair->GetRepairInfo(repairInfo, first, second);
  const int hi = k - first.Size();
  const int lo = hi - second.Size();

  if (SUCCEEDED(status) && piQueryFilter) {
    AddPaths(iValue, lo, hi, piQueryFilter.get());

    ZORBaseUnknown_var filter;
    Applied = true;
    ZORImmFilterPLMWShopServices::ApplyFilterFromWebInWin(ApplyMode, FilterName, FilterString2, FilterString3,
                                                          FilterString4, piQueryFilter.get(), Specification.get(),
                                                          Identificator.get(), filter);
    if (save) ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(filter);
    filter.Reset();
  }

  // Deleting the component ends this controller's window: from here on only locals are used.
  ZORCAfrComponentServices::ZORCAfrDeleteComponent(componentName);
  ZORImmFilterPLMWShopServices::NotificationPopUP(popupKind, popupCatalog, popupKey, 0);

  repair.Reset();
  pFirst.Reset();
  piQueryFilter.Reset();
}

void MEKWebInWinFilterController::AddPaths(const ZORUnicodeString& iValue, int iLo, int iHi,
                                           ZORIPLMQueryFilter* piQueryFilter) {
  const ZORUnicodeString quote(u"\"");
  // Room for every identifier of a path, taken before the first path reaches the query filter: an
  // apply that runs out of memory leaves the query filter as it was, and can be made again.
  ZORListValZORUnicodeString identifiers;
  identifiers.Reserve(MEKCountPieces(MEKView(iValue), u'"'));
  bool nullMark = false;
  int group = 0;
  ZORToken pieces(iValue);
  for (ZORUnicodeString piece = pieces.GetNextToken(quote); !piece.IsEmpty(); piece = pieces.GetNextToken(quote)) {
    if (MEKIs(piece, u"[[") || MEKIs(piece, u",")) continue;
    if (MEKIs(piece, u"],[") || MEKIs(piece, u"]]")) {
      ZORListValZORPLMID ids;
      // A path is used only when every one of its identifiers completed: one left out (an object
      // deleted since the handshake, an id typed wrong) would widen the path to what holds it.
      bool complete = false;
      if (identifiers.Size() > 0) {
        complete = SUCCEEDED(ZORT7VSearchServices::PLMIDCompletion(identifiers, ids)) &&
                   ids.Size() == identifiers.Size();
        identifiers.RemoveAll();
      }
      ZORPLMID path = ZORPLMID_Null;
      path.DefineComplex(ids);
      int isComplex = 0;
      if (SUCCEEDED(path.IsComplex(isComplex)) && isComplex && !nullMark && complete) {
        if (group < iLo) {
          piQueryFilter->AddPath(path, 0);
        } else if (group < iHi) {
          const int position = group - iLo;
          RepairPath(std::move(ids), piQueryFilter, &position);
        } else {
          piQueryFilter->AddPathAfterRepair(0, 0, path);
        }
      }
      // A path left out still uses up its number, so later paths keep their ranges.
      nullMark = false;
      ++group;
      continue;
    }
    if (MEKIs(piece, u"null")) nullMark = true;
    identifiers.Append(std::move(piece));
  }
}

HRESULT MEKWebInWinFilterController::RepairPath(ZORListValZORPLMID iPath, ZORIPLMQueryFilter* iQueryFilter,
                                                const int* iPosition) {
  if (!iQueryFilter || !Specification) return E_FAIL;

  MEKOwnedList<ZORIPLMQueryFilterEntry> pEntries;
  HRESULT status = iQueryFilter->GetEntryList(pEntries.Receive());
  if (!pEntries) return status;

  ZORHandle<ZORIPLMQueryFilterNode> pRoot;
  MEKOwnedList<ZORIPLMQueryFilterNode> pChildren;
  if (SUCCEEDED(status) && pEntries.Size() > 0) {
    // Borrowed from the list; given back with it.
    if (ZORIPLMQueryFilterEntry* pEntry = pEntries[1]) {
      status = pEntry->GetEntryRoot(pRoot.Receive());
      if (SUCCEEDED(status) && pRoot) status = pRoot->GetChildList(pChildren.Receive());
    }
  }

  if (pChildren && SUCCEEDED(status) && pChildren.Size() > 0) {
    for (int i = 1; i <= pChildren.Size(); ++i) {
      // Borrowed from the list, as every node below.
      ZORIPLMQueryFilterNode* pChild = pChildren[i];
      if (!pChild) continue;
      MEKOwnedList<ZORIPLMQueryFilterNode> pNodes;
      status = pChild->GetNodeList(pNodes.Receive());
      if (pNodes && SUCCEEDED(status) && pNodes.Size() > 0) {
        ZORIPLMSpecificationFilterRepair_var repair =
            ZORIPLMSpecificationFilterRepair_var::Query(Specification.get());
        int repairInfo = 0;
        int base = 0;
        ZORListValZORUnicodeString first;
        ZORListValZORUnicodeString second;
        if (repair) {
          repair->GetRepairInfo(repairInfo, first, second);
          repair->GetRepairIndexBase(base);
        }
        // A position beyond S, an element of S that is not a decimal number, or a node number
        // below 1 once the base is taken off: this child is not repaired.
        const int position = iPosition ? *iPosition : -1;
        int number = 0;
        // Read through a const view: a shared list is not unshared by reading it.
        if (position >= 0 && position < second.Size() &&
            std::as_const(second)[position + 1].ConvertToNum(&number, "%d") == 1 &&
            static_cast<int64_t>(number) - base >= 1 && static_cast<int64_t>(number) - base <= pNodes.Size()) {
          // Both are host texts and numbers: the difference is taken wide, and a node number past
          // the list is no node.
          for (int n = static_cast<int>(static_cast<int64_t>(number) - base); n <= pNodes.Size(); ++n) {
            ZORIPLMQueryFilterNode* pNode = pNodes[n];
            if (!pNode) continue;
            int kind = 0;
            pNode->GetNodeKind(kind);
            if (kind != kNodeHoldingPLMIDs) continue;
            ZORHandle<ZORIPLMQueryFilterValue> pValue;
            bool set = false;
            if (SUCCEEDED(pNode->GetNodeValue(pValue.Receive())) && pValue) {
              ZORListValZORPLMID held;
              pValue->GetPLMIDs(held);
              if (held.Size() == 0 && iPath.Size() > 0) {
                pValue->SetPLMIDs(iPath);
                set = true;
              }
            }
            pValue.Reset();
            if (set) break;
          }
        }
      }
      pNodes.Reset();
    }
  }

  pRoot.Reset();
  pChildren.Reset();
  pEntries.Reset();
  return status;
}

void MEKWebInWinFilterController::CrossHighlight(ZORUnicodeString iName, ZORUnicodeString iValue) {
  if (!MEKIs(iName, kMEKCrossHighlight) || iValue.IsEmpty()) return;

  const ZORUnicodeString quote(u"\"");
  ZORListValZORUnicodeString identifiers;
  bool nullMark = false;
  HRESULT status = E_FAIL;
  ZORToken tokens(iValue);
  ZORUnicodeString token = tokens.GetNextToken(quote);
  while (!token.IsEmpty()) {
    const bool closesGroup = MEKIs(token, u"]");
    if (closesGroup || MEKIs(token, u"[") || MEKIs(token, u",")) {
      token = tokens.GetNextToken(quote);
      if (!closesGroup) continue;
      // The status and the null mark carry over to the groups that follow.
      ZORListValZORPLMID ids;
      if (identifiers.Size() > 0) {
        status = ZORT7VSearchServices::PLMIDCompletion(identifiers, ids);
        identifiers.RemoveAll();
      }
      if (SUCCEEDED(status) && !nullMark) status = ZORImmFilterPLMWShopServices::HighlightOccurrence(ids);
      continue;
    }
    if (MEKIs(token, u",null,")) nullMark = true;
    identifiers.Append(std::move(token));
    token = tokens.GetNextToken(quote);
  }
}
