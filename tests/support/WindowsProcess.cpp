/*
 * Starts child processes without a console stream of their own, waits for a group of them under
 * one shared deadline, and holds files open. Handles cross the interface as plain pointers: those
 * from StartProcess are closed by WaitForAll, the one from HoldFile by CloseHeld.
 */
#include "support/WindowsProcess.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace mektest::windows {

void* StartProcess(const std::wstring& iLine, unsigned long& oError) {
  // CreateProcessW may write into the command line it is given, so it gets a copy.
  std::wstring line = iLine;
  // TRUE makes the NUL handle inheritable, without which the child could not use it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // Read before CloseHandle, which could change the last error.
  oError = started ? 0 : GetLastError();
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

std::vector<long> WaitForAll(const std::vector<void*>& iProcesses, unsigned iSeconds) {
  const ULONGLONG deadline = GetTickCount64() + iSeconds * 1000ull;
  std::vector<long> codes;
  for (void* process : iProcesses) {
    const ULONGLONG now = GetTickCount64();
    // Past the deadline the wait is 0, as an unsigned difference would wrap.
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    DWORD code = 0;
    if (WaitForSingleObject(process, left) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) {
      codes.push_back(static_cast<long>(code));
    } else {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, INFINITE);
      codes.push_back(-1);
    }
    CloseHandle(process);
  }
  return codes;
}

void* HoldFile(const std::wstring& iPath) {
  const HANDLE file =
      CreateFileW(iPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void CloseHeld(void* iHandle) {
  if (iHandle) CloseHandle(iHandle);
}

unsigned long ProcessId() { return GetCurrentProcessId(); }
unsigned long long Ticks() { return GetTickCount64(); }

}  // namespace mektest::windows
