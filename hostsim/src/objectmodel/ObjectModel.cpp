// The object model: interface names, object descriptions, the host's internal queries, counted
// objects (ZORBaseUnknown) with the live-object registry, and the null-handle error. Meta-class
// records, the dictionary and ties are in ObjectModelRecords.cpp, what tests read in
// ObjectModelInspection.cpp, the state they share in ObjectModelState.h.
#include "ZORObjectModel.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "Internal.h"
#include "objectmodel/ObjectModelState.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/SharedLibrary.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ZORBaseUnknown = {0x5A4F5200, 0x0B05, 0x4E00, {0x80, 0x00, 0x5A, 0x4F, 0x52, 0x42, 0x55, 0x4B}};

using hostsim::Json;
using namespace hostsim::internal;

// ---- Interface names, object descriptions, internal queries ----

namespace hostsim::internal {

void RegisterIIDName(const IID& iIID, const char* iName) {
  IIDNames& n = Names();
  std::lock_guard lock(n.mutex);
  n.names[iIID] = NameOr(iName, "");
}

std::string IIDName(const IID& iIID) {
  {
    IIDNames& n = Names();
    std::lock_guard lock(n.mutex);
    auto it = n.names.find(iIID);
    if (it != n.names.end()) return it->second;
  }
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", iIID.Data1, iIID.Data2,
                iIID.Data3, iIID.Data4[0], iIID.Data4[1], iIID.Data4[2], iIID.Data4[3], iIID.Data4[4], iIID.Data4[5],
                iIID.Data4[6], iIID.Data4[7]);
  return text;
}

std::string DescribeObject(ZORBaseUnknown* iObject) {
  if (!iObject) return "null";
  if (const auto* describable = dynamic_cast<const Describable*>(iObject)) return describable->Describe();
  return ClassOf(iObject);
}

namespace {
HRESULT QueryInternalUnguarded(IUnknown* iObject, const IID& iIID, void** oPPV);
}  // namespace

HRESULT QueryInternal(IUnknown* iObject, const IID& iIID, void** oPPV) {
  if (!oPPV) return E_POINTER;
  *oPPV = nullptr;
  return HostService(E_OUTOFMEMORY, [&] { return QueryInternalUnguarded(iObject, iIID, oPPV); });
}

namespace {

// Every way an object answers sets *oPPV last, once nothing can fail any more.
HRESULT QueryInternalUnguarded(IUnknown* iObject, const IID& iIID, void** oPPV) {
  auto* object = dynamic_cast<ZORBaseUnknown*>(iObject);
  if (!object) return iObject ? E_NOINTERFACE : E_POINTER;

  if (std::optional<TieEntry> tie = FindTie(object)) return QueryTie(object, tie->interfaceId, iIID, oPPV);

  if (iIID == IID_IUnknown || iIID == IID_ZORBaseUnknown) {
    object->AddRef();
    *oPPV = object;
    return S_OK;
  }
  if (SUCCEEDED(NativeQuery::Ask(object, iIID, oPPV)) && *oPPV) return S_OK;
  *oPPV = nullptr;

  // The dictionary, for the object's class and then each base class. The record may be built by
  // the module on this call, so it is asked for before the state is locked.
  const ZORMetaClass* meta = object->GetMetaObject();
  struct Candidate {
    ZORTieCreationFunction createTie;
    ZORConditionFunction condition;
  };
  std::vector<Candidate> candidates;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    int depth = 0;
    for (const ZORMetaClass* m = meta; m && m->m_className && depth < 64; m = m->m_base, ++depth) {
      for (const DictionaryEntry& e : s.dictionary)
        if (e.createTie && e.interfaceId == iIID && e.info.name == m->m_className)
          candidates.push_back({e.createTie, e.condition});
    }
  }
  for (const Candidate& c : candidates) {
    if (c.condition && !c.condition(object, iIID)) continue;
    // The host's form decides whether a tie creation gets a second object.
    ZORBaseUnknown* const second = FormValue(Form::TieSecondObject) != 0 ? TieSecondObject() : nullptr;
    const TieCreation creation{object, second, iIID};
    const TieCreation* const outer = std::exchange(t_tieCreation, &creation);
    IUnknown* tie = nullptr;
    const uint64_t thrownBefore = HostExceptionsThrown();
    try {
      tie = CallModule("a tie creation function", [&] { return c.createTie(object, second); },
                       static_cast<IUnknown*>(nullptr));
      // Tie_Construct threw the host's exception: a tie creation passes it on, having freed the tie.
      if (HostExceptionsThrown() != thrownBefore)
        ReportMisuse("a tie creation function for a " + ClassOf(object) +
                     " did not pass on the exception Tie_Construct threw");
    } catch (const HostOutOfMemory&) {
      // Tie_Construct ran out of memory and the tie creation passed the exception back, as it
      // must: there is no tie.
      t_tieCreation = outer;
      return E_OUTOFMEMORY;
    } catch (...) {
      t_tieCreation = outer;
      throw;
    }
    t_tieCreation = outer;
    if (!tie) return E_OUTOFMEMORY;
    *oPPV = tie;
    return S_OK;
  }
  return E_NOINTERFACE;
}

}  // namespace

