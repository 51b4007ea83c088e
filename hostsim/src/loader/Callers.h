// Who called the host: module code ranges, call stacks, module function names, and the module's
// static destructors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostsim::internal {

// The loader adds each module it maps (by any address inside it) and removes it when unmapped.
void AddModuleImage(const void* iAnyAddressInIt);
void RemoveModuleImage(const void* iImageBase);
// True when iAddress lies in the code of a mapped module (loaded or left mapped). Lock-free.
bool InModuleCode(const void* iAddress);
// True when iAddress lies in any loaded segment of a mapped module (code, constants, function
// tables, data). Lock-free.
bool InModuleImage(const void* iAddress);
// True when iImageBase (dli_fbase) is the base of a mapped module.
bool IsModuleImage(const void* iImageBase);

// Return addresses of the calling thread's stack, innermost first (64 at most).
std::vector<uintptr_t> CallStack();

// Whether an allocation whose caller is iCaller (the return address into the code that called
// operator new) is made by the stand-in's own code while a module's call into the host is under
// way: the first caller that is the stand-in's or a module's (the C++ runtime and templates bound to
// another image's copy allocate for their caller) is the stand-in's, and a module's code is further
// up the calling thread's stack. Walks the stack; false where the platform cannot tell
// (HostCallersKnown).
bool HostAllocationUnderModuleCall(const void* iCaller);
bool HostCallersKnown();
// The stand-in's function holding iAddress, demangled, or "" when the symbols do not tell.
std::string HostFunctionAt(uintptr_t iAddress);
// The demangled name of the module function holding iAddress, "the module" when the module's
// symbol table does not tell, "" when the address is in no module.
std::string ModuleFunctionAt(uintptr_t iAddress);
// The module's operation on a call stack: its innermost function other than the members of the
// handle and the owned list; "" when no module frame is on it.
std::string ModuleOperation(const std::vector<uintptr_t>& iFrames);

// While set (the loader sets it around dlclose, and once the process exits), host calls are
// checked for coming from a static destructor of a module: StaticDestructionNow gives iWhen ("at
// unload", "at process exit") when the module code nearest to the call was called by the C
// runtime's exit or unload machinery, which calls nothing else of a module.
void SetStaticDestruction(const char* iWhen);
const char* StaticDestructionNow();

}  // namespace hostsim::internal
