// The host's foundation facilities: texts, 1-based lists, boxing, the tokenizer and JSON.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZORObjectModel.h"

class ZORUnicodeString;

// Reports a misuse of a host facility (an index out of range, an unsupported format) to the host.
ZOR_HOST_API void ZORReportMisuse(const char* iWhat, long iValue);

// The host's narrow text: bytes, UTF-8 where it holds more than ASCII.
class ZOR_HOST_API ZORString {
 public:
  ZORString() = default;
  ZORString(const char* iText) : m_text(iText ? iText : "") {}
  ZORString(const char* iText, int iLength) : m_text(iText, static_cast<std::size_t>(iLength)) {}
  explicit ZORString(std::string iText) : m_text(std::move(iText)) {}

  int GetLengthInChar() const { return static_cast<int>(m_text.size()); }
  const char* CastToCharPtr() const { return m_text.c_str(); }
  const std::string& StdString() const { return m_text; }

  // Text of iValue written with a printf format taking one int ("%d").
  static ZORString BuildFromNum(int iValue, const char* iFormat = "%d");

  ZORString& operator+=(const ZORString& iOther) {
    m_text += iOther.m_text;
    return *this;
  }
  friend ZORString operator+(ZORString a, const ZORString& b) { return a += b; }
  friend bool operator==(const ZORString& a, const ZORString& b) { return a.m_text == b.m_text; }
  friend bool operator!=(const ZORString& a, const ZORString& b) { return a.m_text != b.m_text; }
  friend bool operator<(const ZORString& a, const ZORString& b) { return a.m_text < b.m_text; }

 private:
  std::string m_text;
};

// The host's Unicode text: UTF-16 code units. Positions and lengths count code units from 0.
// Conversions from UTF-8 decode every code point (ill-formed bytes become U+FFFD); conversions to
// UTF-8 encode every code point, pairs of surrogates included, and write U+FFFD for a lone
// surrogate.
//
// Texts share their storage: a copy is a count on the storage of the text it copies, and a text
// that is changed while its storage is shared first takes a storage of its own (copy on write).
// The count is atomic, so that texts made from one storage may live on different threads (the
// user-interface thread, the server's network threads); one text object itself is used by one
// thread at a time, as a standard string is.
class ZOR_HOST_API ZORUnicodeString {
 public:
  enum SearchDirection { Forward = 0, Backward = 1 };

