// The object model's tie services. Each checks every argument it is handed against the tie it is
// about: the tie is a live tie, the type code is the one of the tie class's own record, the record,
// the implementation, its identifier and type code, the class cell and the creation function are
// those of that tie class, and the implementation and second argument are those of the tie
// creation the host asked for. A mismatch is reported as misuse, naming the tie class.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "objectmodel/ObjectModelState.h"
#include "ZORObjectModel.h"
#include "hostsim/Journal.h"
#include "hostsim/SharedLibrary.h"

using hostsim::Json;
using hostsim::ReportMisuse;
using namespace hostsim::internal;

namespace {

const char* TypeName(ENUMTypeOfClass iType) {
  switch (iType) {
    case Typeless: return "Typeless";
    case Implementation: return "Implementation";
    case Interface: return "Interface";
    case DataExtension: return "DataExtension";
    case CodeExtension: return "CodeExtension";
    case CacheExtension: return "CacheExtension";
    case TIE: return "TIE";
    case TIEchain: return "TIEchain";
  }
  return "unknown";
}

std::string TypeText(ENUMTypeOfClass iType) {
  return std::to_string(static_cast<int>(iType)) + " (" + TypeName(iType) + ")";
}

bool IsTieRecord(const ZORMetaClass* iMeta) {
  return iMeta && (iMeta->m_typeOfClass == TIE || iMeta->m_typeOfClass == TIEchain);
}

// The image (shared object or program) that holds iAddress, or null.
const void* ImageOf(const void* iAddress) {
  return hostsim::ImageBaseOf(iAddress);
}

const void* ImageOfClass(ZORBaseUnknown* iObject) { return ImageOf(&typeid(*iObject)); }

// The tie whose reference count lives at iCount.
ZORBaseUnknown* TieOfCount(int32_t* iCount) {
  return reinterpret_cast<ZORBaseUnknown*>(reinterpret_cast<char*>(iCount) - offsetof(ZORTieLayout, m_refCount) -
                                           sizeof(ZORBaseUnknown));
}

// The tie class's name, from its record: a tie being destroyed is no longer of its own class.
std::string TieName(const TieEntry& iEntry) { return iEntry.meta ? NameOr(iEntry.meta->m_className, "") : "tie"; }

void Count(const char* iService, const TieEntry& iEntry, ENUMTypeOfClass iType) {
  const std::string key = std::string(iService) + " " + TieName(iEntry) + " " + std::to_string(static_cast<int>(iType));
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  ++s.tieServiceCalls[key];
}

// The live tie iTie, or a report that it is none.
std::optional<TieEntry> LiveTieFor(const char* iService, ZORBaseUnknown* iTie) {
  std::optional<TieEntry> tie = FindTie(iTie);
  if (!tie) ReportMisuse(std::string(iService) + " of a " + ClassOf(iTie) + " that is not a live tie");
  return tie;
}

// The type code a tie service is handed must be the tie class's own.
void CheckType(const char* iService, const TieEntry& iEntry, ENUMTypeOfClass iType) {
  const NoFailureScope sure;
  Count(iService, iEntry, iType);
  if (iEntry.meta && iType != iEntry.meta->m_typeOfClass)
    ReportMisuse(std::string(iService) + " of a " + TieName(iEntry) + " with the type code " + TypeText(iType) +
                 "; its record has " + TypeText(iEntry.meta->m_typeOfClass));
}

}  // namespace

namespace hostsim {

std::map<std::string, int> TieServiceCalls() {
  ObjectModelState& s = internal::OM();
  std::lock_guard lock(s.mutex);
  return s.tieServiceCalls;
}

void ClearTieServiceCalls() {
  ObjectModelState& s = internal::OM();
  std::lock_guard lock(s.mutex);
  s.tieServiceCalls.clear();
}

}  // namespace hostsim

