// The object model's meta-class records and dictionary (late types, implementations, factories).
// Ties are in ObjectModelTies.cpp.
#include "ZORObjectModel.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "objectmodel/ObjectModelState.h"
#include "hostsim/Journal.h"
#include "hostsim/SharedLibrary.h"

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

namespace {

const void* ImageOf(const void* iAddress) {
  return iAddress ? hostsim::ImageBaseOf(iAddress) : nullptr;
}

// A function a module registers or hands over belongs to that module: the image of the code that
// called the host.
bool InCallersImage(const void* iFunction, const void* iCaller) {
  return iFunction && hostsim::FunctionImageBaseOf(iFunction) == ImageOf(iCaller);
}

bool IsKnownRecord(const ZORMetaClass* iMeta) {
  if (!iMeta) return false;
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  for (const auto& [name, record] : s.records)
    if (&record->meta == iMeta) return true;
  return false;
}

// Records are built by the lazy pattern: tested, then built and stored under the object model's
// lock, which the builder holds.
void CheckBuiltUnderLock(const std::string& iName) {
  if (t_omGuardDepth <= 0)
    hostsim::ReportMisuse("meta-class record of " + iName + " built outside the object model's lock (om_guard)");
}

}  // namespace

namespace qmt::internal {

ZORMetaClass* fct_RetrieveMetaObject(const char* iClassName, ENUMTypeOfClass iType, const ZORMetaClass* iBase,
                                     const char* iSecondName, const char* iFrameworkName, std::size_t iInstanceSize) {
  const hostsim::internal::NoFailureScope sure;
  const std::string name = NameOr(iClassName, "");
  hostsim::internal::RecordInfallibleCall("fct_RetrieveMetaObject", [&] { return Json{{"class", name}}; });
  CheckBuiltUnderLock(name);
  auto misuse = [&](const std::string& iWhat) {
    hostsim::ReportMisuse("fct_RetrieveMetaObject of " + (name.empty() ? std::string("a class") : name) + ": " + iWhat);
  };
  if (name.empty()) misuse("no class name");
  if (iType != Implementation) misuse("the type code " + std::to_string(static_cast<int>(iType)) + " is no implementation's");
  if (!iBase || !IsKnownRecord(iBase)) misuse("the base is no record of the object model");
  if (!iSecondName) misuse("no second name");
  if (!iFrameworkName || !*iFrameworkName) misuse("no framework name");
  if (iInstanceSize < sizeof(ZORBaseUnknown)) misuse("the instance size " + std::to_string(iInstanceSize) + " is below an object's");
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
  const hostsim::internal::NoFailureScope sure;
  const char* interfaceName = iInterfaceName ? iInterfaceName : (iInterface ? iInterface->m_className : nullptr);
  const std::string name = std::string("TIE") + NameOr(interfaceName, "") +
                           NameOr(iImplementation ? iImplementation->m_className : nullptr, "");
  hostsim::internal::RecordInfallibleCall("Tie_InitMetaObject", [&] { return Json{{"class", name}}; });
  CheckBuiltUnderLock(name);
  auto misuse = [&](const std::string& iWhat) { hostsim::ReportMisuse("Tie_InitMetaObject of " + name + ": " + iWhat); };
  if (!iInterface || !IsKnownRecord(iInterface) || iInterface->m_typeOfClass != Interface) {
    misuse("the interface is no interface record");
  } else {
    if (iInterfaceId != iInterface->m_classId) misuse("the identifier is not the interface record's");
    if (!iInterfaceName || std::strcmp(iInterfaceName, iInterface->m_className) != 0)
      misuse("the interface name is not the interface record's");
  }
  if (!iImplementation || !IsKnownRecord(iImplementation) || iImplementation->m_typeOfClass != Implementation)
    misuse("the implementation is no implementation record");
  if (iType != TIE && iType != TIEchain) misuse("the type code " + std::to_string(static_cast<int>(iType)) + " is no tie's");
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
  // The om-guard form: an error-checking lock refuses the thread that holds it already.
  if (t_omGuardDepth > 0 && FormValue(Form::OmGuard) != 0)
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "om_guard taken again by the thread holding it");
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
  const hostsim::internal::NoFailureScope sure;
  const void* caller = __builtin_return_address(0);
  const std::string name = NameOr(iLateType, "");
  hostsim::internal::RecordInfallibleCall("RegisterFunctionCreation", [&] { return Json{{"lateType", name}}; });
  // A host out of memory throws before it registers anything.
  hostsim::internal::ThrowingPoint("RegisterFunctionCreation");
  // A registration the host cannot take is reported and not made.
  if (name.empty()) {
    hostsim::ReportMisuse("late type registered without a name");
    return;
  }
  if (!iCreate) {
    hostsim::ReportMisuse("late type " + name + " registered without a creation function");
    return;
  }
  if (!InCallersImage(reinterpret_cast<const void*>(iCreate), caller)) {
    hostsim::ReportMisuse("late type " + name + " registered with a creation function outside the registering module");
    return;
  }
  DictionaryEntry entry;
  entry.info = {"late type", name, ""};
  entry.create = iCreate;
  AddToDictionary(std::move(entry));
}

