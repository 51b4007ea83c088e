// The few POSIX calls of the host program and the tests that the Windows C runtime lacks, with
// their POSIX contracts. The Windows build puts this header in front of each of their sources
// (cmake/Windows.cmake); elsewhere it adds nothing.
#pragma once

#ifdef _WIN32

#include <direct.h>
#include <errno.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Replaces the trailing "XXXXXX" of iTemplate with characters that make the name of a new folder,
// makes the folder (for the user only, as far as Windows has such a notion) and returns iTemplate;
// null with errno set when the template is malformed or no new folder could be made.
inline char* mkdtemp(char* iTemplate) {
  static const char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const size_t length = iTemplate ? strlen(iTemplate) : 0;
  if (length < 6 || strcmp(iTemplate + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static unsigned counter = 0;
  unsigned long long seed = (static_cast<unsigned long long>(_getpid()) << 32) ^
                            static_cast<unsigned long long>(time(nullptr)) ^ (++counter * 2654435761u);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      iTemplate[i] = kCharacters[(seed >> 33) % (sizeof kCharacters - 1)];
    }
    if (_mkdir(iTemplate) == 0) return iTemplate;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Sets a variable of the process environment; an existing one is kept unless iOverwrite. Windows
// keeps no empty variables: an empty value removes the variable.
inline int setenv(const char* iName, const char* iValue, int iOverwrite) {
  if (!iName || !*iName || strchr(iName, '=') || !iValue) {
    errno = EINVAL;
    return -1;
  }
  if (!iOverwrite && getenv(iName)) return 0;
  return _putenv_s(iName, iValue) == 0 ? 0 : -1;
}

// Removes a variable from the process environment (an empty value removes it on Windows).
inline int unsetenv(const char* iName) {
  if (!iName || !*iName || strchr(iName, '=')) {
    errno = EINVAL;
    return -1;
  }
  return _putenv_s(iName, "") == 0 ? 0 : -1;
}

#endif
