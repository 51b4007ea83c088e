// A second reader of the probe target's JSON texts: Duktape's JSON.parse, which shares nothing with
// the host's reader (nlohmann::json).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mekfuzz {

struct DuktapeReading {
  // JSON.parse gave up on a limit of its own (nesting deeper than it recurses): nothing to compare.
  bool limited = false;
  bool parsed = false;  // the text is JSON
  bool object = false;  // its value is an object (not an array)
  // Some string of the text, key or member, holds a lone surrogate: the text escapes one
  // ("\ud800" alone), which JSON allows and the host's reader refuses.
  bool loneSurrogate = false;
  // Some number of the text is beyond the range of a double, which JSON.parse reads as an infinity
  // and the host's reader refuses ("number overflow").
  bool infiniteNumber = false;
  // The probe members, as the journal would show them (UTF-8 of the UTF-16 text); nullopt when the
  // member is missing or not a string.
  std::optional<std::string> String(const char* iKey) const;
  std::optional<double> number;  // "value" when it is a number
  bool labelIsArray = false;
  std::vector<std::optional<std::string>> labels;  // the "label" array's elements, strings or not

  std::vector<std::pair<std::string, std::optional<std::string>>> strings;
};

// Reads the UTF-16 text as a page's JSON.parse would; lone surrogates in the text itself are read as
// U+FFFD, as the host's conversion to UTF-8 gives them to its reader.
DuktapeReading ReadWithDuktape(const std::u16string& iText);

}  // namespace mekfuzz
