// Loading and unloading a module the way the host does: the platform's library loading (dlopen,
// LoadLibrary), then its registration entries.
#include "hostsim/Loader.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "loader/Callers.h"
#include "Internal.h"
#include "hostsim/Journal.h"
#include "hostsim/SharedLibrary.h"

namespace {

struct LoaderState {
  std::mutex mutex;                   // guards pending: module objects register from dlopen
  std::vector<ZOROMModule*> pending;  // constructed since the current dlopen began

  std::string path;
  // The file dlopen was given: path itself, or a private copy of it while an earlier load of path
  // stays mapped. The copy is removed when this load is unloaded (a mapping outlives its file).
  std::string loadedFile;
  std::set<std::string> mappedPaths;  // libraries left mapped by an unload, by the path asked for
  int copies = 0;
  std::vector<hostsim::KeptObject> kept;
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

// A copy of iPath under a name of its own, in the folder for private copies; "" when it cannot be
// made.
std::string PrivateCopy(const std::string& iPath, int iSerial) {
  namespace fs = std::filesystem;
  const std::string folder = hostsim::PrivateCopyFolder();
  if (folder.empty()) return {};
  std::error_code error;
  const fs::path copy = fs::path(folder) / ("zorhost-" + std::to_string(getpid()) + "-" + std::to_string(iSerial) + "-" +
                                  fs::path(iPath).filename().string());
  fs::copy_file(iPath, copy, fs::copy_options::overwrite_existing, error);
  return error ? std::string() : copy.string();
}

void RemoveCopy(LoaderState& ioState) {
  if (!ioState.loadedFile.empty() && ioState.loadedFile != ioState.path) {
    std::error_code ignored;
    std::filesystem::remove(ioState.loadedFile, ignored);
  }
  ioState.loadedFile.clear();
}

}  // namespace

// A module object is among the first things a module's static initialisers make: from then on the
// host knows the module's code (the adversary counts the allocations of the initialisers that
// follow).
ZOROMModule::ZOROMModule(const ZOROMModuleInfo& iInfo) : m_info(iInfo) {
  LoaderState& s = Loader();
  std::lock_guard lock(s.mutex);
  const bool first = s.pending.empty();
  s.pending.push_back(this);
  if (first) hostsim::internal::AddModuleImage(this);
}

namespace hostsim {

HRESULT LoadModule(const std::string& iPath) {
  const internal::Dispatch dispatch;
  // The thread that loads a module is the host's UI thread: every later call reaches the host there.
  internal::ClaimUIThread();
  LoaderState& s = Loader();
  if (s.loaded) {
    Fail("a module is loaded already (" + s.path + ")");
    return E_FAIL;
  }
  {
    std::lock_guard lock(s.mutex);
    s.pending.clear();
  }
  s.kept.clear();
  std::string file = iPath;
  if (s.mappedPaths.count(iPath)) {
    file = PrivateCopy(iPath, ++s.copies);
    if (file.empty()) {
      Fail("no private copy of " + iPath + " could be made, and an earlier load of it is still mapped");
      return E_FAIL;
    }
  }
  const int id = s.nextId++;
  // Whatever the static initialisers and the registration entries make belongs to the module.
  internal::SetStateOwner(id);
  std::string error;
  void* handle = OpenSharedLibrary(file, error);
  if (!handle) {
    internal::SetStateOwner(0);
    Fail(error);
    if (file != iPath) std::filesystem::remove(file);
    return E_FAIL;
  }
  std::vector<ZOROMModule*> modules;
  {
    std::lock_guard lock(s.mutex);
    modules.swap(s.pending);
  }
  if (modules.empty()) {
    internal::RemoveModuleImage(SharedLibraryBase(handle));
    CloseSharedLibrary(handle);
    internal::DropStateOf(id, false);
    internal::SetStateOwner(0);
    Fail(iPath + " constructs no module object");
    if (file != iPath) std::filesystem::remove(file);
    return E_FAIL;
  }
  s.path = iPath;
  s.loadedFile = file;
  // Registered after the module's own static destructors, so that it runs before them at exit.
  std::atexit([] { internal::SetStaticDestruction("at process exit"); });
  s.handle = handle;
  s.modules = modules;
  s.id = id;
  s.loaded = true;
  s.entriesCalled = 0;
  s.nullEntries = 0;
  for (ZOROMModule* module : modules) {
    const ZOROMModuleInfo& info = module->GetInfo();
    std::vector<const ZORRegistrationEntry*> entries;
    for (const ZORRegistrationEntry* entry = info.m_first; entry && entry < info.m_end; ++entry) entries.push_back(entry);
    // The registration-order form calls them from the last to the first.
    if (internal::FormValue(internal::Form::RegistrationOrder) != 0) std::reverse(entries.begin(), entries.end());
    for (const ZORRegistrationEntry* entry : entries) {
      const long position = entry - info.m_first;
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
  const internal::Dispatch dispatch;
  LoaderState& s = Loader();
  if (!s.loaded) return;
  s.loaded = false;
  // While the module is mapped, a write into a freed object of its own is reported with the
  // function that made the object.
  CheckFreedObjects();

  const void* base = s.modules.empty() ? nullptr : ImageBaseOf(s.modules.front());
  const internal::LiveObjectList objects = internal::LiveObjectsIn(base);

  internal::SetStateOwner(0);
  const std::vector<ZOROMModule*> modules = std::move(s.modules);
  s.modules.clear();
  if (!objects.empty()) {
    // Left mapped for the process: the objects' code stays, the host forgets the module.
    s.kept = internal::KeepObjects(objects);
    internal::DropStateOf(s.id, true);
    s.mappedPaths.insert(s.path);
    s.handle = nullptr;
    RemoveCopy(s);
    return;
  }
  internal::SetStaticDestruction("at unload");
  CloseSharedLibrary(s.handle);
  internal::SetStaticDestruction(nullptr);
  internal::RemoveModuleImage(base);
  s.handle = nullptr;
  internal::DropStateOf(s.id, false);
  if (void* still = FindMappedLibrary(s.loadedFile)) {
    ReportMisuse("module " + s.path + " is still mapped after it was closed");
    CloseSharedLibrary(still);
  }
  RemoveCopy(s);
}

const std::vector<KeptObject>& ObjectsKeptAtUnload() { return Loader().kept; }

std::string DescribeKeptBeyond(const std::map<std::string, int>& iAllowed) {
  std::map<std::string, int> seen;
  std::string beyond;
  for (const KeptObject& object : Loader().kept) {
    const auto allowed = iAllowed.find(object.className);
    const bool within = allowed != iAllowed.end() && ++seen[object.className] <= allowed->second;
    if (within && object.references == 1) continue;
    beyond += (beyond.empty() ? "" : ", ") + object.className + " (" + std::to_string(object.references) +
              (object.references == 1 ? " reference)" : " references)");
  }
  return beyond.empty() ? beyond : "kept with the module: " + beyond;
}

bool ModuleLoaded() { return Loader().loaded; }

const std::string& LoadedModuleFile() { return Loader().loadedFile; }

int RegistrationEntriesCalled() { return Loader().entriesCalled; }
int NullRegistrationEntries() { return Loader().nullEntries; }

}  // namespace hostsim