  ZORUnicodeString() = default;
  ZORUnicodeString(const char* iUtf8);
  ZORUnicodeString(const ZORString& iUtf8);
  ZORUnicodeString(const char16_t* iText);
  ZORUnicodeString(const char16_t* iText, int iLength);
  explicit ZORUnicodeString(std::u16string_view iText);
  ZORUnicodeString(const ZORUnicodeString& iOther) noexcept : m_storage(iOther.m_storage), m_length(iOther.m_length) {
    if (m_storage) m_storage->references.fetch_add(1, std::memory_order_relaxed);
  }
  ZORUnicodeString(ZORUnicodeString&& iOther) noexcept : m_storage(iOther.m_storage), m_length(iOther.m_length) {
    iOther.m_storage = nullptr;
    iOther.m_length = 0;
  }
  ZORUnicodeString& operator=(const ZORUnicodeString& iOther) noexcept {
    ZORUnicodeString(iOther).Swap(*this);
    return *this;
  }
  ZORUnicodeString& operator=(ZORUnicodeString&& iOther) noexcept {
    ZORUnicodeString(std::move(iOther)).Swap(*this);
    return *this;
  }
  ~ZORUnicodeString() {
    if (m_storage && m_storage->references.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(m_storage);
  }

  static ZORUnicodeString BuildFromUTF8(const char* iUtf8, std::size_t iLength);

  int GetLengthInChar() const { return m_length; }
  bool IsEmpty() const { return m_length == 0; }
  char16_t operator[](int iPosition) const;
  // The units, followed by a terminating 0; valid until this text is changed or destroyed.
  const char16_t* ConvertToWChar() const { return m_storage ? m_storage->Units() : u""; }

  // Position of the first occurrence of iWhat at or after iStart (Forward), or of the last one
  // starting at or before iStart (Backward; iStart -1 means the end); -1 when there is none.
  int SearchSubString(const ZORUnicodeString& iWhat, int iStart = 0, SearchDirection iDirection = Forward) const;
  // iLength code units from iStart. A range outside the text is a misuse and gives the part of it
  // that lies inside. The whole text is a copy of this one (its storage shared).
  ZORUnicodeString SubString(int iStart, int iLength) const;
  // Replaces every occurrence of iWhat, scanning left to right without overlap; returns the count.
  int ReplaceAll(const ZORUnicodeString& iWhat, const ZORUnicodeString& iWith);
  // Shortens the text, or lengthens it with iFill.
  void Resize(int iLength, char16_t iFill = u' ');
  // Room for iCapacity units in a storage of this text's own, so that appending up to there
  // neither copies nor allocates.
  void Reserve(int iCapacity);

  // Reads an int with a scanf format ("%d": optional white space and sign, decimal digits). Returns
  // the number of values converted: 1, or 0 when the text does not start with a number or the
  // number does not fit an int (then *oValue is untouched).
  int ConvertToNum(int* oValue, const char* iFormat = "%d") const;
  static ZORUnicodeString BuildFromNum(int iValue, const char* iFormat = "%d");

  // UTF-8 form.
  ZORString ConvertToChar() const;
  std::string ToUTF8() const;

  ZORUnicodeString& Append(const ZORUnicodeString& iOther) {
    if (m_length == 0 && !m_storage) return *this = iOther;
    return Append(iOther.ConvertToWChar(), iOther.m_length);
  }
  ZORUnicodeString& Append(char16_t iChar) { return Append(&iChar, 1); }
  // Appends in place while this text owns its storage and there is room, as after Reserve.
  ZORUnicodeString& Append(const char16_t* iText, int iLength) {
    if (iLength <= 0) return *this;
    if (m_storage && m_storage->capacity - m_length >= iLength &&
        m_storage->references.load(std::memory_order_relaxed) == 1) {
      char16_t* units = m_storage->Units();
      std::char_traits<char16_t>::copy(units + m_length, iText, static_cast<std::size_t>(iLength));
      m_length += iLength;
      units[m_length] = 0;
      return *this;
    }
    return AppendGrowing(iText, iLength);
  }
  ZORUnicodeString& operator+=(const ZORUnicodeString& iOther) { return Append(iOther); }
  friend ZORUnicodeString operator+(ZORUnicodeString a, const ZORUnicodeString& b) { return a += b; }
  friend bool operator==(const ZORUnicodeString& a, const ZORUnicodeString& b) {
    return a.m_length == b.m_length && (a.m_storage == b.m_storage || a.View() == b.View());
  }
  friend bool operator!=(const ZORUnicodeString& a, const ZORUnicodeString& b) { return !(a == b); }
  friend bool operator<(const ZORUnicodeString& a, const ZORUnicodeString& b) { return a.View() < b.View(); }

 private:
  friend class ZORUnicodeStringHostAccess;
  // A counted block of units, allocated and freed by the host: the count, the room for units
  // (without the terminating 0), then the units.
  struct Storage {
    std::atomic<int> references;
    int capacity;
    char16_t* Units() { return reinterpret_cast<char16_t*>(this + 1); }
  };
  static void Free(Storage* iStorage) noexcept;
  std::u16string_view View() const { return {ConvertToWChar(), static_cast<std::size_t>(m_length)}; }
  // A storage of this text's own with room for at least iCapacity units, its units kept; gives
  // the units.
  char16_t* Own(int iCapacity);
  ZORUnicodeString& AppendGrowing(const char16_t* iText, int iLength);
  void Swap(ZORUnicodeString& ioOther) noexcept {
    std::swap(m_storage, ioOther.m_storage);
    std::swap(m_length, ioOther.m_length);
  }

  Storage* m_storage = nullptr;  // null for an empty text that has never held units
  int m_length = 0;
};

// A list of values addressed from 1 to Size(). Copies share their items until one of them is
// changed (copy on write), so that handing out a list the host keeps costs no copy of its items.
template <class T>
class ZORListVal {
 public:
  int Size() const { return m_items ? static_cast<int>(m_items->size()) : 0; }
  // A reference from here is into this list's own items (they are unshared first); a copy made
  // while it is held shares them again.
  T& operator[](int iPosition) {
    const std::size_t index = Index(iPosition);
    return Mutable()[index];
  }
  const T& operator[](int iPosition) const {
    const std::size_t index = Index(iPosition);
    return (*m_items)[index];
  }
  void Append(const T& iValue) { Mutable().push_back(iValue); }
  void Append(T&& iValue) { Mutable().push_back(std::move(iValue)); }
  void RemovePosition(int iPosition) {
    const std::size_t index = Index(iPosition);
    std::vector<T>& items = Mutable();
    items.erase(items.begin() + static_cast<long>(index));
  }
  void RemoveAll() {
    if (m_items && m_items.use_count() == 1)
      m_items->clear();
    else
      m_items.reset();
  }
  void Reserve(int iCapacity) { Mutable().reserve(static_cast<std::size_t>(iCapacity)); }
  friend bool operator==(const ZORListVal& a, const ZORListVal& b) {
    if (a.Size() != b.Size()) return false;
    return a.m_items == b.m_items || a.Size() == 0 || *a.m_items == *b.m_items;
  }

