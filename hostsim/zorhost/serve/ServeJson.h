// JSON request bodies of `zorhost serve`, read so that every text keeps the UTF-16 code units the
// sender wrote: a browser's JSON.stringify writes a lone surrogate as an escape ("\ud800"), which
// is valid JSON but no Unicode text, and which JSON libraries refuse or replace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hostsim/Journal.h"

namespace zorhost::serve {

// Parses iText as one JSON value. Texts (object keys too) are held as generalized UTF-8
// ("WTF-8"): a lone surrogate is written as the three bytes it would take were it a code point;
// everything else is plain UTF-8. Utf16OfWtf8 gives back the exact code units. Nested arrays and
// objects are refused beyond kMaxJsonDepth. On failure: nullopt, and oError says what is wrong.
constexpr int kMaxJsonDepth = 64;
std::optional<hostsim::Json> ParseJsonKeepingSurrogates(std::string_view iText, std::string& oError);

// The UTF-16 code units of a generalized UTF-8 text; each ill-formed byte gives U+FFFD.
std::u16string Utf16OfWtf8(std::string_view iText);

// The name of a JSON value's type as a message gives it ("a number", "an object", ...).
std::string JsonTypeName(const hostsim::Json& iValue);

}  // namespace zorhost::serve