IUnknown* Tie_Link(ZORBaseUnknown* iImplementation, ZORBaseUnknown* iSecond, const IID& iIID) {
  if (hostsim::RecordCall("Tie_Link", [&] {
        Json args = Json::object();
        args["implementation"] = hostsim::internal::DescribeObject(iImplementation);
        return args;
      }))
    return nullptr;
  if (!iImplementation) {
    ReportMisuse("Tie_Link without an implementation");
    return nullptr;
  }
  if (!IsLiveObject(iImplementation)) {
    ReportMisuse("Tie_Link for a " + ClassOf(iImplementation) + " that is not a live object");
    return nullptr;
  }
  if (const TieCreation* creation = t_tieCreation) {
    if (iImplementation != creation->implementation || iSecond != creation->second || iIID != creation->interfaceId)
      ReportMisuse("Tie_Link with other arguments than the tie creation the host asked for (implementation " +
                   ClassOf(iImplementation) + ", interface " + IIDName(iIID) + ")");
  }
  ZORBaseUnknown* found = nullptr;
  bool known = false;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    // A tie class's record is built on its first tie, after the first link: the dictionary's
    // interface registrations count as well.
    for (const auto& [name, record] : s.records)
      if (IsTieRecord(&record->meta) && record->meta.m_classId == iIID) known = true;
    for (const DictionaryEntry& e : s.dictionary)
      if (e.createTie && e.interfaceId == iIID) known = true;
    for (const auto& [tie, entry] : s.ties) {
      if (entry.implementation == iImplementation && entry.interfaceId == iIID && LayoutOf(tie)->m_refCount > 0) {
        found = tie;
        break;
      }
    }
  }
  if (!known) ReportMisuse("Tie_Link for the interface " + IIDName(iIID) + ", which no tie class presents");
  // Linking makes no tie: nothing is counted for the tie services.
  if (!found) return nullptr;
  found->AddRef();
  return found;
}

namespace hostsim::internal {
namespace {

// The host's own object that tie creations receive as their second argument under the form.
class HostTieSecond final : public ZORBaseUnknown, public Describable {
 public:
  ZORMetaClass* GetMetaObject() const override {
    return HostMetaClass("hostsim::HostTieSecond", ZORBaseUnknown::MetaObject(), Implementation);
  }
  std::string Describe() const override { return "the host's second object"; }
};

std::mutex& SecondMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
ZORBaseUnknown* g_tieSecond = nullptr;

}  // namespace

ZORBaseUnknown* TieSecondObject() {
  std::lock_guard lock(SecondMutex());
  if (!g_tieSecond) g_tieSecond = hostsim::MakeHostObject<HostTieSecond>();
  return g_tieSecond;
}

void TieSecondObjectFormSet(int iValue) {
  if (iValue != 0) return;
  ZORBaseUnknown* second = nullptr;
  {
    std::lock_guard lock(SecondMutex());
    second = std::exchange(g_tieSecond, nullptr);
  }
  if (second) second->Release();
}

}  // namespace hostsim::internal

