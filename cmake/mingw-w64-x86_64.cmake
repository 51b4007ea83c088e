# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers, in their POSIX-threads
# flavour (std::thread and std::mutex over winpthreads). Programs and libraries of the target are
# looked for under the cross compiler's own root only; build tools come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MEK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MEK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MEK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MEK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MEK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
