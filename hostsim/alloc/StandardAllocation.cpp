// The stand-in's replacement of the global operator new, linked into the programs that host a
// module (the test suites, zorhost, the fuzz targets). Each allocation is handed to the operator
// new that would have served it (the next one in the lookup order: the sanitizer runtime's or the
// C++ runtime's, so that their checks and their operator delete stay as they are), unless the
// adversary's plan makes an allocation of the module's own code fail. Only the allocation forms
// are replaced; every operator delete stays the runtime's, which frees what the runtime's new gave.
// Over-aligned forms are not replaced: the module allocates no over-aligned type.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "hostsim/Adversary.h"

namespace {

using Allocate = void* (*)(std::size_t);
using AllocateNothrow = void* (*)(std::size_t, const std::nothrow_t&) noexcept;

template <class F>
F Next(const char* iSymbol) {
  void* found = dlsym(RTLD_NEXT, iSymbol);
  if (!found) {
    std::fprintf(stderr, "hostsim: no operator new after the stand-in's (%s)\n", iSymbol);
    std::abort();
  }
  return reinterpret_cast<F>(found);
}

Allocate NextNew() {
  static const Allocate next = Next<Allocate>("_Znwm");
  return next;
}
Allocate NextNewArray() {
  static const Allocate next = Next<Allocate>("_Znam");
  return next;
}
AllocateNothrow NextNewNothrow() {
  static const AllocateNothrow next = Next<AllocateNothrow>("_ZnwmRKSt9nothrow_t");
  return next;
}
AllocateNothrow NextNewArrayNothrow() {
  static const AllocateNothrow next = Next<AllocateNothrow>("_ZnamRKSt9nothrow_t");
  return next;
}

// Set while a nothrow form hands its allocation on: the runtime's nothrow operator new calls the
// throwing one, which is then the same allocation and is not counted a second time.
thread_local bool t_handingOnNothrow = false;

struct HandingOnNothrow {
  HandingOnNothrow() { t_handingOnNothrow = true; }
  ~HandingOnNothrow() { t_handingOnNothrow = false; }
};

[[maybe_unused]] const bool kHookNoted = [] {
  hostsim::internal::NoteStandardAllocationHook();
  return true;
}();

}  // namespace

void* operator new(std::size_t iSize) {
  if (!t_handingOnNothrow && hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0)))
    throw std::bad_alloc();
  return NextNew()(iSize);
}

void* operator new[](std::size_t iSize) {
  if (!t_handingOnNothrow && hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0)))
    throw std::bad_alloc();
  return NextNewArray()(iSize);
}

void* operator new(std::size_t iSize, const std::nothrow_t& iTag) noexcept {
  if (hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0))) return nullptr;
  const HandingOnNothrow handing;
  return NextNewNothrow()(iSize, iTag);
}

void* operator new[](std::size_t iSize, const std::nothrow_t& iTag) noexcept {
  if (hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0))) return nullptr;
  const HandingOnNothrow handing;
  return NextNewArrayNothrow()(iSize, iTag);
}
