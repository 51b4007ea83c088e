// The object model: counted objects, the live-object registry, meta-class records, the
// dictionary, ties, the object model's lock and interface names.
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
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "Internal.h"
#include "hostsim/Journal.h"
#include "hostsim/Loader.h"
#include "hostsim/SharedLibrary.h"

// Keeps the host's object model in leaked, mutex-guarded registries: live objects, interface
// names, and one shared state for meta-class records, the dictionary and the ties. A query on an
// object tries the tie registry, then the object's native interfaces, then the dictionary along
// the chain of base classes, where a registered function makes a tie to answer it. New records and
// dictionary entries are stamped with the current owner number, so SetStateOwner must come before
// a module registers anything and DropStateOf can later remove just that module's share. The
// state's mutex is not recursive, so creation functions, conditions, reference counting and misuse
// reports all run after it has been released.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ZORBaseUnknown = {0x5A4F5200, 0x0B05, 0x4E00, {0x80, 0x00, 0x5A, 0x4F, 0x52, 0x42, 0x55, 0x4B}};

using hostsim::Json;

namespace {

// The demangler allocates its result with malloc, hence std::free, which also accepts the null of
// a failure. A name that cannot be demangled is returned as it came.
std::string Demangle(const char* iName) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(iName, nullptr, nullptr, &status);
  std::string result = status == 0 && demangled ? demangled : iName;
  std::free(demangled);
  return result;
}

// Gives the dynamic class, read through the object's function table, so the image that defines the
// class must still be mapped.
std::string ClassOf(const ZORBaseUnknown* iObject) { return iObject ? Demangle(typeid(*iObject).name()) : "null"; }

