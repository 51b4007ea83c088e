// Texts of the stand-in, the host program, the tests and the fuzz targets: the code units of a host
// Unicode text, the conversions between UTF-8, WTF-8 and UTF-16, JSON texts that keep lone
// surrogates, and the text of a result code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ZORFoundation.h"
#include "hostsim/Journal.h"

namespace hostsim {

// ---- The code units of a host text ----
// Only the text's public view (ConvertToWChar and GetLengthInChar) is used, as a module would.

// Valid while iText lives unchanged.
inline std::u16string_view View(const ZORUnicodeString& iText) {
  return {iText.ConvertToWChar(), static_cast<std::size_t>(iText.GetLengthInChar())};
}

inline std::u16string U16String(const ZORUnicodeString& iText) { return std::u16string(View(iText)); }

// ---- UTF-8, WTF-8 and UTF-16 ----
// WTF-8 (generalised UTF-8) is UTF-8 in which a lone surrogate is written with the three bytes it
// would take were it a character, so that any sequence of UTF-16 code units has a byte form. A
// pair of surrogates is always one four-byte sequence.

enum class Utf8Form {
  Utf8,  // lone surrogates are not text: written as U+FFFD, their bytes read as ill-formed
  Wtf8,  // a lone surrogate is written and read as its own three bytes
};

// Appends the bytes of iCodePoint; a surrogate code point takes its three-byte form. Inline: the
// loops over long texts call it for every character.
inline void AppendUtf8(std::string& ioText, char32_t iCodePoint) {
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

// UTF-16 code units as bytes of iForm.
std::string Utf8OfUtf16(std::u16string_view iText, Utf8Form iForm);

// Bytes of iForm as UTF-16 code units, written to oUnits, which has room for iBytes.size() units
// (a byte never gives more than one unit); returns how many were written. Ill-formed bytes give
// U+FFFD once per maximal subpart of a well-formed sequence (RFC 3629's sequences; in WTF-8 also
// the three bytes of a surrogate, ED A0..BF 80..BF, which give that one unit).
std::size_t Utf16OfUtf8(std::string_view iBytes, char16_t* oUnits, Utf8Form iForm);
std::u16string Utf16OfUtf8(std::string_view iBytes, Utf8Form iForm);

inline std::string Wtf8OfUtf16(std::u16string_view iText) { return Utf8OfUtf16(iText, Utf8Form::Wtf8); }
inline std::u16string Utf16OfWtf8(std::string_view iBytes) { return Utf16OfUtf8(iBytes, Utf8Form::Wtf8); }

// ---- JSON texts that keep lone surrogates ----
// A page's JSON.stringify, and a scenario written by hand, may escape a lone surrogate ("\ud800"
// alone): valid JSON, but no Unicode text, which JSON readers that want Unicode refuse. These read
// and write every string, object keys included, as WTF-8, so that it keeps the exact code units.

struct JsonReadError {
  enum Kind {
    Syntax,  // the structure, a number or a literal
    Text,    // a string: not closed, a control character, an unknown escape, bytes not UTF-8
    Depth,   // arrays and objects nested deeper than the limit
  } kind = Syntax;
  std::string what;  // for a string or the depth, what is wrong ("a text holds a control character")
  // Where the reading stops, counted from 1: for Syntax and Text the byte at which nlohmann::json
  // stops reading the same text in which each lone surrogate is an ordinary character (one past the
  // end for a text that ends too early); for Depth the bracket one level too deep.
  std::size_t byte = 0;
};

// No limit on the nesting of arrays and objects.
inline constexpr int kAnyJsonDepth = 0;

// Parses iText as one JSON value, as strictly as nlohmann::json does but for lone surrogate
// escapes, which are kept (a pair of escapes is one character). Structure, numbers and literals are
// read by nlohmann::json. On failure: nullopt, and oError says why and where.
std::optional<Json> ParseJsonKeepingSurrogates(std::string_view iText, JsonReadError& oError,
                                               int iMaxDepth = kAnyJsonDepth);

// The JSON text of iValue on one line as nlohmann::json writes it, but that a lone surrogate of a
// WTF-8 string, key or value, is written as its escape ("\ud800"), U+2028 and U+2029 as theirs (so
// that a reader splitting lines on them does not cut the line), and other ill-formed bytes as
// U+FFFD. ParseJsonKeepingSurrogates reads it back to iValue.
std::string DumpJsonKeepingSurrogates(const Json& iValue);

// ---- Result codes ----

// "0x80004005": eight upper-case hexadecimal digits.
std::string HrText(HRESULT iHr);

// ---- Guarded text ends ----

// While on, every text storage the host makes ends right before a page that can be neither read nor
// written, so that code reading past the end of a text faults at once. Storages made meanwhile keep
// their guard until they are freed. False where the platform offers no guard pages (Windows).
bool GuardTextEnds(bool iOn);

}  // namespace hostsim
