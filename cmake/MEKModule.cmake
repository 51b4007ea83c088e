# mek_add_module(): a plug-in module of this tree, a shared library the host loads into its process.
#
#   mek_add_module(<target>
#     SOURCES <file>...            its sources (generator expressions allowed, e.g. $<TARGET_OBJECTS:..>)
#     [INCLUDE_DIRS <dir>...]      its own include folders
#     [DEFINITIONS <definition>...]
#     [EXPORTS <file>]             the linker version script naming its exports (ELF); a DLL exports
#                                  its dllexport declarations instead
#     [DEFAULT_VISIBILITY]         every symbol visible (a test plug-in whose functions the tests
#                                  look up by name); otherwise only the exports are
#     [OBJECT])                    compile only: an object library with the module's compile
#                                  settings, whose objects a module of the same settings links
#
# A module sees the host only through its boundary headers and takes the host's symbols from the
# host library at load time (mek_module_use_host, the one place that says where the host comes
# from: the stand-in, or the external host's SDK that MEK_HOST_INCLUDE_DIRS and MEK_HOST_LIBRARIES
# name). Every symbol is hidden but the exports, and an undefined symbol fails the link. The
# registration table's section is named by the module's portability header (MEKPortability.h), so
# that a host's own build of the sources needs nothing from here; MEK_REGISTRATION_SECTION is the
# same name, as the target property the image check reads.
#
# The arguments are kept as target properties (MEK_MODULE_*), so that a test-only variant of a
# module can be built from copies of its sources with the same settings (tests/seeded).
#
# Every plug-in so made (not the OBJECT ones) is listed in BUILD/mek-plugins.tsv, one line each:
# the target, its folder relative to the project's sources, and its file. scripts/host-sdk.sh
# compares the lists of a stand-in build and of a build against an external host, so that no
# plug-in of the tree is left out of the latter.
include_guard(GLOBAL)

# The name MEKPortability.h gives the registration section; a Windows image keeps section names of at
# most eight characters.
if(WIN32)
  set(MEK_REGISTRATION_SECTION .mekreg)
else()
  set(MEK_REGISTRATION_SECTION .mek_registration)
endif()

# The host a module is built against: its boundary headers and the libraries that provide them.
# By default the stand-in of this tree: the headers of host/ and the library libzorhost, linked by
# its file rather than as a target, so that a module takes only its symbols from it (none of the
# stand-in's own headers or usage requirements) and the installed package does not depend on the
# stand-in's target. MEK_HOST_INCLUDE_DIRS and MEK_HOST_LIBRARIES name an external host's SDK
# instead (MEK_EXTERNAL_HOST): every module of the tree is then built against it, and the top-level
# CMakeLists leaves the stand-in, its host program, the suites and the benchmarks out.
set(MEK_HOST_INCLUDE_DIRS "" CACHE STRING
    "Include folders of an external host's SDK to build the modules against (empty: the stand-in)")
set(MEK_HOST_LIBRARIES "" CACHE STRING
    "Library files of an external host's SDK that the modules link (with MEK_HOST_INCLUDE_DIRS)")
if(MEK_HOST_INCLUDE_DIRS OR MEK_HOST_LIBRARIES)
  if(NOT MEK_HOST_INCLUDE_DIRS OR NOT MEK_HOST_LIBRARIES)
    message(FATAL_ERROR "an external host needs both MEK_HOST_INCLUDE_DIRS (its headers) and "
                        "MEK_HOST_LIBRARIES (the libraries that export them)")
  endif()
  foreach(dir IN LISTS MEK_HOST_INCLUDE_DIRS)
    if(NOT IS_ABSOLUTE "${dir}" OR NOT IS_DIRECTORY "${dir}")
      message(FATAL_ERROR "MEK_HOST_INCLUDE_DIRS: ${dir} is not the absolute path of a folder")
    endif()
  endforeach()
  foreach(library IN LISTS MEK_HOST_LIBRARIES)
    if(NOT IS_ABSOLUTE "${library}" OR IS_DIRECTORY "${library}" OR NOT EXISTS "${library}")
      message(FATAL_ERROR "MEK_HOST_LIBRARIES: ${library} is not the absolute path of a library file")
    endif()
  endforeach()
  set(MEK_EXTERNAL_HOST TRUE)
else()
  set(MEK_EXTERNAL_HOST FALSE)