// Orders identifiers by their raw bytes. This need not match the order of their printed form; the
// map only needs it to be consistent.
struct IIDLess {
  bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct IIDNames {
  std::mutex mutex;
  std::map<IID, std::string, IIDLess> names;
};

// Leaked on purpose, like the other registries: objects and sources use them from static
// initialisers and destructors in any order.
IIDNames& Names() {
  static IIDNames* names = new IIDNames;
  return *names;
}

// A meta-class record and the host memory its texts live in.
struct Record {
  // Its text pointers point into the strings below. A string that is assigned again needs its
  // pointer set again, and the record must stay at one address, which is why the registry holds it
  // through a unique_ptr.
  ZORMetaClass meta{};
  std::string name;
  std::string secondName;
  std::string frameworkName;
  // The number of the module whose load was current when the record was made, or 0 for the host's
  // own.
  int owner = 0;
};

// One entry serves three kinds of registration: a late type sets create, an interface sets
// createTie and perhaps condition, and a factory sets factory. Lookups test the pointer they need,
// which also skips entries of the other kinds.
struct DictionaryEntry {
  hostsim::Registration info;
  // Stays all zero for late types and factories, so their duplicate check comes down to kind and
  // name.
  IID interfaceId{};
  ZORCreationFunction create = nullptr;
  ZORTieCreationFunction createTie = nullptr;
  ZORConditionFunction condition = nullptr;
  ZORFactoryFunction factory = nullptr;
  int owner = 0;
};

// What the host knows of a constructed tie. The entry counts no reference itself: the one on the
// implementation is taken in Tie_Construct and given back in Tie_Destruct.
struct TieEntry {
  ZORBaseUnknown* implementation = nullptr;
  IID interfaceId{};
  const ZORMetaClass* meta = nullptr;
};

struct ObjectModelState {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Record>, std::less<>> records;
  // How often a module built each record: 1 after the first build, one more for each repeat.
  std::map<std::string, int, std::less<>> buildCounts;
  uint32_t nextRecordId = 1;
  std::vector<DictionaryEntry> dictionary;
  // Keyed by the tie's address. Elements of an unordered_map keep their address when it rehashes,
  // which the m_hostData pointer set in Tie_Construct relies on.
  std::unordered_map<ZORBaseUnknown*, TieEntry> ties;
  // Stamped on each record a module builds and on each dictionary entry.
  int owner = 0;
};

ObjectModelState& OM() {
  static ObjectModelState* state = new ObjectModelState;
  return *state;
}

// Has a mutex of its own. An object's destructor takes this one and then the state's, one after
// the other, so the two are not nested there.
struct LiveRegistry {
  std::mutex mutex;
  std::unordered_set<const ZORBaseUnknown*> objects;
};

LiveRegistry& Live() {
  static LiveRegistry* registry = new LiveRegistry;
  return *registry;
}

// Recursive, so a thread that holds an om_guard can open another one inside it.
std::recursive_mutex& OmLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

// Counts per thread, so it tells how many guards the calling thread holds, whatever other threads
// do.
thread_local int t_omGuardDepth = 0;

// Record identifiers are made up per record: "ZHMC" and a serial number.
IID NewRecordId(ObjectModelState& ioState) {
  // The serial number goes into the first field: the first record made gets
  // {00000001-5A48-4D43-8F00-686F7374736D}. The caller must hold the state's lock, as the counter
  // is a plain integer.
  return IID{ioState.nextRecordId++, 0x5A48, 0x4D43, {0x8F, 0x00, 0x68, 0x6F, 0x73, 0x74, 0x73, 0x6D}};
}

// Builds a record under the state's lock.
ZORMetaClass* AddRecord(ObjectModelState& ioState, std::string iName, ENUMTypeOfClass iType, const ZORMetaClass* iBase,
                        const IID* iId, int iOwner) {
  // The name must not be in the registry yet, which the callers check under the same lock.
  // Otherwise emplace would drop the new record and the returned pointer would dangle.
  auto record = std::make_unique<Record>();
  record->name = std::move(iName);
  record->owner = iOwner;
  ZORMetaClass& meta = record->meta;
  meta.m_classId = iId ? *iId : NewRecordId(ioState);
  meta.m_className = record->name.c_str();
  meta.m_typeOfClass = iType;
  meta.m_base = iBase;
  meta.m_secondName = record->secondName.c_str();
  meta.m_frameworkName = record->frameworkName.c_str();
  // Taken before the unique_ptr is moved into the map. The move hands over ownership only, so this
  // address and the text pointers set above stay valid.
  ZORMetaClass* result = &record->meta;
  ioState.buildCounts[record->name] = 1;
  ioState.records.emplace(record->name, std::move(record));
  return result;
}

// The existing record of iName, counting the repeated build, or null.
ZORMetaClass* RebuildOf(ObjectModelState& ioState, const std::string& iName) {
  auto it = ioState.records.find(iName);
  if (it == ioState.records.end()) return nullptr;
  // AddRecord has put the count at 1, so the second build makes it 2.
  ++ioState.buildCounts[iName];
  return &it->second->meta;
}

// Relies on a tie class placing its cells directly after its ZORBaseUnknown part, so the result
// means something only for a tie.
ZORTieLayout* LayoutOf(ZORBaseUnknown* iTie) {
  return reinterpret_cast<ZORTieLayout*>(reinterpret_cast<char*>(iTie) + sizeof(ZORBaseUnknown));
}

// Gives access to the protected native query of any object.
struct NativeQuery : ZORBaseUnknown {
  static HRESULT Ask(ZORBaseUnknown* iObject, const IID& iIID, void** oPPV) {
    // Naming the protected member through the derived class satisfies the access rule, while the
    // resulting pointer is still one to a member of ZORBaseUnknown and can be applied to any such
    // object.
    return (iObject->*(&NativeQuery::QueryNativeInterface))(iIID, oPPV);
  }
};

// Returns a copy, so the caller can go on using it after the lock is released, even if the tie is
// taken apart meanwhile.
std::optional<TieEntry> FindTie(ZORBaseUnknown* iObject) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  auto it = s.ties.find(iObject);
  if (it == s.ties.end()) return std::nullopt;
  return it->second;
}

// A tie answers IUnknown and its interface itself, everything else through its implementation.
HRESULT QueryTie(ZORBaseUnknown* iTie, const IID& iInterfaceId, const IID& iIID, void** oPPV) {
  if (iIID == IID_IUnknown || iIID == iInterfaceId) {
    // The pointer handed out carries a reference of its own, which the caller has to release.
    iTie->AddRef();
    *oPPV = static_cast<IUnknown*>(iTie);
    return S_OK;
  }
  ZORBaseUnknown* implementation = LayoutOf(iTie)->m_implementation;
  // Tie_Destruct clears this cell, so a tie already taken apart answers for nothing but itself.
  if (!implementation) return E_NOINTERFACE;
  // Forwards to QueryInternal and not to QueryInterface, so one query by the module is not
  // recorded a second time for the implementation.
  return hostsim::internal::QueryInternal(implementation, iIID, oPPV);
}

// A tie record's identifier is the interface identifier it was built for.
IID TieInterfaceId(const ZORMetaClass* iTieMeta) { return iTieMeta ? iTieMeta->m_classId : IID{}; }

const char* NameOr(const char* iText, const char* iDefault) { return iText ? iText : iDefault; }

}  // namespace

