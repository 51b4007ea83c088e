// A Windows program through which the Wine checks of the build see how Wine runs the build's
// programs: how they start, which Linux processes stand for them, and where a loaded module's
// libraries come from. It links the compiler's runtime statically, so that it brings no library of
// its own into a process whose libraries it inspects.
//
//   mek_wine_probe                 ends at once with status 0: a start and nothing else
//   mek_wine_probe hold FILE DEPTH appends a line to FILE; with DEPTH > 0 it starts itself with
//                                  DEPTH - 1 (not waited for); then waits without end. FILE, on
//                                  every command line of the chain, tells its Linux processes.
//   mek_wine_probe load MODULE     loads MODULE with its libraries searched for in its own folder
//                                  and the system's only, prints every library outside the system
//                                  folder that came with it, and fails when the load fails or one
//                                  of them lies elsewhere than beside MODULE
// Paths are Windows paths (Wine's drive Z: is the Linux root).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace {

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Starts this program with iArguments; the process handle, or null.
HANDLE StartSelf(const std::wstring& iArguments) {
  std::wstring line = L"\"" + OwnPath() + L"\" " + iArguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "mek_wine_probe: cannot start itself (error %lu)\n", GetLastError());
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

std::wstring Widened(const char* iText) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, iText, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, iText, -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Narrowed(const std::wstring& iText) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, iText.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, iText.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

// The absolute form of iPath, with backslashes: LoadLibraryEx searches a library's own folder for
// its imports only when it is given an absolute path.
std::wstring FullPath(const std::wstring& iPath) {
  std::wstring path = iPath;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size > 0) {
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (written > 0 && written < size) path.assign(full.c_str(), written);
  }
  return path;
}

// The full path in lower case: Windows compares paths so.
std::wstring ComparablePath(const std::wstring& iPath) {
  std::wstring path = FullPath(iPath);
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
  return path;
}

std::wstring FolderOf(const std::wstring& iPath) {
  const std::size_t slash = iPath.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : iPath.substr(0, slash + 1);
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? ComparablePath(folder) + L"\\" : std::wstring();
}

int Hold(const std::wstring& iFile, int iDepth) {
  const HANDLE file = CreateFileW(iFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "mek_wine_probe: cannot open %s (error %lu)\n", Narrowed(iFile).c_str(), GetLastError());
    return 1;
  }
  const std::string line = "held\n";
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != line.size()) return 1;
  if (iDepth > 0) {
    const HANDLE child = StartSelf(L"hold \"" + iFile + L"\" " + std::to_wstring(iDepth - 1));
    if (!child) return 1;
    CloseHandle(child);
  }
  Sleep(INFINITE);
  return 0;
}

int Load(const std::wstring& iModule) {
  const std::wstring module = FullPath(iModule);
  // A library that cannot be loaded is reported here, never in a message box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HMODULE library =
      LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) {
    std::fprintf(stderr, "mek_wine_probe: LoadLibraryEx of %s failed (error %lu)\n", Narrowed(module).c_str(),
                 GetLastError());
    return 1;
  }
  const std::wstring folder = FolderOf(ComparablePath(module));
  const std::wstring system = WindowsFolder();
  const std::wstring self = ComparablePath(OwnPath());
  int result = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (snapshot == INVALID_HANDLE_VALUE || !Module32FirstW(snapshot, &entry)) {
    std::fprintf(stderr, "mek_wine_probe: cannot list the process's modules (error %lu)\n", GetLastError());
    result = 1;
  } else {
    do {
      const std::wstring path = ComparablePath(entry.szExePath);
      if (path == self || (!system.empty() && path.compare(0, system.size(), system) == 0)) continue;
      if (FolderOf(path) == folder) {
        std::printf("beside the module: %s\n", Narrowed(entry.szModule).c_str());
      } else {
        std::fprintf(stderr, "mek_wine_probe: %s came from elsewhere: %s\n", Narrowed(entry.szModule).c_str(),
                     Narrowed(path).c_str());
        result = 1;
      }
    } while (Module32NextW(snapshot, &entry));
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
  FreeLibrary(library);
  return result;
}

int Usage() {
  std::fprintf(stderr,
               "usage: mek_wine_probe\n"
               "       mek_wine_probe hold FILE DEPTH\n"
               "       mek_wine_probe load MODULE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return 0;
  const std::string mode = argv[1];
  if (mode == "hold" && argc == 4) return Hold(Widened(argv[2]), std::atoi(argv[3]));
  if (mode == "load" && argc == 3) return Load(Widened(argv[2]));
  return Usage();
}
