// Scanning primitives over UTF-16 code units, each in a fast form (SSE2 where the target has it)
// and a plain reference form that gives the same result one unit at a time.
//
// Page messages and script arguments run to megabytes (a filter of tens of thousands of paths), so
// the codec and the dialog's controller scan them with these. The forms the codec calls in its
// inner loops are defined here, inline; the others in MEKScan.cpp. Without SSE2 each fast form is
// its plain form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MEKPortability.h"

#if MEK_HAVE_SSE2
#include <emmintrin.h>
#endif

// Units of a block of MEKScriptEscapeBits.
inline constexpr std::size_t kMEKScanBlock = 16;

// The position of the first iUnit in iText[iFrom, iEnd), or iEnd.
inline std::size_t MEKFindUnitPlain(const char16_t* iText, std::size_t iFrom, std::size_t iEnd, char16_t iUnit) {
  for (std::size_t i = iFrom; i < iEnd; ++i)
    if (iText[i] == iUnit) return i;
  return iEnd;
}

inline std::size_t MEKFindUnit(const char16_t* iText, std::size_t iFrom, std::size_t iEnd, char16_t iUnit) {
  std::size_t i = iFrom;
#if MEK_HAVE_SSE2
  // Eight units at a time; the mask has two bits per unit.
  const __m128i unit = _mm_set1_epi16(static_cast<short>(iUnit));
  for (; i + 8 <= iEnd; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iText + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, unit));
    if (mask != 0) return i + static_cast<std::size_t>(MEKLowestSetBit(static_cast<unsigned>(mask))) / 2;
  }
#endif
  return MEKFindUnitPlain(iText, i, iEnd, iUnit);
}

// Whether a single-quoted script string writes iUnit as an escape: backslash, single quote, CR, LF,
// U+2028 and U+2029.
constexpr bool MEKIsScriptEscape(char16_t iUnit) {
  return iUnit == u'\\' || iUnit == u'\'' || iUnit == u'\r' || iUnit == u'\n' || iUnit == u'\u2028' ||
         iUnit == u'\u2029';
}

// One bit per unit of iBlock[0, kMEKScanBlock), the lowest for the first unit, set where
// MEKIsScriptEscape holds.
inline uint32_t MEKScriptEscapeBitsPlain(const char16_t* iBlock) {
  uint32_t bits = 0;
  for (std::size_t i = 0; i < kMEKScanBlock; ++i)
    if (MEKIsScriptEscape(iBlock[i])) bits |= uint32_t{1} << i;
  return bits;
}

inline uint32_t MEKScriptEscapeBits(const char16_t* iBlock) {
#if MEK_HAVE_SSE2
  const __m128i backslash = _mm_set1_epi16(u'\\');
  const __m128i quote = _mm_set1_epi16(u'\'');
  const __m128i carriageReturn = _mm_set1_epi16(u'\r');
  const __m128i lineFeed = _mm_set1_epi16(u'\n');
  // U+2028 and U+2029 differ in their lowest bit only.
  const __m128i separatorBits = _mm_set1_epi16(static_cast<short>(0xFFFE));
  const __m128i separator = _mm_set1_epi16(0x2028);
  auto hitsOf = [&](__m128i iUnits) {
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(iUnits, backslash), _mm_cmpeq_epi16(iUnits, quote));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(iUnits, carriageReturn));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(iUnits, lineFeed));
    return _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_and_si128(iUnits, separatorBits), separator));
  };
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iBlock));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iBlock + 8));
  // Packed to one byte, then one bit, per unit.
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(hitsOf(low), hitsOf(high))));
#else
  return MEKScriptEscapeBitsPlain(iBlock);
#endif
}

// The pieces of iText between iSeparator units, as the host's tokenizer cuts it: runs of other
// units, each counted where it starts. At most the largest int.
int MEKCountPieces(std::u16string_view iText, char16_t iSeparator);
int MEKCountPiecesPlain(std::u16string_view iText, char16_t iSeparator);