// ---- Interface names, object descriptions, internal queries ----

namespace hostsim::internal {

// A later registration of the same identifier replaces its name.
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
  // The braced form is 38 characters long, so 40 leaves room for the terminating NUL.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", iIID.Data1, iIID.Data2,
                iIID.Data3, iIID.Data4[0], iIID.Data4[1], iIID.Data4[2], iIID.Data4[3], iIID.Data4[4], iIID.Data4[5],
                iIID.Data4[6], iIID.Data4[7]);
  return text;
}

// An object that implements Describable chooses its own text; any other is named by its dynamic
// class.
std::string DescribeObject(ZORBaseUnknown* iObject) {
  if (!iObject) return "null";
  if (const auto* describable = dynamic_cast<const Describable*>(iObject)) return describable->Describe();
  return ClassOf(iObject);
}

// The query itself, with no record in the journal and no forced failure, for the host's own use
// and for QueryInterface once it has recorded the call. On success the caller owns a reference; on
// failure a given output pointer is left null.
HRESULT QueryInternal(IUnknown* iObject, const IID& iIID, void** oPPV) {
  if (!oPPV) return E_POINTER;
  *oPPV = nullptr;
  auto* object = dynamic_cast<ZORBaseUnknown*>(iObject);
  // The cast yields null both for a null pointer and for an IUnknown that is no ZORBaseUnknown;
  // the first gives E_POINTER, the second E_NOINTERFACE.
  if (!object) return iObject ? E_NOINTERFACE : E_POINTER;

  // Ties come before the identity test below: a tie asked for ZORBaseUnknown must lead to its
  // implementation, not to itself.
  if (std::optional<TieEntry> tie = FindTie(object)) return QueryTie(object, tie->interfaceId, iIID, oPPV);

  if (iIID == IID_IUnknown || iIID == IID_ZORBaseUnknown) {
    object->AddRef();
    *oPPV = object;
    return S_OK;
  }
  // A success that leaves the pointer null counts as no answer, and the search goes on in the
  // dictionary.
  if (SUCCEEDED(NativeQuery::Ask(object, iIID, oPPV)) && *oPPV) return S_OK;
  *oPPV = nullptr;

  // The dictionary, for the object's class and then each base class. The record may be built by
  // the module on this call, so it is asked for before the state is locked.
  const ZORMetaClass* meta = object->GetMetaObject();
  struct Candidate {
    ZORTieCreationFunction createTie;
    ZORConditionFunction condition;
  };
  // Matches are copied out under the lock and called after it. Conditions and tie creation
  // functions can come back into the object model, for instance through Tie_Construct, which takes
  // the same mutex.
  std::vector<Candidate> candidates;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    int depth = 0;
    // The limit of 64 classes ends the walk even if the base pointers form a loop. The nearest
    // class comes first, so a registration for the class itself is tried before one for its base.
    for (const ZORMetaClass* m = meta; m && m->m_className && depth < 64; m = m->m_base, ++depth) {
      for (const DictionaryEntry& e : s.dictionary)
        if (e.createTie && e.interfaceId == iIID && e.info.name == m->m_className)
          candidates.push_back({e.createTie, e.condition});
    }
  }
  for (const Candidate& c : candidates) {
    // A condition that declines only rules out its own candidate; the next one, perhaps of a base
    // class, gets its turn.
    if (c.condition && !c.condition(object, iIID)) continue;
    // The reference the new tie starts with passes to the caller, so none is added here. A null
    // tie ends the search instead of trying the next candidate.
    IUnknown* tie = c.createTie(object, nullptr);
    if (!tie) return E_OUTOFMEMORY;
    *oPPV = tie;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Finds or makes a record for the host's own use. Unlike a module's build, a repeated call is
// normal: it is neither counted nor reported. A new record gets owner 0, so unloading a module
// does not remove it.
ZORMetaClass* HostMetaClass(const char* iName, const ZORMetaClass* iBase, ENUMTypeOfClass iType,
                            const IID* iInterfaceId) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  const std::string name = NameOr(iName, "");
  auto it = s.records.find(name);
  if (it != s.records.end()) return &it->second->meta;
  return AddRecord(s, name, iType, iBase, iInterfaceId, 0);
}

// Holds for the whole process, not per thread: whatever is registered from now on, by any thread,
// gets this owner.
void SetStateOwner(int iModule) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  s.owner = iModule;
}

