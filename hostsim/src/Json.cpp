// The host's JSON reader over nlohmann::json and its JSON writer into Unicode texts.
#include <algorithm>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "ZORFoundation.h"
#include "hostsim/Text.h"

// Readers share the parsed document; m_document is an aliasing pointer that owns the whole
// document and points at the value the reader stands for (the root object or an array inside it).
// m_node is not used.

namespace {

using nlohmann::json;

const json* ValueOf(const std::shared_ptr<const void>& iDocument) { return static_cast<const json*>(iDocument.get()); }

ZORUnicodeString StringOr(const json* iValue, const ZORUnicodeString& iDefault) {
  if (!iValue || !iValue->is_string()) return iDefault;
  const std::string& text = iValue->get_ref<const std::string&>();
  return ZORUnicodeString::BuildFromUTF8(text.data(), text.size());
}

int64_t IntegerOr(const json* iValue, int64_t iDefault) {
  if (!iValue || !iValue->is_number_integer()) return iDefault;
  if (iValue->is_number_unsigned()) {
    const uint64_t value = iValue->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return iDefault;
    return static_cast<int64_t>(value);
  }
  return iValue->get<int64_t>();
}

const json* Member(const std::shared_ptr<const void>& iDocument, const char* iKey) {
  const json* object = ValueOf(iDocument);
  if (!object || !iKey || !object->is_object()) return nullptr;
  const auto it = object->find(iKey);
  return it == object->end() ? nullptr : &*it;
}

}  // namespace

// ---- Reader ----

ZOROmxJsonArray::ZOROmxJsonArray() = default;
ZOROmxJsonArray::~ZOROmxJsonArray() = default;
ZOROmxJsonArray::ZOROmxJsonArray(const ZOROmxJsonArray&) = default;
ZOROmxJsonArray& ZOROmxJsonArray::operator=(const ZOROmxJsonArray&) = default;

int ZOROmxJsonArray::Length() const {
  const json* array = ValueOf(m_document);
  return array && array->is_array() ? static_cast<int>(array->size()) : 0;
}

namespace {

const json* Element(const std::shared_ptr<const void>& iDocument, int iPosition) {
  const json* array = ValueOf(iDocument);
  if (!array || !array->is_array() || iPosition < 1 || static_cast<std::size_t>(iPosition) > array->size())
    return nullptr;
  return &(*array)[static_cast<std::size_t>(iPosition - 1)];
}

}  // namespace

ZORUnicodeString ZOROmxJsonArray::OptString(int iPosition, const ZORUnicodeString& iDefault) const {
  return StringOr(Element(m_document, iPosition), iDefault);
}

int64_t ZOROmxJsonArray::OptLong(int iPosition, int64_t iDefault) const {
  return IntegerOr(Element(m_document, iPosition), iDefault);
}

ZOROmxJsonObject::ZOROmxJsonObject() = default;
ZOROmxJsonObject::~ZOROmxJsonObject() = default;
ZOROmxJsonObject::ZOROmxJsonObject(const ZOROmxJsonObject&) = default;
ZOROmxJsonObject& ZOROmxJsonObject::operator=(const ZOROmxJsonObject&) = default;

