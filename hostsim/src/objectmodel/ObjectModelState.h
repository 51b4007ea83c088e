// What the sources of the object model share: its state (meta-class records, the dictionary,
// ties), the live-object registry, the object model's lock and the helpers around them. All of it
// is leaked on purpose, like the other registries: objects and sources use it from static
// initialisers and destructors in any order.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Internal.h"
#include "ZORObjectModel.h"
#include "hostsim/Loader.h"

namespace hostsim::internal {

inline std::string Demangle(const char* iName) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(iName, nullptr, nullptr, &status);
  std::string result = status == 0 && demangled ? demangled : iName;
  std::free(demangled);
  return result;
}

inline std::string ClassOf(const ZORBaseUnknown* iObject) { return iObject ? Demangle(typeid(*iObject).name()) : "null"; }

struct IIDLess {
  bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct IIDNames {
  std::mutex mutex;
  std::map<IID, std::string, IIDLess> names;
};

// Leaked on purpose, like the other registries: objects and sources use them from static
// initialisers and destructors in any order.
inline IIDNames& Names() {
  static IIDNames* names = new IIDNames;
  return *names;
}

// A meta-class record and the host memory its texts live in.
struct Record {
  ZORMetaClass meta{};
  std::string name;
  std::string secondName;
  std::string frameworkName;
  int owner = 0;
};

struct DictionaryEntry {
  hostsim::Registration info;
  IID interfaceId{};
  ZORCreationFunction create = nullptr;
  ZORTieCreationFunction createTie = nullptr;
  ZORConditionFunction condition = nullptr;
  ZORFactoryFunction factory = nullptr;
  int owner = 0;
};

struct TieEntry {
  ZORBaseUnknown* implementation = nullptr;
  IID interfaceId{};
  const ZORMetaClass* meta = nullptr;
};

// The tie creation the host has asked for on this thread (QueryInternal calling a tie creation
// function): the tie services check their implementation, interface and second argument against
// it. None while a test calls a creation function itself, playing the host.
struct TieCreation {
  ZORBaseUnknown* implementation = nullptr;
  ZORBaseUnknown* second = nullptr;
  IID interfaceId{};
};
inline thread_local const TieCreation* t_tieCreation = nullptr;

struct ObjectModelState {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Record>, std::less<>> records;
  // Records of modules unloaded while objects of theirs lived: no longer found by name, never freed.
  std::vector<std::unique_ptr<Record>> retired;
  std::map<std::string, int, std::less<>> buildCounts;
  uint32_t nextRecordId = 1;
  std::vector<DictionaryEntry> dictionary;
  std::unordered_map<ZORBaseUnknown*, TieEntry> ties;
  // The module-level cell each tie class hands Tie_Construct: one per tie record.
  std::unordered_map<const ZORMetaClass*, ZORBaseUnknown**> tieCells;
  // Tie service calls by "service tie-class type-code", for tests.
  std::map<std::string, int> tieServiceCalls;
  int owner = 0;
};

inline ObjectModelState& OM() {
  static ObjectModelState* state = new ObjectModelState;
  return *state;
}

struct LiveRegistry {
  std::mutex mutex;
  std::unordered_set<const ZORBaseUnknown*> objects;
};

inline LiveRegistry& Live() {
  static LiveRegistry* registry = new LiveRegistry;
  return *registry;
}

inline std::recursive_mutex& OmLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

inline thread_local int t_omGuardDepth = 0;

// Record identifiers are made up per record: "ZHMC" and a serial number.
inline IID NewRecordId(ObjectModelState& ioState) {
  return IID{ioState.nextRecordId++, 0x5A48, 0x4D43, {0x8F, 0x00, 0x68, 0x6F, 0x73, 0x74, 0x73, 0x6D}};
}

// Builds a record under the state's lock.
inline ZORMetaClass* AddRecord(ObjectModelState& ioState, std::string iName, ENUMTypeOfClass iType,
                               const ZORMetaClass* iBase, const IID* iId, int iOwner) {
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
  ZORMetaClass* result = &record->meta;
  ioState.buildCounts[record->name] = 1;
  ioState.records.emplace(record->name, std::move(record));
  return result;
}

// The existing record of iName, counting the repeated build, or null.
inline ZORMetaClass* RebuildOf(ObjectModelState& ioState, const std::string& iName) {
  auto it = ioState.records.find(iName);
  if (it == ioState.records.end()) return nullptr;
  ++ioState.buildCounts[iName];
  return &it->second->meta;
}

inline ZORTieLayout* LayoutOf(ZORBaseUnknown* iTie) {
  return reinterpret_cast<ZORTieLayout*>(reinterpret_cast<char*>(iTie) + sizeof(ZORBaseUnknown));
}

// Gives access to the protected native query of any object.
struct NativeQuery : ZORBaseUnknown {
  static HRESULT Ask(ZORBaseUnknown* iObject, const IID& iIID, void** oPPV) {
    return (iObject->*(&NativeQuery::QueryNativeInterface))(iIID, oPPV);
  }
};

inline std::optional<TieEntry> FindTie(ZORBaseUnknown* iObject) {
  ObjectModelState& s = OM();
  std::lock_guard lock(s.mutex);
  auto it = s.ties.find(iObject);
  if (it == s.ties.end()) return std::nullopt;
  return it->second;
}

// A tie answers IUnknown and its interface itself, everything else through its implementation.
inline HRESULT QueryTie(ZORBaseUnknown* iTie, const IID& iInterfaceId, const IID& iIID, void** oPPV) {
  if (iIID == IID_IUnknown || iIID == iInterfaceId) {
    iTie->AddRef();
    *oPPV = static_cast<IUnknown*>(iTie);
    return S_OK;
  }
  ZORBaseUnknown* implementation = LayoutOf(iTie)->m_implementation;
  if (!implementation) return E_NOINTERFACE;
  return hostsim::internal::QueryInternal(implementation, iIID, oPPV);
}

// A tie record's identifier is the interface identifier it was built for.
inline IID TieInterfaceId(const ZORMetaClass* iTieMeta) { return iTieMeta ? iTieMeta->m_classId : IID{}; }

inline const char* NameOr(const char* iText, const char* iDefault) { return iText ? iText : iDefault; }


}  // namespace hostsim::internal
