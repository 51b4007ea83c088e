// Loading a module the way the host does, and reaching what it registered.
#pragma once

#include <string>
#include <vector>

#include "ZORObjectModel.h"

namespace hostsim {

// Maps the module's shared library (dlopen; LoadLibrary on Windows), then each non-empty entry of
// the registration table of every module object its static initialisers constructed, called once,
// in table order. S_OK, or E_FAIL with the reason on standard error. One module is loaded at a time.
HRESULT LoadModule(const std::string& iPath);
// Gives back what the host holds of the module and unmaps it. Registrations and meta-class
// records it made are dropped with it.
void UnloadModule();
bool ModuleLoaded();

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
