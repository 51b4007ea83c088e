// Child processes and held files on Windows, for tests that cannot include <windows.h> beside the
// host's headers (both declare HRESULT and the error codes). Windows only.
#pragma once

#include <string>
#include <vector>

namespace mektest::windows {

// Starts the command line iLine with its standard streams on NUL; a process handle, or null (the
// system's error code then in oError).
void* StartProcess(const std::wstring& iLine, unsigned long& oError);
// Waits for every process, at most iSeconds in all; those still running then are ended. Their
// exit codes, -1 for a process that was ended. The handles are closed.
std::vector<long> WaitForAll(const std::vector<void*>& iProcesses, unsigned iSeconds);
// Opens iPath as a process holding a lock file does: for writing, its deletion not shared. Null
// when it cannot be opened.
void* HoldFile(const std::wstring& iPath);
void CloseHeld(void* iHandle);
unsigned long ProcessId();
unsigned long long Ticks();

}  // namespace mektest::windows
