// The stand-in's PLM services: filter, search, connection, navigation and probe services, answered
// from the PLM world and the outcomes set for them.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "plm/PlmWorld.h"
#include "hostsim/Text.h"

namespace hostsim::internal {

// The handle ApplyFilterFromWebInWin gives out for storing the filter it applied.
class PlmAppliedFilterHandle final : public ZORBaseUnknown, public Describable {
 public:
  // iIndex: the filter's number among those applied since the world's reset.
  PlmAppliedFilterHandle(std::size_t iIndex, uint64_t iGeneration) : index(iIndex), generation(iGeneration) {}
  ZORMetaClass* GetMetaObject() const override { return PlmMeta("hostsim::PlmAppliedFilter"); }
  std::string Describe() const override { return "applied filter " + std::to_string(index + 1); }

  const std::size_t index;
  const uint64_t generation;
};
namespace {

// Puts an outcome's texts into the outputs, in order; outputs beyond the texts stay untouched. The
// texts are all made before the first output changes: out of the host's memory (std::bad_alloc),
// every output stays as it was.
void FillOutputs(const Outcome& iOutcome, std::initializer_list<ZORUnicodeString*> iOutputs) {
  if (!iOutcome.outputs) return;
  std::vector<ZORUnicodeString> texts;
  texts.reserve(iOutputs.size());
  for (std::size_t next = 0; next < iOutputs.size() && next < iOutcome.outputs->size(); ++next)
    texts.emplace_back((*iOutcome.outputs)[next]);
  std::size_t next = 0;
  for (ZORUnicodeString* output : iOutputs) {
    if (next >= texts.size()) break;
    *output = texts[next++];
  }
}

HRESULT ServiceResult(const char* iService) {
  const Outcome* outcome = FindOutcome(iService);
  return outcome ? outcome->result : S_OK;
}

// A service without a world answer: the outcome's result and texts, or S_OK and nothing.
HRESULT TextService(const char* iService, std::initializer_list<ZORUnicodeString*> iOutputs) {
  const Outcome* outcome = FindOutcome(iService);
  if (!outcome) return S_OK;
  return HostService(E_OUTOFMEMORY, [&] {
    FillOutputs(*outcome, iOutputs);
    return outcome->result;
  });
}

}  // namespace
const Outcome* FindOutcome(std::string_view iService) {
  auto found = Plm().outcomes.find(iService);
  return found == Plm().outcomes.end() ? nullptr : &found->second;
}

// The same without making a text of the name, for the services called once per node or path.
const Outcome* FindOutcome(const char* iService) {
  auto found = Plm().outcomes.find(std::string_view(iService));
  return found == Plm().outcomes.end() ? nullptr : &found->second;
}
}  // namespace hostsim::internal

using hostsim::AddedPath;
using hostsim::Json;
using hostsim::ObjectSpec;
using hostsim::Outcome;
using hostsim::CallVerdict;
using hostsim::RecordCall;
using hostsim::RecordPointerCall;
using hostsim::Utf8;
using namespace hostsim::internal;

namespace {

HRESULT ApplyFilter(const void* iCaller, int iApplyMode, const ZORUnicodeString& iFilterName,
                    const ZORUnicodeString& iString2, const ZORUnicodeString& iString3,
                    const ZORUnicodeString& iString4, ZORIPLMQueryFilter* iQueryFilter,
                    ZORIPLMSpecification* iSpecification, ZORIAdpPLMIdentificator* iIdentificator,
                    ZORBaseUnknown_var& oFilter);
HRESULT Highlight(const void* iCaller, const ZORListValZORPLMID& iIds);
HRESULT Complete(const ZORListValZORUnicodeString& iIdentifiers, ZORListValZORPLMID& oIds);

}  // namespace

// ---- Filter services ----

// An outcome that fails keeps the filter services from acting (nothing applied, stored or
// highlighted); one that succeeds only sets the result they return.

HRESULT ZORImmFilterPLMWShopServices::ApplyFilterFromWebInWin(int iApplyMode, const ZORUnicodeString& iFilterName,
                                                              const ZORUnicodeString& iString2,
                                                              const ZORUnicodeString& iString3,
                                                              const ZORUnicodeString& iString4,
                                                              ZORIPLMQueryFilter* iQueryFilter,
                                                              ZORIPLMSpecification* iSpecification,
                                                              ZORIAdpPLMIdentificator* iIdentificator,
                                                              ZORBaseUnknown_var& oFilter) {
  const void* caller = HOSTSIM_CALLER();
  // Out of the host's memory nothing is applied: the filter and its handle are made before the
  // world records the filter.
  return HostService(E_OUTOFMEMORY, [&] {
    return ApplyFilter(caller, iApplyMode, iFilterName, iString2, iString3, iString4, iQueryFilter, iSpecification,
                       iIdentificator, oFilter);
  });
}

