// What the meta-class records of the module's classes are built with: their framework and the
// building of a record at most once.
#pragma once

#include <atomic>

#include "ZORObjectModel.h"

// Framework of every class of the module.
inline constexpr const char MEKFrameworkName[] = "MEKStrRefinementWebInWin";

// Builds a meta-class record at most once. The first test of *ioCell is an atomic load outside the
// object model's lock; the second test, the build and the store happen under qmt::internal::om_guard.
template <class Build>
ZORMetaClass* MEKLazyMetaClass(std::atomic<ZORMetaClass*>& ioCell, Build&& iBuild) {
  if (ZORMetaClass* record = ioCell.load(std::memory_order_acquire)) return record;
  qmt::internal::om_guard guard;
  ZORMetaClass* record = ioCell.load(std::memory_order_relaxed);
  if (!record) {
    record = iBuild();
    ioCell.store(record, std::memory_order_release);
  }
  return record;
}
