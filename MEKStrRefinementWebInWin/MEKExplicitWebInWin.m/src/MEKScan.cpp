// The scanning primitives called once per text: counting the pieces between separators.
#include "MEKScan.h"

#include <algorithm>
#include <limits>

namespace {

// Counts the pieces that start in iText[iFrom, end); ioAfterSeparator tells whether the unit
// before iFrom was a separator (the start of the text counts as one) and is left telling it of the
// last unit.
std::size_t CountPieceStarts(std::u16string_view iText, std::size_t iFrom, char16_t iSeparator,
                             bool& ioAfterSeparator) {
  std::size_t count = 0;
  for (std::size_t i = iFrom; i < iText.size(); ++i) {
    const bool isSeparator = iText[i] == iSeparator;
    if (!isSeparator && ioAfterSeparator) ++count;
    ioAfterSeparator = isSeparator;
  }
  return count;
}

int AtMostIntMax(std::size_t iCount) {
  return static_cast<int>(std::min<std::size_t>(iCount, std::numeric_limits<int>::max()));
}

}  // namespace

int MEKCountPiecesPlain(std::u16string_view iText, char16_t iSeparator) {
  bool afterSeparator = true;
  return AtMostIntMax(CountPieceStarts(iText, 0, iSeparator, afterSeparator));
}

int MEKCountPieces(std::u16string_view iText, char16_t iSeparator) {
  std::size_t count = 0;
  std::size_t i = 0;
  bool afterSeparator = true;
#if MEK_HAVE_SSE2
  // Eight units at a time.
  const __m128i separator = _mm_set1_epi16(static_cast<short>(iSeparator));
  for (; i + 8 <= iText.size(); i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iText.data() + i));
    // One bit per unit, set for a separator.
    const unsigned separators = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(units, separator), _mm_setzero_si128())));
    if (separators == 0) {
      // The usual block: inside a piece, or the start of one.
      if (afterSeparator) ++count;
      afterSeparator = false;
      continue;
    }
    // A piece starts at each unit that is no separator and follows one.
    const unsigned followsSeparator = ((separators << 1) | (afterSeparator ? 1u : 0u)) & 0xFFu;
    count += static_cast<std::size_t>(MEKPopCount(~separators & followsSeparator & 0xFFu));
    afterSeparator = (separators & 0x80u) != 0;
  }
#endif
  return AtMostIntMax(count + CountPieceStarts(iText, i, iSeparator, afterSeparator));
}