namespace {

HRESULT ApplyFilter(const void* iCaller, int iApplyMode, const ZORUnicodeString& iFilterName,
                    const ZORUnicodeString& iString2, const ZORUnicodeString& iString3,
                    const ZORUnicodeString& iString4, ZORIPLMQueryFilter* iQueryFilter,
                    ZORIPLMSpecification* iSpecification, ZORIAdpPLMIdentificator* iIdentificator,
                    ZORBaseUnknown_var& oFilter) {
  const auto* queryFilter = dynamic_cast<const PlmQueryFilter*>(iQueryFilter);
  {
    // The query filter applied is the one the specification handed out.
    const auto* specification = dynamic_cast<const PlmSpecification*>(iSpecification);
    if (!specification)
      hostsim::internal::ModuleMisuse(iCaller, "ApplyFilterFromWebInWin without a specification of the host");
    else if (iQueryFilter != specification->queryFilter.get())
      hostsim::internal::ModuleMisuse(iCaller,
                                      "ApplyFilterFromWebInWin with a query filter that is not the specification's");
  }
  const std::vector<ReceivedPath> paths = queryFilter ? queryFilter->added : std::vector<ReceivedPath>();
  const CallVerdict verdict = RecordPointerCall("ApplyFilterFromWebInWin", [&] {
        Json args = Json::object();
        args["applyMode"] = iApplyMode;
        args["filterName"] = Utf8(iFilterName);
        args["string2"] = Utf8(iString2);
        args["string3"] = Utf8(iString3);
        args["string4"] = Utf8(iString4);
        args["specification"] = Described(iSpecification);
        args["identificator"] = Described(iIdentificator);
        args["paths"] = PathsJson(paths);
        return args;
      });
  NoteApplyAsked();
  if (verdict) return E_FAIL;
  // Applied, but no handle to store it by.
  const HRESULT result = ServiceResult("ApplyFilterFromWebInWin");
  if (verdict.nullResult && FAILED(result)) return result;
  if (FAILED(result)) return result;
  const auto* specification = dynamic_cast<const PlmSpecification*>(iSpecification);
  PlmWorld& world = Plm();
  PlmWorld::Applied applied{specification ? specification->name : std::string(), paths, false};
  const std::size_t number = world.appliedFrom + world.applied.size();
  ZORBaseUnknown_var handle;
  if (!verdict.nullResult)
    handle = ZORBaseUnknown_var::Adopt(hostsim::MakeHostObject<PlmAppliedFilterHandle>(number, world.generation));
  world.applied.push_back(std::move(applied));
  KeepHistoryLimit(world);
  // Under a history limit the query filter's paths are taken by the apply that recorded them, so
  // that they do not pile up over a long session; the next apply holds the paths added after it.
  if (world.historyLimit && specification) specification->queryFilter->added.clear();
  if (verdict.nullResult) return S_OK;
  oFilter = std::move(handle);
  hostsim::internal::HandToModule(iCaller, oFilter.get(), "ApplyFilterFromWebInWin");
  return result;
}

}  // namespace

HRESULT ZORImmFilterPLMWShopServices::ModifyAndStorePLMFilter(const ZORBaseUnknown_var& iFilter) {
  const CallVerdict verdict = RecordCall("ModifyAndStorePLMFilter", [&] {
    Json args = Json::object();
    args["filter"] = Described(iFilter.get());
    return args;
  });
  NoteStoreAsked();
  if (verdict) return E_FAIL;
  // An empty handle is what a failed apply leaves: storing it fails, but it is no misuse.
  if (!iFilter) return E_FAIL;
  PlmWorld& world = Plm();
  const auto* handle = dynamic_cast<const PlmAppliedFilterHandle*>(iFilter.get());
  if (!handle || handle->generation != world.generation || handle->index >= world.appliedFrom + world.applied.size()) {
    hostsim::ReportMisuse("ModifyAndStorePLMFilter with a filter handle the host did not give out: " +
                          DescribeObject(iFilter.get()));
    return E_FAIL;
  }
  const HRESULT result = ServiceResult("ModifyAndStorePLMFilter");
  if (FAILED(result)) return result;
  // A filter the history no longer keeps is stored all the same; there is nothing left to mark.
  if (handle->index >= world.appliedFrom) world.applied[handle->index - world.appliedFrom].stored = true;
  return result;
}

