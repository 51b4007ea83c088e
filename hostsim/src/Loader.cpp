// Loading and unloading a module the way the host does: the platform's library loading (dlopen,
// LoadLibrary), then its registration entries.
#include "hostsim/Loader.h"

#include <cstdio>
#include <mutex>

#include "Internal.h"
#include "hostsim/Journal.h"
#include "hostsim/SharedLibrary.h"

namespace {

struct LoaderState {
  std::mutex mutex;                   // guards pending: module objects register from dlopen
  std::vector<ZOROMModule*> pending;  // constructed since the current dlopen began

  std::string path;
  void* handle = nullptr;
  std::vector<ZOROMModule*> modules;
  int id = 0;
  int nextId = 1;
  bool loaded = false;
  int entriesCalled = 0;
  int nullEntries = 0;
};

LoaderState& Loader() {
  static LoaderState* state = new LoaderState;
  return *state;
}

void Fail(const std::string& iWhy) { std::fprintf(stderr, "zorhost: cannot load the module: %s\n", iWhy.c_str()); }

}  // namespace

ZOROMModule::ZOROMModule(const ZOROMModuleInfo& iInfo) : m_info(iInfo) {
  LoaderState& s = Loader();
  std::lock_guard lock(s.mutex);
  s.pending.push_back(this);
}

namespace hostsim {

HRESULT LoadModule(const std::string& iPath) {
  LoaderState& s = Loader();
  if (s.loaded) {
    Fail("a module is loaded already (" + s.path + ")");
    return E_FAIL;
  }
  {
    std::lock_guard lock(s.mutex);
    s.pending.clear();
  }
  const int id = s.nextId++;
  // Whatever the static initialisers and the registration entries make belongs to the module.
  internal::SetStateOwner(id);
  std::string error;
  void* handle = OpenSharedLibrary(iPath, error);
  if (!handle) {
    internal::SetStateOwner(0);
    Fail(error);
    return E_FAIL;
  }
  std::vector<ZOROMModule*> modules;
  {
    std::lock_guard lock(s.mutex);
    modules.swap(s.pending);
  }
  if (modules.empty()) {
    CloseSharedLibrary(handle);
    internal::DropStateOf(id);
    internal::SetStateOwner(0);
    Fail(iPath + " constructs no module object");
    return E_FAIL;
  }
  s.path = iPath;
  s.handle = handle;
  s.modules = modules;
  s.id = id;
  s.loaded = true;
  s.entriesCalled = 0;
  s.nullEntries = 0;
  for (ZOROMModule* module : modules) {
    const ZOROMModuleInfo& info = module->GetInfo();
    int position = 0;
    for (const ZORRegistrationEntry* entry = info.m_first; entry && entry < info.m_end; ++entry, ++position) {
      if (!*entry) {
        ++s.nullEntries;
        continue;
      }
      ZOROMModule* returned = (*entry)();
      ++s.entriesCalled;
      if (returned != module)
        ReportMisuse("registration entry " + std::to_string(position) + " of " + iPath +
                     " returned another object than its module object");
    }
  }
  return S_OK;
}

void UnloadModule() {
  LoaderState& s = Loader();
  if (!s.loaded) return;
  s.loaded = false;

  // The module gives back what it holds from its static destructors, at dlclose. Its objects
  // still alive after that have lost their code: they are reported and left alone.
  const void* base = s.modules.empty() ? nullptr : ImageBaseOf(s.modules.front());
  const internal::LiveObjectList objects = internal::LiveObjectsIn(base);

  internal::SetStateOwner(0);
  CloseSharedLibrary(s.handle);
  s.handle = nullptr;
  s.modules.clear();
  internal::DropStateOf(s.id);

  const std::vector<std::string> leftovers = internal::AbandonLeftovers(objects);
  if (!leftovers.empty()) {
    std::string names;
    for (const std::string& name : leftovers) names += (names.empty() ? "" : ", ") + name;
    ReportMisuse("module " + s.path + " unloaded while " + std::to_string(leftovers.size()) +
                 " of its objects were alive (" + names + ")");
  }
  if (void* still = FindMappedLibrary(s.path)) {
    ReportMisuse("module " + s.path + " is still mapped after it was closed");
    CloseSharedLibrary(still);
  }
}

bool ModuleLoaded() { return Loader().loaded; }

int RegistrationEntriesCalled() { return Loader().entriesCalled; }
int NullRegistrationEntries() { return Loader().nullEntries; }

}  // namespace hostsim
