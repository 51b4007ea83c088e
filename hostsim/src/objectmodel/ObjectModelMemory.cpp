// The memory of object-model objects. Every block the object model's operator new gives starts
// with a small header telling whether a module's code asked for it. When a module's object is
// deleted its memory is not given back at once: it is filled with a poison and kept for a while
// (a quarantine), so that a module that writes into an object of its own after freeing it (an
// operation that lost its object from inside a host call and had no reference of its own on it)
// writes into the poison rather than into the next object, and reads pointers that fault. The
// poison is checked when a block leaves the quarantine and whenever the world is reset or a
// module unloaded: a byte written is a reported misuse naming the object. Under AddressSanitizer
// the sanitizer's own headers and quarantine do all of this better: blocks are its own, without a
// header, and given back at once.
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Internal.h"
#include "loader/Callers.h"
#include "objectmodel/ObjectModelState.h"

#if defined(__SANITIZE_ADDRESS__)
#define HOSTSIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTSIM_ASAN 1
#endif
#endif

namespace hostsim::internal {
namespace {

constexpr uint32_t kBlockMagic = 0x5A4F424Au;        // "ZOBJ": a live object's block
constexpr uint32_t kQuarantinedMagic = 0x5A46524Du;  // "ZFRM": a module object's block, freed
constexpr uint32_t kModuleBlock = 1;
constexpr unsigned char kPoison = 0xDB;
// Freed module objects kept at once; the oldest is checked and given back beyond this.
constexpr std::size_t kQuarantined = 1024;

// Before every object's memory; 16 bytes, so that the object stays aligned as the global
// operator new aligns.
struct alignas(16) BlockHeader {
  uint32_t magic;
  uint32_t flags;
  std::size_t size;
};
static_assert(sizeof(BlockHeader) == 16);

struct FreedObject {
  BlockHeader* header;
  uintptr_t allocatedBy;
  std::string className;
};

struct ModuleMemory {
  std::mutex mutex;
  // Live module objects: where their allocation was asked for, and the class once it is known.
  std::unordered_map<const void*, std::pair<uintptr_t, std::string>> live;
  std::deque<FreedObject> quarantine;
};

ModuleMemory& Memory() {
  static ModuleMemory* memory = new ModuleMemory;  // used from static destructors
  return *memory;
}

constexpr bool QuarantineOn() {
#ifdef HOSTSIM_ASAN
  return false;
#else
  return true;
#endif
}

void* ObjectOf(BlockHeader* iHeader) { return iHeader + 1; }
BlockHeader* HeaderOf(void* iObject) { return static_cast<BlockHeader*>(iObject) - 1; }

// Checks one freed block's poison; a report names the object.
void CheckPoison(const FreedObject& iFreed) {
  const auto* bytes = static_cast<const unsigned char*>(ObjectOf(iFreed.header));
  for (std::size_t i = 0; i < iFreed.header->size; ++i) {
    if (bytes[i] == kPoison) continue;
    std::string where = ModuleFunctionAt(iFreed.allocatedBy);
    ReportMisuse("a freed " + (iFreed.className.empty() ? std::string("object of the module") : iFreed.className) +
                 " (" + std::to_string(iFreed.header->size) + " bytes" +
                 (where.empty() ? std::string() : ", made in " + where) + ") was written at byte " + std::to_string(i) +
                 " after its deletion: an operation went on with an object a host call had freed");
    return;
  }
}

void GiveBack(const FreedObject& iFreed) {
  CheckPoison(iFreed);
  iFreed.header->magic = 0;
  ::operator delete(static_cast<void*>(iFreed.header));
}

}  // namespace

void* AllocateObject(std::size_t iSize, const void* iCaller) noexcept {
  if (!QuarantineOn()) {
    // The sanitizer's allocator keeps its own headers and quarantine; the block is its own.
    void* plain = ::operator new(iSize, std::nothrow);
    asm volatile("" : "+r"(plain));
    return plain;
  }
  void* memory = ::operator new(sizeof(BlockHeader) + iSize, std::nothrow);
  // Never a tail call: the counting replacement of the global operator new tells the module's own
  // allocations by their return address, which must then be this function's in the host.
  asm volatile("" : "+r"(memory));
  if (!memory) return nullptr;
  auto* header = static_cast<BlockHeader*>(memory);
  header->magic = kBlockMagic;
  header->flags = 0;
  header->size = iSize;
  if (InModuleCode(iCaller)) {
    header->flags = kModuleBlock;
    // The record of the module's block is the stand-in's judging: never failed.
    const NoFailureScope sure;
    ModuleMemory& module = Memory();
    std::lock_guard lock(module.mutex);
    module.live[ObjectOf(header)] = {reinterpret_cast<uintptr_t>(iCaller), std::string()};
  }
  return ObjectOf(header);
}

void FreeObject(void* iObject) noexcept {
  if (!iObject) return;
  if (!QuarantineOn()) {
    ::operator delete(iObject);
    return;
  }
  BlockHeader* header = HeaderOf(iObject);
  if (header->magic == kQuarantinedMagic) {
    ReportMisuse("the object model's operator delete of a module object deleted already");
    return;
  }
  if (header->magic != kBlockMagic) {
    ReportMisuse("the object model's operator delete of memory it did not give");
    return;
  }
  if (!(header->flags & kModuleBlock)) {
    header->magic = 0;
    ::operator delete(static_cast<void*>(header));
    return;
  }
  const NoFailureScope sure;
  FreedObject freed{header, 0, {}};
  std::deque<FreedObject> leaving;
  {
    ModuleMemory& memory = Memory();
    std::lock_guard lock(memory.mutex);
    auto found = memory.live.find(iObject);
    if (found != memory.live.end()) {
      freed.allocatedBy = found->second.first;
      freed.className = std::move(found->second.second);
      memory.live.erase(found);
    }
    std::memset(iObject, kPoison, header->size);
    header->magic = kQuarantinedMagic;
    memory.quarantine.push_back(std::move(freed));
    while (memory.quarantine.size() > kQuarantined) {
      leaving.push_back(std::move(memory.quarantine.front()));
      memory.quarantine.pop_front();
    }
  }
  for (const FreedObject& old : leaving) GiveBack(old);
}

void KeepObjectMemory(const ZORBaseUnknown* iObject) {
  if (!QuarantineOn() || !iObject) return;
  ModuleMemory& memory = Memory();
  std::lock_guard lock(memory.mutex);
  memory.live.erase(iObject);
}

void NoteDyingObject(const ZORBaseUnknown* iObject, const char* iClassName) {
  if (!QuarantineOn() || !iObject) return;
  const NoFailureScope sure;
  ModuleMemory& memory = Memory();
  std::lock_guard lock(memory.mutex);
  auto found = memory.live.find(iObject);
  if (found != memory.live.end() && found->second.second.empty()) found->second.second = iClassName;
}

void NoteDyingObject(const ZORBaseUnknown* iObject) {
  if (!QuarantineOn() || !iObject) return;
  const NoFailureScope sure;
  {
    ModuleMemory& memory = Memory();
    std::lock_guard lock(memory.mutex);
    if (memory.live.find(iObject) == memory.live.end()) return;
  }
  NoteDyingObject(iObject, ClassOf(iObject).c_str());
}

}  // namespace hostsim::internal

namespace hostsim {

void CheckFreedObjects() {
  std::deque<internal::FreedObject> all;
  std::vector<std::pair<const void*, uintptr_t>> kept;
  {
    internal::ModuleMemory& memory = internal::Memory();
    std::lock_guard lock(memory.mutex);
    all.swap(memory.quarantine);
    // A block of a module object that is no live object any more was destroyed and not given back.
    for (auto it = memory.live.begin(); it != memory.live.end();) {
      if (internal::IsLiveObject(static_cast<const ZORBaseUnknown*>(it->first))) {
        ++it;
        continue;
      }
      kept.emplace_back(it->first, it->second.first);
      it = memory.live.erase(it);
    }
  }
  for (const internal::FreedObject& freed : all) internal::GiveBack(freed);
  for (const auto& [block, madeBy] : kept) {
    const std::string where = internal::ModuleFunctionAt(madeBy);
    ReportMisuse("the memory of a module object" + (where.empty() ? std::string() : " made in " + where) +
                 " was never given back after its destruction");
  }
}

}  // namespace hostsim