// The tie-class cell is checked to be one per tie class, and is otherwise left as the module gave
// it: this host keeps everything it needs about a tie in its own registry. The creation function
// is called once per tie class, at its first tie, and must give nothing.
void Tie_Construct(ZORBaseUnknown* iTie, const ZORMetaClass* iTieMeta, ZORBaseUnknown* iImplementation,
                   const IID& iImplementationId, ENUMTypeOfClass iType, ZORBaseUnknown*& ioTieClassCell,
                   ZORCreationFunction iCreate, ZORBaseUnknown* iSecond) {
  // A host out of memory throws before the tie has any host state.
  hostsim::internal::ThrowingPoint("Tie_Construct");
  if (!iTie) {
    ReportMisuse("Tie_Construct without a tie");
    return;
  }
  // The checks are the stand-in's judging and never fail; registering the tie may run out of the
  // host's memory, and then throws the host's exception (HostOutOfMemory) before anything of the
  // tie is kept (the tie's creation function gives the tie back and passes the exception on to the
  // host).
  const std::string tieClass = [&] {
    const NoFailureScope sure;
    return ClassOf(iTie);
  }();
  auto misuse = [&](const std::string& iWhat) { ReportMisuse("Tie_Construct of a " + tieClass + ": " + iWhat); };
  // False when the tie cannot be constructed at all.
  const bool constructible = [&] {
    const NoFailureScope sure;
    if (!IsLiveObject(iTie)) {
      misuse("the tie is no constructed object-model object");
      return false;
    }
    if (!IsTieRecord(iTieMeta) || !iTieMeta->m_tieImplementation) {
      misuse("the record " + std::string(iTieMeta ? NameOr(iTieMeta->m_className, "") : "null") +
             " is no tie record built by Tie_InitMetaObject");
      return false;
    }
    if (iTie->GetMetaObject() != iTieMeta) misuse("the record is not the tie class's own");
    const ZORMetaClass* implementationMeta = iTieMeta->m_tieImplementation;
    const std::string implementationName = NameOr(implementationMeta->m_className, "");
    if (!iImplementation) {
      misuse("no implementation");
    } else if (!IsLiveObject(iImplementation)) {
      misuse("the implementation is not a live object");
    } else if (!iImplementation->IsAKindOf(implementationName.c_str())) {
      misuse("the implementation " + ClassOf(iImplementation) + " is no " + implementationName);
    }
    if (iImplementationId != implementationMeta->m_classId)
      misuse("the implementation identifier " + IIDName(iImplementationId) + " is not the one of the record " +
             implementationName);
    if (iType != implementationMeta->m_typeOfClass)
      misuse("the type code " + TypeText(iType) + " is not the one of the record " + implementationName + ", " +
             TypeText(implementationMeta->m_typeOfClass));
    // Both belong to the tie's own module (or to the test playing one).
    if (!iCreate)
      misuse("no creation function");
    else if (hostsim::FunctionImageBaseOf(reinterpret_cast<const void*>(iCreate)) != ImageOfClass(iTie))
      misuse("the creation function lies outside the tie class's module");
    if (const TieCreation* creation = t_tieCreation) {
      if (iImplementation != creation->implementation) misuse("another implementation than the host asked a tie for");
      if (iSecond != creation->second) misuse("another second argument than the host passed");
      if (iTieMeta->m_classId != creation->interfaceId)
        misuse("a tie of " + IIDName(iTieMeta->m_classId) + " where the host asked for " +
               IIDName(creation->interfaceId));
    }
    return true;
  }();
  if (!constructible) return;
  TieEntry* entry = nullptr;
  bool inserted = false;
  ZORBaseUnknown** knownCell = nullptr;
  bool sharedCell = false;
  try {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    auto [cell, isNewCell] = s.tieCells.emplace(iTieMeta, &ioTieClassCell);
    if (!isNewCell) knownCell = cell->second;
    for (const auto& [meta, otherCell] : s.tieCells)
      if (meta != iTieMeta && otherCell == &ioTieClassCell) sharedCell = true;
    // A cell taken from another class is not recorded as this class's own.
    if (sharedCell && isNewCell) s.tieCells.erase(iTieMeta);
    auto [it, isNew] = s.ties.emplace(iTie, TieEntry{iImplementation, TieInterfaceId(iTieMeta), iTieMeta});
    entry = &it->second;
    inserted = isNew;
  } catch (const std::bad_alloc&) {
    // The host's own memory ran out: the host's exception, which the tie creation passes back.
    throw HostOutOfMemory();
  }
  {
    const NoFailureScope sure;
    if (knownCell && knownCell != &ioTieClassCell) misuse("another tie-class cell than the class's earlier ties");
    // The first tie of its class: the creation function is asked once, and must make nothing (the
    // host never makes a tie on its own).
    if (!knownCell && !sharedCell && iCreate &&
        hostsim::FunctionImageBaseOf(reinterpret_cast<const void*>(iCreate)) == ImageOfClass(iTie)) {
      if (ZORBaseUnknown* made = CallModule("the creation function handed to Tie_Construct", [&] { return iCreate(); },
                                            static_cast<ZORBaseUnknown*>(nullptr))) {
        misuse("the creation function made a " + ClassOf(made) + "; it must give nothing");
        made->Release();
      }
    }
    if (sharedCell) misuse("a tie-class cell another tie class uses");
    if (!inserted) {
      ReportMisuse("Tie_Construct of a tie that is already constructed");
      return;
    }
  }
  ZORTieLayout* layout = LayoutOf(iTie);
  layout->m_implementation = iImplementation;
  layout->m_refCount = 1;
  layout->m_hostData = entry;
  if (iImplementation) iImplementation->AddRef();
}

