// The memory of the host's pointer lists made with new. Every list a host service hands to a module
// (a list of a query filter's tree, a path of a copied path list) is known, with the service that
// handed it, until it is deleted: one still there when a test or scenario ends is a leak, reported
// with the live objects.
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "Internal.h"
#include "loader/Callers.h"

namespace hostsim::internal {
namespace {

struct HandedLists {
  std::mutex mutex;
  std::unordered_map<const void*, const char*> byList;  // the service that handed each
  std::atomic<std::size_t> count{0};                    // read without the lock by ZORFreeList
};

HandedLists& Handed() {
  static HandedLists* lists = new HandedLists;  // used from static destructors
  return *lists;
}

}  // namespace

void HandListToModule(const void* iCaller, const void* iList, const char* iWay) {
  if (!iList || !InModuleCode(iCaller)) return;
  // The stand-in's judging of leaks: never failed.
  const NoFailureScope sure;
  HandedLists& lists = Handed();
  std::lock_guard lock(lists.mutex);
  if (lists.byList.emplace(iList, iWay).second) lists.count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace hostsim::internal

void* ZORAllocateList(std::size_t iSize) { return ::operator new(iSize); }

void ZORFreeList(void* iList) noexcept {
  if (!iList) return;
  hostsim::internal::HandedLists& lists = hostsim::internal::Handed();
  if (lists.count.load(std::memory_order_relaxed) != 0) {
    std::lock_guard lock(lists.mutex);
    if (lists.byList.erase(iList) != 0) lists.count.fetch_sub(1, std::memory_order_relaxed);
  }
  ::operator delete(iList);
}

namespace hostsim {

std::map<std::string, int> LiveHostLists() {
  internal::HandedLists& lists = internal::Handed();
  std::lock_guard lock(lists.mutex);
  std::map<std::string, int> byService;
  for (const auto& [list, way] : lists.byList) ++byService[way];
  return byService;
}

}  // namespace hostsim