void DropStateOf(int iModule) {
  // Owner 0 marks the host's own state, which outlives every module.
  if (iModule == 0) return;
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.dictionary, [iModule](const DictionaryEntry& e) { return e.owner == iModule; });
  for (auto it = s.records.begin(); it != s.records.end();) {
    if (it->second->owner == iModule) {
      // The count goes before the record because its key is read through the iterator that the
      // next line erases. Without the count, a module loaded again starts at 1 and its first build
      // is no repeat.
      s.buildCounts.erase(it->first);
      it = s.records.erase(it);
    } else {
      ++it;
    }
  }
}

// Lists the live objects whose class is defined in the given image. It must run before dlclose, as
// both the class and its name are read from that image; the names are kept for the report
// afterwards.
LiveObjectList LiveObjectsIn(const void* iImageBase) {
  LiveObjectList result;
  if (!iImageBase) return result;
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  for (const ZORBaseUnknown* object : live.objects) {
    if (ImageBaseOf(&typeid(*object)) == iImageBase) result.emplace_back(object, ClassOf(object));
  }
  return result;
}

// An address listed before may hold a new object by now; one whose function table lies in a mapped
// image is such a newcomer and stays.
std::vector<std::string> AbandonLeftovers(const LiveObjectList& iObjects) {
  std::vector<std::string> names;
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  for (const auto& [object, name] : iObjects) {
    // The object was destroyed during the unload, so it is not a leftover.
    if (!live.objects.count(object)) continue;
    // Reads only the first word of the object, its function table pointer, and makes no virtual
    // call, since the table may no longer be mapped.
    if (ImageBaseOf(*reinterpret_cast<void* const*>(object))) continue;
    // Only the registry forgets the object; its memory is not freed, because the code of its
    // destructor is gone. Kept in the registry, it would break later listings, which read each
    // object's class.
    live.objects.erase(object);
    names.push_back(name);
  }
  // The list came from an unordered set; sorting makes the report the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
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

// The count starts at 1, so the creator owns the first reference and must not add one for itself.
ZORBaseUnknown::ZORBaseUnknown() : m_cRef(1), m_state(0) {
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
  bool wasTie = false;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    // Normally there is nothing to erase, as Tie_Destruct has done it. A stale entry would make
    // FindTie take the next object at this address for a tie.
    wasTie = s.ties.erase(this) != 0;
  }
  if (wasTie) hostsim::ReportMisuse("a tie was destroyed without Tie_Destruct");
}

HRESULT ZORBaseUnknown::QueryInterface(const IID& iIID, void** oPPV) {
  // A true result means that this call is to fail, so the object refuses the interface without
  // being asked.
  const bool fail = hostsim::RecordCall("QueryInterface", [&] {
    return Json{{"object", hostsim::internal::DescribeObject(this)}, {"interface", hostsim::internal::IIDName(iIID)}};
  });
  if (fail) {
    if (oPPV) *oPPV = nullptr;
    return E_NOINTERFACE;
  }
  return hostsim::internal::QueryInternal(this, iIID, oPPV);
}

// The count is a plain integer reached through atomic_ref. fetch_add returns the value before the
// addition, hence the + 1.
uint32_t ZORBaseUnknown::AddRef() { return static_cast<uint32_t>(std::atomic_ref<int32_t>(m_cRef).fetch_add(1) + 1); }

// The count is set back to 1 while the destructor runs, so that references the destructor takes
// and gives back do not destroy the object again; one given back more than taken is a misuse.
uint32_t ZORBaseUnknown::Release() {
  std::atomic_ref<int32_t> count(m_cRef);
  const int32_t before = count.load();
  // Tested before subtracting, so a surplus release is reported and leaves the count as it is.
  if (before <= 0) {
    hostsim::ReportMisuse("Release of a " + ClassOf(this) + " whose reference count is already " +
                          std::to_string(before));
    return 0;
  }
  const int32_t after = count.fetch_sub(1) - 1;
  if (after > 0) return static_cast<uint32_t>(after);
  // Example: the last release takes 1 to 0, sets the flag and puts the count back to 1. A
  // reference taken and returned by the destructor goes to 2 and back to 1 and ends above. One
  // more release gives 0 again and lands here, where a second delete is avoided.
  if (m_state & kDestroying) {
    hostsim::ReportMisuse("a " + ClassOf(this) + " was released during its own destruction more often than referenced");
    return 0;
  }
  m_state |= kDestroying;
  count.store(1);
  delete this;
  return 0;
}

