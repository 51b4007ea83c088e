# Configures, builds and runs the consumer project against an installed prefix alone (install.cmake
# made it, in the tests' folder: Work.cmake). Run with cmake -P and:
#   WORK             the tests' folder in the build  CONSUMER_SOURCE  this folder
#   BUILD_NAME       the consumer's build folder in the tests' folder
#   CONFIG           the configuration               GENERATOR, CXX_COMPILER, SANITIZE (ON/OFF)
#   CXX_STANDARD     the standard the consumer asks for (CMAKE_CXX_STANDARD)
#   MISSING          optional: a package the host library needs, made unfindable
#                    (CMAKE_DISABLE_FIND_PACKAGE_<MISSING>); then find_package must fail, naming it
#                    and what needs it, and nothing is built
foreach(variable WORK CONSUMER_SOURCE BUILD_NAME CONFIG GENERATOR CXX_COMPILER CXX_STANDARD)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check.cmake: ${variable} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/Work.cmake)
set(CONSUMER_BUILD "${WORK}/${BUILD_NAME}")

function(run_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status})")
  endif()
endfunction()

file(REMOVE_RECURSE "${CONSUMER_BUILD}")

# A module built with the sanitizers loads only into a program that has their runtime.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
set(configure ${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${CONSUMER_BUILD}" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${CONFIG}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
  "-DCMAKE_CXX_STANDARD=${CXX_STANDARD}" "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)

if(DEFINED MISSING)
  execute_process(COMMAND ${configure} "-DCMAKE_DISABLE_FIND_PACKAGE_${MISSING}=ON"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(status EQUAL 0)
    message(FATAL_ERROR "the consumer was configured without ${MISSING}")
  endif()
  # find_package's report of the package's reason, one text whatever CMake wraps it into.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")
  set(reason "the host library installed with the module, lib/libzorhost.so, needs the shared library of "
             "${MISSING}, and the package ${MISSING} was not found")
  string(CONCAT reason ${reason})
  string(FIND "${said}" "${reason}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "find_package failed without saying: ${reason}")
  endif()
  return()
endif()

run_step("configuring the consumer" ${configure})
run_step("building the consumer" ${CMAKE_COMMAND} --build "${CONSUMER_BUILD}" --config "${CONFIG}")
set(program "${CONSUMER_BUILD}/mek_consumer")
if(EXISTS "${CONSUMER_BUILD}/${CONFIG}/mek_consumer")
  set(program "${CONSUMER_BUILD}/${CONFIG}/mek_consumer")  # a multi-configuration generator
endif()
run_step("running the consumer" "${program}" "${PREFIX}")

# The conformance probe from the prefix, loaded into the stand-in host (ZORHOST): its example
# replays as it does from the build tree, allocation sizes aside.
if(DEFINED ZORHOST AND DEFINED PROBE_SCENARIO)
  file(GLOB_RECURSE probe "${PREFIX}/*MEKConformanceProbe.so")
  list(LENGTH probe found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "the prefix holds ${found} conformance probes, not one")
  endif()
  execute_process(COMMAND "${ZORHOST}" run "${PROBE_SCENARIO}.jsonl" --module "${probe}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE got ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed probe's replay failed (${status}): ${errors}")
  endif()
  file(READ "${PROBE_SCENARIO}.expected.jsonl" want)
  foreach(text got want)
    string(REGEX REPLACE "\"size\":[0-9]+" "\"size\":N" ${text} "${${text}}")
  endforeach()
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "the installed probe's replay differs from ${PROBE_SCENARIO}.expected.jsonl:\n${got}")
  endif()
endif()