void ZORImmFilterPLMWShopServices::NotificationPopUP(const ZORString& iKind, const ZORString& iCatalog,
                                                     const ZORString& iKey, uint64_t iParameter) {
  hostsim::internal::CheckName(HOSTSIM_CALLER(), iKind, "NotificationPopUP");
  hostsim::internal::CheckName(HOSTSIM_CALLER(), iCatalog, "NotificationPopUP");
  hostsim::internal::CheckName(HOSTSIM_CALLER(), iKey, "NotificationPopUP");
  RecordCall("NotificationPopUP", [&] {
    Json args = Json::object();
    args["kind"] = Utf8(iKind);
    args["catalog"] = Utf8(iCatalog);
    args["key"] = Utf8(iKey);
    args["parameter"] = iParameter;
    return args;
  });
  NoteNotificationAsked();
}

HRESULT ZORImmFilterPLMWShopServices::HighlightOccurrence(const ZORListValZORPLMID& iIds) {
  const void* caller = HOSTSIM_CALLER();
  return HostService(E_OUTOFMEMORY, [&] { return Highlight(caller, iIds); });
}

namespace {

HRESULT Highlight(const void* iCaller, const ZORListValZORPLMID& iIds) {
  for (int i = 1; i <= iIds.Size(); ++i)
    if (iIds[i] == ZORPLMID_Null) hostsim::internal::ModuleMisuse(iCaller, "HighlightOccurrence of a null identifier");
  if (RecordCall("HighlightOccurrence", [&] {
        Json args = Json::object();
        args["ids"] = IdTexts(iIds);
        return args;
      }))
    return E_FAIL;
  const HRESULT result = ServiceResult("HighlightOccurrence");
  if (FAILED(result)) return result;
  Plm().highlighted.push_back(IdTexts(iIds));
  KeepHistoryLimit(Plm());
  return result;
}

}  // namespace

// Giving references back cannot be refused: the call is journaled but never made to fail, or the
// references would be lost for good.
// Taking references back is a service no host can fail.
void ZORImmFilterPLMWShopServices::ReleaseAdpPLMIdentificator(ZORListPtrZORListPtrZORIAdpPLMIdentificator& ioPaths) {
  const hostsim::internal::NoFailureScope sure;
  hostsim::internal::RecordInfallibleCall("ReleaseAdpPLMIdentificator", [&] {
    Json args = Json::object();
    args["paths"] = ioPaths.Size();
    return args;
  });
  ReleasePaths(ioPaths, HOSTSIM_CALLER());
}

HRESULT ZORImmFilterPLMWShopServices::ExploreAndRepairFilter(ZORIAdpPLMIdentificator* iIdentificator) {
  if (RecordCall("ExploreAndRepairFilter", [&] {
        Json args = Json::object();
        args["identificator"] = Described(iIdentificator);
        return args;
      }))
    return E_FAIL;
  return ServiceResult("ExploreAndRepairFilter");
}

HRESULT ZORImmFilterPLMWShopServices::ValidateFilter(ZORIAdpPLMIdentificator* iIdentificator) {
  if (RecordCall("ValidateFilter", [&] {
        Json args = Json::object();
        args["identificator"] = Described(iIdentificator);
        return args;
      }))
    return E_FAIL;
  return ServiceResult("ValidateFilter");
}

HRESULT ZORImmFilterPLMWShopServices::DisplayRepairFilterWarning() {
  if (RecordCall("DisplayRepairFilterWarning")) return E_FAIL;
  return ServiceResult("DisplayRepairFilterWarning");
}

void ZORPLMSpecificationUtilities::Copy(const ZORListPtrZORListPtrZORIAdpPLMIdentificator& iSource,
                                        ZORListPtrZORListPtrZORIAdpPLMIdentificator& oTarget) {
  if (RecordCall("Copy", [&] {
        Json args = Json::object();
        args["paths"] = iSource.Size();
        return args;
      }))
    return;
  // The copy is made whole before the target receives it: out of the host's memory, the target
  // stays as it was and no reference is taken, as when the call fails.
  const void* caller = HOSTSIM_CALLER();
  HostService([&] {
    std::vector<std::unique_ptr<ZORListPtrZORIAdpPLMIdentificator>> paths;
    paths.reserve(static_cast<std::size_t>(iSource.Size()));
    for (int p = 1; p <= iSource.Size(); ++p) {
      const ZORListPtrZORIAdpPLMIdentificator* source = iSource[p];
      paths.emplace_back(source ? std::make_unique<ZORListPtrZORIAdpPLMIdentificator>() : nullptr);
      if (source) paths.back()->Reserve(source->Size());
    }
    oTarget.Reserve(oTarget.Size() + iSource.Size());
    for (int p = 1; p <= iSource.Size(); ++p) {
      ZORListPtrZORIAdpPLMIdentificator* path = paths[static_cast<std::size_t>(p - 1)].release();
      if (const ZORListPtrZORIAdpPLMIdentificator* source = iSource[p]) {
        for (int n = 1; n <= source->Size(); ++n) {
          ZORIAdpPLMIdentificator* node = (*source)[n];
          if (node) node->AddRef();
          hostsim::internal::HandToModule(caller, node, "ZORPLMSpecificationUtilities::Copy");
          path->Append(node);
        }
      }
      hostsim::internal::HandListToModule(caller, path, "ZORPLMSpecificationUtilities::Copy");
      oTarget.Append(path);
    }
  });
}

