// Texts between a scenario's JSON and the stand-in: a lone surrogate written as an escape ("\ud800"
// alone) is one UTF-16 code unit, as the module and the pages see texts, although JSON readers
// that want Unicode refuse it; and output records escape U+2028 and U+2029, which readers that split
// lines on them would take for line ends.
#include "scenario/ScenarioRunner.h"

namespace zorhost::scenario {
namespace {

bool IsHighSurrogate(uint32_t iUnit) { return iUnit >= 0xD800 && iUnit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t iUnit) { return iUnit >= 0xDC00 && iUnit <= 0xDFFF; }

int HexValue(char iChar) {
  if (iChar >= '0' && iChar <= '9') return iChar - '0';
  if (iChar >= 'a' && iChar <= 'f') return iChar - 'a' + 10;
  if (iChar >= 'A' && iChar <= 'F') return iChar - 'A' + 10;
  return -1;
}

// The unit of a "\uXXXX" escape starting at iText[iAt] ('\\'), or -1.
long EscapedUnit(const std::string& iText, std::size_t iAt) {
  if (iAt + 6 > iText.size() || iText[iAt] != '\\' || iText[iAt + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = iAt + 2; k < iAt + 6; ++k) {
    const int digit = HexValue(iText[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

std::string Escape(uint32_t iUnit) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(iUnit));
  return text;
}

void AppendUtf8(std::string& ioText, uint32_t iCodePoint) {
  if (iCodePoint < 0x80) {
    ioText += static_cast<char>(iCodePoint);
  } else if (iCodePoint < 0x800) {
    ioText += static_cast<char>(0xC0 | (iCodePoint >> 6));
    ioText += static_cast<char>(0x80 | (iCodePoint & 0x3F));
  } else if (iCodePoint < 0x10000) {
    ioText += static_cast<char>(0xE0 | (iCodePoint >> 12));
    ioText += static_cast<char>(0x80 | ((iCodePoint >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (iCodePoint & 0x3F));
  } else {
    ioText += static_cast<char>(0xF0 | (iCodePoint >> 18));
    ioText += static_cast<char>(0x80 | ((iCodePoint >> 12) & 0x3F));
    ioText += static_cast<char>(0x80 | ((iCodePoint >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (iCodePoint & 0x3F));
  }
}

// A lone surrogate travels through the JSON reader as a code point of a block of plane 16's private
// use area that the line does not use (a stand-in), and is put back afterwards in the generalised
// UTF-8 form of the surrogate itself, which U16 decodes to the one unit.
constexpr uint32_t kBlockSize = 0x800;
constexpr uint32_t kPlane16 = 0x100000;

// Code points of plane 16 the line holds, raw or escaped: the stand-in block must be free of them.
std::vector<bool> UsedBlocks(const std::string& iLine) {
  std::vector<bool> used(0x10000 / kBlockSize, false);
  for (std::size_t i = 0; i < iLine.size(); ++i) {
    const auto lead = static_cast<unsigned char>(iLine[i]);
    if (lead == 0xF4 && i + 3 < iLine.size()) {
      const uint32_t code = (0x4u << 18) | ((static_cast<unsigned char>(iLine[i + 1]) & 0x3Fu) << 12) |
                            ((static_cast<unsigned char>(iLine[i + 2]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(iLine[i + 3]) & 0x3Fu);
      if (code >= kPlane16 && code < kPlane16 + 0x10000) used[(code - kPlane16) / kBlockSize] = true;
    }
    const long high = EscapedUnit(iLine, i);
    const long low = high >= 0 ? EscapedUnit(iLine, i + 6) : -1;
    if (high >= 0xDBC0 && high <= 0xDBFF && IsLowSurrogate(static_cast<uint32_t>(low))) {
      const uint32_t code = 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
      used[(code - kPlane16) / kBlockSize] = true;
    }
  }
  return used;
}

void RestoreSurrogates(Json& ioValue, uint32_t iBase) {
  if (ioValue.is_string()) {
    std::string& text = ioValue.get_ref<std::string&>();
    std::string out;
    bool changed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (lead == 0xF4 && i + 3 < text.size()) {
        const uint32_t code = (0x4u << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                              ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                              (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
        if (code >= iBase && code < iBase + kBlockSize) {
          AppendUtf8(out, 0xD800 + (code - iBase));
          i += 3;
          changed = true;
          continue;
        }
      }
      out += text[i];
    }
    if (changed) text = std::move(out);
  } else if (ioValue.is_array() || ioValue.is_object()) {
    for (Json& member : ioValue) RestoreSurrogates(member, iBase);
  }
}

}  // namespace

Json ParseScenarioLine(const std::string& iLine, int iNumber) {
  // Escapes of lone surrogates inside strings, with their positions.
  std::vector<std::pair<std::size_t, uint32_t>> lone;
  bool inString = false;
  for (std::size_t i = 0; i < iLine.size(); ++i) {
    const char c = iLine[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      const long unit = EscapedUnit(iLine, i);
      if (unit < 0) {
        ++i;  // any other escape: its second character is no quote or backslash of its own
        continue;
      }
      const long next = EscapedUnit(iLine, i + 6);
      if (IsHighSurrogate(static_cast<uint32_t>(unit)) && IsLowSurrogate(static_cast<uint32_t>(next))) {
        i += 11;
        continue;
      }
      if (IsHighSurrogate(static_cast<uint32_t>(unit)) || IsLowSurrogate(static_cast<uint32_t>(unit)))
        lone.emplace_back(i, static_cast<uint32_t>(unit));
      i += 5;
    }
  }
  std::string text = iLine;
  uint32_t base = 0;
  if (!lone.empty()) {
    const std::vector<bool> used = UsedBlocks(iLine);
    std::size_t block = 0;
    while (block < used.size() && used[block]) ++block;
    if (block == used.size())
      throw ScenarioError{iNumber, "a line with a lone surrogate uses every block of plane 16; write it on a line of its own"};
    base = kPlane16 + static_cast<uint32_t>(block) * kBlockSize;
    std::string replaced;
    std::size_t from = 0;
    for (const auto& [at, unit] : lone) {
      const uint32_t code = base + (unit - 0xD800);
      replaced.append(text, from, at - from);
      replaced += Escape(0xD800 + ((code - 0x10000) >> 10)) + Escape(0xDC00 + ((code - 0x10000) & 0x3FF));
      from = at + 6;
    }
    replaced.append(text, from, std::string::npos);
    text = std::move(replaced);
  }
  Json command;
  try {
    command = Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw ScenarioError{iNumber, "malformed JSON at byte " + std::to_string(error.byte)};
  }
  if (base != 0) RestoreSurrogates(command, base);
  return command;
}

std::u16string U16(const std::string& iUtf8) {
  // The generalised UTF-8 of a surrogate (ED A0..BF xx) is one unit; everything else is UTF-8 as the
  // host reads it.
  if (iUtf8.find('\xED') == std::string::npos)
    return hostsim::U16String(ZORUnicodeString::BuildFromUTF8(iUtf8.data(), iUtf8.size()));
  std::u16string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i + 2 < iUtf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(iUtf8[i]);
    const auto second = static_cast<unsigned char>(iUtf8[i + 1]);
    const auto third = static_cast<unsigned char>(iUtf8[i + 2]);
    if (lead != 0xED || second < 0xA0 || second > 0xBF || (third & 0xC0) != 0x80) continue;
    out += hostsim::U16String(ZORUnicodeString::BuildFromUTF8(iUtf8.data() + from, i - from));
    out += static_cast<char16_t>(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F));
    i += 2;
    from = i + 1;
  }
  out += hostsim::U16String(ZORUnicodeString::BuildFromUTF8(iUtf8.data() + from, iUtf8.size() - from));
  return out;
}

std::string Units8(const std::u16string& iText) {
  std::string out;
  out.reserve(iText.size());
  for (std::size_t i = 0; i < iText.size(); ++i) {
    const uint32_t unit = iText[i];
    if (IsHighSurrogate(unit) && i + 1 < iText.size() && IsLowSurrogate(iText[i + 1])) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (iText[i + 1] - 0xDC00u));
      ++i;
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

namespace {

// Whether a string holds the generalised UTF-8 of a surrogate; the plane-16 blocks its text uses.
bool HoldsSurrogates(const Json& iValue, std::vector<bool>& ioUsed) {
  bool holds = false;
  if (iValue.is_string()) {
    const std::string& text = iValue.get_ref<const std::string&>();
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
      if (text[i] == '\xED' && static_cast<unsigned char>(text[i + 1]) >= 0xA0) holds = true;
    const std::vector<bool> used = UsedBlocks(text);
    for (std::size_t b = 0; b < used.size(); ++b) ioUsed[b] = ioUsed[b] || used[b];
  } else if (iValue.is_array() || iValue.is_object()) {
    for (const Json& member : iValue) holds = HoldsSurrogates(member, ioUsed) || holds;
  }
  return holds;
}

// Surrogates become the plane-16 code points of the block at iBase, for the JSON writer.
void HideSurrogates(Json& ioValue, uint32_t iBase) {
  if (ioValue.is_string()) {
    std::string& text = ioValue.get_ref<std::string&>();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto second = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (text[i] == '\xED' && second >= 0xA0 && second <= 0xBF) {
        const uint32_t unit = 0xD000 | ((second & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        AppendUtf8(out, iBase + (unit - 0xD800));
        i += 2;
        continue;
      }
      out += text[i];
    }
    text = std::move(out);
  } else if (ioValue.is_array() || ioValue.is_object()) {
    for (Json& member : ioValue) HideSurrogates(member, iBase);
  }
}

}  // namespace

std::string RecordText(const Json& iRecord) {
  // A lone surrogate a page received (Units8) is written as its escape.
  std::vector<bool> used(0x10000 / kBlockSize, false);
  uint32_t base = 0;
  Json hidden;
  const Json* record = &iRecord;
  if (HoldsSurrogates(iRecord, used)) {
    std::size_t block = 0;
    while (block < used.size() && used[block]) ++block;
    if (block < used.size()) {
      base = kPlane16 + static_cast<uint32_t>(block) * kBlockSize;
      hidden = iRecord;
      HideSurrogates(hidden, base);
      record = &hidden;
    }
  }
  std::string text = record->dump(-1, ' ', false, Json::error_handler_t::replace);
  // U+2028 and U+2029 can only stand inside strings here, where their escapes mean the same.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    if (base != 0 && text[i] == '\xF4' && i + 3 < text.size()) {
      const uint32_t code = (0x4u << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                            ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      if (code >= base && code < base + kBlockSize) {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(0xD800 + (code - base)));
        out += escape;
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace zorhost::scenario
