// Who called the host: whether an address lies in a loaded module's code, the call stack of a host
// entry point, the name of the module function an address belongs to (read from the module file's
// own symbol table, since the module exports almost nothing), and whether a call comes from the
// module's static destructors.
#include "Callers.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ObjectModelState.h"

namespace hostsim::internal {
namespace {

struct Range {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

struct ModuleImage {
  uintptr_t base = 0;  // load bias (dli_fbase)
  std::string file;
  std::vector<Range> code;  // executable segments
  std::vector<Range> all;   // every loaded segment (code, constants, function tables, data)
  // Function symbols of the file's .symtab (or .dynsym), sorted by address, relative to the base.
  bool symbolsRead = false;
  std::vector<std::pair<uintptr_t, std::pair<uintptr_t, std::string>>> functions;
};

struct ImageRegistry {
  std::mutex mutex;
  std::vector<ModuleImage> images;
  // A copy of the code ranges readable without the lock; replaced, never changed in place. Every
  // copy is kept (readers may still hold an earlier one): a few ranges per load.
  std::atomic<const std::vector<Range>*> ranges{nullptr};
  std::atomic<const std::vector<Range>*> allRanges{nullptr};
  std::vector<std::unique_ptr<const std::vector<Range>>> published;
};

ImageRegistry& Images() {
  static ImageRegistry* registry = new ImageRegistry;  // used from static destructors
  return *registry;
}

void PublishRanges(ImageRegistry& ioRegistry) {
  auto ranges = std::make_unique<std::vector<Range>>();
  auto all = std::make_unique<std::vector<Range>>();
  for (const ModuleImage& image : ioRegistry.images) {
    ranges->insert(ranges->end(), image.code.begin(), image.code.end());
    all->insert(all->end(), image.all.begin(), image.all.end());
  }
  ioRegistry.ranges.store(ranges.get(), std::memory_order_release);
  ioRegistry.allRanges.store(all.get(), std::memory_order_release);
  ioRegistry.published.push_back(std::move(ranges));
  ioRegistry.published.push_back(std::move(all));
}

void ReadFunctions(ModuleImage& ioImage) {
  ioImage.symbolsRead = true;
  std::string bytes;
  if (std::FILE* in = std::fopen(ioImage.file.c_str(), "rb")) {
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, count);
    std::fclose(in);
  }
  if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shoff == 0 ||
      header.e_shoff + static_cast<uint64_t>(header.e_shnum) * sizeof(Elf64_Shdr) > bytes.size())
    return;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const uint32_t wanted : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type != wanted || section.sh_link >= sections.size()) continue;
      const Elf64_Shdr& strings = sections[section.sh_link];
      if (section.sh_offset + section.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size())
        continue;
      const std::size_t count = section.sh_size / sizeof(Elf64_Sym);
      for (std::size_t i = 0; i < count; ++i) {
        Elf64_Sym symbol;
        std::memcpy(&symbol, bytes.data() + section.sh_offset + i * sizeof(Elf64_Sym), sizeof symbol);
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 || symbol.st_name >= strings.sh_size)
          continue;
        const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
        ioImage.functions.push_back({symbol.st_value, {symbol.st_size, Demangle(name)}});
      }
    }
    if (!ioImage.functions.empty()) break;
  }
  std::sort(ioImage.functions.begin(), ioImage.functions.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

_Unwind_Reason_Code CollectFrame(_Unwind_Context* iContext, void* ioFrames) {
  auto& frames = *static_cast<std::vector<uintptr_t>*>(ioFrames);
  const uintptr_t ip = _Unwind_GetIP(iContext);
  if (ip == 0) return _URC_END_OF_STACK;
  frames.push_back(ip);
  return frames.size() >= 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

bool IsCRuntime(uintptr_t iAddress) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(iAddress), &info) || !info.dli_fname) return false;
  const std::string file = info.dli_fname;
  return file.find("/libc.so") != std::string::npos || file.find("/ld-linux") != std::string::npos ||
         file.find("/libc-") != std::string::npos;
}

std::atomic<const char*> g_staticDestruction{nullptr};

// The stand-in's own library.
bool InHostCode(uintptr_t iAddress) {
  static const void* const hostBase = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&CallStack), &info) ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return hostBase && dladdr(reinterpret_cast<void*>(iAddress), &info) && info.dli_fbase == hostBase;
}

}  // namespace

void AddModuleImage(const void* iAnyAddressInIt) {
  Dl_info info{};
  if (!dladdr(iAnyAddressInIt, &info) || !info.dli_fbase) return;
  ModuleImage image;
  image.base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  image.file = info.dli_fname ? info.dli_fname : "";
  struct Search {
    ModuleImage* image;
  } search{&image};
  dl_iterate_phdr(
      [](dl_phdr_info* iInfo, std::size_t, void* ioSearch) {
        ModuleImage& found = *static_cast<Search*>(ioSearch)->image;
        if (iInfo->dlpi_addr != found.base) return 0;
        for (int i = 0; i < iInfo->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = iInfo->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const Range range{found.base + segment.p_vaddr, found.base + segment.p_vaddr + segment.p_memsz};
          found.all.push_back(range);
          if (segment.p_flags & PF_X) found.code.push_back(range);
        }
        return 1;
      },
      &search);
  ImageRegistry& registry = Images();
  std::lock_guard lock(registry.mutex);
  registry.images.push_back(std::move(image));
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
  const std::vector<Range>* ranges = Images().ranges.load(std::memory_order_acquire);
  if (!ranges) return false;
  const auto address = reinterpret_cast<uintptr_t>(iAddress);
  for (const Range& range : *ranges)
    if (address >= range.begin && address < range.end) return true;
  return false;
}

bool InModuleImage(const void* iAddress) {
  const std::vector<Range>* ranges = Images().allRanges.load(std::memory_order_acquire);
  if (!ranges) return false;
  const auto address = reinterpret_cast<uintptr_t>(iAddress);
  for (const Range& range : *ranges)
    if (address >= range.begin && address < range.end) return true;
  return false;
}

bool IsModuleImage(const void* iImageBase) {
  const auto base = reinterpret_cast<uintptr_t>(iImageBase);
  ImageRegistry& registry = Images();
  std::lock_guard lock(registry.mutex);
  for (const ModuleImage& image : registry.images)
    if (image.base == base) return true;
  return false;
}

std::vector<uintptr_t> CallStack() {
  std::vector<uintptr_t> frames;
  frames.reserve(64);
  _Unwind_Backtrace(&CollectFrame, &frames);
  return frames;
}

std::string ModuleFunctionAt(uintptr_t iAddress) {
  ImageRegistry& registry = Images();
  std::lock_guard lock(registry.mutex);
  for (ModuleImage& image : registry.images) {
    const bool inside = std::any_of(image.code.begin(), image.code.end(), [iAddress](const Range& r) {
      return iAddress >= r.begin && iAddress < r.end;
    });
    if (!inside) continue;
    if (!image.symbolsRead) ReadFunctions(image);
    // A return address points just past the call.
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
  if (!when) return nullptr;
  // Outwards from the host's entry point, over the module's frames and the host's own between them
  // (a Release that destroys a module object), to the first frame of anything else: when that is
  // the C runtime (exit, dlclose, __cxa_finalize), which calls nothing of a module but its static
  // destructors, and a module frame was passed, the call comes from one of them.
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
