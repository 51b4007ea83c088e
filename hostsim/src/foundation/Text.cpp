// Conversions between UTF-8, WTF-8 and UTF-16, JSON texts that keep lone surrogates, and the text of
// a result code.
#include "hostsim/Text.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace hostsim {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t iUnit) { return iUnit >= 0xD800 && iUnit <= 0xDBFF; }
bool IsLowSurrogate(char32_t iUnit) { return iUnit >= 0xDC00 && iUnit <= 0xDFFF; }

struct Utf8Sequence {
  char32_t codePoint = kReplacement;  // U+FFFD when ill-formed
  std::size_t length = 1;             // ill-formed: the length of the maximal subpart, at least 1
  bool wellFormed = false;
};

// The sequence that starts at iBytes[iAt].
inline Utf8Sequence SequenceAt(std::string_view iBytes, std::size_t iAt, Utf8Form iForm) {
  const auto* s = reinterpret_cast<const unsigned char*>(iBytes.data());
  const unsigned char b0 = s[iAt];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t codePoint = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    codePoint = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    codePoint = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED && iForm == Utf8Form::Utf8) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    codePoint = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  std::size_t consumed = 1;
  for (std::size_t k = 1; k < length; ++k) {
    const std::size_t at = iAt + k;
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (at >= iBytes.size() || s[at] < lo || s[at] > hi) return {kReplacement, consumed, false};
    codePoint = (codePoint << 6) | (s[at] & 0x3F);
    ++consumed;
  }
  return {codePoint, consumed, true};
}

}  // namespace

// ---- UTF-8, WTF-8 and UTF-16 ----

