// The object model's meta-class records, dictionary (late types, implementations, factories) and
// ties.
#include "ZORObjectModel.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "ObjectModelState.h"
#include "hostsim/Journal.h"

using hostsim::Json;
using namespace hostsim::internal;

// ---- Meta-class records ----

int ZORMetaClass::IsAKindOf(const char* iClassName) const {
  if (!iClassName) return 0;
  int depth = 0;
  for (const ZORMetaClass* m = this; m && depth < 64; m = m->m_base, ++depth)
    if (m->m_className && std::strcmp(m->m_className, iClassName) == 0) return 1;
  return 0;
}

namespace qmt::internal {

ZORMetaClass* fct_RetrieveMetaObject(const char* iClassName, ENUMTypeOfClass iType, const ZORMetaClass* iBase,
                                     const char* iSecondName, const char* iFrameworkName, std::size_t iInstanceSize) {
  const std::string name = NameOr(iClassName, "");
  hostsim::internal::RecordInfallibleCall("fct_RetrieveMetaObject", [&] { return Json{{"class", name}}; });
  ObjectModelState& s = OM();
  std::unique_lock lock(s.mutex);
  if (ZORMetaClass* existing = RebuildOf(s, name)) {
    lock.unlock();
    hostsim::ReportMisuse("meta-class record of " + name + " built a second time");
    return existing;
  }
  ZORMetaClass* meta = AddRecord(s, name, iType, iBase, nullptr, s.owner);
  Record& record = *s.records.find(name)->second;
  record.secondName = NameOr(iSecondName, "");
  record.frameworkName = NameOr(iFrameworkName, "");
  meta->m_secondName = record.secondName.c_str();
  meta->m_frameworkName = record.frameworkName.c_str();
  meta->m_instanceSize = iInstanceSize;
  return meta;
}

ZORMetaClass* Tie_InitMetaObject(const IID& iInterfaceId, const char* iInterfaceName, const ZORMetaClass* iInterface,
                                 const ZORMetaClass* iImplementation, ENUMTypeOfClass iType) {
  const char* interfaceName = iInterfaceName ? iInterfaceName : (iInterface ? iInterface->m_className : nullptr);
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
    if (e.info.kind == iEntry.info.kind && e.info.name == iEntry.info.name && e.interfaceId == iEntry.interfaceId) {
      lock.unlock();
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
      if (entry.implementation == iImplementation && entry.interfaceId == iIID && LayoutOf(tie)->m_refCount > 0) {
        found = tie;
        break;
      }
    }
  }
  if (!found) return nullptr;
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
  layout->m_refCount = 1;
  layout->m_hostData = entry;
  if (iImplementation) iImplementation->AddRef();
}

uint32_t Tie_AddRef(ZORBaseUnknown*, ENUMTypeOfClass, int32_t* ioCount) {
  if (!ioCount) {
    hostsim::ReportMisuse("Tie_AddRef without a count");
    return 0;
  }
  if (*ioCount <= 0) hostsim::ReportMisuse("AddRef of a tie whose reference count is " + std::to_string(*ioCount));
  return static_cast<uint32_t>(++*ioCount);
}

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
  return QueryTie(iTie, tie ? tie->interfaceId : TieInterfaceId(iTieMeta), iIID, oPPV);
}

void Tie_Destruct(ZORBaseUnknown* iTie, ENUMTypeOfClass) {
  if (!iTie) return;
  bool found = false;
  {
    ObjectModelState& s = OM();
    std::lock_guard lock(s.mutex);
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
  if (implementation) implementation->Release();
}
