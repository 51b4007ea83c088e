// The code units of a host Unicode text, for the stand-in and its tests: read in place, or copied
// into a standard string of their own. Only the text's public view (ConvertToWChar and
// GetLengthInChar) is used, as a module would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ZORFoundation.h"

namespace hostsim {

// Valid while iText lives unchanged.
inline std::u16string_view View(const ZORUnicodeString& iText) {
  return {iText.ConvertToWChar(), static_cast<std::size_t>(iText.GetLengthInChar())};
}

inline std::u16string U16String(const ZORUnicodeString& iText) { return std::u16string(View(iText)); }

}  // namespace hostsim
