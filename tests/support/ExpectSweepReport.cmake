# Runs `zorhost run --sweep` on a module built with a deliberate fault and checks its report:
#   - the exit status is 1 (some point had a problem) and the last line counts the points, with at
#     least one point with problems (so the clean counting run passed and something was swept);
#   - one reported point is the failed call of CALL alone (`point call:N: call point N (CALL) failed
#     alone: host fault ...`, the same N twice), and the lines shown under it match FINDING.
# The whole output is printed, so that a failing run shows what the sweep said.
#
# cmake -DPROGRAM=zorhost -DSCENARIO=file.jsonl -DMODULE=lib.so "-DOPTIONS=--jobs 4"
#       -DCALL=SetController "-DFINDING=regex" -P ExpectSweepReport.cmake
foreach(required PROGRAM SCENARIO MODULE CALL FINDING)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "ExpectSweepReport: ${required} not given")
  endif()
endforeach()
separate_arguments(options UNIX_COMMAND "${OPTIONS}")

execute_process(COMMAND ${PROGRAM} run --sweep ${SCENARIO} ${options} --module ${MODULE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")

set(problems "")
if(NOT status STREQUAL "1")
  list(APPEND problems "the exit status is ${status}, not 1")
endif()
if(NOT out MATCHES "zorhost: sweep: [0-9]+ points, [1-9][0-9]* points? with problems\n$")
  list(APPEND problems "the last line does not give the number of points with at least one point with problems")
endif()

# Each reported point: its line and the indented lines of its run's standard error under it.
# Semicolons would split the list of blocks.
string(REPLACE ";" "," scanned "${out}")
string(REGEX MATCHALL "point [^\n]*\n(    [^\n]*\n)*" blocks "${scanned}")
set(named FALSE)
foreach(block IN LISTS blocks)
  if(block MATCHES "^point call:([0-9]+): call point ([0-9]+) \\(${CALL}\\) failed alone: host fault[^\n]*\n")
    # FINDING is looked for in the lines under the point's own (whose text names every kind of problem).
    set(point "${CMAKE_MATCH_1}")
    set(callPoint "${CMAKE_MATCH_2}")
    string(LENGTH "${CMAKE_MATCH_0}" header)
    string(SUBSTRING "${block}" ${header} -1 shown)
    if(point STREQUAL callPoint AND shown MATCHES "${FINDING}")
      set(named TRUE)
    endif()
  endif()
endforeach()
if(NOT named)
  list(APPEND problems "no reported point is the failed ${CALL} alone with a line matching \"${FINDING}\"")
endif()

if(problems)
  list(JOIN problems "; " shown)
  message(FATAL_ERROR "ExpectSweepReport: ${shown}")
endif()