ZORMetaClass* HostMetaClass(const char* iName, const ZORMetaClass* iBase, ENUMTypeOfClass iType,
                            const IID* iInterfaceId) {
  const NoFailureScope sure;
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  const std::string name = NameOr(iName, "");
  auto it = s.records.find(name);
  if (it != s.records.end()) return &it->second->meta;
  return AddRecord(s, name, iType, iBase, iInterfaceId, 0);
}

void SetStateOwner(int iModule) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  s.owner = iModule;
}

void DropStateOf(int iModule, bool iKeepRecords) {
  if (iModule == 0) return;
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.dictionary, [iModule](const DictionaryEntry& e) { return e.owner == iModule; });
  for (auto it = s.records.begin(); it != s.records.end();) {
    if (it->second->owner == iModule) {
      s.buildCounts.erase(it->first);
      // An unmapped module's tie-class cells go with its records: a later load may map its cells
      // at the same addresses for records of its own.
      if (!iKeepRecords) s.tieCells.erase(&it->second->meta);
      if (iKeepRecords) s.retired.push_back(std::move(it->second));
      it = s.records.erase(it);
    } else {
      ++it;
    }
  }
}

LiveObjectList LiveObjectsIn(const void* iImageBase) {
  LiveObjectList result;
  if (!iImageBase) return result;
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  for (const ZORBaseUnknown* object : live.objects) {
    if (ImageBaseOf(&typeid(*object)) == iImageBase)
      result.emplace_back(const_cast<ZORBaseUnknown*>(object), ClassOf(object));
  }
  return result;
}

// The count is read by taking a reference and giving it back; the objects' code is still mapped.
std::vector<KeptObject> KeepObjects(const LiveObjectList& iObjects) {
  std::vector<KeptObject> kept;
  for (const auto& [object, name] : iObjects) {
    const uint32_t references = object->AddRef() - 1;
    object->Release();
    {
      LiveRegistry& live = Live();
      std::lock_guard lock(live.mutex);
      live.objects.erase(object);
    }
    KeepObjectMemory(object);
    kept.push_back({name, references});
  }
  std::sort(kept.begin(), kept.end(),
            [](const KeptObject& a, const KeptObject& b) { return a.className < b.className; });
  return kept;
}

}  // namespace hostsim::internal

namespace {

[[maybe_unused]] const bool kNamesRegistered = [] {
  hostsim::internal::RegisterIIDName(IID_IUnknown, "IUnknown");
  hostsim::internal::RegisterIIDName(IID_ZORBaseUnknown, "ZORBaseUnknown");
  return true;
}();

}  // namespace

// ---- ZORBaseUnknown ----

namespace {

// Set in m_state once the last reference is gone and the object is being destroyed.
constexpr uint32_t kDestroying = 1;

}  // namespace