HRESULT ZOROmxJsonObject::LoadFromString(const ZORString& iUtf8) {
  m_document.reset();
  // nlohmann::json takes a NUL byte for the end of its input, and would read "{}" NUL "x" as an
  // object. No JSON text holds a NUL byte (not even inside a string, where it must be escaped), so
  // such a text is refused whole.
  if (iUtf8.StdString().find('\0') != std::string::npos) return E_FAIL;
  // Parsed without exceptions: a bad text (invalid UTF-8 included) gives a discarded value.
  json parsed = json::parse(iUtf8.StdString(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return E_FAIL;
  m_document = std::make_shared<const json>(std::move(parsed));
  return S_OK;
}

ZORUnicodeString ZOROmxJsonObject::OptString(const char* iKey, const ZORUnicodeString& iDefault) const {
  return StringOr(Member(m_document, iKey), iDefault);
}

int64_t ZOROmxJsonObject::OptLong(const char* iKey, int64_t iDefault) const {
  return IntegerOr(Member(m_document, iKey), iDefault);
}

ZOROmxJsonArray ZOROmxJsonObject::OptJsonArray(const char* iKey) const {
  ZOROmxJsonArray result;
  const json* value = Member(m_document, iKey);
  if (value && value->is_array()) result.m_document = std::shared_ptr<const void>(m_document, value);
  return result;
}

// ---- Writer ----

namespace {
// Room for a typical object or path at once instead of growing one member at a time.
constexpr std::size_t kFirstMembers = 6;
constexpr std::size_t kFirstElements = 8;
}  // namespace

void ZOROmxAny::SetMember(const char* iKey, ZOROmxAny iValue) {
  if (m_kind != Map) {
    ZORReportMisuse("member set on a JSON value that is not a map, kind", m_kind);
    return;
  }
  if (m_children.empty()) m_children.reserve(kFirstMembers);
  iValue.m_key = iKey ? iKey : "";
  m_children.push_back(std::move(iValue));
}

void ZOROmxAny::Append(ZOROmxAny iValue) {
  if (m_kind != Sequence) {
    ZORReportMisuse("element appended to a JSON value that is not a sequence, kind", m_kind);
    return;
  }
  if (m_children.empty()) m_children.reserve(kFirstElements);
  m_children.push_back(std::move(iValue));
}

ZOROmxAny ZOROmxJson::Map() {
  ZOROmxAny value;
  value.m_kind = ZOROmxAny::Map;
  return value;
}

ZOROmxAny ZOROmxJson::Sequence() {
  ZOROmxAny value;
  value.m_kind = ZOROmxAny::Sequence;
  return value;
}

namespace {

// The position of the first unit of iText[iFrom, iEnd) that a JSON string must escape (a control
// character, a quote or a backslash), or iEnd. Eight units at a time where there is SSE2.
std::size_t FindJsonEscape(const char16_t* iText, std::size_t iFrom, std::size_t iEnd) {
  std::size_t i = iFrom;
#if defined(__SSE2__)
  const __m128i lastControl = _mm_set1_epi16(0x1F);
  const __m128i quote = _mm_set1_epi16(u'"');
  const __m128i backslash = _mm_set1_epi16(u'\\');
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= iEnd; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iText + i));
    // Unsigned: a unit is a control character when subtracting 0x1F with saturation leaves 0.
    __m128i hits = _mm_cmpeq_epi16(_mm_subs_epu16(units, lastControl), zero);
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, quote));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, backslash));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  for (; i < iEnd; ++i) {
    const char16_t c = iText[i];
    if (c < 0x20 || c == u'"' || c == u'\\') return i;
  }
  return iEnd;
}

// Writes JSON straight into the target text. Strings are copied in runs between the characters
// that need an escape, so the cost is linear in the size of the output; the target grows as a
// standard string does, by doubling.
class JsonWriter {
 public:
  explicit JsonWriter(ZORUnicodeString& oOut) : m_out(oOut) {}

  void Put(char16_t iChar) { m_out.Append(iChar); }
  void Put(std::u16string_view iText) { m_out.Append(iText.data(), static_cast<int>(iText.size())); }

