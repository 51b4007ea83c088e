// Loading and unloading a module the way the host does: dlopen, then its registration entries.
#include "hostsim/Loader.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Internal.h"
#include "hostsim/Journal.h"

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
  hostsim::UnloadReport lastUnload;
};

LoaderState& Loader() {
  static LoaderState* state = new LoaderState;
  return *state;
}

void Fail(const std::string& iWhy) { std::fprintf(stderr, "zorhost: cannot load the module: %s\n", iWhy.c_str()); }

// The address range of the loadable segments of the object loaded at iBase.
struct ImageRange {
  uintptr_t base = 0;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
};

int FindImageRange(dl_phdr_info* iInfo, size_t, void* ioRange) {
  auto* range = static_cast<ImageRange*>(ioRange);
  if (iInfo->dlpi_addr != range->base) return 0;
  for (ElfW(Half) i = 0; i < iInfo->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = iInfo->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    range->low = std::min<uintptr_t>(range->low, iInfo->dlpi_addr + segment.p_vaddr);
    range->high = std::max<uintptr_t>(range->high, iInfo->dlpi_addr + segment.p_vaddr + segment.p_memsz);
  }
  return 1;
}

// Tells the adversary where the code of the object loaded at iBase lies, so that the standard
// allocations made from it can be counted.
void NoteModuleImage(uintptr_t iBase) {
  ImageRange range;
  range.base = iBase;
  dl_iterate_phdr(&FindImageRange, &range);
  if (range.high > range.low)
    hostsim::internal::SetModuleImage(reinterpret_cast<const void*>(range.low), reinterpret_cast<const void*>(range.high));
}

}  // namespace

// A module object is among the first things a module's static initialisers make: from then on the
// adversary knows the module's image, and counts the allocations of the initialisers that follow.
ZOROMModule::ZOROMModule(const ZOROMModuleInfo& iInfo) : m_info(iInfo) {
  LoaderState& s = Loader();
  std::lock_guard lock(s.mutex);
  const bool first = s.pending.empty();
  s.pending.push_back(this);
  Dl_info image{};
  if (first && dladdr(this, &image) && image.dli_fbase) NoteModuleImage(reinterpret_cast<uintptr_t>(image.dli_fbase));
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
  void* handle = dlopen(iPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    internal::SetModuleImage(nullptr, nullptr);
    internal::SetStateOwner(0);
    const char* error = dlerror();
    Fail(error ? error : iPath);
    return E_FAIL;
  }
  std::vector<ZOROMModule*> modules;
  {
    std::lock_guard lock(s.mutex);
    modules.swap(s.pending);
  }
  if (modules.empty()) {
    internal::SetModuleImage(nullptr, nullptr);
    dlclose(handle);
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
      // A registration entry is host-facing: nothing may unwind from it into the loader.
      ZOROMModule* returned = module;
      try {
        returned = (*entry)();
      } catch (...) {
        ReportMisuse("registration entry " + std::to_string(position) + " of " + iPath + " let an exception out");
      }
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
  s.lastUnload = UnloadReport{};

  Dl_info image{};
  const void* base = !s.modules.empty() && dladdr(s.modules.front(), &image) ? image.dli_fbase : nullptr;
  // The module's windows still open are closed while its code is there to end their controllers.
  s.lastUnload.closedComponents = internal::CloseComponentsOfImage(base);

  // The module gives back what it holds from its static destructors, at dlclose. Its objects
  // still alive after that have lost their code: they are reported and left alone.
  const internal::LiveObjectList objects = internal::LiveObjectsIn(base);
  internal::SetStateOwner(0);
  internal::SetModuleImage(nullptr, nullptr);
  dlclose(s.handle);
  s.handle = nullptr;
  s.modules.clear();
  internal::DropStateOf(s.id);

  const std::vector<std::string> leftovers = internal::AbandonLeftovers(objects);
  s.lastUnload.leftObjects = leftovers;
  if (!s.lastUnload.closedComponents.empty() || !leftovers.empty()) {
    const UnloadReport report = s.lastUnload;
    internal::RecordInfallibleCall("unload", [&] {
      return Json{{"closedComponents", report.closedComponents}, {"leftObjects", report.leftObjects}};
    });
  }
  if (!leftovers.empty()) {
    std::string names;
    for (const std::string& name : leftovers) names += (names.empty() ? "" : ", ") + name;
    ReportMisuse("module " + s.path + " unloaded while " + std::to_string(leftovers.size()) +
                 " of its objects were alive (" + names + ")");
  }
  if (void* still = dlopen(s.path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ReportMisuse("module " + s.path + " is still mapped after dlclose");
    dlclose(still);
  }
}

bool ModuleLoaded() { return Loader().loaded; }

const UnloadReport& LastUnloadReport() { return Loader().lastUnload; }

int RegistrationEntriesCalled() { return Loader().entriesCalled; }
int NullRegistrationEntries() { return Loader().nullEntries; }

}  // namespace hostsim
