# Runs installed-files.sh on the prefix the installed-package tests share (Work.cmake). Run with
# cmake -P and:
#   WORK      the tests' folder in the build     EXAMPLES  the examples' folder
foreach(variable WORK EXAMPLES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "installed-files.cmake: ${variable} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/Work.cmake)
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installed-files.sh "${PREFIX}" "${WORK}/installed-files" "${EXAMPLES}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed-files.sh failed (${status})")
endif()