  void Quoted(std::u16string_view iText) {
    Put(u'"');
    const char16_t* text = iText.data();
    const std::size_t size = iText.size();
    std::size_t runStart = 0;
    for (std::size_t i = FindJsonEscape(text, 0, size); i < size; i = FindJsonEscape(text, i + 1, size)) {
      const char16_t c = text[i];
      Put(iText.substr(runStart, i - runStart));
      runStart = i + 1;
      switch (c) {
        case u'"': Put(u"\\\""); break;
        case u'\\': Put(u"\\\\"); break;
        case u'\n': Put(u"\\n"); break;
        case u'\r': Put(u"\\r"); break;
        case u'\t': Put(u"\\t"); break;
        case u'\b': Put(u"\\b"); break;
        case u'\f': Put(u"\\f"); break;
        default: {
          static constexpr char16_t kHex[] = u"0123456789abcdef";
          Put(u"\\u00");
          Put(kHex[(c >> 4) & 0xF]);
          Put(kHex[c & 0xF]);
        }
      }
    }
    Put(iText.substr(runStart));
    Put(u'"');
  }

  // A member's key and its colon. A short ASCII key without anything to escape (the usual one) is
  // widened in place and written in one piece; any other is converted and quoted.
  void Key(const std::string& iKey) {
    char16_t wide[34];
    if (iKey.size() + 3 <= std::size(wide)) {
      std::size_t i = 0;
      wide[0] = u'"';
      for (; i < iKey.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(iKey[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        wide[i + 1] = static_cast<char16_t>(c);
      }
      if (i == iKey.size()) {
        wide[i + 1] = u'"';
        wide[i + 2] = u':';
        return Put(std::u16string_view(wide, i + 3));
      }
    }
    Quoted(hostsim::U16String(ZORUnicodeString::BuildFromUTF8(iKey.data(), iKey.size())));
    Put(u':');
  }

 private:
  ZORUnicodeString& m_out;
};

}  // namespace

ZOROmxTextStream::ZOROmxTextStream(ZORUnicodeString& oTarget, Mode iMode) : m_target(oTarget), m_mode(iMode) {}

// Written without recursion, one frame per open map or sequence, so that the depth of the value
// does not matter. Each member and element is followed by its comma, if any, and a line feed.
ZOROmxTextStream& ZOROmxTextStream::operator<<(const ZOROmxAny& iValue) {
  if (m_mode == text_mode && iValue.m_kind == ZOROmxAny::String) return *this << iValue.m_text;

  JsonWriter writer(m_target);
  struct Frame {
    const ZOROmxAny* value;
    std::size_t next;
  };
  std::vector<Frame> frames;
  // Writes a scalar whole, or the opening of a container (pushing its frame); true for a scalar.
  auto open = [&](const ZOROmxAny& v) {
    switch (v.m_kind) {
      case ZOROmxAny::Null: writer.Put(u"null"); return true;
      case ZOROmxAny::String: writer.Quoted(hostsim::View(v.m_text)); return true;
      case ZOROmxAny::Map: writer.Put(u'{'); break;
      case ZOROmxAny::Sequence: writer.Put(u'['); break;
    }
    frames.push_back({&v, 0});
    return false;
  };
  // After a member or element of the innermost open container.
  auto separate = [&] {
    const Frame& parent = frames.back();
    writer.Put(parent.next < parent.value->m_children.size() ? std::u16string_view(u",\n", 2) : std::u16string_view(u"\n", 1));
  };

  open(iValue);
  while (!frames.empty()) {
    const ZOROmxAny& v = *frames.back().value;
    const std::size_t index = frames.back().next;
    if (index == v.m_children.size()) {
      writer.Put(v.m_kind == ZOROmxAny::Map ? u'}' : u']');
      frames.pop_back();
      if (!frames.empty()) separate();
      continue;
    }
    ++frames.back().next;
    const ZOROmxAny& child = v.m_children[index];
    if (v.m_kind == ZOROmxAny::Map) {
      writer.Key(child.m_key);
    }
    if (open(child)) separate();
  }
  return *this;
}

ZOROmxTextStream& ZOROmxTextStream::operator<<(const ZORUnicodeString& iText) {
  if (m_mode == text_mode) {
    m_target.Append(iText);
    return *this;
  }
  JsonWriter(m_target).Quoted(hostsim::View(iText));
  return *this;
}