// Turns the name into an identifier and then queries as usual. Registered names are searched
// first, then the interface names of the dictionary, which covers interfaces known only from a tie
// registration.
HRESULT ZORBaseUnknown::QueryInterfaceByName(const char* iInterfaceName, void** oPPV) {
  const std::string name = NameOr(iInterfaceName, "");
  const bool fail = hostsim::RecordCall("QueryInterfaceByName", [&] {
    return Json{{"object", hostsim::internal::DescribeObject(this)}, {"interface", name}};
  });
  if (oPPV) *oPPV = nullptr;
  if (fail) return E_NOINTERFACE;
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
  return hostsim::internal::QueryInternal(this, *iid, oPPV);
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

// A tie leads to its implementation, any other object to itself. The registry only decides whether
// this is a tie; the pointer comes from the tie's own cell. The argument is ignored.
ZORBaseUnknown* ZORBaseUnknown::GetImpl(int) {
  if (std::optional<TieEntry> tie = FindTie(this)) return LayoutOf(this)->m_implementation;
  return this;
}

int ZORBaseUnknown::IsNull() const { return 0; }

// Compares what stands behind the pointers: two ties on one implementation are equal, and so are a
// tie and its implementation.
int ZORBaseUnknown::IsEqual(ZORBaseUnknown* iOther) {
  if (!iOther) return 0;
  return GetImpl() == iOther->GetImpl() ? 1 : 0;
}

HRESULT ZORBaseUnknown::ChangeComponentState(int, int) { return S_OK; }

ZORMetaClass* ZORBaseUnknown::MetaObject() {
  // The pointer can be kept for good because a record made here belongs to the host and is not
  // dropped with a module.
  static ZORMetaClass* meta = hostsim::internal::HostMetaClass("ZORBaseUnknown", nullptr, Implementation);
  return meta;
}

const char* ZORBaseUnknown::ClassName() { return "ZORBaseUnknown"; }

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so code that creates objects has to test for null. Derived classes inherit this,
// which lets AllocationMustFail simulate a lack of memory for them.
void* ZORBaseUnknown::operator new(std::size_t iSize) noexcept {
  if (hostsim::AllocationMustFail(iSize)) return nullptr;
  return ::operator new(iSize, std::nothrow);
}

void ZORBaseUnknown::operator delete(void* iPtr) noexcept { ::operator delete(iPtr); }

// The default for classes without native interfaces; the query then moves on to the dictionary.
HRESULT ZORBaseUnknown::QueryNativeInterface(const IID&, void** oPPV) {
  if (oPPV) *oPPV = nullptr;
  return E_NOINTERFACE;
}

// ---- Null-handle error ----

ZORNullHandleError::ZORNullHandleError(const char* iHandleType) noexcept : m_type(NameOr(iHandleType, "")) {}
ZORNullHandleError::~ZORNullHandleError() = default;
const char* ZORNullHandleError::what() const noexcept { return "use of an empty object-model handle"; }

// Records the event and then throws, so control does not come back to the caller.
void ZORRaiseNullHandle(const char* iHandleType) {
  const std::string type = NameOr(iHandleType, "");
  hostsim::internal::RecordInfallibleCall("null handle", [&] { return Json{{"type", type}}; });
  throw ZORNullHandleError(iHandleType);
}

// ---- Meta-class records ----

int ZORMetaClass::IsAKindOf(const char* iClassName) const {
  if (!iClassName) return 0;
  int depth = 0;
  // Starts with the class itself, so a class is a kind of itself. Classes are compared by name,
  // not by record address, and the walk ends after 64 steps.
  for (const ZORMetaClass* m = this; m && depth < 64; m = m->m_base, ++depth)
    if (m->m_className && std::strcmp(m->m_className, iClassName) == 0) return 1;
  return 0;
}

namespace qmt::internal {

// Builds a module's record of a class, once per name. A repeated build is counted and reported,
// and returns the first record unchanged, whatever the new arguments say.
ZORMetaClass* fct_RetrieveMetaObject(const char* iClassName, ENUMTypeOfClass iType, const ZORMetaClass* iBase,
                                     const char* iSecondName, const char* iFrameworkName, std::size_t iInstanceSize) {
  const std::string name = NameOr(iClassName, "");
  hostsim::internal::RecordInfallibleCall("fct_RetrieveMetaObject", [&] { return Json{{"class", name}}; });
  ObjectModelState& s = OM();
  std::unique_lock lock(s.mutex);
  if (ZORMetaClass* existing = RebuildOf(s, name)) {
    // Released before reporting, so that the report does not run under the state's lock.
    lock.unlock();
    hostsim::ReportMisuse("meta-class record of " + name + " built a second time");
    return existing;
  }
  ZORMetaClass* meta = AddRecord(s, name, iType, iBase, nullptr, s.owner);
  Record& record = *s.records.find(name)->second;
  record.secondName = NameOr(iSecondName, "");
  record.frameworkName = NameOr(iFrameworkName, "");
  // Assigning the strings may have moved their characters, so the pointers AddRecord took from the
  // empty strings are set anew.
  meta->m_secondName = record.secondName.c_str();
  meta->m_frameworkName = record.frameworkName.c_str();
  meta->m_instanceSize = iInstanceSize;
  return meta;
}

ZORMetaClass* Tie_InitMetaObject(const IID& iInterfaceId, const char* iInterfaceName, const ZORMetaClass* iInterface,
                                 const ZORMetaClass* iImplementation, ENUMTypeOfClass iType) {
  const char* interfaceName = iInterfaceName ? iInterfaceName : (iInterface ? iInterface->m_className : nullptr);
  // With interface IShape and implementation Circle the record is named TIEIShapeCircle, so each
  // pair of names has one record.
  const std::string name = std::string("TIE") + NameOr(interfaceName, "") +
                           NameOr(iImplementation ? iImplementation->m_className : nullptr, "");
  hostsim::internal::RecordInfallibleCall("Tie_InitMetaObject", [&] { return Json{{"class", name}}; });
  ObjectModelState& s = OM();
  std::unique_lock lock(s.mutex);
  if (ZORMetaClass* existing = RebuildOf(s, name)) {
    lock.unlock();
    hostsim::ReportMisuse("meta-class record of " + name + " built a second time");
    return existing;
  }
  // A tie record's identifier is the interface it presents.
  ZORMetaClass* meta = AddRecord(s, name, iType, iInterface, &iInterfaceId, s.owner);
  meta->m_tieInterface = iInterface;
  meta->m_tieImplementation = iImplementation;
  return meta;
}

// The depth changes only while the lock is held: raised after locking here, lowered before
// unlocking in the destructor.
om_guard::om_guard() {
  OmLock().lock();
  ++t_omGuardDepth;
}

om_guard::~om_guard() {
  --t_omGuardDepth;
  OmLock().unlock();
}

}  // namespace qmt::internal

// ---- Dictionary ----

namespace {

// Adds an entry unless one of the same kind and key exists; reports the duplicate.
void AddToDictionary(DictionaryEntry iEntry) {
  ObjectModelState& s = OM();
  std::unique_lock lock(s.mutex);
  for (const DictionaryEntry& e : s.dictionary) {
    // The identifier is part of the key, so one implementation can be registered for several
    // interfaces, but only once for each. The first registration stays in force.
    if (e.info.kind == iEntry.info.kind && e.info.name == iEntry.info.name && e.interfaceId == iEntry.interfaceId) {
      lock.unlock();
      // The text is built from the new entry, not from the one found, which may change once the
      // lock is released.
      hostsim::ReportMisuse("second " + iEntry.info.kind + " registration of " + iEntry.info.name +
                            (iEntry.info.interfaceName.empty() ? "" : " for " + iEntry.info.interfaceName));
      return;
    }
  }
  iEntry.owner = s.owner;
  s.dictionary.push_back(std::move(iEntry));
}

}  // namespace

void ZORFillDictionary::RegisterFunctionCreation(const char* iLateType, ZORCreationFunction iCreate) {
  const std::string name = NameOr(iLateType, "");
  hostsim::internal::RecordInfallibleCall("RegisterFunctionCreation", [&] { return Json{{"lateType", name}}; });
  if (!iCreate) {
    hostsim::ReportMisuse("late type " + name + " registered without a creation function");
    return;
  }
  DictionaryEntry entry;
  entry.info = {"late type", name, ""};
  entry.create = iCreate;
  AddToDictionary(std::move(entry));
}

void ZORFillDictionary::Register(const ZORMetaClass* iImplementation, const ZORMetaClass* iInterface,
                                 ZORTieCreationFunction iCreateTie, ZORConditionFunction iCondition, int) {
  // Null records become empty names, so the call can be recorded before the arguments are checked.
  const std::string implementation = NameOr(iImplementation ? iImplementation->m_className : nullptr, "");
  const std::string interface = NameOr(iInterface ? iInterface->m_className : nullptr, "");
  hostsim::internal::RecordInfallibleCall("Register", [&] {
    return Json{{"implementation", implementation}, {"interface", interface}};
  });
  if (!iImplementation || !iInterface || !iCreateTie) {
    hostsim::ReportMisuse("interface registration without implementation, interface or tie creation function");
    return;
  }
  DictionaryEntry entry;
  entry.info = {"interface", implementation, interface};
  // QueryInternal compares this identifier with the one asked for, so the interface's record must
  // carry the interface's own identifier.
  entry.interfaceId = iInterface->m_classId;
  entry.createTie = iCreateTie;
  entry.condition = iCondition;
  AddToDictionary(std::move(entry));
}

void ZORFillDictionary::Register(const char* iFactoryName, ZORFactoryFunction iFactory) {
  const std::string name = NameOr(iFactoryName, "");
  hostsim::internal::RecordInfallibleCall("Register", [&] { return Json{{"factory", name}}; });
  if (!iFactory) {
    hostsim::ReportMisuse("factory " + name + " registered without a function");
    return;
  }
  DictionaryEntry entry;
  entry.info = {"factory", name, ""};
  entry.factory = iFactory;
  AddToDictionary(std::move(entry));
}

// ---- Ties ----

IUnknown* Tie_Link(ZORBaseUnknown* iImplementation, ZORBaseUnknown*, const IID& iIID) {
  if (hostsim::RecordCall("Tie_Link", [&] {
        return Json{{"implementation", hostsim::internal::DescribeObject(iImplementation)}};
      }))
    return nullptr;
  if (!iImplementation) return nullptr;
  ZORBaseUnknown* found = nullptr;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    for (const auto& [tie, entry] : s.ties) {
      // A tie whose count has reached 0 stays registered until Tie_Destruct; it is about to go and
      // must not be handed out again.
      if (entry.implementation == iImplementation && entry.interfaceId == iIID && LayoutOf(tie)->m_refCount > 0) {
        found = tie;
        break;
      }
    }
  }
  if (!found) return nullptr;
  // Called after the lock is released, because the tie's AddRef may be the module's code. The
  // caller owns this reference.
  found->AddRef();
  return found;
}

