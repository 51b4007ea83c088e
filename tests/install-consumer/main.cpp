// A consumer of the installed package. It compiles against the installed headers alone, in the
// C++ standard the package's target gives, links the module's exports by the names and signatures
// those headers declare and a host function through the host library the target carries, and checks
// at run time that what it reached is the module the package names, loaded from the prefix with the
// host library beside it, and that nothing else was loaded but the libraries the package found for
// the host library and the C and C++ runtime. It is not a host: it calls nothing that needs the
// host's object model running.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "MEKAdvFilterPanel.h"
#include "MEKTies.h"
#include "ZORFrame.h"

static_assert(__cplusplus >= 201703L, "the package's target gives C++17 at least");

namespace {

// The installed module headers and the installed host headers agree on the shapes the host's
// dictionary and tie services expect of the exports.
static_assert(std::is_same_v<decltype(&fctCreateMEKAdvFilterPanel), ZORFactoryFunction>);
static_assert(std::is_same_v<decltype(&CreateTIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl), ZORTieCreationFunction>);
static_assert(std::is_same_v<decltype(&CreateTIEZORICAfrComponentControllerMEKAdvFilterPanelController),
                             ZORTieCreationFunction>);
static_assert(std::is_same_v<decltype(&CreateTIEZORICAfrComponentControllerMEKWebInWinFilterController),
                             ZORTieCreationFunction>);
static_assert(std::is_same_v<decltype(&TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::MetaObject), ZORMetaClass* (*)()>);
static_assert(std::is_same_v<decltype(&TIEZORICAfrComponentControllerMEKAdvFilterPanelController::MetaObject),
                             ZORMetaClass* (*)()>);
static_assert(std::is_same_v<decltype(&TIEZORICAfrComponentControllerMEKWebInWinFilterController::MetaObject),
                             ZORMetaClass* (*)()>);
static_assert(std::is_same_v<decltype(&HALVERNIX_OKT2_INTERNAL_MEKExplicitWebInWin), int (*)()>);

// Referenced, not called (they need a running object model): the link fails when the installed
// module does not export one of them under the name its header declares.
volatile const void* const kReferencedExports[] = {
    reinterpret_cast<const void*>(&fctCreateMEKAdvFilterPanel),
    reinterpret_cast<const void*>(&CreateTIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl),
    reinterpret_cast<const void*>(&CreateTIEZORICAfrComponentControllerMEKAdvFilterPanelController),
    reinterpret_cast<const void*>(&CreateTIEZORICAfrComponentControllerMEKWebInWinFilterController),
    reinterpret_cast<const void*>(&TIEZORIImmFilterWebInWinZORImmFilterWebInWinImpl::MetaObject),
    reinterpret_cast<const void*>(&TIEZORICAfrComponentControllerMEKAdvFilterPanelController::MetaObject),
    reinterpret_cast<const void*>(&TIEZORICAfrComponentControllerMEKWebInWinFilterController::MetaObject),
};

// A host function, referenced: the link fails when the target does not carry the host library.
volatile const void* const kReferencedHostFunctions[] = {reinterpret_cast<const void*>(&ZORGetEnv)};

int failures = 0;

void Fail(const std::string& iWhat) {
  std::fprintf(stderr, "mek_consumer: %s\n", iWhat.c_str());
  ++failures;
}

std::string RealPath(const char* iPath) {
  char resolved[PATH_MAX];
  return iPath && realpath(iPath, resolved) ? std::string(resolved) : std::string();
}

std::string FileName(const std::string& iPath) { return iPath.substr(iPath.rfind('/') + 1); }
std::string Folder(const std::string& iPath) { return iPath.substr(0, iPath.rfind('/')); }

// The resolved paths of the loaded objects whose file is called iFileName.
std::vector<std::string> LoadedCopies(const std::string& iFileName) {
  std::pair<const std::string*, std::vector<std::string>> search{&iFileName, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* iInfo, std::size_t, void* ioSearch) {
        auto* s = static_cast<std::pair<const std::string*, std::vector<std::string>>*>(ioSearch);
        const std::string name = iInfo->dlpi_name ? iInfo->dlpi_name : "";
        if (!name.empty() && FileName(name) == *s->first) s->second.push_back(RealPath(name.c_str()));
        return 0;
      },
      &search);
  return search.second;
}

// The files of the objects loaded into the process, resolved; the program itself is left out.
std::vector<std::string> LoadedObjects() {
  std::vector<std::string> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* iInfo, std::size_t, void* ioObjects) {
        const std::string name = iInfo->dlpi_name ? iInfo->dlpi_name : "";
        if (!name.empty()) static_cast<std::vector<std::string>*>(ioObjects)->push_back(name);
        return 0;
      },
      &objects);
  for (std::string& object : objects) {
    const std::string resolved = RealPath(object.c_str());
    if (!resolved.empty()) object = resolved;
  }
  return objects;
}

