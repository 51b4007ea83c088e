// Who called the host, on ELF systems: a loaded module's segments (from the dynamic loader's
// program headers), the call stack of a host entry point (the unwinder), the module's function
// symbols (read from the module file's own symbol table, since the module exports almost nothing),
// and the C runtime that runs a module's static destructors. The registry of images and what is
// read from it are shared with Windows (ModuleImages.cpp).
#include "loader/Callers.h"
#include "loader/ModuleImages.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unwind.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "objectmodel/ObjectModelState.h"

namespace hostsim::internal {
namespace {

_Unwind_Reason_Code CollectFrame(_Unwind_Context* iContext, void* ioFrames) {
  auto& frames = *static_cast<std::vector<uintptr_t>*>(ioFrames);
  const uintptr_t ip = _Unwind_GetIP(iContext);
  if (ip == 0) return _URC_END_OF_STACK;
  frames.push_back(ip);
  return frames.size() >= 64 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

void ReadFunctions(ModuleImage& ioImage) {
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

bool IsCRuntime(uintptr_t iAddress) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(iAddress), &info) || !info.dli_fname) return false;
  const std::string file = info.dli_fname;
  return file.find("/libc.so") != std::string::npos || file.find("/ld-linux") != std::string::npos ||
         file.find("/libc-") != std::string::npos;
}

// The stand-in's own library.
bool InHostCode(uintptr_t iAddress) {
  static const void* const hostBase = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&CallStack), &info) ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return hostBase && dladdr(reinterpret_cast<void*>(iAddress), &info) && info.dli_fbase == hostBase;
}

// The loader marks the process's exit itself (SetStaticDestruction), before the C runtime runs
// the modules' static destructors.
bool ProcessExiting() { return false; }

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
          const AddressRange range{found.base + segment.p_vaddr, found.base + segment.p_vaddr + segment.p_memsz};
          found.all.push_back(range);
          if (segment.p_flags & PF_X) found.code.push_back(range);
        }
        return 1;
      },
      &search);
  RegisterModuleImage(std::move(image));
}

namespace {

// The code segments of the stand-in's library, read once: it is loaded before anything of it runs.
struct HostCode {
  std::vector<AddressRange> host;
};

const HostCode& StandInCode() {
  static const HostCode* const code = [] {
    auto* found = new HostCode;
    Dl_info self{};
    const uintptr_t hostBase =
        dladdr(reinterpret_cast<void*>(&CallStack), &self) ? reinterpret_cast<uintptr_t>(self.dli_fbase) : 0;
    struct Search {
      HostCode* code;
      uintptr_t hostBase;
    } search{found, hostBase};
    dl_iterate_phdr(
        [](dl_phdr_info* iInfo, std::size_t, void* ioSearch) {
          auto& s = *static_cast<Search*>(ioSearch);
          if (iInfo->dlpi_addr != s.hostBase) return 0;
          for (int i = 0; i < iInfo->dlpi_phnum; ++i) {
            const ElfW(Phdr)& segment = iInfo->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
            s.code->host.push_back(
                {iInfo->dlpi_addr + segment.p_vaddr, iInfo->dlpi_addr + segment.p_vaddr + segment.p_memsz});
          }
          return 1;
        },
        &search);
    return found;
  }();
  return *code;
}

// The calling thread's return addresses, innermost first, as deep as a module call under a host
// call can lie (unoptimised builds nest deeply).
std::vector<uintptr_t> DeepCallStack() {
  struct Walk {
    std::vector<uintptr_t> frames;
  } walk;
  walk.frames.reserve(512);
  _Unwind_Backtrace(
      [](_Unwind_Context* iContext, void* ioWalk) {
        auto& frames = static_cast<Walk*>(ioWalk)->frames;
        const uintptr_t ip = _Unwind_GetIP(iContext);
        if (ip == 0) return _URC_END_OF_STACK;
        frames.push_back(ip);
        return frames.size() >= 512 ? _URC_END_OF_STACK : _URC_NO_REASON;
      },
      &walk);
  return std::move(walk.frames);
}

bool In(const std::vector<AddressRange>& iRanges, uintptr_t iAddress) {
  return std::any_of(iRanges.begin(), iRanges.end(),
                     [iAddress](const AddressRange& r) { return iAddress >= r.begin && iAddress < r.end; });
}

}  // namespace

bool HostCallersKnown() { return true; }

// The allocating code is the first caller that is the stand-in's or a module's: the C++ runtime, and
// a template the dynamic linker bound to another image's copy of it (in an unoptimised build
// nothing of the standard library is inlined), allocate for the code that called them.
bool HostAllocationUnderModuleCall(const void* iCaller) {
  const HostCode& code = StandInCode();
  const auto caller = reinterpret_cast<uintptr_t>(iCaller);
  if (InModuleCode(iCaller)) return false;
  const std::vector<uintptr_t> frames = DeepCallStack();
  auto frame = std::find(frames.begin(), frames.end(), caller);
  if (frame == frames.end()) return false;
  while (frame != frames.end() && !In(code.host, *frame) && !InModuleCode(reinterpret_cast<void*>(*frame))) ++frame;
  if (frame == frames.end() || !In(code.host, *frame)) return false;
  return std::any_of(frame, frames.end(), [](uintptr_t iFrame) { return InModuleCode(reinterpret_cast<void*>(iFrame)); });
}

std::string HostFunctionAt(uintptr_t iAddress) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(iAddress), &info) || !info.dli_sname) return "";
  return Demangle(info.dli_sname);
}

std::vector<uintptr_t> CallStack() {
  std::vector<uintptr_t> frames;
  frames.reserve(64);
  _Unwind_Backtrace(&CollectFrame, &frames);
  return frames;
}

}  // namespace hostsim::internal
