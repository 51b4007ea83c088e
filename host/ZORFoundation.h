// The host's foundation facilities: texts, 1-based lists, boxing, the tokenizer and JSON.
#pragma once

#include <memory>
#include <string>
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
class ZOR_HOST_API ZORUnicodeString {
 public:
  enum SearchDirection { Forward = 0, Backward = 1 };

  ZORUnicodeString() = default;
  ZORUnicodeString(const char* iUtf8);
  ZORUnicodeString(const ZORString& iUtf8);
  ZORUnicodeString(const char16_t* iText);
  ZORUnicodeString(const char16_t* iText, int iLength) : m_text(iText, static_cast<std::size_t>(iLength)) {}
  explicit ZORUnicodeString(std::u16string iText) : m_text(std::move(iText)) {}

  static ZORUnicodeString BuildFromUTF8(const char* iUtf8, std::size_t iLength);

  int GetLengthInChar() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  char16_t operator[](int iPosition) const;
  const char16_t* ConvertToWChar() const { return m_text.c_str(); }

  // Position of the first occurrence of iWhat at or after iStart (Forward), or of the last one
  // starting at or before iStart (Backward; iStart -1 means the end); -1 when there is none.
  int SearchSubString(const ZORUnicodeString& iWhat, int iStart = 0, SearchDirection iDirection = Forward) const;
  // iLength code units from iStart. A range outside the text is a misuse and gives the part of it
  // that lies inside.
  ZORUnicodeString SubString(int iStart, int iLength) const;
  // Replaces every occurrence of iWhat, scanning left to right without overlap; returns the count.
  int ReplaceAll(const ZORUnicodeString& iWhat, const ZORUnicodeString& iWith);
  // Shortens the text, or lengthens it with iFill.
  void Resize(int iLength, char16_t iFill = u' ');
  void Reserve(int iCapacity) { m_text.reserve(static_cast<std::size_t>(iCapacity)); }

  // Reads an int with a scanf format ("%d": optional white space and sign, decimal digits). Returns
  // the number of values converted: 1, or 0 when the text does not start with a number or the
  // number does not fit an int (then *oValue is untouched).
  int ConvertToNum(int* oValue, const char* iFormat = "%d") const;
  static ZORUnicodeString BuildFromNum(int iValue, const char* iFormat = "%d");

  // UTF-8 form.
  ZORString ConvertToChar() const;
  std::string ToUTF8() const;

  ZORUnicodeString& Append(const ZORUnicodeString& iOther) {
    m_text += iOther.m_text;
    return *this;
  }
  ZORUnicodeString& Append(char16_t iChar) {
    m_text += iChar;
    return *this;
  }
  ZORUnicodeString& Append(const char16_t* iText, int iLength) {
    m_text.append(iText, static_cast<std::size_t>(iLength));
    return *this;
  }
  ZORUnicodeString& operator+=(const ZORUnicodeString& iOther) { return Append(iOther); }
  friend ZORUnicodeString operator+(ZORUnicodeString a, const ZORUnicodeString& b) { return a += b; }
  friend bool operator==(const ZORUnicodeString& a, const ZORUnicodeString& b) { return a.m_text == b.m_text; }
  friend bool operator!=(const ZORUnicodeString& a, const ZORUnicodeString& b) { return a.m_text != b.m_text; }
  friend bool operator<(const ZORUnicodeString& a, const ZORUnicodeString& b) { return a.m_text < b.m_text; }

 private:
  std::u16string m_text;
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

// A list of pointers addressed from 1 to Size(). It owns neither the objects nor references on them.
template <class T>
class ZORListPtr {
 public:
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
class ZOR_HOST_API ZOROmxAny {
 public:
  enum Kind : uint8_t { Null, String, Map, Sequence };

  ZOROmxAny() = default;
  ZOROmxAny(const ZORUnicodeString& iText) : m_kind(String), m_text(iText) {}
  ZOROmxAny(ZORUnicodeString&& iText) : m_kind(String), m_text(std::move(iText)) {}

  Kind GetKind() const { return m_kind; }
  // Map: adds a member after those already there.
  void SetMember(const char* iKey, ZOROmxAny iValue);
  // Sequence: adds an element at the end.
  void Append(ZOROmxAny iValue);
  int Size() const { return static_cast<int>(m_children.size()); }

 private:
  friend class ZOROmxJson;
  friend class ZOROmxTextStream;
  Kind m_kind = Null;
  ZORUnicodeString m_text;
  // The key this value has in the map that holds it (empty in a sequence): one array per map keeps
  // a member's key next to its value.
  std::string m_key;
  std::vector<ZOROmxAny> m_children;
};

class ZOR_HOST_API ZOROmxJson {
 public:
  static ZOROmxAny Map();
  static ZOROmxAny Sequence();
  static ZOROmxAny Text(const ZORUnicodeString& iText) { return ZOROmxAny(iText); }
};

// Writes values into a Unicode text. In json_mode a value is written as JSON, one member or element
// per line (a line feed after each), strings escaped as JSON requires; other characters unchanged.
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
