# Compiles MsvcBranch.cpp, which uses every construct of MEKPortability.h, with clang for an MSVC
# target into a COFF object, without MSVC's headers or libraries (clang's own <intrin.h>,
# freestanding; nothing is linked), and checks the object: the registration table alone in the
# section ".mekreg" (the size of its two entries), and both functions marked for export.
# Usage: cmake -DCLANG=clang++ -DREADOBJ=llvm-readobj -DTARGET=x86_64-pc-windows-msvc "-DFLAGS=-mavx"
#        -DPOINTER_SIZE=8 -DINCLUDE=... -DSOURCE=MsvcBranch.cpp -DOBJECT=out.obj -P CheckMsvcBranch.cmake
foreach(variable CLANG READOBJ TARGET POINTER_SIZE INCLUDE SOURCE OBJECT)
  if(NOT DEFINED ${variable} OR "${${variable}}" STREQUAL "")
    message(FATAL_ERROR "CheckMsvcBranch: ${variable} is not given")
  endif()
endforeach()
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
get_filename_component(folder ${OBJECT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})

execute_process(COMMAND ${CLANG} --target=${TARGET} ${flags} -std=c++20 -fms-extensions -fms-compatibility
                        -ffreestanding -O2 -Wall -Wextra -Werror -I${INCLUDE} -c ${SOURCE} -o ${OBJECT}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "CheckMsvcBranch: ${TARGET} ${FLAGS}: the MSVC branch does not compile:\n${out}${err}")
endif()

execute_process(COMMAND ${READOBJ} --sections --coff-directives ${OBJECT}
                RESULT_VARIABLE result OUTPUT_VARIABLE object ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "CheckMsvcBranch: ${READOBJ} failed: ${err}")
endif()
if(NOT object MATCHES "Format: COFF-")
  message(FATAL_ERROR "CheckMsvcBranch: ${TARGET}: not a COFF object:\n${object}")
endif()
math(EXPR size "2 * ${POINTER_SIZE}")
if(NOT object MATCHES "Name: \\.mekreg [^\n]*\n[^}]*RawDataSize: ${size}\n")
  message(FATAL_ERROR "CheckMsvcBranch: ${TARGET}: no section .mekreg of ${size} bytes:\n${object}")
endif()
foreach(name Table Scan)
  if(NOT object MATCHES "Directive\\(s\\):[^\n]*/EXPORT:\"\\?${name}@")
    message(FATAL_ERROR "CheckMsvcBranch: ${TARGET}: ${name} is not marked for export:\n${object}")
  endif()
endforeach()
