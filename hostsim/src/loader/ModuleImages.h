// The images of the loaded modules, shared by both platforms' callers code: the registry the
// loader fills, the lock-free searches of their code and of their whole images, the module function
// an address belongs to, and the walk that tells a call from a module's static destructors. How an
// image's segments, symbols, call stack and C runtime are read is each platform's own
// (Callers.cpp for ELF, CallersWindows.cpp for PE/COFF).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hostsim::internal {

struct AddressRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
};

struct ModuleImage {
  uintptr_t base = 0;  // the load bias (ELF) or the module handle (PE): what RemoveModuleImage names
#ifdef _WIN32
  std::wstring file;
#else
  std::string file;
#endif
  std::vector<AddressRange> code;  // executable segments
  std::vector<AddressRange> all;   // the whole image (code, constants, function tables, data)
  // Function symbols of the file, sorted by address relative to the base: (offset, (size, name)).
  bool symbolsRead = false;
  std::vector<std::pair<uintptr_t, std::pair<uintptr_t, std::string>>> functions;
};

// Adds an image the platform has read; AddModuleImage (Callers.h) is each platform's reading.
void RegisterModuleImage(ModuleImage iImage);

// Each platform's own, for the shared code:
// fills ioImage.functions from the image's file (called once per image, under the registry's lock);
void ReadFunctions(ModuleImage& ioImage);
// true for the C runtime's or the system loader's code, which runs a module's static destructors;
bool IsCRuntime(uintptr_t iAddress);
// true for the stand-in's own code;
bool InHostCode(uintptr_t iAddress);
// true once the process exits where the system gives no mark of its own to the loader.
bool ProcessExiting();

}  // namespace hostsim::internal
