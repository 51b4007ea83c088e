/*
 * Reads JSON text in three passes, so that escaped lone surrogates survive a JSON library that
 * would not take them. DecodeText first turns each quoted literal into generalized UTF-8 and the
 * parser's input gets only its number; the library then parses that reduced text; Restore finally
 * walks the result and swaps the numbers for the decoded texts. Because the library never sees the
 * texts, all checks on their content have to happen in DecodeText. Utf16OfWtf8 is the way back,
 * from such a text to UTF-16 units.
 */
#include "serve/ServeJson.h"

#include <vector>

namespace zorhost::serve {
namespace {

using hostsim::Json;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at iAt, or -1.
long Hex4(std::string_view iText, std::size_t iAt) {
  // Four characters must remain, so callers may pass an offset at or past the end of the text.
  if (iAt + 4 > iText.size()) return -1;
  long value = 0;
  for (std::size_t i = iAt; i < iAt + 4; ++i) {
    const int digit = HexDigit(iText[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Code points as UTF-8; a surrogate code point takes the same three-byte form (generalized UTF-8).
void AppendWtf8(std::string& oText, char32_t iCode) {
  if (iCode < 0x80) {
    oText.push_back(static_cast<char>(iCode));
  } else if (iCode < 0x800) {
    oText.push_back(static_cast<char>(0xC0 | (iCode >> 6)));
    oText.push_back(static_cast<char>(0x80 | (iCode & 0x3F)));
  } else if (iCode < 0x10000) {
    // A lone surrogate comes through here: D800 becomes ED A0 80, which Utf16OfWtf8 turns back
    // into the one unit D800.
    oText.push_back(static_cast<char>(0xE0 | (iCode >> 12)));
    oText.push_back(static_cast<char>(0x80 | ((iCode >> 6) & 0x3F)));
    oText.push_back(static_cast<char>(0x80 | (iCode & 0x3F)));
  } else {
    oText.push_back(static_cast<char>(0xF0 | (iCode >> 18)));
    oText.push_back(static_cast<char>(0x80 | ((iCode >> 12) & 0x3F)));
    oText.push_back(static_cast<char>(0x80 | ((iCode >> 6) & 0x3F)));
    oText.push_back(static_cast<char>(0x80 | (iCode & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence (RFC 3629: no surrogates, no overlong forms) that
// starts at iAt, or 0.
std::size_t Utf8Sequence(std::string_view iText, std::size_t iAt) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(iText[i]); };
  const unsigned char b0 = byte(iAt);
  std::size_t length = 0;
  // The range allowed for the second byte. Narrowing it after some lead bytes is what refuses
  // overlong forms (E0 80 80), surrogates (ED A0 80) and code points above 10FFFF (F4 90 80 80);
  // later bytes take the full 80 to BF.
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, since a sequence may be cut off by the end
  // of the text.
  if (iAt + length > iText.size()) return 0;
  if (byte(iAt + 1) < low || byte(iAt + 1) > high) return 0;
  for (std::size_t i = iAt + 2; i < iAt + length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// Decodes the JSON text literal whose opening quote is at ioAt; ioAt ends after its closing
// quote.
bool DecodeText(std::string_view iText, std::size_t& ioAt, std::string& oText, std::string& oError) {
  std::size_t i = ioAt + 1;
  for (;;) {
    if (i >= iText.size()) {
      oError = "a text is not closed";
      return false;
    }
    // Unsigned, because a plain char may be signed and a byte from 80 up would then pass for a
    // control character below.
    const unsigned char c = static_cast<unsigned char>(iText[i]);
    if (c == '"') break;
    if (c < 0x20) {
      oError = "a text holds a control character";
      return false;
    }
    if (c >= 0x80) {
      const std::size_t length = Utf8Sequence(iText, i);
      if (length == 0) {
        oError = "a text is not UTF-8";
        return false;
      }
      oText.append(iText.substr(i, length));
      i += length;
      continue;
    }
    if (c != '\\') {
      oText.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A backslash at the very end gives '\0', which matches no escape and so ends in the error
    // below.
    const char escape = i + 1 < iText.size() ? iText[i + 1] : '\0';
    static constexpr std::string_view kEscapes = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (const std::size_t simple = kEscapes.find(escape); escape != '\0' && simple != std::string_view::npos) {
      oText.push_back(kMeanings[simple]);
      i += 2;
      continue;
    }
    if (escape != 'u' || Hex4(iText, i + 2) < 0) {
      oError = "a text holds an unknown escape";
      return false;
    }
    char32_t unit = static_cast<char32_t>(Hex4(iText, i + 2));
    i += 6;
    // A high surrogate followed by a low one is one code point; any other surrogate stays alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < iText.size() && iText[i] == '\\' && iText[i + 1] == 'u') {
      // If this is no low surrogate, i stays where it is: the next round reads the second escape
      // on its own, or reports it when its digits are bad.
      const long low = Hex4(iText, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600, in hexadecimal.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        i += 6;
      }
    }
    AppendWtf8(oText, unit);
  }
  // Moved only on success; after a failure ioAt still points at the opening quote.
  ioAt = i + 1;
  return true;
}

// Puts the decoded texts back in place of their numbers.
Json Restore(Json& ioValue, const std::vector<std::string>& iTexts) {
  // Each string in the parsed value is a number written by ParseJsonKeepingSurrogates, so stoul
  // and the index cannot fail.
  if (ioValue.is_string()) return Json(iTexts[std::stoul(ioValue.get_ref<const std::string&>())]);
  if (ioValue.is_array()) {
    for (Json& element : ioValue) element = Restore(element, iTexts);
    return std::move(ioValue);
  }
  if (ioValue.is_object()) {
    // Object keys cannot be changed in place, so the members move to a new object under their
    // decoded keys.
    Json restored = Json::object();
    for (auto& [key, value] : ioValue.items()) restored[iTexts[std::stoul(key)]] = Restore(value, iTexts);
    return restored;
  }
  return std::move(ioValue);
}

}  // namespace

// Every text literal is decoded here, and replaced by its number before the JSON library reads
// the rest (structure, numbers, literals), which it checks as strictly as ever.
std::optional<Json> ParseJsonKeepingSurrogates(std::string_view iText, std::string& oError) {
  std::vector<std::string> texts;
  std::string numbered;
  numbered.reserve(iText.size());
  int depth = 0;
  for (std::size_t i = 0; i < iText.size();) {
    const char c = iText[i];
    if (c == '"') {
      std::string text;
      if (!DecodeText(iText, i, text, oError)) return std::nullopt;
      numbered += '"' + std::to_string(texts.size()) + '"';
      texts.push_back(std::move(text));
      continue;
    }
    if (c == '[' || c == '{') {
      // Checked while scanning, before the recursive Restore runs: 64 open levels pass, the 65th
      // is refused. Brackets inside texts do not count, as DecodeText has already stepped over
      // them. Unbalanced closing brackets are left to the parser.
      if (++depth > kMaxJsonDepth) {
        oError = "the JSON is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return std::nullopt;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    numbered.push_back(c);
    ++i;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value.
  Json parsed = Json::parse(numbered, nullptr, false);
  if (parsed.is_discarded()) {
    oError = "the body is not JSON";
    return std::nullopt;
  }
  return Restore(parsed, texts);
}

std::u16string Utf16OfWtf8(std::string_view iText) {
  std::u16string out;
  out.reserve(iText.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(iText[i]); };
  for (std::size_t i = 0; i < iText.size();) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    std::size_t length = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 0;
    // Lead bytes F5 to FF fell into the three-byte case above; they start no sequence.
    if (b0 > 0xF4) length = 0;
    char32_t code = length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool valid = length != 0 && i + length <= iText.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) valid = false;
      else code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest code point that needs this length. E0 80 80 decodes to 0, below 800, so it is
    // ill-formed and gives three U+FFFD, one per byte.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (!valid || code < least || code > 0x10FFFF) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // The reverse of the pairing in DecodeText: 1F600 less 10000 is F600, whose upper bits 3D
      // give D83D and lower ten bits 200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));  // a surrogate here is one written alone
    }
    i += length;
  }
  return out;
}

std::string JsonTypeName(const Json& iValue) {
  switch (iValue.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::discarded: return "nothing";
    // The library has separate types for signed, unsigned and floating-point numbers; a message
    // names them alike.
    default: return "a number";
  }
}

}  // namespace zorhost::serve