// ---- Search, connection and navigation services ----

HRESULT ZORT7VSearchServices::PLMIDCompletion(const ZORListValZORUnicodeString& iIdentifiers, ZORListValZORPLMID& oIds) {
  const int given = oIds.Size();
  // What the module got, for the outcome record.
  auto answer = [&](HRESULT iResult) {
    if (OutcomeOn()) {
      const NoFailureScope sure;
      std::vector<std::string> ids;
      for (int i = given + 1; i <= oIds.Size(); ++i) ids.push_back(Utf8(oIds[i].ToText()));
      NoteCompletion(iIdentifiers.Size(), std::move(ids), iResult);
    }
    return iResult;
  };
  if (RecordCall("PLMIDCompletion", [&] {
        Json args = Json::object();
        args["identifiers"] = hostsim::ToJson(iIdentifiers);
        return args;
      })) {
    if (FailedCallWritesOutputs()) oIds.Append(StaleId("PLMIDCompletion"));
    return answer(E_FAIL);
  }
  return answer(HostService(E_OUTOFMEMORY, [&] { return Complete(iIdentifiers, oIds); }));
}

namespace {

// The identifiers found are given out only once they all are: out of the host's memory, oIds stays
// as it was.
HRESULT Complete(const ZORListValZORUnicodeString& iIdentifiers, ZORListValZORPLMID& oIds) {
  const Outcome* outcome = FindOutcome("PLMIDCompletion");
  if (outcome && outcome->outputs) {
    ZORListValZORPLMID ids = oIds;
    for (const std::u16string& text : *outcome->outputs) ids.Append(hostsim::SimpleId(Utf8(ZORUnicodeString(text))));
    if (FAILED(outcome->result) && FailedCallWritesOutputs()) ids.Append(StaleId("PLMIDCompletion"));
    oIds = std::move(ids);
    return outcome->result;
  }
  // A path's ids (the usual call) are looked up from arrays on the stack; longer lists take them
  // from the heap.
  constexpr std::size_t kOnStack = 32;
  const std::size_t count = static_cast<std::size_t>(iIdentifiers.Size());
  std::u16string_view textsOnStack[kOnStack];
  PlmIdentificator* foundOnStack[kOnStack];
  std::vector<std::u16string_view> textsOnHeap;
  std::vector<PlmIdentificator*> foundOnHeap;
  std::u16string_view* texts = textsOnStack;
  PlmIdentificator** found = foundOnStack;
  if (count > kOnStack) {
    textsOnHeap.resize(count);
    foundOnHeap.resize(count);
    texts = textsOnHeap.data();
    found = foundOnHeap.data();
  }
  for (std::size_t i = 0; i < count; ++i) texts[i] = hostsim::View(iIdentifiers[static_cast<int>(i) + 1]);
  PlmWorld& world = Plm();
  world.objectsByUnicodeId.FindEach(texts, count, found);
  if (!world.deletedIds.empty())
    for (std::size_t i = 0; i < count; ++i)
      if (found[i] && world.deletedIds.count(found[i]->PhysicalIdText())) found[i] = nullptr;
  // The identifiers given are copied, and a path is made of them next: what that reads is asked of
  // the memory for the whole list at once, from where each object's first line (asked for by the
  // lookup) says its blocks are.
  bool allFound = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (found[i])
      found[i]->Prefetch();
    else
      allFound = false;
  }
  oIds.Reserve(oIds.Size() + iIdentifiers.Size());
  for (std::size_t i = 0; i < count; ++i)
    if (found[i]) oIds.Append(found[i]->Id());
  // Refused, the ids that were found are given all the same: a caller that does not look at the
  // result gets a shorter path than it asked for.
  if (!allFound && world.unknownIdentifiers == hostsim::UnknownIdentifiers::Refused) return E_FAIL;
  if (outcome && FAILED(outcome->result) && FailedCallWritesOutputs()) oIds.Append(StaleId("PLMIDCompletion"));
  return outcome ? outcome->result : S_OK;
}

}  // namespace

