// The host's JSON writer: values from a pool, written into Unicode texts.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Internal.h"
#include "ZORFoundation.h"
#include "hostsim/Text.h"

// ---- Writer ----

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

// Copies iSize units; short runs (keys, ids, names: the most of a large tree) without a call,
// eight units at a time with a last block that overlaps the one before.
inline void CopyUnits(char16_t* oOut, const char16_t* iUnits, std::size_t iSize) {
#if defined(__SSE2__)
  if (iSize >= 8 && iSize <= 64) {
    std::size_t i = 0;
    for (; i + 8 < iSize; i += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(oOut + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(iUnits + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(oOut + iSize - 8),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(iUnits + iSize - 8)));
    return;
  }
#endif
  if (iSize < 8) {
    for (std::size_t i = 0; i < iSize; ++i) oOut[i] = iUnits[i];
    return;
  }
  std::char_traits<char16_t>::copy(oOut, iUnits, iSize);
}

// Copies iSize units to oOut and tells whether any of them is one a JSON string escapes: one pass,
// eight units at a time with a last block that overlaps the one before, for the short texts that
// make the most of a large tree.
inline bool CopyAndFindJsonEscape(char16_t* oOut, const char16_t* iUnits, std::size_t iSize) {
#if defined(__SSE2__)
  if (iSize >= 8) {
    const __m128i lastControl = _mm_set1_epi16(0x1F);
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i zero = _mm_setzero_si128();
    __m128i hits = zero;
    auto block = [&](std::size_t iAt) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iUnits + iAt));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(oOut + iAt), units);
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_subs_epu16(units, lastControl), zero));
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, quote));
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, backslash));
    };
    for (std::size_t i = 0; i + 8 < iSize; i += 8) block(i);
    block(iSize - 8);
    return _mm_movemask_epi8(hits) != 0;
  }
#endif
  bool escape = false;
  for (std::size_t i = 0; i < iSize; ++i) {
    const char16_t c = iUnits[i];
    oOut[i] = c;
    escape |= c < 0x20 || c == u'"' || c == u'\\';
  }
  return escape;
}

// The units a JSON string's escape of iChar takes (1: written as it is).
std::size_t EscapedUnits(char16_t iChar) {
  switch (iChar) {
    case u'"': case u'\\': case u'\n': case u'\r': case u'\t': case u'\b': case u'\f': return 2;
    default: return iChar < 0x20 ? 6 : 1;
  }
}

// Writes the escaped content of a JSON string at oOut; gives the end of what it wrote.
char16_t* WriteEscaped(const char16_t* iText, std::size_t iSize, char16_t* oOut) {
  std::size_t runStart = 0;
  for (std::size_t i = FindJsonEscape(iText, 0, iSize); i < iSize; i = FindJsonEscape(iText, i + 1, iSize)) {
    std::char_traits<char16_t>::copy(oOut, iText + runStart, i - runStart);
    oOut += i - runStart;
    runStart = i + 1;
    const char16_t c = iText[i];
    // The json-line-feeds form writes a line feed as it is (the room reckoned for its escape is
    // left unused).
    if (c == u'\n' && hostsim::internal::FormValue(hostsim::internal::Form::JsonLineFeeds) != 0) {
      *oOut++ = c;
      continue;
    }
    *oOut++ = u'\\';
    switch (c) {
      case u'"': *oOut++ = u'"'; break;
      case u'\\': *oOut++ = u'\\'; break;
      case u'\n': *oOut++ = u'n'; break;
      case u'\r': *oOut++ = u'r'; break;
      case u'\t': *oOut++ = u't'; break;
      case u'\b': *oOut++ = u'b'; break;
      case u'\f': *oOut++ = u'f'; break;
      default: {
        static constexpr char16_t kHex[] = u"0123456789abcdef";
        *oOut++ = u'u';
        *oOut++ = u'0';
        *oOut++ = u'0';
        *oOut++ = kHex[(c >> 4) & 0xF];
        *oOut++ = kHex[c & 0xF];
      }
    }
  }
  std::char_traits<char16_t>::copy(oOut, iText + runStart, iSize - runStart);
  return oOut + (iSize - runStart);
}