endif()

# The stand-in tells the module's calls (its reference accounting, its static-destructor check) by
# their return address, so every host call must return into the module's own code: no sibling
# calls. A module built against an external host keeps the switch, so that the stand-in's suite
# can run against that very build. MSVC has no switch for that; clang-cl takes clang's.
function(mek_module_use_host target)
  get_target_property(type ${target} TYPE)
  if(MEK_EXTERNAL_HOST)
    # A third party's headers: their warnings are not the module's.
    target_include_directories(${target} SYSTEM PRIVATE ${MEK_HOST_INCLUDE_DIRS})
    if(NOT type STREQUAL "OBJECT_LIBRARY")
      target_link_libraries(${target} PRIVATE ${MEK_HOST_LIBRARIES})
    endif()
  else()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/host)
    add_dependencies(${target} zorhost)
    if(NOT type STREQUAL "OBJECT_LIBRARY")
      target_link_libraries(${target} PRIVATE $<TARGET_LINKER_FILE:zorhost>)
    endif()
  endif()
  if(MSVC AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE /clang:-fno-optimize-sibling-calls)
  elseif(NOT MSVC)
    target_compile_options(${target} PRIVATE -fno-optimize-sibling-calls)
  endif()
endfunction()

function(mek_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OBJECT;DEFAULT_VISIBILITY" "EXPORTS" "SOURCES;INCLUDE_DIRS;DEFINITIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mek_add_module(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "mek_add_module(${target}): no SOURCES")
  endif()
  set(sources)
  foreach(source IN LISTS arg_SOURCES)
    if(NOT source MATCHES "^\\$<")
      get_filename_component(source ${source} ABSOLUTE)
    endif()
    list(APPEND sources ${source})
  endforeach()
  set(include_dirs)
  foreach(dir IN LISTS arg_INCLUDE_DIRS)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND include_dirs ${dir})
  endforeach()
  set(exports "")
  if(arg_EXPORTS)
    get_filename_component(exports ${arg_EXPORTS} ABSOLUTE)
  endif()

  if(arg_OBJECT)
    add_library(${target} OBJECT ${sources})
  else()
    add_library(${target} SHARED ${sources})
  endif()
  set_target_properties(${target} PROPERTIES
    MEK_MODULE_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
    MEK_MODULE_SOURCES "${sources}"
    MEK_MODULE_INCLUDE_DIRS "${include_dirs}"
    MEK_MODULE_DEFINITIONS "${arg_DEFINITIONS}"
    MEK_MODULE_EXPORTS "${exports}"
    MEK_MODULE_DEFAULT_VISIBILITY ${arg_DEFAULT_VISIBILITY}
    MEK_REGISTRATION_SECTION ${MEK_REGISTRATION_SECTION})
  target_include_directories(${target} PRIVATE ${include_dirs})
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${MEK_WARNINGS})
  mek_module_use_host(${target})

  # Hidden symbols; a DLL exports only its dllexport declarations, whatever the compiler. GCC would
  # make inline variables and the statics of inline functions unique symbols, which keep a library
  # mapped after dlclose (the stand-in checks that an unloaded module is gone).
  if(NOT MSVC)
    if(NOT arg_DEFAULT_VISIBILITY)
      target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    endif()
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  endif()
  if(arg_OBJECT)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY MEK_PLUGINS ${target})

  if(WIN32)
    # Windows hosts load modules by their plain name. Linkers for Windows fail on an undefined
    # symbol of a DLL by themselves.
    set_target_properties(${target} PROPERTIES PREFIX "")
  elseif(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    if(exports)
      target_link_options(${target} PRIVATE -Wl,--version-script=${exports})
      set_target_properties(${target} PROPERTIES LINK_DEPENDS ${exports})
    endif()
  endif()
endfunction()

# BUILD/mek-plugins.tsv, once every target of the project exists.
function(mek_write_plugin_list)
  get_property(plugins GLOBAL PROPERTY MEK_PLUGINS)
  set(lines "")
  foreach(plugin IN LISTS plugins)
    get_target_property(folder ${plugin} MEK_MODULE_SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    string(APPEND lines "${plugin}\t${folder}\t$<TARGET_FILE:${plugin}>\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/mek-plugins.tsv CONTENT "${lines}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL mek_write_plugin_list)
