// The platform's calls for shared libraries, for the loader and for tests that reach a loaded
// module directly: dlopen, dlsym and dladdr on POSIX systems; LoadLibrary, GetProcAddress and
// GetModuleHandleEx on Windows. The header names no platform type, so that it can sit beside the
// host's declarations (whose HRESULT and IID the Windows headers define differently).
#pragma once

#include <string>

namespace hostsim {

// Maps the library at iPath (UTF-8) with its imports resolved now (on Windows the libraries it
// imports are looked for in its own folder first). Null, with the platform's reason in oError, when
// it cannot.
void* OpenSharedLibrary(const std::string& iPath, std::string& oError);
// The library at iPath with one more reference when it is mapped already; null when it is not, and
// then nothing is mapped.
void* FindMappedLibrary(const std::string& iPath);
// Gives one reference back; the library is unmapped with its last one.
void CloseSharedLibrary(void* iHandle);
// The address of an exported symbol, by its name as the library exports it (mangled for C++);
// null when there is none.
void* SharedLibrarySymbol(void* iHandle, const char* iName);
// The base address of the mapped image (program or library) that holds iAddress; null when no
// image holds it.
const void* ImageBaseOf(const void* iAddress);
// The base address of the image that holds the code of the function at iFunction. On Windows a
// program or DLL that names another DLL's function without dllimport gets, as its address, an import
// thunk of its own image that jumps to the function through the import address table: the thunk
// is followed. Elsewhere the same as ImageBaseOf.
const void* FunctionImageBaseOf(const void* iFunction);
// The folder for private copies of libraries, "" when there is none. On POSIX systems the
// temporary folder: a copy is removed once it is mapped, and its mapping outlives it. On Windows a
// mapped file cannot be removed, so a copy that stays mapped stays until its process ends: each
// process has a folder of its own, held by an open lock file, and removes the folders of processes
// that have ended (whose lock file can be removed) when it makes its own.
std::string PrivateCopyFolder();
// The base address of an opened library, as ImageBaseOf gives it for the addresses inside it.
const void* SharedLibraryBase(void* iHandle);

}  // namespace hostsim
