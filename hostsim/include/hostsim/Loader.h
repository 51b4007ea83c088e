// Loading a module the way the host does, and reaching what it registered.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZORObjectModel.h"

namespace hostsim {

// Maps the module's shared library (dlopen; LoadLibrary on Windows), then each non-empty entry of the registration table of
// every module object its static initialisers constructed, called once, in table order. S_OK, or
// E_FAIL with the reason on standard error. One module is loaded at a time. When an earlier load of
// the same library is still mapped (see UnloadModule), a private copy of the library is loaded, so
// that every load starts from the module's initial state.
HRESULT LoadModule(const std::string& iPath);
// Forgets the module's registrations and meta-class records and unmaps it. A module whose
// objects are still alive is not unmapped: like a host whose modules stay loaded for the process,
// the stand-in leaves it mapped, so that no object is left with a function table in unmapped code,
// takes those objects out of the live-object registry and reports them (ObjectsKeptAtUnload; the
// fixtures and the host program fail on any beyond the module's own state). A module's static
// destructors therefore run only when nothing of it lives.
void UnloadModule();
bool ModuleLoaded();
// The file the loaded module was mapped from: the path given to LoadModule, or its private copy.
// A test that looks the module's symbols up (dlopen with RTLD_NOLOAD) uses this one.
const std::string& LoadedModuleFile();

// An object still alive when its module was unloaded, and how many references it held.
struct KeptObject {
  std::string className;
  uint32_t references = 0;
};
// The objects the last UnloadModule found alive, by class name; empty when it unmapped the module.
const std::vector<KeptObject>& ObjectsKeptAtUnload();
// The state the module under test keeps for the process by design: its one filter service and
// its current panel, each held by the module's own reference only.
inline const std::map<std::string, int>& ModuleProcessState() {
  static const std::map<std::string, int> state{{"MEKAdvFilterPanel", 1}, {"ZORImmFilterWebInWinImpl", 1}};
  return state;
}
// "" when every object kept at the last unload is one of iAllowed (class name -> how many at most)
// and holds exactly one reference; otherwise what was kept beyond that, e.g.
// "kept with the module: 1 MEKWebInWinFilterController (1 reference), ZORImmFilterWebInWinImpl (2 references)".
std::string DescribeKeptBeyond(const std::map<std::string, int>& iAllowed);

// Number of registration entries that were called, and of null entries skipped, at the last load.
int RegistrationEntriesCalled();
int NullRegistrationEntries();

struct Registration {
  std::string kind;            // "late type", "interface", "factory"
  std::string name;            // late type or factory name; implementation class name
  std::string interfaceName;   // for "interface"
};
// What the loaded module registered, in registration order.
std::vector<Registration> Registrations();

// The host's creation of objects through the dictionary. Each result carries a reference for the
// caller; null when nothing is registered under the name or the creation gave nothing.
ZORBaseUnknown* CreateLateType(const char* iLateType);
ZORBaseUnknown* CreateFromFactory(const char* iFactoryName);

// The host's record of an interface (built on first call), for a test that defines an interface of
// its own and ties to it.
const ZORMetaClass* HostInterfaceRecord(const char* iName, const IID& iIID);

// The record built for a class name, or null; and how many times the host was asked to build it.
const ZORMetaClass* FindMetaClass(const std::string& iClassName);
int MetaClassBuildCount(const std::string& iClassName);

// How many om_guard scopes are held now, on this thread (for tests of re-entrance).
int OmGuardDepth();

// Ties alive now, of any class.
int LiveTieCount();
// Calls of Tie_AddRef, Tie_Release and Tie_Destruct since the last clear, by "service tie-class
// type-code" (for example "Tie_Destruct TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl 7").
std::map<std::string, int> TieServiceCalls();
void ClearTieServiceCalls();

}  // namespace hostsim