std::string Utf8OfUtf16(std::u16string_view iText, Utf8Form iForm) {
  std::string out;
  out.reserve(iText.size());
  const std::size_t n = iText.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t unit = iText[i];
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (IsHighSurrogate(unit) && i + 1 < n && IsLowSurrogate(iText[i + 1])) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (iText[i + 1] - 0xDC00u));
      ++i;
    } else if ((IsHighSurrogate(unit) || IsLowSurrogate(unit)) && iForm == Utf8Form::Utf8) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::size_t Utf16OfUtf8(std::string_view iBytes, char16_t* oUnits, Utf8Form iForm) {
  std::size_t o = 0;
  std::size_t i = 0;
  while (i < iBytes.size()) {
    const auto b0 = static_cast<unsigned char>(iBytes[i]);
    if (b0 < 0x80) {
      oUnits[o++] = static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    const Utf8Sequence sequence = SequenceAt(iBytes, i, iForm);
    if (sequence.codePoint < 0x10000) {
      oUnits[o++] = static_cast<char16_t>(sequence.codePoint);
    } else {
      const char32_t v = sequence.codePoint - 0x10000;
      oUnits[o++] = static_cast<char16_t>(0xD800 + (v >> 10));
      oUnits[o++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    i += sequence.length;
  }
  return o;
}

std::u16string Utf16OfUtf8(std::string_view iBytes, Utf8Form iForm) {
  std::u16string units(iBytes.size(), u'\0');
  units.resize(Utf16OfUtf8(iBytes, units.data(), iForm));
  return units;
}

// ---- Reading JSON ----

namespace {

int HexDigit(char iChar) {
  if (iChar >= '0' && iChar <= '9') return iChar - '0';
  if (iChar >= 'a' && iChar <= 'f') return iChar - 'a' + 10;
  if (iChar >= 'A' && iChar <= 'F') return iChar - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at iAt, or -1.
long Hex4(std::string_view iText, std::size_t iAt) {
  if (iAt + 4 > iText.size()) return -1;
  long value = 0;
  for (std::size_t i = iAt; i < iAt + 4; ++i) {
    const int digit = HexDigit(iText[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The strings of a text, decoded in the order they stand, and where the escapes of lone surrogates
// stand (their backslashes).
struct Strings {
  std::vector<std::string> texts;
  std::vector<std::size_t> loneEscapes;
};

// Decodes the string literal whose opening quote is at ioAt into oText; ioAt ends after its closing
// quote. On failure ioAt is where the fault lies and oWhat says what it is.
bool DecodeString(std::string_view iText, std::size_t& ioAt, std::string& oText, std::vector<std::size_t>& ioLone,
                  const char*& oWhat) {
  std::size_t i = ioAt + 1;
  for (;;) {
    if (i >= iText.size()) {
      ioAt = i;
      oWhat = "a text is not closed";
      return false;
    }
    const auto c = static_cast<unsigned char>(iText[i]);
    if (c == '"') break;
    if (c < 0x20) {
      ioAt = i;
      oWhat = "a text holds a control character";
      return false;
    }
    if (c >= 0x80) {
      const Utf8Sequence sequence = SequenceAt(iText, i, Utf8Form::Utf8);
      if (!sequence.wellFormed) {
        ioAt = i;
        oWhat = "a text is not UTF-8";
        return false;
      }
      oText.append(iText.substr(i, sequence.length));
      i += sequence.length;
      continue;
    }
    if (c != '\\') {
      oText.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const char escape = i + 1 < iText.size() ? iText[i + 1] : '\0';
    static constexpr std::string_view kEscapes = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (const std::size_t simple = kEscapes.find(escape); escape != '\0' && simple != std::string_view::npos) {
      oText.push_back(kMeanings[simple]);
      i += 2;
      continue;
    }
    if (escape != 'u' || Hex4(iText, i + 2) < 0) {
      ioAt = i;
      oWhat = "a text holds an unknown escape";
      return false;
    }
    const std::size_t escapeAt = i;
    char32_t unit = static_cast<char32_t>(Hex4(iText, i + 2));
    i += 6;
    // A high surrogate followed by a low one is one code point; any other surrogate stays alone.
    bool paired = false;
    if (IsHighSurrogate(unit) && i + 1 < iText.size() && iText[i] == '\\' && iText[i + 1] == 'u') {
      const long low = Hex4(iText, i + 2);
      if (low >= 0 && IsLowSurrogate(static_cast<char32_t>(low))) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        i += 6;
        paired = true;
      }
    }
    if (!paired && (IsHighSurrogate(unit) || IsLowSurrogate(unit))) ioLone.push_back(escapeAt);
    AppendUtf8(oText, unit);
  }
  ioAt = i + 1;
  return true;
}

// Builds the value from nlohmann::json's reading of the text in which every string was replaced by
// "" (ParseJsonKeepingSurrogates), taking the decoded strings in their order instead. The open
// arrays and objects are a stack rather than a recursion, so that any depth is read. Duplicate keys
// keep the last value, as nlohmann::json's own reading does.
class ValueBuilder {
 public:
  explicit ValueBuilder(std::vector<std::string>& iTexts) : m_texts(iTexts) {}

  Json Take() { return std::move(m_root); }

  bool null() { return Put(Json(nullptr)) != nullptr; }
  bool boolean(bool iValue) { return Put(Json(iValue)) != nullptr; }
  bool number_integer(Json::number_integer_t iValue) { return Put(Json(iValue)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t iValue) { return Put(Json(iValue)) != nullptr; }
  bool number_float(Json::number_float_t iValue, const Json::string_t&) { return Put(Json(iValue)) != nullptr; }
  bool string(Json::string_t&) { return Put(Json(NextText())) != nullptr; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(Json::string_t&) {
    m_key = NextText();
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  std::string NextText() { return m_next < m_texts.size() ? std::move(m_texts[m_next++]) : std::string(); }

  Json* Put(Json iValue) {
    if (m_open.empty()) {
      m_root = std::move(iValue);
      return &m_root;
    }
    Json& container = *m_open.back();
    if (container.is_array()) {
      container.push_back(std::move(iValue));
      return &container.back();
    }
    Json& member = container[m_key];
    member = std::move(iValue);
    return &member;
  }
  bool Open(Json iContainer) {
    m_open.push_back(Put(std::move(iContainer)));
    return true;
  }
  bool Close() {
    m_open.pop_back();
    return true;
  }

  std::vector<std::string>& m_texts;
  std::size_t m_next = 0;
  Json m_root;
  std::vector<Json*> m_open;  // each points into m_root; only the innermost grows
  std::string m_key;
};

// Where nlohmann::json stops reading a text, counted from 1; 0 when it reads it all.
struct StopFinder {
  std::size_t stop = 0;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t iPosition, const std::string&, const Json::exception&) {
    stop = iPosition;
    return false;
  }
};

// Where nlohmann::json stops reading iText with the lone surrogate escapes at iLone written as an
// ordinary character.
std::size_t PlainReadingStop(std::string_view iText, const std::vector<std::size_t>& iLone) {
  std::string text(iText);
  for (const std::size_t at : iLone) text.replace(at + 2, 4, "0020");
  StopFinder finder;
  Json::sax_parse(text, &finder);
  return finder.stop;
}

}  // namespace

// Every string literal is decoded here and replaced by "", and nlohmann::json reads the rest
// (structure, numbers, literals) as strictly as ever; the strings are put back as the value is built.
std::optional<Json> ParseJsonKeepingSurrogates(std::string_view iText, JsonReadError& oError, int iMaxDepth) {
  Strings strings;
  std::string skeleton;
  skeleton.reserve(iText.size());
  int depth = 0;
  const auto fail = [&](JsonReadError::Kind iKind, std::string iWhat, std::size_t iAt) {
    oError.kind = iKind;
    oError.what = std::move(iWhat);
    oError.byte = iKind == JsonReadError::Depth ? iAt + 1 : PlainReadingStop(iText, strings.loneEscapes);
    if (oError.byte == 0) oError.byte = iAt + 1;
    return std::nullopt;
  };
  for (std::size_t i = 0; i < iText.size();) {
    const char c = iText[i];
    if (c == '"') {
      std::string text;
      const char* what = nullptr;
      if (!DecodeString(iText, i, text, strings.loneEscapes, what)) return fail(JsonReadError::Text, what, i);
      skeleton += "\"\"";
      strings.texts.push_back(std::move(text));
      continue;
    }
    // nlohmann::json takes a NUL byte for the end of the text, and reads no further: refused here,
    // so that no text is taken for JSON that only a prefix of it is.
    if (c == '\0') return fail(JsonReadError::Syntax, "the text is not JSON", i);
    if (c == '[' || c == '{') {
      if (++depth > iMaxDepth && iMaxDepth != kAnyJsonDepth)
        return fail(JsonReadError::Depth, "the JSON is nested deeper than " + std::to_string(iMaxDepth) + " levels", i);
    } else if (c == ']' || c == '}') {
      --depth;
    }
    skeleton.push_back(c);
    ++i;
  }
  ValueBuilder builder(strings.texts);
  if (!Json::sax_parse(skeleton, &builder)) return fail(JsonReadError::Syntax, "the text is not JSON", iText.size());
  return builder.Take();
}

// ---- Writing JSON ----

namespace {

// A piece of a string without surrogates, as nlohmann::json writes it but for its quotes, with
// U+2028 and U+2029 as their escapes.
void AppendPlainPiece(std::string& ioOut, std::string_view iPiece) {
  const std::string written = Json(std::string(iPiece)).dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::size_t end = written.size() - 1;
  for (std::size_t i = 1; i < end; ++i) {
    if (written[i] == '\xE2' && i + 2 < end && written[i + 1] == '\x80' &&
        (written[i + 2] == '\xA8' || written[i + 2] == '\xA9')) {
      ioOut += written[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    ioOut += written[i];
  }
}

void AppendString(std::string& ioOut, std::string_view iText) {
  ioOut += '"';
  std::size_t from = 0;
  for (std::size_t i = iText.find('\xED'); i != std::string_view::npos; i = iText.find('\xED', i + 1)) {
    const Utf8Sequence sequence = SequenceAt(iText, i, Utf8Form::Wtf8);
    if (!sequence.wellFormed || !(IsHighSurrogate(sequence.codePoint) || IsLowSurrogate(sequence.codePoint))) continue;
    AppendPlainPiece(ioOut, iText.substr(from, i - from));
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(sequence.codePoint));
    ioOut += escape;
    i += sequence.length - 1;
    from = i + 1;
  }
  AppendPlainPiece(ioOut, iText.substr(from));
  ioOut += '"';
}

void AppendValue(std::string& ioOut, const Json& iValue) {
  if (iValue.is_string()) {
    AppendString(ioOut, iValue.get_ref<const std::string&>());
  } else if (iValue.is_object()) {
    ioOut += '{';
    bool first = true;
    for (auto member = iValue.begin(); member != iValue.end(); ++member) {
      if (!first) ioOut += ',';
      first = false;
      AppendString(ioOut, member.key());
      ioOut += ':';
      AppendValue(ioOut, member.value());
    }
    ioOut += '}';
  } else if (iValue.is_array()) {
    ioOut += '[';
    bool first = true;
    for (const Json& element : iValue) {
      if (!first) ioOut += ',';
      first = false;
      AppendValue(ioOut, element);
    }
    ioOut += ']';
  } else {
    ioOut += iValue.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string DumpJsonKeepingSurrogates(const Json& iValue) {
  std::string out;
  AppendValue(out, iValue);
  return out;
}

// ---- Result codes ----

std::string HrText(HRESULT iHr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(iHr)));
  return text;
}

}  // namespace hostsim