 private:
  std::size_t Index(int iPosition) const {
    if (iPosition < 1 || iPosition > Size()) {
      ZORReportMisuse("list position out of range", iPosition);
      std::terminate();
    }
    return static_cast<std::size_t>(iPosition - 1);
  }
  // The items, owned by this list alone from now on.
  std::vector<T>& Mutable() {
    if (!m_items)
      m_items = std::make_shared<std::vector<T>>();
    else if (m_items.use_count() > 1)
      m_items = std::make_shared<std::vector<T>>(*m_items);
    return *m_items;
  }
  std::shared_ptr<std::vector<T>> m_items;
};

// Memory of the pointer lists made with new, from the host, which knows every list it hands out
// until the list is deleted.
ZOR_HOST_API void* ZORAllocateList(std::size_t iSize);
ZOR_HOST_API void ZORFreeList(void* iList) noexcept;

// A list of pointers addressed from 1 to Size(). It owns neither the objects nor references on them.
// A list a host service hands out with new belongs to the caller, who deletes it.
template <class T>
class ZORListPtr {
 public:
  static void* operator new(std::size_t iSize) { return ZORAllocateList(iSize); }
  static void operator delete(void* iList) noexcept { ZORFreeList(iList); }

  int Size() const { return static_cast<int>(m_items.size()); }
  T* operator[](int iPosition) const {
    if (iPosition < 1 || iPosition > Size()) {
      ZORReportMisuse("list position out of range", iPosition);
      return nullptr;
    }
    return m_items[static_cast<std::size_t>(iPosition - 1)];
  }
  void Append(T* iPointer) { m_items.push_back(iPointer); }
  void RemoveAll() { m_items.clear(); }
  void Reserve(int iCapacity) { m_items.reserve(static_cast<std::size_t>(iCapacity)); }

 private:
  std::vector<T*> m_items;
};

using ZORListValZORUnicodeString = ZORListVal<ZORUnicodeString>;
using ZORListValZORBaseUnknown_var = ZORListVal<ZORBaseUnknown_var>;
using ZORListPtrZORBaseUnknown = ZORListPtr<ZORBaseUnknown>;

// Boxing of values into objects, for property values and event arguments.
class ZOR_HOST_API ZORBoxingOfint {
 public:
  static HRESULT Box(int iValue, ZORBaseUnknown_var& oBoxed);
  // E_FAIL, leaving oValue untouched, when iBoxed holds no boxed int.
  static HRESULT Unbox(const ZORBaseUnknown_var& iBoxed, int& oValue);
};

class ZOR_HOST_API ZORBoxingOfZORUnicodeString {
 public:
  static HRESULT Box(const ZORUnicodeString& iValue, ZORBaseUnknown_var& oBoxed);
  // Takes the text over instead of copying it.
  static HRESULT Box(ZORUnicodeString&& iValue, ZORBaseUnknown_var& oBoxed);
  // E_FAIL, leaving oValue untouched, when iBoxed holds no boxed string.
  static HRESULT Unbox(const ZORBaseUnknown_var& iBoxed, ZORUnicodeString& oValue);
};

// Cuts a text into pieces at any of a set of separator characters. Empty pieces (a separator at the
// start, two separators in a row) are skipped; the empty piece is given only once the text is used
// up. The tokenizer reads the text it was started on, which must outlive it.
class ZOR_HOST_API ZORToken {
 public:
  explicit ZORToken(const ZORUnicodeString& iText);
  ZORUnicodeString GetNextToken(const ZORUnicodeString& iSeparators);

 private:
  const ZORUnicodeString* m_text;
  int m_position = 0;
  // The short tokens given lately: a token equal to one of them is given as a copy of it (a
  // count), since the separators and short words of a long text repeat.
  ZORUnicodeString m_recent[4];
  unsigned m_nextRecent = 0;
};

// JSON reader. Accessors named Opt give the default for a missing key or a value of another type.
class ZOROmxJsonObject;

class ZOR_HOST_API ZOROmxJsonArray {
 public:
  ZOROmxJsonArray();
  ~ZOROmxJsonArray();
  ZOROmxJsonArray(const ZOROmxJsonArray&);
  ZOROmxJsonArray& operator=(const ZOROmxJsonArray&);

  int Length() const;
  // Elements are addressed from 1 to Length().
  ZORUnicodeString OptString(int iPosition, const ZORUnicodeString& iDefault = ZORUnicodeString()) const;
  int64_t OptLong(int iPosition, int64_t iDefault = 0) const;

  struct Node;