// Strings up to this many units are copied into the pool; longer ones are kept as texts that
// share their storage.
constexpr std::size_t kPooledTextUnits = 256;
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{4} << 20;

}  // namespace

// A node of a tree. Containers list their children from first to last through next; a string
// points at its units, in the pool or in a long text the pool keeps.
struct ZOROmxAny::Node {
  Node* next = nullptr;
  union {
    Node* first = nullptr;
    const char16_t* text;
  };
  union {
    Node* last;
    std::size_t written;  // string: its units written, escapes included
  };
  const char16_t* key = nullptr;  // the member's key as written, quoted and with its colon
  uint32_t size = 0;              // children, or units of the text
  uint16_t keyLength = 0;
  Kind kind = Null;
  bool escaped = false;  // the text holds units that JSON escapes
};

class ZOROmxJsonPool {
 public:
  ~ZOROmxJsonPool() {
    for (char* block : m_blocks) ::operator delete(block);
  }

  static void Release(ZOROmxJsonPool* iPool) {
    if (iPool && --iPool->references == 0) delete iPool;
  }

  ZOROmxAny::Node* NewNode(ZOROmxAny::Kind iKind) {
    auto* node = new (Take(sizeof(ZOROmxAny::Node), alignof(ZOROmxAny::Node))) ZOROmxAny::Node();
    node->kind = iKind;
    node->first = nullptr;
    node->last = nullptr;
    // Brackets or quotes, and the comma and line feed after it.
    written += 4;
    if (iKind == ZOROmxAny::Null) written += 4;
    return node;
  }

  // A string node of iText: short texts copied into the pool, long ones kept as texts sharing their
  // storage. Whether it needs escapes is found here, once.
  ZOROmxAny::Node* NewText(const char16_t* iText, std::size_t iSize, const ZORUnicodeString* iShared = nullptr) {
    if (iSize > UINT32_MAX / 8) {
      ZORReportMisuse("JSON string too long, units", static_cast<long>(iSize));
      iSize = 0;
    }
    ZOROmxAny::Node* node = NewNode(ZOROmxAny::String);
    const char16_t* units;
    bool escaped;
    if (iSize <= kPooledTextUnits || !iShared) {
      auto* out = static_cast<char16_t*>(Take(iSize * sizeof(char16_t), alignof(char16_t)));
      escaped = CopyAndFindJsonEscape(out, iText, iSize);
      units = out;
    } else {
      m_longTexts.push_back(*iShared);
      units = m_longTexts.back().ConvertToWChar();
      escaped = FindJsonEscape(units, 0, iSize) < iSize;
    }
    node->text = units;
    std::size_t textWritten = iSize;
    if (escaped) {
      for (std::size_t i = FindJsonEscape(units, 0, iSize); i < iSize; ++i) textWritten += EscapedUnits(units[i]) - 1;
      node->escaped = true;
    }
    node->size = static_cast<uint32_t>(iSize);
    node->written = textWritten;
    written += textWritten;
    return node;
  }
  ZOROmxAny::Node* NewText(const ZORUnicodeString& iText) {
    return NewText(iText.ConvertToWChar(), static_cast<std::size_t>(iText.GetLengthInChar()), &iText);
  }

