// Compiler-specific constructs of the module, each in a GCC/Clang form and an MSVC form: export
// and visibility, the registration table's section, SSE2, bit scans and prefetch.
//
// The MSVC forms are taken wherever _MSC_VER is defined, by clang-cl as well; MinGW's GCC takes
// the GCC/Clang forms. This header includes nothing of the standard library, so that its MSVC
// branch can be compiled alone by a compiler that targets MSVC without MSVC's headers.
#pragma once

#if defined(_MSC_VER)
#include <intrin.h>
#endif

// Marks the module's exports; every other symbol of the module is hidden. On Windows the marked
// symbols are the DLL's whole export table; elsewhere they have default visibility and the linker's
// version script (MEKExplicitWebInWin.exports) keeps exactly the listed ones global.
#if defined(_WIN32)
#define MEK_EXPORT __declspec(dllexport)
#else
#define MEK_EXPORT __attribute__((visibility("default")))
#endif

// The section of the registration table, which holds nothing else, so that nothing is placed
// between its entries. A Windows image keeps section names of at most eight characters.
#if defined(_WIN32)
#define MEK_REGISTRATION_SECTION_NAME ".mekreg"
#else
#define MEK_REGISTRATION_SECTION_NAME ".mek_registration"
#endif

// Put before the definition of the registration table: places it in its section and keeps it
// there although nothing in the image reads it by name. MSVC's linker keeps it as it is: the
// module object refers to it.
#if defined(_MSC_VER)
#pragma section(".mekreg", read)
#define MEK_IN_REGISTRATION_SECTION __declspec(allocate(MEK_REGISTRATION_SECTION_NAME))
#else
#define MEK_IN_REGISTRATION_SECTION __attribute__((section(MEK_REGISTRATION_SECTION_NAME), used))
#endif

// 1 where the target has SSE2 (every x86-64 processor has), 0 elsewhere. MSVC says so by its
// target and /arch setting rather than by __SSE2__.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define MEK_HAVE_SSE2 1
#else
#define MEK_HAVE_SSE2 0
#endif

// The number of set bits, counted by halves, quarters and bytes: the form of a processor without
// a population-count instruction.
constexpr int MEKPopCountByHalves(unsigned int iBits) {
  iBits = iBits - ((iBits >> 1) & 0x55555555u);
  iBits = (iBits & 0x33333333u) + ((iBits >> 2) & 0x33333333u);
  iBits = (iBits + (iBits >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((iBits * 0x01010101u) >> 24);
}
static_assert(MEKPopCountByHalves(0u) == 0 && MEKPopCountByHalves(1u) == 1 && MEKPopCountByHalves(0x80u) == 1 &&
              MEKPopCountByHalves(0xFFu) == 8 && MEKPopCountByHalves(0xA5A5A5A5u) == 16 &&
              MEKPopCountByHalves(0xFFFFFFFFu) == 32);

// The number of set bits of iBits. MSVC's __popcnt is the POPCNT instruction whatever the /arch
// setting, and processors before AVX may lack it: it is used only where AVX is the target.
inline int MEKPopCount(unsigned int iBits) {
#if defined(_MSC_VER) && defined(__AVX__)
  return static_cast<int>(__popcnt(iBits));
#elif defined(_MSC_VER)
  return MEKPopCountByHalves(iBits);
#else
  return __builtin_popcount(iBits);
#endif
}

// The position of the lowest set bit of iBits, which must not be 0.
inline int MEKLowestSetBit(unsigned int iBits) {
#if defined(_MSC_VER)
  unsigned long position = 0;
  _BitScanForward(&position, iBits);
  return static_cast<int>(position);
#else
  return __builtin_ctz(iBits);
#endif
}

// A hint that the memory at iAddress is read soon. Nothing is read now: any address will do.
inline void MEKPrefetch(const void* iAddress) {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_prefetch(static_cast<const char*>(iAddress), _MM_HINT_T0);
#elif defined(_MSC_VER)
  (void)iAddress;
#else
  __builtin_prefetch(iAddress);
#endif
}
