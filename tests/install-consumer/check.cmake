# Installs a build into a fresh prefix, then configures, builds and runs the consumer project
# against that prefix alone. Run with cmake -P and:
#   BUILD_DIR        the build to install        PREFIX          the prefix (emptied first)
#   CONSUMER_SOURCE  this folder                 CONSUMER_BUILD  the consumer's build folder
#   CONFIG           the configuration           GENERATOR, CXX_COMPILER, SANITIZE (ON/OFF)
foreach(variable BUILD_DIR PREFIX CONSUMER_SOURCE CONSUMER_BUILD CONFIG GENERATOR CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check.cmake: ${variable} is not set")
  endif()
endforeach()

function(run_step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status})")
  endif()
endfunction()

# The module the environment names (MEK_MODULE_PATH, as the test suite's programs take it) takes
# the installed module's place, as the one built into it would: its run path set to the prefix's.
# Its prefix and the consumer's build go into the temporary folder then, which runs side by side
# (the seeded-fault run's) each have of their own.
set(module "")
if(DEFINED ENV{MEK_MODULE_PATH} AND NOT "$ENV{MEK_MODULE_PATH}" STREQUAL "")
  set(module "$ENV{MEK_MODULE_PATH}")
  if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
    set(PREFIX "$ENV{TMPDIR}/install-consumer/prefix")
    set(CONSUMER_BUILD "$ENV{TMPDIR}/install-consumer/build")
  endif()
endif()

file(REMOVE_RECURSE "${PREFIX}" "${CONSUMER_BUILD}")
run_step("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}" --config "${CONFIG}")
if(module)
  get_filename_component(name "${module}" NAME)
  file(GLOB_RECURSE installed "${PREFIX}/${name}")
  list(LENGTH installed found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "the prefix holds ${found} files named ${name}, not one")
  endif()
  file(COPY_FILE "${module}" "${installed}")
  if(NOT WIN32)
    file(RPATH_SET FILE "${installed}" NEW_RPATH "$ORIGIN")
  endif()
endif()

# A module built with the sanitizers loads only into a program that has their runtime.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
run_step("configuring the consumer" ${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${CONSUMER_BUILD}" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_BUILD_TYPE=${CONFIG}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
  "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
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