  // The key as written, from the keys set lately when it is one of them (a map's keys repeat).
  // The members of the maps of one tree come in the same order, so the slot after the last one
  // found is tried first. A key is known by its pointer and its characters: the same pointer may
  // hold another key by now.
  void SetKey(ZOROmxAny::Node* ioNode, const char* iKey) {
    if (!iKey) iKey = "";
    for (std::size_t tried = 0; tried < std::size(m_recentKeys); ++tried) {
      const std::size_t slot = (m_lastKey + 1 + tried) % std::size(m_recentKeys);
      const RecentKey& recent = m_recentKeys[slot];
      if (recent.pointer == iKey && SameKey(recent.narrow, iKey)) {
        ioNode->key = recent.written;
        ioNode->keyLength = recent.length;
        written += recent.length;
        m_lastKey = slot;
        return;
      }
    }
    const ZORUnicodeString wide = ZORUnicodeString::BuildFromUTF8(iKey, std::strlen(iKey));
    std::size_t units = 3;
    for (const char16_t c : hostsim::View(wide)) units += EscapedUnits(c);
    if (units > UINT16_MAX) {
      ZORReportMisuse("JSON key too long, units", static_cast<long>(units));
      units = 3;
    }
    auto* out = static_cast<char16_t*>(Take(units * sizeof(char16_t), alignof(char16_t)));
    out[0] = u'"';
    char16_t* end = units == 3 ? out + 1 : WriteEscaped(wide.ConvertToWChar(), static_cast<std::size_t>(wide.GetLengthInChar()), out + 1);
    end[0] = u'"';
    end[1] = u':';
    RecentKey& recent = m_recentKeys[m_nextRecentKey++ % std::size(m_recentKeys)];
    recent = {iKey, iKey, out, static_cast<uint16_t>(units)};
    SetKey(ioNode, iKey);
  }
  void CopyKey(ZOROmxAny::Node* ioNode, const ZOROmxAny::Node& iFrom, const ZOROmxJsonPool& iFromPool) {
    if (!iFrom.key) return;
    if (&iFromPool == this) {
      ioNode->key = iFrom.key;
    } else {
      auto* out = static_cast<char16_t*>(Take(iFrom.keyLength * sizeof(char16_t), alignof(char16_t)));
      std::char_traits<char16_t>::copy(out, iFrom.key, iFrom.keyLength);
      ioNode->key = out;
    }
    ioNode->keyLength = iFrom.keyLength;
    written += iFrom.keyLength;
  }

  // A copy of the value iFrom of iFromPool in this pool; texts of the same pool are shared.
  ZOROmxAny::Node* Copy(const ZOROmxAny::Node& iFrom, const ZOROmxJsonPool& iFromPool) {
    ZOROmxAny::Node* copy = CopyOne(iFrom, iFromPool);
    // Without recursion: each frame is a container copied and the next child to copy into it.
    std::vector<std::pair<ZOROmxAny::Node*, const ZOROmxAny::Node*>> frames;
    if (iFrom.kind == ZOROmxAny::Map || iFrom.kind == ZOROmxAny::Sequence) frames.push_back({copy, iFrom.first});
    while (!frames.empty()) {
      auto& [parent, child] = frames.back();
      if (!child) {
        frames.pop_back();
        continue;
      }
      ZOROmxAny::Node* childCopy = CopyOne(*child, iFromPool);
      Link(parent, childCopy);
      const ZOROmxAny::Node* original = child;
      child = child->next;
      if (original->kind == ZOROmxAny::Map || original->kind == ZOROmxAny::Sequence)
        frames.push_back({childCopy, original->first});
    }
    return copy;
  }

  static void Link(ZOROmxAny::Node* ioParent, ZOROmxAny::Node* iChild) {
    if (ioParent->last)
      ioParent->last->next = iChild;
    else
      ioParent->first = iChild;
    ioParent->last = iChild;
    ++ioParent->size;
  }

  int references = 1;
  // The units the values made in this pool take written as JSON, at most: a writer takes its room
  // from it once.
  std::size_t written = 0;

 private:
  ZOROmxAny::Node* CopyOne(const ZOROmxAny::Node& iFrom, const ZOROmxJsonPool& iFromPool) {
    ZOROmxAny::Node* copy;
    if (iFrom.kind == ZOROmxAny::String && &iFromPool != this) {
      copy = NewText(iFrom.text, iFrom.size);
    } else if (iFrom.kind == ZOROmxAny::String) {
      // Texts never change once in a pool: a copy in the same pool shares them.
      copy = NewNode(ZOROmxAny::String);
      copy->text = iFrom.text;
      copy->size = iFrom.size;
      copy->escaped = iFrom.escaped;
      copy->written = iFrom.written;
      written += iFrom.written;
    } else {
      copy = NewNode(iFrom.kind);
    }
    CopyKey(copy, iFrom, iFromPool);
    return copy;
  }

