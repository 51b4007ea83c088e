// The module's scanning primitives (MEKScan.h, and the bit scans of MEKPortability.h), compiled
// from the module's own sources: each fast form against its plain reference form, and the piece
// count against Reference.h, on every start and end near the edges of the input, so that each
// position of an SSE2 block and each tail length is reached.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "MEKScan.h"
#include "Reference.h"

namespace {

using mekfuzz::Check;

// Starts and ends of the ranges scanned lie within two blocks of an edge of the text.
constexpr std::size_t kEdge = 2 * kMEKScanBlock + 1;

std::string Where(const char* iWhat, std::size_t iFrom, std::size_t iEnd, std::size_t iSize) {
  return std::string(iWhat) + " over [" + std::to_string(iFrom) + ", " + std::to_string(iEnd) + ") of " +
         std::to_string(iSize) + " units";
}

void CheckFindUnit(const std::u16string& iText, char16_t iUnit) {
  const std::size_t size = iText.size();
  auto check = [&](std::size_t iFrom, std::size_t iEnd) {
    Check(MEKFindUnit(iText.data(), iFrom, iEnd, iUnit) == MEKFindUnitPlain(iText.data(), iFrom, iEnd, iUnit),
          Where("MEKFindUnit", iFrom, iEnd, size));
  };
  // Every start near the beginning to the end, the beginning to every end near the end, and every
  // short range near the beginning.
  for (std::size_t edge = 0; edge < kEdge && edge <= size; ++edge) {
    check(edge, size);
    check(0, size - edge);
    for (std::size_t end = edge; end < edge + kEdge && end <= size; ++end) check(edge, end);
  }
  const std::size_t found = iText.find(iUnit);
  Check(MEKFindUnitPlain(iText.data(), 0, size, iUnit) == (found == std::u16string::npos ? size : found),
        Where("MEKFindUnitPlain", 0, size, size));
}

void CheckScriptEscapeBits(const std::u16string& iText) {
  for (std::size_t at = 0; at + kMEKScanBlock <= iText.size(); ++at) {
    const uint32_t bits = MEKScriptEscapeBitsPlain(iText.data() + at);
    Check(MEKScriptEscapeBits(iText.data() + at) == bits, Where("MEKScriptEscapeBits", at, at + kMEKScanBlock, iText.size()));
    for (std::size_t i = 0; i < kMEKScanBlock; ++i) {
      const char16_t c = iText[at + i];
      const bool escaped = c == u'\\' || c == u'\'' || c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029;
      Check(((bits >> i) & 1u) == (escaped ? 1u : 0u), Where("MEKScriptEscapeBitsPlain", at, at + kMEKScanBlock, iText.size()));
    }
  }
}

void CheckCountPieces(const std::u16string& iText, char16_t iSeparator) {
  const std::u16string_view text(iText);
  for (std::size_t from = 0; from <= text.size() && from < kEdge; ++from) {
    const std::u16string_view rest = text.substr(from);
    const int plain = MEKCountPiecesPlain(rest, iSeparator);
    Check(MEKCountPieces(rest, iSeparator) == plain, Where("MEKCountPieces", from, text.size(), text.size()));
    // The plain form against the reference's pieces, at a start in each half of a block.
    if (from % (kMEKScanBlock / 2) == 0 || from % (kMEKScanBlock / 2) == 5)
      Check(plain == static_cast<int>(mekfuzz::Pieces(std::u16string(rest), iSeparator).size()),
            Where("MEKCountPiecesPlain", from, text.size(), text.size()));
  }
}

void CheckBitScans(const std::u16string& iText) {
  for (std::size_t i = 0; i + 1 < iText.size(); i += 2) {
    const unsigned bits = static_cast<unsigned>(iText[i]) | static_cast<unsigned>(iText[i + 1]) << 16;
    int count = 0;
    for (unsigned rest = bits; rest != 0; rest &= rest - 1) ++count;
    Check(MEKPopCount(bits) == count && MEKPopCountByHalves(bits) == count, "MEKPopCount of " + std::to_string(bits));
    if (bits == 0) continue;
    int lowest = 0;
    while (((bits >> lowest) & 1u) == 0) ++lowest;
    Check(MEKLowestSetBit(bits) == lowest, "MEKLowestSetBit of " + std::to_string(bits));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  const std::u16string text = mekfuzz::Units({reinterpret_cast<const char*>(iData), iSize});
  // The units the module looks for, and whatever unit the input starts with.
  for (const char16_t unit : {u'%', u'[', text.empty() ? u'"' : text[0]}) {
    CheckFindUnit(text, unit);
    CheckCountPieces(text, unit);
  }
  CheckScriptEscapeBits(text);
  CheckBitScans(text);
  return 0;
}