// The tie-class cell is left as the module gave it: this host keeps everything it needs about a
// tie in its own registry.
void Tie_Construct(ZORBaseUnknown* iTie, const ZORMetaClass* iTieMeta, ZORBaseUnknown* iImplementation,
                   const IID&, ENUMTypeOfClass, ZORBaseUnknown*&, ZORCreationFunction, ZORBaseUnknown*) {
  if (!iTie) {
    hostsim::ReportMisuse("Tie_Construct without a tie");
    return;
  }
  TieEntry* entry = nullptr;
  bool inserted = false;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    // emplace leaves an existing entry untouched, so a second construction is reported and changes
    // neither the entry nor the tie's cells. The interface identifier is taken from the tie
    // record, not from the separate argument, which is ignored.
    auto [it, isNew] = s.ties.emplace(iTie, TieEntry{iImplementation, TieInterfaceId(iTieMeta), iTieMeta});
    entry = &it->second;
    inserted = isNew;
  }
  if (!inserted) {
    hostsim::ReportMisuse("Tie_Construct of a tie that is already constructed");
    return;
  }
  ZORTieLayout* layout = LayoutOf(iTie);
  layout->m_implementation = iImplementation;
  // The creator's reference, as with any other new object.
  layout->m_refCount = 1;
  layout->m_hostData = entry;
  // Keeps the implementation alive as long as the tie; Tie_Destruct gives it back.
  if (iImplementation) iImplementation->AddRef();
}