  void* Take(std::size_t iBytes, std::size_t iAlignment) {
    std::size_t at = (m_used + iAlignment - 1) & ~(iAlignment - 1);
    if (m_blocks.empty() || at + iBytes > m_blockSize) {
      const std::size_t size =
          std::max(iBytes, m_blocks.empty() ? kFirstBlock : std::min(2 * m_blockSize, kLargestBlock));
      // Room in the block list first: a block is never made that the list cannot hold. Either
      // allocation may throw std::bad_alloc; the pool is then as it was.
      m_blocks.reserve(m_blocks.size() + 1);
      m_blocks.push_back(static_cast<char*>(::operator new(size)));
      m_blockSize = size;
      at = 0;
    }
    m_used = at + iBytes;
    return m_blocks.back() + at;
  }

  // Whether the key iKey holds the characters iKnown, compared here rather than by a call of the C
  // library (a map's few short keys, once per member). iKnown holds no NUL, so a difference is met at
  // iKey's terminator at the latest and nothing after it is read.
  static bool SameKey(const std::string& iKnown, const char* iKey) {
    for (const char c : iKnown)
      if (*iKey++ != c) return false;
    return *iKey == '\0';
  }
  struct RecentKey {
    const char* pointer = nullptr;
    std::string narrow;
    const char16_t* written = nullptr;
    uint16_t length = 0;
  };

  std::vector<char*> m_blocks;
  std::size_t m_blockSize = 0;
  std::size_t m_used = 0;
  std::vector<ZORUnicodeString> m_longTexts;
  RecentKey m_recentKeys[8];
  std::size_t m_nextRecentKey = 0;
  std::size_t m_lastKey = 0;
};

ZOROmxAny::ZOROmxAny(ZOROmxJsonPool* iPool, Node* iNode) : m_pool(iPool), m_node(iNode) { ++m_pool->references; }

ZOROmxAny::ZOROmxAny(const ZORUnicodeString& iText) : m_pool(new ZOROmxJsonPool) { m_node = m_pool->NewText(iText); }

ZOROmxAny::ZOROmxAny(const ZOROmxAny& iOther) {
  if (!iOther.m_pool) return;
  m_pool = iOther.m_pool;
  ++m_pool->references;
  m_node = m_pool->Copy(*iOther.m_node, *m_pool);
}

ZOROmxAny& ZOROmxAny::operator=(const ZOROmxAny& iOther) {
  if (this != &iOther) *this = ZOROmxAny(iOther);
  return *this;
}

ZOROmxAny& ZOROmxAny::operator=(ZOROmxAny&& iOther) noexcept {
  if (this != &iOther) {
    ZOROmxJsonPool::Release(m_pool);
    m_pool = iOther.m_pool;
    m_node = iOther.m_node;
    iOther.m_pool = nullptr;
    iOther.m_node = nullptr;
  }
  return *this;
}

ZOROmxAny::~ZOROmxAny() { ZOROmxJsonPool::Release(m_pool); }

ZOROmxAny::Kind ZOROmxAny::GetKind() const { return m_node ? m_node->kind : Null; }

int ZOROmxAny::Size() const {
  return m_node && (m_node->kind == Map || m_node->kind == Sequence) ? static_cast<int>(m_node->size) : 0;
}

void ZOROmxAny::Add(const char* iKey, const ZOROmxAny& iValue, bool iTake) {
  Node* child;
  if (!iValue.m_node)
    child = m_pool->NewNode(Null);
  else if (iTake && iValue.m_pool == m_pool && iValue.m_node != m_node)
    child = iValue.m_node;
  else
    child = m_pool->Copy(*iValue.m_node, *iValue.m_pool);
  if (iKey || m_node->kind == Map) {
    child->key = nullptr;
    m_pool->SetKey(child, iKey);
  }
  ZOROmxJsonPool::Link(m_node, child);
}

