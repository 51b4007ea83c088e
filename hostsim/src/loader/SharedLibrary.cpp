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
#include <vector>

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

namespace {

constexpr const char* kCopyFolderPrefix = "zorhost-copies-";

// Removes a folder of private copies whose process has ended, and the copies in it. Several
// processes that start at once may clean the same folder: every step takes a file that another
// removed first as removed, and each entry is tried once (no step waits or tries again), so the
// walk ends whatever the others do. std::filesystem::remove_all is not used: libstdc++'s MinGW
// form keeps trying an entry that vanished between the listing and its removal, without end.
void RemoveEndedCopyFolder(const std::filesystem::path& iFolder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entry(iFolder, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code ignored;
    fs::remove(entry->path(), ignored);
  }
  std::error_code ignored;
  fs::remove(iFolder, ignored);
}

// The lock file of a folder of copies lies beside it: "<folder>.lock".
std::filesystem::path LockOf(const std::filesystem::path& iFolder) {
  std::filesystem::path lock = iFolder;
  lock += ".lock";
  return lock;
}

bool IsCopyEntry(const std::filesystem::path& iPath) {
  return iPath.filename().string().rfind(kCopyFolderPrefix, 0) == 0;
}

}  // namespace

// Each process makes its lock file first, CREATE_NEW, and holds it open without sharing its
// deletion until it ends; only then its folder. A folder without its lock therefore belongs to a
// process that has ended, never to one that is still making it. Cleaning runs in two passes: the
// locks that can be deleted (their process has ended) go first, then every folder left without a
// lock.
std::string PrivateCopyFolder() {
  static const std::string folder = [] {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return std::string();
    std::vector<fs::path> folders;
    {
      fs::directory_iterator entry(temporary, error);
      for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        if (!IsCopyEntry(entry->path())) continue;
        std::error_code ignored;
        if (entry->path().extension() == ".lock") {
          // A live process's lock is open without FILE_SHARE_DELETE: its deletion fails.
          DeleteFileW(entry->path().wstring().c_str());
        } else if (entry->is_directory(ignored)) {
          folders.push_back(entry->path());
        }
      }
    }
    for (const fs::path& ended : folders) {
      std::error_code ignored;
      if (!fs::exists(LockOf(ended), ignored) && !ignored) RemoveEndedCopyFolder(ended);
    }
    const std::string stem =
        kCopyFolderPrefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    for (int attempt = 0; attempt < 16; ++attempt) {
      const fs::path own = temporary / (attempt ? stem + "-" + std::to_string(attempt) : stem);
      // Held open for the life of the process (the handle is never closed).
      const HANDLE lock = CreateFileW(LockOf(own).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (lock == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) continue;  // the name of another process's folder
        return std::string();
      }
      // A folder of that name without its lock was left by an ended process: it is taken over.
      fs::create_directory(own, error);
      if (error) {
        CloseHandle(lock);
        DeleteFileW(LockOf(own).wstring().c_str());
        return std::string();
      }
      return own.string();
    }
    return std::string();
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
