// The stand-in's counting of the global operator new on Windows, linked into the programs that host
// a module (the test suites, zorhost). A replacement of operator new defined in a program is not
// seen by a DLL: the module calls the one of the C++ runtime DLL through its import table. So the
// module's imports of the allocation forms are pointed at the functions below (see
// hostsim/ModuleImports.h), which hand each allocation to the C++ runtime's operator new unless the
// adversary's plan makes it fail. Only the module's own calls come here; the program's, the
// stand-in's and the C++ runtime's own allocations never do. Every operator delete stays the
// runtime's, which frees what the runtime's new gave. Over-aligned forms are not redirected: the
// module allocates no over-aligned type.
#include <cstddef>
#include <iterator>
#include <new>

#include "hostsim/Adversary.h"
#include "hostsim/ModuleImports.h"

namespace {

void* CountedNew(std::size_t iSize) {
  if (hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0))) throw std::bad_alloc();
  return ::operator new(iSize);
}

void* CountedNewArray(std::size_t iSize) {
  if (hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0))) throw std::bad_alloc();
  return ::operator new[](iSize);
}

void* CountedNewNothrow(std::size_t iSize, const std::nothrow_t& iTag) noexcept {
  if (hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0))) return nullptr;
  return ::operator new(iSize, iTag);
}

void* CountedNewArrayNothrow(std::size_t iSize, const std::nothrow_t& iTag) noexcept {
  if (hostsim::internal::StandardAllocationMustFail(iSize, __builtin_return_address(0))) return nullptr;
  return ::operator new[](iSize, iTag);
}

// The Itanium names of the four forms, with the 64-bit Windows size_t (unsigned long long, "y").
static_assert(sizeof(std::size_t) == sizeof(unsigned long long));
const hostsim::internal::ImportRedirect kRedirects[] = {
    {"_Znwy", reinterpret_cast<void*>(&CountedNew)},
    {"_Znay", reinterpret_cast<void*>(&CountedNewArray)},
    {"_ZnwyRKSt9nothrow_t", reinterpret_cast<void*>(&CountedNewNothrow)},
    {"_ZnayRKSt9nothrow_t", reinterpret_cast<void*>(&CountedNewArrayNothrow)},
};

[[maybe_unused]] const bool kHookNoted = [] {
  hostsim::internal::RedirectModuleImports(kRedirects, std::size(kRedirects));
  hostsim::internal::NoteStandardAllocationHook();
  return true;
}();

}  // namespace
