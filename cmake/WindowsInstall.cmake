# The Windows package's own parts, installed beside the module's and the host library's rules of
# its CMakeLists. Included by cmake/Windows.cmake once every target of the project exists.
#
# bin/ gets the compiler's runtime DLLs (MEK_WINDOWS_RUNTIME): the module and the host library
# import them, and Windows finds a DLL's imports in the DLL's own folder, so that without them
# LoadLibrary of the installed module fails (error 126, a module not found). The host program
# zorhost.exe, which runs scenarios against the installed module, comes with the component standin
# (hostsim/zorhost/CMakeLists.txt):
#   cmake --install build/windows --prefix PREFIX
#   cmake --install build/windows --prefix PREFIX --component standin
include(GNUInstallDirs)

install(FILES ${MEK_WINDOWS_RUNTIME} DESTINATION ${CMAKE_INSTALL_BINDIR})