// The live-object registry and the reference accounting are the stand-in's judging: the memory
// they take is never failed by the adversary.
ZORBaseUnknown::ZORBaseUnknown() : m_cRef(1), m_state(0) {
  const hostsim::internal::NoFailureScope sure;
  hostsim::internal::OpenAccount(this);
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  live.objects.insert(this);
}

ZORBaseUnknown::~ZORBaseUnknown() {
  {
    LiveRegistry& live = Live();
    std::lock_guard lock(live.mutex);
    live.objects.erase(this);
  }
  hostsim::internal::ForgetAccount(this);
  bool wasTie = false;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    wasTie = s.ties.erase(this) != 0;
  }
  if (wasTie) hostsim::ReportMisuse("a tie was destroyed without Tie_Destruct");
}

HRESULT ZORBaseUnknown::QueryInterface(const IID& iIID, void** oPPV) {
  const void* caller = HOSTSIM_CALLER();
  const hostsim::CallVerdict verdict = hostsim::RecordPointerCall("QueryInterface", [&] {
    Json args = Json::object();
    args["object"] = hostsim::internal::DescribeObject(this);
    args["interface"] = hostsim::internal::IIDName(iIID);
    return args;
  });
  if (verdict) {
    if (oPPV) *oPPV = nullptr;
    return E_NOINTERFACE;
  }
  if (verdict.nullResult) {
    if (oPPV) *oPPV = nullptr;
    return S_OK;
  }
  if (!oPPV) hostsim::ReportMisuse("QueryInterface of a " + ClassOf(this) + " without an out pointer");
  const HRESULT result = hostsim::internal::QueryInternal(this, iIID, oPPV);
  if (SUCCEEDED(result) && oPPV)
    hostsim::internal::HandToModule(caller, static_cast<ZORBaseUnknown*>(static_cast<IUnknown*>(*oPPV)),
                                    "QueryInterface");
  return result;
}

uint32_t ZORBaseUnknown::AddRef() {
  hostsim::internal::AccountAddRef(HOSTSIM_CALLER(), this);
  return static_cast<uint32_t>(std::atomic_ref<int32_t>(m_cRef).fetch_add(1) + 1);
}

// The count is set back to 1 while the destructor runs, so that references the destructor takes
// and gives back do not destroy the object again; one given back more than taken is a misuse.
uint32_t ZORBaseUnknown::Release() {
  std::atomic_ref<int32_t> count(m_cRef);
  const int32_t before = count.load();
  if (before > 0 && !hostsim::internal::AccountRelease(HOSTSIM_CALLER(), this, "Release"))
    return static_cast<uint32_t>(before);
  if (before <= 0) {
    hostsim::ReportMisuse("Release of a " + ClassOf(this) + " whose reference count is already " +
                          std::to_string(before));
    return 0;
  }
  const int32_t after = count.fetch_sub(1) - 1;
  if (after > 0) return static_cast<uint32_t>(after);
  if (m_state & kDestroying) {
    hostsim::ReportMisuse("a " + ClassOf(this) + " was released during its own destruction more often than referenced");
    return 0;
  }
  m_state |= kDestroying;
  count.store(1);
  hostsim::internal::NoteDyingObject(this);
  delete this;
  return 0;
}