uint32_t Tie_AddRef(ZORBaseUnknown*, ENUMTypeOfClass, int32_t* ioCount) {
  if (!ioCount) {
    hostsim::ReportMisuse("Tie_AddRef without a count");
    return 0;
  }
  // Reported, yet still counted: a count of 0 becomes 1.
  if (*ioCount <= 0) hostsim::ReportMisuse("AddRef of a tie whose reference count is " + std::to_string(*ioCount));
  return static_cast<uint32_t>(++*ioCount);
}

// Only counts down and does not destroy the tie. From a count of 2, the first call returns 1 with
// the flag at 0, the second returns 0 with the flag at 1, which tells the caller to destroy it.
uint32_t Tie_Release(int* oDestroy, ZORBaseUnknown* iTie, ENUMTypeOfClass) {
  if (oDestroy) *oDestroy = 0;
  if (!iTie) {
    hostsim::ReportMisuse("Tie_Release without a tie");
    return 0;
  }
  ZORTieLayout* layout = LayoutOf(iTie);
  if (layout->m_refCount <= 0) {
    hostsim::ReportMisuse("Release of a " + ClassOf(iTie) + " whose reference count is already " +
                          std::to_string(layout->m_refCount));
    return 0;
  }
  const int32_t count = --layout->m_refCount;
  if (count == 0 && oDestroy) *oDestroy = 1;
  return static_cast<uint32_t>(count);
}