// The C and C++ runtime, the dynamic loader and the sanitizers' runtimes, by their file names.
bool IsRuntime(const std::string& iPath) {
  static const char* const kRuntime[] = {"linux-vdso.so", "ld-linux", "libc.so", "libm.so", "libdl.so",
                                         "libpthread.so", "librt.so", "libstdc++.so", "libgcc_s.so",
                                         "libasan.so", "libubsan.so", "libclang_rt."};
  const std::string name = FileName(iPath);
  for (const char* runtime : kRuntime)
    if (name.rfind(runtime, 0) == 0) return true;
  return false;
}

// The collection manager's copy and move assignments, defined only in the module, each give back
// their target.
template <class Element>
void CheckCollectionManager(const char* iElement) {
  using Manager = ZOROmxDefaultCollecManager<ZOROmxList<Element>>;
  Manager target;
  Manager source;
  if (&(target = source) != &target) Fail(std::string("the copy assignment for ") + iElement + " gives another object");
  if (&(target = std::move(source)) != &target)
    Fail(std::string("the move assignment for ") + iElement + " gives another object");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mek_consumer PREFIX\n");
    return 2;
  }
  const std::string prefix = RealPath(argv[1]);
  const std::string module = RealPath(MEK_MODULE_FILE);
  if (prefix.empty()) Fail(std::string("no prefix at ") + argv[1]);
  if (module.empty()) Fail("the package names a module that does not exist: " MEK_MODULE_FILE);
  if (failures) return 1;
  if (module.rfind(prefix + "/", 0) != 0) Fail("the package names a module outside the prefix: " + module);

  // The program links the module: the dynamic loader mapped the file the package names, once, and
  // the module found the host library it needs beside itself.
  const std::vector<std::string> modules = LoadedCopies(FileName(module));
  if (modules != std::vector<std::string>{module}) {
    std::string found;
    for (const std::string& copy : modules) found += " " + copy;
    Fail("loaded copies of the module:" + (found.empty() ? std::string(" none") : found));
  }
  const std::string hostLibrary = Folder(module) + "/libzorhost.so";
  if (RealPath(MEK_HOST_LIBRARY_FILE) != hostLibrary)
    Fail("the package's host library is not beside the module: " MEK_HOST_LIBRARY_FILE);
  const std::vector<std::string> hosts = LoadedCopies("libzorhost.so");
  if (hosts != std::vector<std::string>{hostLibrary}) {
    std::string found;
    for (const std::string& copy : hosts) found += " " + copy;
    Fail("the host library was not loaded once from " + hostLibrary + ":" + (found.empty() ? std::string(" none") : found));
  }

  // Nothing else was loaded but the libraries the package found for the host library, each of them.
  std::vector<std::string> dependencies;
  const std::string dependencyFiles = MEK_HOST_DEPENDENCY_FILES;
  for (std::size_t start = 0; start < dependencyFiles.size();) {
    const std::size_t end = std::min(dependencyFiles.find(':', start), dependencyFiles.size());
    const std::string file = dependencyFiles.substr(start, end - start);
    if (!file.empty()) dependencies.push_back(RealPath(file.c_str()));
    start = end + 1;
  }
  if (dependencies.empty()) Fail("the package names no library the host library needs");
  const std::vector<std::string> loaded = LoadedObjects();
  for (const std::string& object : loaded) {
    if (object == module || object == hostLibrary || IsRuntime(object)) continue;
    if (std::find(dependencies.begin(), dependencies.end(), object) == dependencies.end())
      Fail("loaded, yet not a library the package names: " + object);
  }
  for (const std::string& dependency : dependencies)
    if (std::find(loaded.begin(), loaded.end(), dependency) == loaded.end())
      Fail("the package names a library the host library does not load: " + dependency);

  // The file at the package's location is the very object the program runs with.
  if (void* handle = dlopen(MEK_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD)) {
    void* marker = dlsym(handle, "HALVERNIX_OKT2_INTERNAL_MEKExplicitWebInWin");
    Dl_info image{};
    if (!marker || !dladdr(marker, &image) || RealPath(image.dli_fname) != module)
      Fail("the marker is not found in the loaded module");
    dlclose(handle);
  } else {
    Fail("the module at the package's location is not the loaded one");
  }

  if (HALVERNIX_OKT2_INTERNAL_MEKExplicitWebInWin() != 1) Fail("the marker does not return 1");
  CheckCollectionManager<ZORIPLMRecordRead>("ZORIPLMRecordRead");
  CheckCollectionManager<ZORPLMAttribute>("ZORPLMAttribute");
  CheckCollectionManager<ZORPLMStreamDescriptor>("ZORPLMStreamDescriptor");
  CheckCollectionManager<ZORPLMType>("ZORPLMType");

  for (volatile const void* address : kReferencedExports)
    if (!address) Fail("an export resolved to null");
  for (volatile const void* address : kReferencedHostFunctions)
    if (!address) Fail("a host function resolved to null");

  if (failures) return 1;
  std::printf("mek_consumer: %s and the host library loaded from %s\n", module.c_str(), prefix.c_str());
  return 0;
}