void ZOROmxAny::SetMember(const char* iKey, const ZOROmxAny& iValue) {
  if (GetKind() != Map) {
    ZORReportMisuse("member set on a JSON value that is not a map, kind", GetKind());
    return;
  }
  Add(iKey ? iKey : "", iValue, false);
}

void ZOROmxAny::SetMember(const char* iKey, ZOROmxAny&& iValue) {
  if (GetKind() != Map) {
    ZORReportMisuse("member set on a JSON value that is not a map, kind", GetKind());
    return;
  }
  Add(iKey ? iKey : "", iValue, true);
  // A value of this pool was linked as it stands: its handle is emptied, without a release, as
  // this handle keeps the pool alive.
  if (iValue.m_pool == m_pool && iValue.m_node != m_node) {
    --m_pool->references;
    iValue.m_pool = nullptr;
    iValue.m_node = nullptr;
  }
}

void ZOROmxAny::Append(const ZOROmxAny& iValue) {
  if (GetKind() != Sequence) {
    ZORReportMisuse("element appended to a JSON value that is not a sequence, kind", GetKind());
    return;
  }
  Add(nullptr, iValue, false);
}

void ZOROmxAny::Append(ZOROmxAny&& iValue) {
  if (GetKind() != Sequence) {
    ZORReportMisuse("element appended to a JSON value that is not a sequence, kind", GetKind());
    return;
  }
  Add(nullptr, iValue, true);
  // A value of this pool was linked as it stands: its handle is emptied, without a release, as
  // this handle keeps the pool alive.
  if (iValue.m_pool == m_pool && iValue.m_node != m_node) {
    --m_pool->references;
    iValue.m_pool = nullptr;
    iValue.m_node = nullptr;
  }
}

ZOROmxJson::ZOROmxJson() : m_pool(new ZOROmxJsonPool) {}
ZOROmxJson::~ZOROmxJson() { ZOROmxJsonPool::Release(m_pool); }

ZOROmxAny ZOROmxJson::Map() { return ZOROmxAny(m_pool, m_pool->NewNode(ZOROmxAny::Map)); }
ZOROmxAny ZOROmxJson::Sequence() { return ZOROmxAny(m_pool, m_pool->NewNode(ZOROmxAny::Sequence)); }
ZOROmxAny ZOROmxJson::Text(const ZORUnicodeString& iText) { return ZOROmxAny(m_pool, m_pool->NewText(iText)); }

