// The storage of host texts while their ends are guarded: each storage is placed so that it ends
// where a page begins that can be neither read nor written, so that a reader that runs past a
// text's end (a scanner reading blocks of units) faults at once, without the sanitizers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "hostsim/Text.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hostsim {

#ifndef _WIN32
namespace {

std::atomic<bool> g_guarding{false};
// Storages placed before a guard page, with their mapping; read without the lock while empty.
std::atomic<std::size_t> g_placed{0};

struct Placed {
  std::mutex mutex;
  std::unordered_map<const void*, std::pair<void*, std::size_t>> mappings;
};

Placed& PlacedStorages() {
  static Placed* placed = new Placed;  // used from static destructors
  return *placed;
}

}  // namespace
#endif

bool GuardTextEnds(bool iOn) {
#ifdef _WIN32
  (void)iOn;
  return false;
#else
  g_guarding.store(iOn, std::memory_order_relaxed);
  return true;
#endif
}

namespace internal {

void* AllocateTextStorage(std::size_t iSize) {
#ifndef _WIN32
  if (g_guarding.load(std::memory_order_relaxed)) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The storage's counts stay aligned: its end lies at most 3 bytes before the guard.
    const std::size_t size = (iSize + 3) & ~std::size_t{3};
    const std::size_t pages = (size + page - 1) / page + 1;
    void* mapping = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    char* guard = static_cast<char*>(mapping) + (pages - 1) * page;
    mprotect(guard, page, PROT_NONE);
    void* storage = guard - size;
    Placed& placed = PlacedStorages();
    std::lock_guard lock(placed.mutex);
    placed.mappings[storage] = {mapping, pages * page};
    g_placed.fetch_add(1, std::memory_order_relaxed);
    return storage;
  }
#endif
  return ::operator new(iSize);
}

void FreeTextStorage(void* iStorage) noexcept {
#ifndef _WIN32
  if (g_placed.load(std::memory_order_relaxed) != 0) {
    Placed& placed = PlacedStorages();
    std::unique_lock lock(placed.mutex);
    auto found = placed.mappings.find(iStorage);
    if (found != placed.mappings.end()) {
      const auto [mapping, size] = found->second;
      placed.mappings.erase(found);
      g_placed.fetch_sub(1, std::memory_order_relaxed);
      lock.unlock();
      munmap(mapping, size);
      return;
    }
  }
#endif
  ::operator delete(iStorage);
}

}  // namespace internal
}  // namespace hostsim
