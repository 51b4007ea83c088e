// Uses every construct of MEKPortability.h, so that compiling this file alone for an MSVC target
// checks the header's MSVC branch on a machine without MSVC (see tests/CMakeLists.txt).
#include "MEKPortability.h"

#if !defined(_MSC_VER)
#error "for an MSVC target only"
#endif

namespace {

using Entry = int (*)();
int First() { return 1; }
MEK_IN_REGISTRATION_SECTION const Entry RegistrationTable[] = {nullptr, &First};

}  // namespace

// The table's address leaves the file, as the module object takes it.
MEK_EXPORT const Entry* Table() { return RegistrationTable; }

MEK_EXPORT int Scan(unsigned int iBits, const void* iAddress) {
  MEKPrefetch(iAddress);
  static_assert(MEKPopCountByHalves(0xF0F0u) == 8);
  return MEKPopCount(iBits) + MEKLowestSetBit(iBits | 1u) + MEK_HAVE_SSE2;
}