HRESULT ZORT7VSearchServices::GetFederatedURL(ZORUnicodeString& oUrl) {
  if (RecordCall("GetFederatedURL")) return E_FAIL;
  return TextService("GetFederatedURL", {&oUrl});
}

HRESULT ZORT7VSearchServices::GetTenantIdAndNls(ZORUnicodeString& oTenantId, ZORUnicodeString& oLanguage) {
  if (RecordCall("GetTenantIdAndNls")) return E_FAIL;
  return TextService("GetTenantIdAndNls", {&oTenantId, &oLanguage});
}

HRESULT ZORRQDNavConnectionServices::GetCurrentSecurityContext(ZORUnicodeString& oContext) {
  if (RecordCall("GetCurrentSecurityContext")) return E_FAIL;
  return TextService("GetCurrentSecurityContext", {&oContext});
}

HRESULT ZORRQDNavConnectionServices::GetCurrentUserId(ZORUnicodeString& oUserId) {
  if (RecordCall("GetCurrentUserId")) return E_FAIL;
  return TextService("GetCurrentUserId", {&oUserId});
}

HRESULT MEKNavServices::GetGrantedRoles(ZORUnicodeString& oRoles) {
  if (RecordCall("GetGrantedRoles")) return E_FAIL;
  return TextService("GetGrantedRoles", {&oRoles});
}

HRESULT MEKNavServices::GetDisplayNameFromPLMID(const ZORPLMID& iId, ZORUnicodeString& oName) {
  if (RecordCall("GetDisplayNameFromPLMID", [&] {
        Json args = Json::object();
        args["id"] = Utf8(iId.ToText());
        return args;
      }))
    return E_FAIL;
  const Outcome* outcome = FindOutcome("GetDisplayNameFromPLMID");
  if (outcome && outcome->outputs) {
    return HostService(E_OUTOFMEMORY, [&] {
      FillOutputs(*outcome, {&oName});
      return outcome->result;
    });
  }
  // Only a simple identifier names an object of the database.
  HRESULT result = E_FAIL;
  if (const ZORUnicodeString* physicalId = ZORPLMIDHostAccess::SimplePhysicalId(iId)) {
    const PlmWorld& world = Plm();
    const PlmIdentificator* object = world.lastGivenElements == ZORPLMIDHostAccess::Elements(iId)
                                         ? world.lastGivenObject
                                         : FindObject(*physicalId);
    if (object) {
      oName = object->DisplayName();
      result = S_OK;
    }
  }
  return outcome ? outcome->result : result;
}

// ---- Probes ----

void MEKAdvFilterProbesServices::AddUsageProbe(const ZORUnicodeString& iAppId, const ZORUnicodeString& iCategory,
                                               const ZORUnicodeString& iType, const ZORUnicodeString& iAction,
                                               const ZORUnicodeString& iLabel, int64_t iValue) {
  RecordCall("AddUsageProbe", [&] {
    Json args = Json::object();
    args["appId"] = Utf8(iAppId);
    args["category"] = Utf8(iCategory);
    args["type"] = Utf8(iType);
    args["action"] = Utf8(iAction);
    args["label"] = Utf8(iLabel);
    args["value"] = iValue;
    return args;
  });
}

void MEKAdvFilterProbesServices::StartPerfoProbe(const ZORUnicodeString& iAppId, const ZORUnicodeString& iCategory,
                                                 const ZORUnicodeString& iType, const ZORUnicodeString& iAction,
                                                 const ZORUnicodeString& iLabel, const ZORUnicodeString& iStepKey) {
  RecordCall("StartPerfoProbe", [&] {
    Json args = Json::object();
    args["appId"] = Utf8(iAppId);
    args["category"] = Utf8(iCategory);
    args["type"] = Utf8(iType);
    args["action"] = Utf8(iAction);
    args["label"] = Utf8(iLabel);
    args["stepKey"] = Utf8(iStepKey);
    return args;
  });
}

void MEKAdvFilterProbesServices::EndPerfoProbe(const ZORUnicodeString& iStepKey) {
  RecordCall("EndPerfoProbe", [&] {
    Json args = Json::object();
    args["stepKey"] = Utf8(iStepKey);
    return args;
  });
}
