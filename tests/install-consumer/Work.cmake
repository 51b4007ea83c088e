# The folder the installed-package tests share, WORK (inside the build folder), and PREFIX, the
# prefix in it. When the environment names the module under test (MEK_MODULE_PATH, as the suite's
# programs take it; then MEK_MODULE_UNDER_TEST) and a temporary folder (TMPDIR), the folder is
# TMPDIR/install-consumer instead, which runs side by side (the seeded-fault run's) each have of
# their own. Included by the tests' scripts.
if(NOT DEFINED WORK)
  message(FATAL_ERROR "Work.cmake: WORK is not set")
endif()
set(MEK_MODULE_UNDER_TEST "")
if(DEFINED ENV{MEK_MODULE_PATH} AND NOT "$ENV{MEK_MODULE_PATH}" STREQUAL "")
  set(MEK_MODULE_UNDER_TEST "$ENV{MEK_MODULE_PATH}")
  if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
    set(WORK "$ENV{TMPDIR}/install-consumer")
  endif()
endif()
set(PREFIX "${WORK}/prefix")