// The only registration flag this host knows is 1: the tie is made on demand, by the creation
// function. A condition function, when there is one, is the registering module's.
void ZORFillDictionary::Register(const ZORMetaClass* iImplementation, const ZORMetaClass* iInterface,
                                 ZORTieCreationFunction iCreateTie, ZORConditionFunction iCondition, int iFlags) {
  const hostsim::internal::NoFailureScope sure;
  const void* caller = __builtin_return_address(0);
  const std::string implementation = NameOr(iImplementation ? iImplementation->m_className : nullptr, "");
  const std::string interface = NameOr(iInterface ? iInterface->m_className : nullptr, "");
  hostsim::internal::RecordInfallibleCall("Register", [&] {
    return Json{{"implementation", implementation}, {"interface", interface}};
  });
  hostsim::internal::ThrowingPoint("Register");
  if (!iImplementation || !iInterface || !iCreateTie) {
    hostsim::ReportMisuse("interface registration without implementation, interface or tie creation function");
    return;
  }
  bool refused = false;
  auto misuse = [&](const std::string& iWhat) {
    hostsim::ReportMisuse("interface registration of " + implementation + " for " + interface + ": " + iWhat);
    refused = true;
  };
  if (!IsKnownRecord(iImplementation) || iImplementation->m_typeOfClass != Implementation)
    misuse("the implementation is no implementation record");
  if (!IsKnownRecord(iInterface) || iInterface->m_typeOfClass != Interface) misuse("the interface is no interface record");
  if (!InCallersImage(reinterpret_cast<const void*>(iCreateTie), caller))
    misuse("the tie creation function lies outside the registering module");
  if (iCondition && !InCallersImage(reinterpret_cast<const void*>(iCondition), caller))
    misuse("the condition function lies outside the registering module");
  if (iFlags != 1) misuse("the flags " + std::to_string(iFlags) + " (this host knows 1)");
  if (refused) return;
  DictionaryEntry entry;
  entry.info = {"interface", implementation, interface};
  entry.interfaceId = iInterface->m_classId;
  entry.createTie = iCreateTie;
  entry.condition = iCondition;
  AddToDictionary(std::move(entry));
}

void ZORFillDictionary::Register(const char* iFactoryName, ZORFactoryFunction iFactory) {
  const hostsim::internal::NoFailureScope sure;
  const void* caller = __builtin_return_address(0);
  const std::string name = NameOr(iFactoryName, "");
  hostsim::internal::RecordInfallibleCall("Register", [&] { return Json{{"factory", name}}; });
  hostsim::internal::ThrowingPoint("Register");
  if (name.empty()) {
    hostsim::ReportMisuse("factory registered without a name");
    return;
  }
  if (!iFactory) {
    hostsim::ReportMisuse("factory " + name + " registered without a function");
    return;
  }
  if (!InCallersImage(reinterpret_cast<const void*>(iFactory), caller)) {
    hostsim::ReportMisuse("factory " + name + " registered with a function outside the registering module");
    return;
  }
  DictionaryEntry entry;
  entry.info = {"factory", name, ""};
  entry.factory = iFactory;
  AddToDictionary(std::move(entry));
}
