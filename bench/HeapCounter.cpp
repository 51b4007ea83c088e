// The benchmark program's global operator new and delete: every block the program, the stand-in
// host and the module take from the C++ heap is counted, so that a benchmark can tell the peak of
// memory one call needed. A block is counted by its usable size, as the allocator gives it.
//
// The counters are relaxed atomics read and written without read-modify-write: the benchmarks run
// on one thread, and a plain load and store is what keeps the counting from showing in the times.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "BenchSupport.h"

namespace {

std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

void Count(void* iBlock) {
  const std::size_t now = g_inUse.load(std::memory_order_relaxed) + malloc_usable_size(iBlock);
  g_inUse.store(now, std::memory_order_relaxed);
  if (now > g_peak.load(std::memory_order_relaxed)) g_peak.store(now, std::memory_order_relaxed);
}

void Uncount(void* iBlock) {
  g_inUse.store(g_inUse.load(std::memory_order_relaxed) - malloc_usable_size(iBlock), std::memory_order_relaxed);
}

void* Take(std::size_t iSize) {
  void* block = std::malloc(iSize ? iSize : 1);
  if (!block) throw std::bad_alloc();
  Count(block);
  return block;
}

void* TakeAligned(std::size_t iSize, std::align_val_t iAlignment) {
  const std::size_t alignment = static_cast<std::size_t>(iAlignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t size = (iSize + alignment - 1) / alignment * alignment;
  void* block = std::aligned_alloc(alignment, size ? size : alignment);
  if (!block) throw std::bad_alloc();
  Count(block);
  return block;
}

void Give(void* iBlock) {
  if (!iBlock) return;
  Uncount(iBlock);
  std::free(iBlock);
}

}  // namespace

namespace mekbench {

std::size_t HeapInUse() { return g_inUse.load(std::memory_order_relaxed); }
std::size_t HeapPeak() { return g_peak.load(std::memory_order_relaxed); }
void ResetHeapPeak() { g_peak.store(g_inUse.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace mekbench

void* operator new(std::size_t iSize) { return Take(iSize); }
void* operator new[](std::size_t iSize) { return Take(iSize); }
void* operator new(std::size_t iSize, const std::nothrow_t&) noexcept {
  try {
    return Take(iSize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t iSize, const std::nothrow_t&) noexcept {
  try {
    return Take(iSize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t iSize, std::align_val_t iAlignment) { return TakeAligned(iSize, iAlignment); }
void* operator new[](std::size_t iSize, std::align_val_t iAlignment) { return TakeAligned(iSize, iAlignment); }
void operator delete(void* iBlock) noexcept { Give(iBlock); }
void operator delete[](void* iBlock) noexcept { Give(iBlock); }
void operator delete(void* iBlock, std::size_t) noexcept { Give(iBlock); }
void operator delete[](void* iBlock, std::size_t) noexcept { Give(iBlock); }
void operator delete(void* iBlock, std::align_val_t) noexcept { Give(iBlock); }
void operator delete[](void* iBlock, std::align_val_t) noexcept { Give(iBlock); }
void operator delete(void* iBlock, std::size_t, std::align_val_t) noexcept { Give(iBlock); }
void operator delete[](void* iBlock, std::size_t, std::align_val_t) noexcept { Give(iBlock); }
void operator delete(void* iBlock, const std::nothrow_t&) noexcept { Give(iBlock); }
void operator delete[](void* iBlock, const std::nothrow_t&) noexcept { Give(iBlock); }
