# Installs a build into a fresh prefix, with the component standin (the host program), and checks
# the layout docs/module.md gives: the module, the host library, the headers, the package, the two
# description files, and the pages, every file of the two pages' folders but not the stand-in's
# form of their host adapter, which is every host's own. The prefix is what the other
# InstalledPackage tests use (Work.cmake). The module the environment names (MEK_MODULE_PATH, as the
# test suite's programs take it) then takes the installed module's place, as the one built into it
# would: its run path set to the prefix's. Run with cmake -P and:
#   BUILD_DIR   the build to install          WORK        the tests' folder in the build
#   CONFIG      the configuration             SOURCE_DIR  the project's sources
foreach(variable BUILD_DIR WORK CONFIG SOURCE_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "install.cmake: ${variable} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/Work.cmake)

function(run_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status})")
  endif()
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
run_step("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --config "${CONFIG}")
run_step("install of the standin component" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
         --config "${CONFIG}" --component standin)
if(MEK_MODULE_UNDER_TEST)
  get_filename_component(name "${MEK_MODULE_UNDER_TEST}" NAME)
  file(GLOB_RECURSE installed "${PREFIX}/${name}")
  list(LENGTH installed found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "the prefix holds ${found} files named ${name}, not one")
  endif()
  file(COPY_FILE "${MEK_MODULE_UNDER_TEST}" "${installed}")
  if(NOT WIN32)
    file(RPATH_SET FILE "${installed}" NEW_RPATH "$ORIGIN")
  endif()
endif()

set(package lib/cmake/MEKExplicitWebInWin)
set(expected
  lib/libMEKExplicitWebInWin.so
  lib/libzorhost.so
  bin/zorhost
  include/MEKExplicitWebInWin/module/MEKTies.h
  include/MEKExplicitWebInWin/host/ZORObjectModel.h
  ${package}/MEKExplicitWebInWinConfig.cmake
  ${package}/MEKExplicitWebInWinConfigVersion.cmake
  ${package}/MEKExplicitWebInWinTargets.cmake
  ${package}/FindDuktape.cmake
  share/MEKExplicitWebInWin/descriptions/ZORFilterWebViewer.xml
  share/MEKExplicitWebInWin/descriptions/MEKStrRefinementAdvFilterViewer.xml)
set(webapps "${SOURCE_DIR}/hostsim/web/webapps")
file(GLOB_RECURSE pages RELATIVE "${webapps}" "${webapps}/MEKFilterExplicitWebInWin/*" "${webapps}/MEKNextGenFilterUX/*")
if(NOT pages)
  message(FATAL_ERROR "no page files in ${webapps}")
endif()
set(missing "")
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
foreach(page IN LISTS pages)
  set(installed "${PREFIX}/share/MEKExplicitWebInWin/webapps/${page}")
  if(NOT EXISTS "${installed}")
    list(APPEND missing "share/MEKExplicitWebInWin/webapps/${page}")
  else()
    file(SHA256 "${installed}" installed_hash)
    file(SHA256 "${webapps}/${page}" source_hash)
    if(NOT installed_hash STREQUAL source_hash)
      list(APPEND missing "share/MEKExplicitWebInWin/webapps/${page} (as in the sources)")
    endif()
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "the install into ${PREFIX} made no\n  ${missing}")
endif()
# The pages' host adapter is the host's own: a host serves its form of it.
if(EXISTS "${PREFIX}/share/MEKExplicitWebInWin/webapps/host-adapter.js")
  message(FATAL_ERROR "the install holds the stand-in's form of the pages' host adapter")
endif()
list(LENGTH pages count)
message(STATUS "the module, the host library and program, the package, the descriptions and ${count} page files are in ${PREFIX}")