uint32_t Tie_AddRef(ZORBaseUnknown* iImplementation, ENUMTypeOfClass iType, int32_t* ioCount) {
  if (!ioCount) {
    ReportMisuse("Tie_AddRef without a count");
    return 0;
  }
  ZORBaseUnknown* tie = TieOfCount(ioCount);
  const std::optional<TieEntry> entry = FindTie(tie);
  if (!entry) {
    ReportMisuse("Tie_AddRef with a count that is no live tie's");
    return 0;
  }
  CheckType("Tie_AddRef", *entry, iType);
  if (iImplementation != entry->implementation)
    ReportMisuse("Tie_AddRef of a " + TieName(*entry) + " with another implementation than the tie presents");
  if (*ioCount <= 0) ReportMisuse("AddRef of a tie whose reference count is " + std::to_string(*ioCount));
  return static_cast<uint32_t>(++*ioCount);
}

// The destroy flag is written as the host's form says: at every release (0, or 1 for the last),
// or only for the last, with -1.
uint32_t Tie_Release(int* oDestroy, ZORBaseUnknown* iTie, ENUMTypeOfClass iType) {
  const bool writtenWhenDestroyed = FormValue(Form::TieReleaseFlag) != 0;
  if (oDestroy && !writtenWhenDestroyed) *oDestroy = 0;
  if (!iTie) {
    ReportMisuse("Tie_Release without a tie");
    return 0;
  }
  const std::optional<TieEntry> entry = LiveTieFor("Tie_Release", iTie);
  if (!entry) return 0;
  CheckType("Tie_Release", *entry, iType);
  if (!oDestroy) ReportMisuse("Tie_Release of a " + TieName(*entry) + " without a destroy flag");
  ZORTieLayout* layout = LayoutOf(iTie);
  if (layout->m_refCount <= 0) {
    ReportMisuse("Release of a " + ClassOf(iTie) + " whose reference count is already " +
                 std::to_string(layout->m_refCount));
    return 0;
  }
  const int32_t count = --layout->m_refCount;
  if (count == 0 && oDestroy) *oDestroy = writtenWhenDestroyed ? -1 : 1;
  return static_cast<uint32_t>(count);
}

// The only query flag this host knows is 1, the one a tie passes for its own queries.
HRESULT Tie_Query(ZORBaseUnknown* iTie, const ZORMetaClass* iTieMeta, int iFlags, const IID& iIID, void** oPPV) {
  if (!oPPV) {
    ReportMisuse("Tie_Query without an out pointer");
    return E_POINTER;
  }
  *oPPV = nullptr;
  if (!iTie) {
    ReportMisuse("Tie_Query without a tie");
    return E_NOINTERFACE;
  }
  const std::optional<TieEntry> tie = LiveTieFor("Tie_Query", iTie);
  if (!tie) return E_NOINTERFACE;
  if (iTieMeta != tie->meta)
    ReportMisuse("Tie_Query of a " + TieName(*tie) + " with the record " +
                 std::string(iTieMeta ? NameOr(iTieMeta->m_className, "") : "null") + " instead of its own");
  if (iFlags != 1) ReportMisuse("Tie_Query of a " + TieName(*tie) + " with the flags " + std::to_string(iFlags));
  return QueryTie(iTie, tie->interfaceId, iIID, oPPV);
}

void Tie_Destruct(ZORBaseUnknown* iTie, ENUMTypeOfClass iType) {
  // Ending a tie is no service a host can fail: its records are never failed.
  const NoFailureScope sure;
  if (!iTie) {
    ReportMisuse("Tie_Destruct without a tie");
    return;
  }
  std::optional<TieEntry> entry;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
    auto it = s.ties.find(iTie);
    if (it != s.ties.end()) {
      entry = it->second;
      s.ties.erase(it);
    }
  }
  if (!entry) {
    ReportMisuse("Tie_Destruct of a " + ClassOf(iTie) + " that is not a live tie");
    return;
  }
  CheckType("Tie_Destruct", *entry, iType);
  NoteDyingObject(iTie, TieName(*entry).c_str());
  ZORTieLayout* layout = LayoutOf(iTie);
  ZORBaseUnknown* implementation = std::exchange(layout->m_implementation, nullptr);
  layout->m_refCount = 0;
  layout->m_hostData = nullptr;
  if (implementation) implementation->Release();
}
