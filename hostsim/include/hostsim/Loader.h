// Loading a module the way the host does, and reaching what it registered.
#pragma once

#include <string>
#include <vector>

#include "ZORObjectModel.h"

namespace hostsim {

// dlopen of the module's shared library, then each non-empty entry of the registration table of
// every module object its static initialisers constructed, called once, in table order. S_OK, or
// E_FAIL with the reason on standard error. One module is loaded at a time.
HRESULT LoadModule(const std::string& iPath);
// Unloads the module the way a host that ends a module's session does, whatever is still open:
// first it closes the module's windows (deletes every live component whose controller is an
// object of the module, so that the controllers end while their code is mapped), then it dlcloses
// the module, which runs its static destructors. Registrations and meta-class records it made are
// dropped with it. Objects of the module still alive after that have lost their code: they are
// reported as misuse and never touched again (kept unreleased; the stand-in forgets its tie entries
// and subscriptions of them), so that nothing runs unmapped code. A host object holding one of them
// must not release it either.
void UnloadModule();
bool ModuleLoaded();

// What the last UnloadModule found besides a clean end. Each is also a journal entry "unload".
struct UnloadReport {
  std::vector<std::string> closedComponents;  // instance names, in order of creation
  std::vector<std::string> leftObjects;       // class names of the objects abandoned, sorted
};
const UnloadReport& LastUnloadReport();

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

// The record built for a class name, or null; and how many times the host was asked to build it.
const ZORMetaClass* FindMetaClass(const std::string& iClassName);
int MetaClassBuildCount(const std::string& iClassName);

// How many om_guard scopes are held now, on this thread (for tests of re-entrance).
int OmGuardDepth();

// Ties alive now, of any class.
int LiveTieCount();

}  // namespace hostsim
