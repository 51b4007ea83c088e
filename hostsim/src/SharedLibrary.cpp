// The platform's shared-library calls behind hostsim/SharedLibrary.h: one section for Windows, one
// for POSIX systems. Neither includes a host header.
#include "hostsim/SharedLibrary.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::wstring Widened(const std::string& iUtf8) {
  if (iUtf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, iUtf8.data(), static_cast<int>(iUtf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, iUtf8.data(), static_cast<int>(iUtf8.size()), wide.data(), size);
  return wide;
}

// The absolute form of a path, with the platform's separators: LoadLibraryEx searches the library's
// own folder only for an absolute path, and GetModuleHandleEx compares whole paths.
std::wstring FullPath(const std::string& iPath) {
  const std::wstring wide = Widened(iPath);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return wide;
  full.resize(written);
  return full;
}

std::string SystemMessage(DWORD iError) {
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, iError, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length && text ? std::string(text, length) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(iError) : message + " (error " + std::to_string(iError) + ")";
}

}  // namespace

namespace hostsim {

void* OpenSharedLibrary(const std::string& iPath, std::string& oError) {
  // A library that cannot be loaded is reported to the caller, never in a message box.
  DWORD previousMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  HMODULE library = LoadLibraryExW(FullPath(iPath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = library ? 0 : GetLastError();
  SetThreadErrorMode(previousMode, nullptr);
  if (!library) oError = iPath + ": " + SystemMessage(error);
  return library;
}

void* FindMappedLibrary(const std::string& iPath) {
  HMODULE library = nullptr;
  return GetModuleHandleExW(0, FullPath(iPath).c_str(), &library) ? library : nullptr;
}

void CloseSharedLibrary(void* iHandle) {
  if (iHandle) FreeLibrary(static_cast<HMODULE>(iHandle));
}

void* SharedLibrarySymbol(void* iHandle, const char* iName) {
  return iHandle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(iHandle), iName)) : nullptr;
}

// A module handle is the base address of its image.
const void* ImageBaseOf(const void* iAddress) {
  HMODULE image = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  return GetModuleHandleExW(flags, static_cast<LPCWSTR>(iAddress), &image) ? image : nullptr;
}

const void* SharedLibraryBase(void* iHandle) { return iHandle; }

std::string PrivateCopyFolder() {
  static const std::string folder = [] {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return std::string();
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("zorhost-copies-", 0) != 0) continue;
      std::error_code ignored;
      // The lock file of a live process is open without sharing its deletion: it stays.
      if (fs::remove(entry.path() / "lock", ignored) || !fs::exists(entry.path() / "lock", ignored))
        fs::remove_all(entry.path(), ignored);
    }
    const fs::path own = temporary / ("zorhost-copies-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(GetTickCount64()));
    fs::create_directories(own, error);
    if (error) return std::string();
    // Held open for the life of the process (the handle is never closed).
    const HANDLE lock = CreateFileW((own / "lock").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) return std::string();
    return own.string();
  }();
  return folder;
}

// An import thunk is one instruction, jmp qword ptr [rip+offset], in executable memory.
const void* FunctionImageBaseOf(const void* iFunction) {
  const auto* code = static_cast<const unsigned char*>(iFunction);
  MEMORY_BASIC_INFORMATION region{};
  const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (code && VirtualQuery(code, &region, sizeof region) && region.State == MEM_COMMIT &&
      (region.Protect & executable) &&
      code + 6 <= static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize && code[0] == 0xFF &&
      code[1] == 0x25) {
    int32_t offset = 0;
    std::memcpy(&offset, code + 2, sizeof offset);
    const void* target = *reinterpret_cast<const void* const*>(code + 6 + offset);
    if (target) return ImageBaseOf(target);
  }
  return ImageBaseOf(iFunction);
}

}  // namespace hostsim

#else

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <system_error>

namespace hostsim {

void* OpenSharedLibrary(const std::string& iPath, std::string& oError) {
  void* library = dlopen(iPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    oError = error ? error : iPath;
  }
  return library;
}

void* FindMappedLibrary(const std::string& iPath) { return dlopen(iPath.c_str(), RTLD_NOW | RTLD_NOLOAD); }

void CloseSharedLibrary(void* iHandle) {
  if (iHandle) dlclose(iHandle);
}

void* SharedLibrarySymbol(void* iHandle, const char* iName) { return iHandle ? dlsym(iHandle, iName) : nullptr; }

const void* ImageBaseOf(const void* iAddress) {
  Dl_info image{};
  return dladdr(iAddress, &image) ? image.dli_fbase : nullptr;
}

const void* FunctionImageBaseOf(const void* iFunction) { return ImageBaseOf(iFunction); }

std::string PrivateCopyFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::string() : folder.string();
}

// The load bias of the library, which is where a shared object's image begins.
const void* SharedLibraryBase(void* iHandle) {
  link_map* map = nullptr;
  if (!iHandle || dlinfo(iHandle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return reinterpret_cast<const void*>(map->l_addr);
}

}  // namespace hostsim

#endif
