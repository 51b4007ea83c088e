// Texts as the pages' JavaScript engine holds them: CESU-8 out, its extended UTF-8 back.
#include "hostsim/EngineText.h"

#include <cstddef>
#include <cstdint>

#include "hostsim/Text.h"

namespace hostsim {

// Converts texts between UTF-16 and the byte form of the pages' JavaScript engine. EngineText
// encodes the 16-bit units one by one, so a surrogate pair leaves as two separate sequences;
// FromEngineText takes such halves back as they are, and also reads longer sequences, with U+FFFD
// for what it cannot decode.
std::string EngineText(std::u16string_view iText) {
  std::string out;
  out.reserve(iText.size() * 3);
  for (const char16_t unit : iText) AppendUtf8(out, unit);
  return out;
}

std::u16string FromEngineText(std::string_view iBytes) {
  const std::size_t length = iBytes.size();
  std::u16string out;
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(iBytes.data());
  std::size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    // The lead byte's leading ones count the bytes of the sequence: up to 7 in Duktape's form.
    int ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones))) ++ones;
    // One leading one is a continuation byte without its lead (0x80 to 0xBF); eight is 0xFF, which
    // starts no sequence.
    if (ones == 1 || ones == 8) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    const int continuation = ones == 0 ? 0 : ones - 1;
    uint64_t code = lead & (0xFF >> (ones + 1));
    bool complete = i + static_cast<std::size_t>(continuation) < length;
    for (int k = 1; complete && k <= continuation; ++k) {
      const unsigned char next = bytes[i + static_cast<std::size_t>(k)];
      if ((next & 0xC0) != 0x80)
        complete = false;
      else
        code = (code << 6) | (next & 0x3F);
    }
    // A broken sequence costs its lead byte alone; the bytes after it are read afresh, so a valid
    // character there survives.
    if (!complete) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(continuation) + 1;
    if (code <= 0xFFFF) {
      out += static_cast<char16_t>(code);
    } else if (code <= 0x10FFFF) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += u'\uFFFD';
    }
  }
  return out;
}

}  // namespace hostsim
