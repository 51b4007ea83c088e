# The Windows build, cross-compiled on Debian with cmake/mingw-w64-x86_64.cmake (preset `windows`):
# where its binaries go, the compiler runtime they share, the installed package's Windows parts
# (cmake/WindowsInstall.cmake), and for the stand-in the libraries of the target built from the
# sources Debian ships and Wine to run the programs of the build (tests, test discovery).
#
# It makes the same targets the Linux build finds as packages (nlohmann_json::nlohmann_json,
# tinyxml2::tinyxml2, Duktape::Duktape, GTest::gtest), so the project's own CMake files stay one
# set. Nothing here is compiled with the project's warnings.

# Windows finds a program's DLLs in the program's own folder: every program and DLL goes to bin/.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# One shared copy of the compiler's runtime sits beside the binaries, and every DLL and program
# links it the same way (the compiler's default for MinGW-w64). Exceptions thrown by the host
# library and caught in the module, and the runtime's per-process state (the count of exceptions
# in flight, the terminate handler), are then those of one runtime, as with libstdc++ on Linux;
# with a static copy in each binary every one of them would keep its own, and the module would
# import no operator new for the stand-in's allocation counting to redirect. The installed package
# holds the same copy beside the module (cmake/WindowsInstall.cmake).
set(MEK_WINDOWS_RUNTIME)
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_path}" OR NOT EXISTS "${runtime_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not ship ${runtime}")
  endif()
  file(COPY ${runtime_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND MEK_WINDOWS_RUNTIME ${runtime_path})
endforeach()

# The installed package's Windows parts, once every target of the project exists.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL include ${PROJECT_SOURCE_DIR}/cmake/WindowsInstall.cmake)

# The rest is the stand-in's, which a build against an external host leaves out.
if(MEK_EXTERNAL_HOST)
  return()
endif()

set(MEK_DEPS_DIR ${PROJECT_BINARY_DIR}/_deps)

# nlohmann-json is header-only. Its headers are copied out of /usr/include, since that folder
# also holds the build machine's C library headers, which the cross compiler must never see.
set(MEK_NLOHMANN_JSON_INCLUDE_DIR /usr/include CACHE PATH "Folder holding nlohmann/json.hpp (nlohmann-json3-dev)")
if(NOT EXISTS ${MEK_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann/json.hpp)
  message(FATAL_ERROR "no nlohmann/json.hpp in ${MEK_NLOHMANN_JSON_INCLUDE_DIR}: run scripts/deps.sh windows")
endif()
file(COPY ${MEK_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${MEK_DEPS_DIR}/include)
add_library(mek_nlohmann_json INTERFACE)
target_include_directories(mek_nlohmann_json SYSTEM INTERFACE ${MEK_DEPS_DIR}/include)
add_library(nlohmann_json::nlohmann_json ALIAS mek_nlohmann_json)

# Duktape: duktape-dev ships its one-file source with the configuration Debian builds it with.
set(MEK_DUKTAPE_SOURCE_DIR /usr/share/duktape CACHE PATH "Folder holding duktape.c (duktape-dev)")
if(NOT EXISTS ${MEK_DUKTAPE_SOURCE_DIR}/duktape.c)
  message(FATAL_ERROR "no duktape.c in ${MEK_DUKTAPE_SOURCE_DIR}: run scripts/deps.sh windows")
endif()
add_library(mek_duktape STATIC ${MEK_DUKTAPE_SOURCE_DIR}/duktape.c)
target_include_directories(mek_duktape SYSTEM PUBLIC ${MEK_DUKTAPE_SOURCE_DIR})
add_library(Duktape::Duktape ALIAS mek_duktape)
# A DLL that links one of these static libraries and exports all its own symbols keeps theirs inside.
target_link_options(mek_duktape INTERFACE -Wl,--exclude-libs=$<TARGET_FILE_NAME:mek_duktape>)

# tinyxml2: no binary package holds its source, so scripts/deps.sh unpacks Debian's source package
# (with Debian's patches) into this folder.
set(MEK_TINYXML2_SOURCE_DIR /usr/local/src/tinyxml2 CACHE PATH "Folder holding tinyxml2.cpp and tinyxml2.h")
if(NOT EXISTS ${MEK_TINYXML2_SOURCE_DIR}/tinyxml2.cpp)
  message(FATAL_ERROR "no tinyxml2.cpp in ${MEK_TINYXML2_SOURCE_DIR}: run scripts/deps.sh windows")
endif()
file(COPY ${MEK_TINYXML2_SOURCE_DIR}/tinyxml2.h DESTINATION ${MEK_DEPS_DIR}/tinyxml2)
add_library(mek_tinyxml2 STATIC ${MEK_TINYXML2_SOURCE_DIR}/tinyxml2.cpp)
target_include_directories(mek_tinyxml2 SYSTEM PUBLIC ${MEK_DEPS_DIR}/tinyxml2)
add_library(tinyxml2::tinyxml2 ALIAS mek_tinyxml2)
target_link_options(mek_tinyxml2 INTERFACE -Wl,--exclude-libs=$<TARGET_FILE_NAME:mek_tinyxml2>)

# GoogleTest from the googletest package's sources (GoogleMock is not used).
if(MEK_BUILD_TESTS)
  set(MEK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (googletest)")
  if(NOT EXISTS ${MEK_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest sources in ${MEK_GOOGLETEST_SOURCE_DIR}: run scripts/deps.sh windows")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${MEK_GOOGLETEST_SOURCE_DIR} ${MEK_DEPS_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Wine runs the programs of the build: the suites through CTest and GoogleTest's test discovery
# after each link. Debian's wine64 keeps its loader outside PATH. The Wine prefix lives in the build
# folder and is made once, before the first program runs, so that parallel tests never race to
# make it. Off: Wine's debugging messages, its offers to install .NET and a browser engine, and its
# desktop menu entries.
find_program(MEK_WINE NAMES wine64 wine HINTS /usr/lib/wine DOC "Wine's loader for 64-bit programs")
if(NOT MEK_WINE)
  message(FATAL_ERROR "no Wine loader (wine64 package): run scripts/deps.sh windows")
endif()
get_filename_component(MEK_WINE_DIR ${MEK_WINE} DIRECTORY)
find_program(MEK_WINESERVER NAMES wineserver64 wineserver HINTS ${MEK_WINE_DIR} NO_DEFAULT_PATH DOC "Wine's server, beside its loader")
if(NOT MEK_WINESERVER)
  find_program(MEK_WINESERVER NAMES wineserver64 wineserver HINTS /usr/lib/wine DOC "Wine's server")
endif()
if(NOT MEK_WINESERVER)
  message(FATAL_ERROR "no Wine server (wine64 package): run scripts/deps.sh windows")
endif()
find_program(MEK_SETARCH setarch DOC "util-linux's setarch, which starts Wine without address randomisation")
find_program(MEK_TINI tini DOC "tini, which keeps the processes Wine starts among its descendants")
if(NOT MEK_SETARCH OR NOT MEK_TINI)
  message(FATAL_ERROR "no setarch (util-linux) or no tini: run scripts/deps.sh windows")
endif()
set(MEK_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
set(MEK_WINE_ENVIRONMENT
    WINEPREFIX=${MEK_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=")

# Every Wine program of the build starts through one command, the build folder's wine-run
# (cmake/WineRun.sh.in says why it starts Wine as it does): CTest's emulator, and so every test
# and the test discovery; the making of the prefix; the session's start (cmake/StartWine.sh); and
# the scripts and commands run by hand.
set(MEK_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run)
list(JOIN MEK_WINE_ENVIRONMENT "' '" MEK_WINE_ENVIRONMENT_WORDS)
set(MEK_WINE_ENVIRONMENT_WORDS "'${MEK_WINE_ENVIRONMENT_WORDS}'")
configure_file(${CMAKE_CURRENT_LIST_DIR}/WineRun.sh.in ${MEK_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MEK_WINE_RUN})
add_custom_command(OUTPUT ${MEK_WINE_PREFIX}/system.reg
                   COMMAND ${MEK_WINE_RUN} wineboot --init
                   COMMENT "Making the Wine prefix")
add_custom_target(mek_wine_prefix DEPENDS ${MEK_WINE_PREFIX}/system.reg)
