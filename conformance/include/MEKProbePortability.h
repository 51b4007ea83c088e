// The probe's compiler-specific constructs: its exports and the section of its registration table.
//
// They are those of every plug-in of this tree, written here again so that the probe is built from
// the host's boundary headers alone and shares no header with the plug-in it checks hosts for.
#pragma once

// Marks the probe's exports; every other symbol is hidden. On Windows the marked symbols are the
// DLL's whole export table; elsewhere the linker's version script (MEKConformanceProbe.exports)
// keeps exactly them global.
#if defined(_WIN32)
#define MEK_PROBE_EXPORT __declspec(dllexport)
#else
#define MEK_PROBE_EXPORT __attribute__((visibility("default")))
#endif

// The registration table's section, which holds nothing else; a Windows image keeps section names
// of at most eight characters. The name is the one cmake/MEKModule.cmake gives the image check.
#if defined(_MSC_VER)
#pragma section(".mekreg", read)
#define MEK_PROBE_IN_REGISTRATION_SECTION __declspec(allocate(".mekreg"))
#elif defined(_WIN32)
#define MEK_PROBE_IN_REGISTRATION_SECTION __attribute__((section(".mekreg"), used))
#else
#define MEK_PROBE_IN_REGISTRATION_SECTION __attribute__((section(".mek_registration"), used))
#endif