namespace {

// Writes JSON straight into the room of the target text, taken once from what the pool knows.
class JsonWriter {
 public:
  JsonWriter(ZORUnicodeString& oOut, std::size_t iRoom) : m_target(oOut) {
    const std::size_t length = static_cast<std::size_t>(oOut.GetLengthInChar());
    const std::size_t room = std::min<std::size_t>(length + iRoom, INT_MAX - 16);
    m_begin = ZORUnicodeStringHostAccess::Room(oOut, static_cast<int>(room));
    m_out = m_begin + length;
    m_end = m_begin + ZORUnicodeStringHostAccess::Capacity(oOut);
  }
  ~JsonWriter() { ZORUnicodeStringHostAccess::SetLength(m_target, static_cast<int>(m_out - m_begin)); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void Put(char16_t iChar) {
    Room(1);
    *m_out++ = iChar;
  }
  void Put(const char16_t* iUnits, std::size_t iSize) {
    Room(iSize);
    CopyUnits(m_out, iUnits, iSize);
    m_out += iSize;
  }
  // A string's units within quotes, escaped when iEscapes says it needs it (iWritten units then).
  void Quoted(const char16_t* iUnits, std::size_t iSize, bool iEscapes, std::size_t iWritten) {
    Room(iWritten + 2);
    *m_out++ = u'"';
    if (iEscapes) {
      m_out = WriteEscaped(iUnits, iSize, m_out);
    } else {
      CopyUnits(m_out, iUnits, iSize);
      m_out += iSize;
    }
    *m_out++ = u'"';
  }

 private:
  // Only a value written twice into one text, or a text of other values, can outgrow the room.
  void Room(std::size_t iUnits) {
    if (static_cast<std::size_t>(m_end - m_out) < iUnits) [[unlikely]]
      Grow(iUnits);
  }
  __attribute__((noinline)) void Grow(std::size_t iUnits) {
    const std::size_t length = static_cast<std::size_t>(m_out - m_begin);
    ZORUnicodeStringHostAccess::SetLength(m_target, static_cast<int>(length));
    const std::size_t room = std::min<std::size_t>(2 * (length + iUnits), INT_MAX - 16);
    if (room < length + iUnits) {
      ZORReportMisuse("JSON text too long, units", static_cast<long>(length + iUnits));
      throw std::bad_alloc();
    }
    m_begin = ZORUnicodeStringHostAccess::Room(m_target, static_cast<int>(room));
    m_out = m_begin + length;
    m_end = m_begin + ZORUnicodeStringHostAccess::Capacity(m_target);
  }

  ZORUnicodeString& m_target;
  char16_t* m_begin;
  char16_t* m_out;
  char16_t* m_end;
};

}  // namespace

ZOROmxTextStream::ZOROmxTextStream(ZORUnicodeString& oTarget, Mode iMode) : m_target(oTarget), m_mode(iMode) {}

// Written without recursion, one frame per open map or sequence, so that the depth of the value
// does not matter. Each member and element is followed by its comma, if any, and a line feed.
ZOROmxTextStream& ZOROmxTextStream::operator<<(const ZOROmxAny& iValue) {
  using Node = ZOROmxAny::Node;
  const Node* root = iValue.m_node;
  if (m_mode == text_mode && root && root->kind == ZOROmxAny::String) {
    m_target.Append(root->text, static_cast<int>(root->size));
    return *this;
  }

  JsonWriter writer(m_target, iValue.m_pool ? iValue.m_pool->written : 4);
  if (!root) {
    writer.Put(u"null", 4);
    return *this;
  }
  std::vector<const Node*> frames;  // the next child to write of each open container
  auto separate = [&](const Node* iNext) {
    if (iNext)
      writer.Put(u",\n", 2);
    else
      writer.Put(u'\n');
  };
  // Writes a scalar whole, or the opening of a container (pushing its frame); true for a scalar.
  auto open = [&](const Node& v) {
    switch (v.kind) {
      case ZOROmxAny::Null: writer.Put(u"null", 4); return true;
      case ZOROmxAny::String: writer.Quoted(v.text, v.size, v.escaped, v.written); return true;
      case ZOROmxAny::Map: writer.Put(u'{'); break;
      case ZOROmxAny::Sequence: writer.Put(u'['); break;
    }
    frames.push_back(v.first);
    return false;
  };
  std::vector<const Node*> containers;
  if (!open(*root)) containers.push_back(root);
  while (!frames.empty()) {
    const Node* child = frames.back();
    if (!child) {
      writer.Put(containers.back()->kind == ZOROmxAny::Map ? u'}' : u']');
      frames.pop_back();
      const Node* closed = containers.back();
      containers.pop_back();
      if (!frames.empty()) separate(closed->next);
      continue;
    }
    frames.back() = child->next;
    if (containers.back()->kind == ZOROmxAny::Map && child->key) writer.Put(child->key, child->keyLength);
    if (open(*child))
      separate(child->next);
    else
      containers.push_back(child);
  }
  return *this;
}

ZOROmxTextStream& ZOROmxTextStream::operator<<(const ZORUnicodeString& iText) {
  if (m_mode == text_mode) {
    m_target.Append(iText);
    return *this;
  }
  const char16_t* units = iText.ConvertToWChar();
  const std::size_t size = static_cast<std::size_t>(iText.GetLengthInChar());
  std::size_t written = size;
  for (std::size_t i = FindJsonEscape(units, 0, size); i < size; i = FindJsonEscape(units, i + 1, size))
    written += EscapedUnits(units[i]) - 1;
  JsonWriter(m_target, written + 2).Quoted(units, size, written != size, written);
  return *this;
}
