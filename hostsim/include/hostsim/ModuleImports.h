// Windows: the imports of a module that the stand-in serves itself. A DLL calls the functions it
// imports through its own import address table, filled in by the system's loader; a definition in
// the program (a replacement of the global operator new, say) is never seen by a DLL, which keeps
// calling the C++ runtime DLL's. The stand-in points the named entries of each module it maps at
// the given functions, as soon as the module's first module object is made (from its static
// initialisers), and before the module makes any host call.
#pragma once

#include <cstddef>

namespace hostsim::internal {

struct ImportRedirect {
  const char* name;   // the imported symbol, as the module's import table names it (mangled for C++)
  void* replacement;  // the function the module calls instead
};

// Kept for every module mapped from now on (iRedirects must outlive the process's modules). A
// program makes this call once, at static initialisation.
void RedirectModuleImports(const ImportRedirect* iRedirects, std::size_t iCount) noexcept;

}  // namespace hostsim::internal