 private:
  friend class ZOROmxJsonObject;
  std::shared_ptr<const void> m_document;
  const Node* m_node = nullptr;
};

class ZOR_HOST_API ZOROmxJsonObject {
 public:
  ZOROmxJsonObject();
  ~ZOROmxJsonObject();
  ZOROmxJsonObject(const ZOROmxJsonObject&);
  ZOROmxJsonObject& operator=(const ZOROmxJsonObject&);

  // Parses a UTF-8 JSON text whose value is an object. E_FAIL when it is not.
  HRESULT LoadFromString(const ZORString& iUtf8);
  ZORUnicodeString OptString(const char* iKey, const ZORUnicodeString& iDefault = ZORUnicodeString()) const;
  // Integer numbers only; any other value gives the default.
  int64_t OptLong(const char* iKey, int64_t iDefault = 0) const;
  // An empty array for a missing key or a value that is not an array.
  ZOROmxJsonArray OptJsonArray(const char* iKey) const;

 private:
  std::shared_ptr<const void> m_document;
  [[maybe_unused]] const ZOROmxJsonArray::Node* m_node = nullptr;
};

// JSON writer: values built as ZOROmxAny trees (strings, maps keeping their members in the order
// they were added, sequences), written through a ZOROmxTextStream.
//
// The values of a tree come from a pool, a ZOROmxJson: nodes, keys and the units of short strings
// are laid one after the other in a few blocks that grow geometrically (a long string is kept as
// a copy that shares its storage), and the pool frees those blocks at once, freeing no value on
// its own. A ZOROmxAny is a handle on a value of a pool that keeps the pool alive; the pool goes
// with its last handle. A value given by rvalue to SetMember or Append from its own pool is linked
// into its parent as it stands (the handle given is left null); any other is copied. A copy of a
// ZOROmxAny is a copy of its value in the same pool, as for any value type. A pool and its values
// are used by one thread at a time.
class ZOROmxJsonPool;

class ZOR_HOST_API ZOROmxAny {
 public:
  enum Kind : uint8_t { Null, String, Map, Sequence };

  ZOROmxAny() = default;
  // A string in a pool of its own.
  ZOROmxAny(const ZORUnicodeString& iText);
  ZOROmxAny(const ZOROmxAny& iOther);
  ZOROmxAny(ZOROmxAny&& iOther) noexcept : m_pool(iOther.m_pool), m_node(iOther.m_node) {
    iOther.m_pool = nullptr;
    iOther.m_node = nullptr;
  }
  ZOROmxAny& operator=(const ZOROmxAny& iOther);
  ZOROmxAny& operator=(ZOROmxAny&& iOther) noexcept;
  ~ZOROmxAny();

  Kind GetKind() const;
  // Map: adds a member after those already there.
  void SetMember(const char* iKey, const ZOROmxAny& iValue);
  void SetMember(const char* iKey, ZOROmxAny&& iValue);
  // Sequence: adds an element at the end.
  void Append(const ZOROmxAny& iValue);
  void Append(ZOROmxAny&& iValue);
  // Members of a map, elements of a sequence.
  int Size() const;

  struct Node;

 private:
  friend class ZOROmxJson;
  friend class ZOROmxTextStream;
  // Takes a reference on iPool.
  ZOROmxAny(ZOROmxJsonPool* iPool, Node* iNode);
  void Add(const char* iKey, const ZOROmxAny& iValue, bool iTake);

  ZOROmxJsonPool* m_pool = nullptr;
  Node* m_node = nullptr;
};

// The pool that the values of a tree come from.
class ZOR_HOST_API ZOROmxJson {
 public:
  ZOROmxJson();
  ~ZOROmxJson();
  ZOROmxJson(const ZOROmxJson&) = delete;
  ZOROmxJson& operator=(const ZOROmxJson&) = delete;

  ZOROmxAny Map();
  ZOROmxAny Sequence();
  ZOROmxAny Text(const ZORUnicodeString& iText);

 private:
  ZOROmxJsonPool* m_pool;
};

// Writes values into a Unicode text. In json_mode a value is written as JSON, one member or element
// per line (a line feed after each), strings escaped as JSON requires; other characters unchanged.
// The target is given room once for the whole value, from what its pool knows of the size of its
// values, and the text is written into that room.
class ZOR_HOST_API ZOROmxTextStream {
 public:
  enum Mode { text_mode = 0, json_mode = 1 };

  ZOROmxTextStream(ZORUnicodeString& oTarget, Mode iMode);
  ZOROmxTextStream& operator<<(const ZOROmxAny& iValue);
  ZOROmxTextStream& operator<<(const ZORUnicodeString& iText);

 private:
  ZORUnicodeString& m_target;
  Mode m_mode;
};
