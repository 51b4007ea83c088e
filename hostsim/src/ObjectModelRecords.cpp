// The object model's meta-class records and dictionary (late types, implementations, factories).
// Ties are in ObjectModelTies.cpp.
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
  // A null name matches no class, and returning here keeps strcmp from being handed a null
  // pointer.
  if (!iClassName) return 0;
  // The walk looks at 64 records at most, this one and up to 63 bases, so a base chain that loops
  // back on itself still ends with 0.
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

// Guards nest on one thread because the lock is recursive: two of them take the depth to 2, and
// the lock is free again once both are gone. This lock is separate from the state's mutex, which
// the builders take inside it.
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
    // Late types and factories leave the interface identifier at its default, so kind and name
    // decide for them. One implementation may register for several interfaces, each being an entry
    // of its own.
    if (e.info.kind == iEntry.info.kind && e.info.name == iEntry.info.name && e.interfaceId == iEntry.interfaceId) {
      lock.unlock();
      hostsim::ReportMisuse("second " + iEntry.info.kind + " registration of " + iEntry.info.name +
                            (iEntry.info.interfaceName.empty() ? "" : " for " + iEntry.info.interfaceName));
      return;
    }
  }
  // Set under the same lock as the insertion, so the entry carries the owner current at that
  // moment.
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