HRESULT Tie_Query(ZORBaseUnknown* iTie, const ZORMetaClass* iTieMeta, int, const IID& iIID, void** oPPV) {
  if (!oPPV) return E_POINTER;
  *oPPV = nullptr;
  if (!iTie) return E_NOINTERFACE;
  const std::optional<TieEntry> tie = FindTie(iTie);
  // The registry decides which interface the tie presents; the record passed in serves only when
  // the tie is not registered.
  return QueryTie(iTie, tie ? tie->interfaceId : TieInterfaceId(iTieMeta), iIID, oPPV);
}

void Tie_Destruct(ZORBaseUnknown* iTie, ENUMTypeOfClass) {
  if (!iTie) return;
  bool found = false;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    // The entry goes first, so no lookup finds the tie while its cells are being cleared.
    found = s.ties.erase(iTie) != 0;
  }
  if (!found) {
    hostsim::ReportMisuse("Tie_Destruct of a " + ClassOf(iTie) + " that is not a live tie");
    return;
  }
  ZORTieLayout* layout = LayoutOf(iTie);
  ZORBaseUnknown* implementation = std::exchange(layout->m_implementation, nullptr);
  layout->m_refCount = 0;
  layout->m_hostData = nullptr;
  // Comes last and without the lock: it may give back the last reference, and the destructor that
  // then runs takes the state's mutex itself.
  if (implementation) implementation->Release();
}

// ---- What tests and the host program read ----

namespace hostsim {

std::size_t LiveObjectCount() {
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  return live.objects.size();
}

std::map<std::string, int> LiveObjectsByClass() {
  LiveRegistry& live = Live();
  std::lock_guard lock(live.mutex);
  std::map<std::string, int> result;
  // Reads each object's class, so the code of the listed objects must still be mapped.
  for (const ZORBaseUnknown* object : live.objects) ++result[ClassOf(object)];
  return result;
}

std::string DescribeLiveObjects() {
  const std::map<std::string, int> byClass = LiveObjectsByClass();
  if (byClass.empty()) return "";
  std::vector<std::pair<std::string, int>> entries(byClass.begin(), byClass.end());
  // Largest count first. The entries arrive sorted by name and the sort is stable, so equal counts
  // stay alphabetical: one Alpha and two Beta give "3 live objects: 2 Beta, 1 Alpha".
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  int total = 0;
  for (const auto& entry : entries) total += entry.second;
  std::string text = std::to_string(total) + (total == 1 ? " live object: " : " live objects: ");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(entries[i].second) + " " + entries[i].first;
  }
  return text;
}

std::vector<Registration> Registrations() {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  std::vector<Registration> result;
  result.reserve(s.dictionary.size());
  for (const DictionaryEntry& e : s.dictionary) result.push_back(e.info);
  return result;
}

// Copies the function pointer under the lock and calls it afterwards, since a constructor may use
// the object model. An unknown name gives null, as does a creation function that returns null.
ZORBaseUnknown* CreateLateType(const char* iLateType) {
  const std::string name = NameOr(iLateType, "");
  ZORCreationFunction create = nullptr;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    for (const DictionaryEntry& e : s.dictionary)
      if (e.create && e.info.name == name) create = e.create;
  }
  return create ? create() : nullptr;
}

ZORBaseUnknown* CreateFromFactory(const char* iFactoryName) {
  const std::string name = NameOr(iFactoryName, "");
  ZORFactoryFunction factory = nullptr;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    for (const DictionaryEntry& e : s.dictionary)
      if (e.factory && e.info.name == name) factory = e.factory;
  }
  return factory ? factory(nullptr) : nullptr;
}

// The pointer stays valid until DropStateOf removes the records of the module that owns it.
const ZORMetaClass* FindMetaClass(const std::string& iClassName) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  auto it = s.records.find(iClassName);
  return it == s.records.end() ? nullptr : &it->second->meta;
}

// Returns 0 for a class without a record, 1 for one built once, and more when a module has built
// it again.
int MetaClassBuildCount(const std::string& iClassName) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  auto it = s.buildCounts.find(iClassName);
  return it == s.buildCounts.end() ? 0 : it->second;
}

int OmGuardDepth() { return t_omGuardDepth; }

// Counts the ties between Tie_Construct and Tie_Destruct, including one whose reference count is
// already 0.
int LiveTieCount() {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.ties.size());
}

}  // namespace hostsim
