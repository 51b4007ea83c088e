# Installs the Windows build into a fresh prefix, with the standin component, checks that the
# module, the host program, the description files and the pages are there, then under Wine loads
# the installed module with its libraries searched for beside it only, and replays a scenario with
# the installed zorhost.exe against the installed module. Run with cmake -P and:
#   BUILD_DIR   the build to install          PREFIX    the prefix (emptied first)
#   CONFIG      the configuration             WINE_RUN  the build's wine-run
#   PROBE       mek_wine_probe.exe            SOURCE_DIR the project's sources (examples/)
#   LIBRARIES   the DLLs the module must find beside itself, separated by commas
foreach(variable BUILD_DIR PREFIX CONFIG WINE_RUN PROBE SOURCE_DIR LIBRARIES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckInstalledPackage.cmake: ${variable} is not set")
  endif()
endforeach()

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

set(module "${PREFIX}/bin/MEKExplicitWebInWin.dll")
set(share "${PREFIX}/share/MEKExplicitWebInWin")
foreach(file "${module}" "${PREFIX}/bin/zorhost.exe" "${share}/descriptions/ZORFilterWebViewer.xml"
             "${share}/descriptions/MEKStrRefinementAdvFilterViewer.xml"
             "${share}/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html"
             "${share}/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the install made no ${file}")
  endif()
endforeach()

# The module loads with its libraries from its own folder and the system's alone, and each one it
# needs is the copy beside it.
execute_process(COMMAND "${WINE_RUN}" "${PROBE}" load "Z:${module}"
                RESULT_VARIABLE status OUTPUT_VARIABLE loaded ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed module did not load from the prefix alone (${status}):\n${loaded}${errors}")
endif()
string(REPLACE "," ";" libraries "${LIBRARIES}")
foreach(library IN LISTS libraries)
  string(FIND "${loaded}" "beside the module: ${library}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the installed module was loaded without ${library} beside it:\n${loaded}")
  endif()
endforeach()

# The installed host program, with the libraries of the prefix, replays an example against the
# installed module. Source lines of pointer-check reports and allocation sizes change with any edit
# of the module's sources; everything else is compared exactly.
set(example "${SOURCE_DIR}/examples/explicit-dialog")
execute_process(COMMAND "${WINE_RUN}" "${PREFIX}/bin/zorhost.exe" run "Z:${example}.jsonl" --module "Z:${module}"
                RESULT_VARIABLE status OUTPUT_VARIABLE journal ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "the installed zorhost.exe failed the replay (${status}):\n${errors}")
endif()
file(READ "${example}.expected.jsonl" expected)
foreach(text journal expected)
  string(REGEX REPLACE "\"(line|size)\":[0-9]+" "\"\\1\":N" ${text} "${${text}}")
endforeach()
if(NOT journal STREQUAL expected)
  message(FATAL_ERROR "the replay with the installed package differs from ${example}.expected.jsonl:\n${journal}")
endif()
message(STATUS "the installed module loaded from ${PREFIX}/bin alone and replayed explicit-dialog")