HRESULT ZORBaseUnknown::QueryInterfaceByName(const char* iInterfaceName, void** oPPV) {
  const void* caller = HOSTSIM_CALLER();
  const std::string name = NameOr(iInterfaceName, "");
  const hostsim::CallVerdict verdict = hostsim::RecordPointerCall("QueryInterfaceByName", [&] {
    Json args = Json::object();
    args["object"] = hostsim::internal::DescribeObject(this);
    args["interface"] = name;
    return args;
  });
  if (oPPV) *oPPV = nullptr;
  if (verdict) return E_NOINTERFACE;
  if (verdict.nullResult) return S_OK;
  if (!oPPV) return E_POINTER;

  std::optional<IID> iid;
  {
    IIDNames& n = Names();
    std::lock_guard lock(n.mutex);
    for (const auto& [id, idName] : n.names)
      if (idName == name) iid = id;
  }
  if (!iid) {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    for (const DictionaryEntry& e : s.dictionary)
      if (e.createTie && e.info.interfaceName == name) iid = e.interfaceId;
  }
  if (!iid) return E_NOINTERFACE;
  const HRESULT result = hostsim::internal::QueryInternal(this, *iid, oPPV);
  if (SUCCEEDED(result))
    hostsim::internal::HandToModule(caller, static_cast<ZORBaseUnknown*>(static_cast<IUnknown*>(*oPPV)),
                                    "QueryInterfaceByName");
  return result;
}

ZORMetaClass* ZORBaseUnknown::GetMetaObject() const { return MetaObject(); }

const char* ZORBaseUnknown::IsA() const {
  const ZORMetaClass* meta = GetMetaObject();
  return meta ? meta->m_className : "";
}

int ZORBaseUnknown::IsAKindOf(const char* iClassName) const {
  const ZORMetaClass* meta = GetMetaObject();
  return meta ? meta->IsAKindOf(iClassName) : 0;
}

// The only flag this host knows is 0.
ZORBaseUnknown* ZORBaseUnknown::GetImpl(int iFlag) {
  if (iFlag != 0) hostsim::internal::ModuleMisuse(HOSTSIM_CALLER(), "GetImpl with the flag " + std::to_string(iFlag));
  ZORBaseUnknown* implementation = this;
  if (std::optional<TieEntry> tie = FindTie(this)) implementation = LayoutOf(this)->m_implementation;
  hostsim::internal::LendToModule(HOSTSIM_CALLER(), implementation, "GetImpl");
  return implementation;
}

int ZORBaseUnknown::IsNull() const { return 0; }

int ZORBaseUnknown::IsEqual(ZORBaseUnknown* iOther) {
  if (!iOther) return 0;
  return GetImpl() == iOther->GetImpl() ? 1 : 0;
}

HRESULT ZORBaseUnknown::ChangeComponentState(int, int) { return S_OK; }

ZORMetaClass* ZORBaseUnknown::MetaObject() {
  static ZORMetaClass* meta = hostsim::internal::HostMetaClass("ZORBaseUnknown", nullptr, Implementation);
  return meta;
}

const char* ZORBaseUnknown::ClassName() { return "ZORBaseUnknown"; }

// The object allocations are counted here, as the host's: the global operator new that the block
// comes from is called from the host, not from the module's call of this one.
void* ZORBaseUnknown::operator new(std::size_t iSize) noexcept {
  const void* caller = HOSTSIM_CALLER();
  if (hostsim::AllocationMustFail(iSize)) return nullptr;
  return hostsim::internal::AllocateObject(iSize, caller);
}

void ZORBaseUnknown::operator delete(void* iPtr) noexcept { hostsim::internal::FreeObject(iPtr); }

HRESULT ZORBaseUnknown::QueryNativeInterface(const IID&, void** oPPV) {
  if (oPPV) *oPPV = nullptr;
  return E_NOINTERFACE;
}

// ---- Null-handle error ----

ZORNullHandleError::ZORNullHandleError(const char* iHandleType) noexcept : m_type(NameOr(iHandleType, "")) {}
ZORNullHandleError::~ZORNullHandleError() = default;
const char* ZORNullHandleError::what() const noexcept { return "use of an empty object-model handle"; }

void ZORRaiseNullHandle(const char* iHandleType) {
  const std::string type = NameOr(iHandleType, "");
  hostsim::internal::RecordInfallibleCall("null handle", [&] { return Json{{"type", type}}; });
  // The null-handle-error form: an error of another type than the one the host declares.
  if (hostsim::internal::FormValue(hostsim::internal::Form::NullHandleError) != 0)
    throw std::logic_error("use of an empty object-model handle of " + type);
  throw ZORNullHandleError(iHandleType);
}
