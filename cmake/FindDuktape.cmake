# FindDuktape: the Duktape JavaScript engine's shared library and header (Debian's duktape-dev), as
# the imported target Duktape::Duktape. Its pkg-config file, when there is one, tells where to look.
# Used by the stand-in's build and by the installed package's configuration, which checks for the
# engine the installed host library needs.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(PC_Duktape QUIET duktape)
endif()
find_library(Duktape_LIBRARY NAMES duktape HINTS ${PC_Duktape_LIBRARY_DIRS})
find_path(Duktape_INCLUDE_DIR duktape.h HINTS ${PC_Duktape_INCLUDE_DIRS})
mark_as_advanced(Duktape_LIBRARY Duktape_INCLUDE_DIR)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Duktape REQUIRED_VARS Duktape_LIBRARY Duktape_INCLUDE_DIR)

if(Duktape_FOUND AND NOT TARGET Duktape::Duktape)
  add_library(Duktape::Duktape UNKNOWN IMPORTED)
  set_target_properties(Duktape::Duktape PROPERTIES
    IMPORTED_LOCATION "${Duktape_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Duktape_INCLUDE_DIR}")
endif()
