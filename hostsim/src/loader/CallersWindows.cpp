// Who called the host, on Windows: whether an address lies in a loaded module's code (the
// executable sections of its PE image), the call stack of a host entry point (the system's stack
// walk over the images' unwind tables), the name of the module function an address belongs to
// (read from the COFF symbol table the MinGW linker leaves in the module file, since the module
// exports almost nothing), and whether a call comes from the module's static destructors.
//
// The contracts are those of Callers.h, as on ELF systems, and the registry of images and what is
// read from it are shared with them (ModuleImages.cpp). What differs:
// - a module file without a COFF symbol table (stripped) names every function "the module";
// - the C runtime that runs a DLL's static destructors is linked into the DLL itself (MinGW's
//   DllMainCRTStartup), and the system's loader calls it: the outward walk from a static destructor
//   passes the module's frames and then reaches the loader (ntdll) or the C runtime's exit;
// - a DLL's atexit handlers run when that DLL is detached, after the module's own, so the loader's
//   mark for process exit comes too late: the system's own flag for a process that is shutting
//   down (RtlDllShutdownInProgress) stands in for it.
// The file includes no host header: the Windows headers define HRESULT and IID their own way.
#include "loader/Callers.h"
#include "loader/ModuleImages.h"
#include "hostsim/ModuleImports.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hostsim::internal {
namespace {

std::string Demangled(const std::string& iName) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(iName.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && demangled ? demangled : iName;
  std::free(demangled);
  return result;
}

// The image that holds iAddress, without a reference of its own; null when none does.
HMODULE ImageAt(const void* iAddress) {
  HMODULE image = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  return GetModuleHandleExW(flags, static_cast<LPCWSTR>(iAddress), &image) ? image : nullptr;
}

std::wstring FileOf(HMODULE iImage) {
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(iImage, file.data(), static_cast<DWORD>(file.size()));
    if (length == 0) return {};
    if (length < file.size()) {
      file.resize(length);
      return file;
    }
    file.resize(file.size() * 2);
  }
}

const IMAGE_NT_HEADERS* HeadersOf(const unsigned char* iImage) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(iImage);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(iImage + dos->e_lfanew);
  return headers->Signature == IMAGE_NT_SIGNATURE ? headers : nullptr;
}

std::wstring LowerBaseName(const std::wstring& iFile) {
  const std::size_t slash = iFile.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? iFile : iFile.substr(slash + 1);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

}  // namespace

// The function symbols of the file's COFF symbol table (the linker keeps it unless told to strip).
void ReadFunctions(ModuleImage& ioImage) {
  std::string bytes;
  if (std::FILE* in = _wfopen(ioImage.file.c_str(), L"rb")) {
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, count);
    std::fclose(in);
  }
  if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return;
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
      static_cast<std::size_t>(dos.e_lfanew) + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) > bytes.size())
    return;
  IMAGE_FILE_HEADER file;
  std::memcpy(&file, bytes.data() + dos.e_lfanew + sizeof(DWORD), sizeof file);
  const std::size_t sectionsAt = static_cast<std::size_t>(dos.e_lfanew) + sizeof(DWORD) + sizeof file +
                                 file.SizeOfOptionalHeader;
  if (sectionsAt + std::size_t{file.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER) > bytes.size()) return;
  std::vector<IMAGE_SECTION_HEADER> sections(file.NumberOfSections);
  std::memcpy(sections.data(), bytes.data() + sectionsAt, sections.size() * sizeof(IMAGE_SECTION_HEADER));
  const std::size_t symbolsAt = file.PointerToSymbolTable;
  const std::size_t symbolsEnd = symbolsAt + std::size_t{file.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
  if (symbolsAt == 0 || symbolsEnd + sizeof(DWORD) > bytes.size()) return;
  const char* strings = bytes.data() + symbolsEnd;  // the string table follows the symbols
  DWORD stringsSize = 0;
  std::memcpy(&stringsSize, strings, sizeof stringsSize);
  if (symbolsEnd + stringsSize > bytes.size()) stringsSize = static_cast<DWORD>(bytes.size() - symbolsEnd);

  struct Found {
    uintptr_t rva;
    int section;
    std::string name;
  };
  std::vector<Found> found;
  for (DWORD i = 0; i < file.NumberOfSymbols; ++i) {
    IMAGE_SYMBOL symbol;
    std::memcpy(&symbol, bytes.data() + symbolsAt + std::size_t{i} * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
    const int section = symbol.SectionNumber;
    if (ISFCN(symbol.Type) && section > 0 && section <= static_cast<int>(sections.size())) {
      std::string name;
      if (symbol.N.Name.Short != 0) {
        const char* shortName = reinterpret_cast<const char*>(symbol.N.ShortName);
        name.assign(shortName, strnlen(shortName, IMAGE_SIZEOF_SHORT_NAME));
      } else if (symbol.N.Name.Long < stringsSize) {
        const char* longName = strings + symbol.N.Name.Long;
        name.assign(longName, strnlen(longName, stringsSize - symbol.N.Name.Long));
      }
      if (!name.empty())
        found.push_back({sections[static_cast<std::size_t>(section - 1)].VirtualAddress + uintptr_t{symbol.Value},
                         section, Demangled(name)});
    }
    i += symbol.NumberOfAuxSymbols;
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.rva < b.rva; });
  for (std::size_t i = 0; i < found.size(); ++i) {
    const IMAGE_SECTION_HEADER& section = sections[static_cast<std::size_t>(found[i].section - 1)];
    const uintptr_t sectionEnd = section.VirtualAddress + std::max<uintptr_t>(section.Misc.VirtualSize, section.SizeOfRawData);
    uintptr_t end = sectionEnd;
    for (std::size_t j = i + 1; j < found.size(); ++j)
      if (found[j].rva > found[i].rva) {
        if (found[j].section == found[i].section) end = std::min(end, found[j].rva);
        break;
      }
    ioImage.functions.push_back({found[i].rva, {end > found[i].rva ? end - found[i].rva : 0, found[i].name}});
  }
}

