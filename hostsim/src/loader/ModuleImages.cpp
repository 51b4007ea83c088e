// The registry of loaded module images and what is read from it on every platform.
#include "loader/ModuleImages.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "loader/Callers.h"

namespace hostsim::internal {
namespace {

struct ImageRegistry {
  std::mutex mutex;
  std::vector<ModuleImage> images;
  // Copies of the code ranges and of the images' ranges readable without the lock; replaced, never
  // changed in place. Every copy is kept (readers may still hold an earlier one): a few ranges per
  // load.
  std::atomic<const std::vector<AddressRange>*> code{nullptr};
  std::atomic<const std::vector<AddressRange>*> all{nullptr};
  std::vector<std::unique_ptr<const std::vector<AddressRange>>> published;
};

ImageRegistry& Images() {
  static ImageRegistry* registry = new ImageRegistry;  // used from static destructors
  return *registry;
}

// Under the registry's lock.
void PublishRanges(ImageRegistry& ioRegistry) {
  auto code = std::make_unique<std::vector<AddressRange>>();
  auto all = std::make_unique<std::vector<AddressRange>>();
  for (const ModuleImage& image : ioRegistry.images) {
    code->insert(code->end(), image.code.begin(), image.code.end());
    all->insert(all->end(), image.all.begin(), image.all.end());
  }
  ioRegistry.code.store(code.get(), std::memory_order_release);
  ioRegistry.all.store(all.get(), std::memory_order_release);
  ioRegistry.published.push_back(std::move(code));
  ioRegistry.published.push_back(std::move(all));
}

bool InRanges(const std::vector<AddressRange>* iRanges, uintptr_t iAddress) {
  if (!iRanges) return false;
  return std::any_of(iRanges->begin(), iRanges->end(),
                     [iAddress](const AddressRange& range) { return iAddress >= range.begin && iAddress < range.end; });
}

std::atomic<const char*> g_staticDestruction{nullptr};

}  // namespace

void RegisterModuleImage(ModuleImage iImage) {
  ImageRegistry& registry = Images();
  std::lock_guard lock(registry.mutex);
  registry.images.push_back(std::move(iImage));
  PublishRanges(registry);
}

void RemoveModuleImage(const void* iImageBase) {
  const auto base = reinterpret_cast<uintptr_t>(iImageBase);
  ImageRegistry& registry = Images();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.images, [base](const ModuleImage& image) { return image.base == base; });
  PublishRanges(registry);
}

bool InModuleCode(const void* iAddress) {
  return InRanges(Images().code.load(std::memory_order_acquire), reinterpret_cast<uintptr_t>(iAddress));
}

bool InModuleImage(const void* iAddress) {
  return InRanges(Images().all.load(std::memory_order_acquire), reinterpret_cast<uintptr_t>(iAddress));
}

bool IsModuleImage(const void* iImageBase) {
  const auto base = reinterpret_cast<uintptr_t>(iImageBase);
  ImageRegistry& registry = Images();
  std::lock_guard lock(registry.mutex);
  return std::any_of(registry.images.begin(), registry.images.end(),
                     [base](const ModuleImage& image) { return image.base == base; });
}

std::string ModuleFunctionAt(uintptr_t iAddress) {
  ImageRegistry& registry = Images();
  std::lock_guard lock(registry.mutex);
  for (ModuleImage& image : registry.images) {
    if (!InRanges(&image.code, iAddress)) continue;
    if (!image.symbolsRead) {
      image.symbolsRead = true;
      ReadFunctions(image);
    }
    // A return address points just past the call. Symbols of no size (labels, aliases) hold only
    // their own address: the search goes on to the function before them.
    const uintptr_t offset = iAddress - image.base - 1;
    auto it = std::upper_bound(image.functions.begin(), image.functions.end(), offset,
                               [](uintptr_t a, const auto& f) { return a < f.first; });
    while (it != image.functions.begin()) {
      --it;
      if (offset < it->first + std::max<uintptr_t>(it->second.first, 1)) return it->second.second;
      if (it->second.first != 0) break;
    }
    return "the module";
  }
  return "";
}

std::string ModuleOperation(const std::vector<uintptr_t>& iFrames) {
  std::string first;
  for (const uintptr_t frame : iFrames) {
    if (!InModuleCode(reinterpret_cast<void*>(frame))) continue;
    std::string name = ModuleFunctionAt(frame);
    if (first.empty()) first = name;
    // The handle's and the owned list's own members say less than the function that used them.
    if (name.rfind("ZORHandle<", 0) == 0 || name.rfind("MEKOwnedList<", 0) == 0 || name.empty()) continue;
    return name;
  }
  return first;
}

void SetStaticDestruction(const char* iWhen) { g_staticDestruction.store(iWhen, std::memory_order_release); }

const char* StaticDestructionNow() {
  const char* when = g_staticDestruction.load(std::memory_order_acquire);
  if (!when && ProcessExiting()) when = "at process exit";
  if (!when) return nullptr;
  // Outwards from the host's entry point, over the module's frames (its static destructors, and on
  // Windows the C runtime linked into it) and the host's own between them (a Release that destroys
  // a module object), to the first frame of anything else: when that is the C runtime's exit or
  // unload machinery or the system's loader, which call nothing of a module but its start-up and
  // shut-down code, and a module frame was passed, the call comes from a static destructor.
  const std::vector<uintptr_t> frames = CallStack();
  bool moduleSeen = false;
  for (const uintptr_t frame : frames) {
    if (InModuleCode(reinterpret_cast<void*>(frame))) {
      moduleSeen = true;
      continue;
    }
    if (InHostCode(frame)) continue;
    return moduleSeen && IsCRuntime(frame) ? when : nullptr;
  }
  return nullptr;
}

}  // namespace hostsim::internal