// The system's loader and the C runtime's exit: what runs a DLL's static destructors.
bool IsCRuntime(uintptr_t iAddress) {
  HMODULE image = ImageAt(reinterpret_cast<const void*>(iAddress));
  if (!image) return false;
  const std::wstring name = LowerBaseName(FileOf(image));
  for (const wchar_t* runtime : {L"ntdll.dll", L"kernel32.dll", L"kernelbase.dll", L"msvcrt.dll", L"ucrtbase.dll"})
    if (name == runtime) return true;
  return false;
}

// The stand-in's own library.
bool InHostCode(uintptr_t iAddress) {
  static const HMODULE hostBase = ImageAt(reinterpret_cast<const void*>(&CallStack));
  return hostBase && ImageAt(reinterpret_cast<const void*>(iAddress)) == hostBase;
}

// True once the process has begun to exit and the system detaches its DLLs.
bool ProcessExiting() {
  using Query = BOOLEAN(WINAPI*)();
  static const Query query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                 : nullptr;
  }();
  return query && query();
}

namespace {

std::atomic<const ImportRedirect*> g_redirects{nullptr};
std::atomic<std::size_t> g_redirectCount{0};

// Points the module's import address table entries of the redirected names at their replacements.
void RedirectImports(unsigned char* iImage, const IMAGE_NT_HEADERS* iHeaders) {
  const ImportRedirect* redirects = g_redirects.load(std::memory_order_acquire);
  const std::size_t count = g_redirectCount.load(std::memory_order_acquire);
  if (!redirects || count == 0) return;
  const IMAGE_DATA_DIRECTORY& directory = iHeaders->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(iImage + directory.VirtualAddress);
       library->Name != 0; ++library) {
    // The name table is left as the linker wrote it; the address table is the loader's.
    const DWORD namesAt = library->OriginalFirstThunk ? library->OriginalFirstThunk : library->FirstThunk;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(iImage + namesAt);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(iImage + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(iImage + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(name, redirects[i].name) != 0) continue;
        DWORD previous = 0;
        if (VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, PAGE_READWRITE, &previous)) {
          addresses->u1.Function = reinterpret_cast<ULONG_PTR>(redirects[i].replacement);
          VirtualProtect(&addresses->u1.Function, sizeof addresses->u1.Function, previous, &previous);
        }
        break;
      }
    }
  }
}

}  // namespace

void RedirectModuleImports(const ImportRedirect* iRedirects, std::size_t iCount) noexcept {
  g_redirectCount.store(iCount, std::memory_order_release);
  g_redirects.store(iRedirects, std::memory_order_release);
}

void AddModuleImage(const void* iAnyAddressInIt) {
  HMODULE handle = ImageAt(iAnyAddressInIt);
  if (!handle) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(handle);
  const IMAGE_NT_HEADERS* headers = HeadersOf(bytes);
  if (!headers) return;
  ModuleImage image;
  image.base = reinterpret_cast<uintptr_t>(handle);
  image.file = FileOf(handle);
  image.all.push_back({image.base, image.base + headers->OptionalHeader.SizeOfImage});
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
  for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
    if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE)) continue;
    const uintptr_t begin = image.base + section->VirtualAddress;
    image.code.push_back({begin, begin + std::max<uintptr_t>(section->Misc.VirtualSize, section->SizeOfRawData)});
  }
  RedirectImports(const_cast<unsigned char*>(bytes), headers);
  RegisterModuleImage(std::move(image));
}

// The stand-in's own allocations are not told from the C++ runtime's here: its imports of operator
// new are not redirected.
bool HostCallersKnown() { return false; }
bool HostAllocationUnderModuleCall(const void*) { return false; }
std::string HostFunctionAt(uintptr_t) { return ""; }

std::vector<uintptr_t> CallStack() {
  void* raw[64];
  const USHORT count = RtlCaptureStackBackTrace(0, 64, raw, nullptr);
  std::vector<uintptr_t> frames;
  frames.reserve(count);
  for (USHORT i = 0; i < count; ++i) frames.push_back(reinterpret_cast<uintptr_t>(raw[i]));
  return frames;
}

}  // namespace hostsim::internal
