// The host's JSON reader over nlohmann::json.
#include <limits>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ZORFoundation.h"
#include "Internal.h"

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

// The JSON library allocates while it takes a parsed document apart: a reader that lets go of its
// document does it where the adversary fails no memory, since a failure there would escape a
// destructor.
ZOROmxJsonArray::ZOROmxJsonArray() = default;
ZOROmxJsonArray::~ZOROmxJsonArray() {
  const hostsim::internal::NoFailureScope sure;
  m_document.reset();
}
ZOROmxJsonArray::ZOROmxJsonArray(const ZOROmxJsonArray&) = default;
ZOROmxJsonArray& ZOROmxJsonArray::operator=(const ZOROmxJsonArray& iOther) {
  const hostsim::internal::NoFailureScope sure;
  m_document = iOther.m_document;
  m_node = iOther.m_node;
  return *this;
}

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
ZOROmxJsonObject::~ZOROmxJsonObject() {
  const hostsim::internal::NoFailureScope sure;
  m_document.reset();
}
ZOROmxJsonObject::ZOROmxJsonObject(const ZOROmxJsonObject&) = default;
ZOROmxJsonObject& ZOROmxJsonObject::operator=(const ZOROmxJsonObject& iOther) {
  const hostsim::internal::NoFailureScope sure;
  m_document = iOther.m_document;
  m_node = iOther.m_node;
  return *this;
}

// Out of the host's memory the text is not read (E_OUTOFMEMORY).
HRESULT ZOROmxJsonObject::LoadFromString(const ZORString& iUtf8) {
  {
    const hostsim::internal::NoFailureScope sure;
    m_document.reset();
  }
  return hostsim::internal::HostService(E_OUTOFMEMORY, [&]() -> HRESULT {
    // nlohmann::json takes a NUL byte for the end of its input, and would read "{}" NUL "x" as an
    // object. No JSON text holds a NUL byte (not even inside a string, where it must be escaped), so
    // such a text is refused whole.
    if (iUtf8.StdString().find('\0') != std::string::npos) return E_FAIL;
    // Parsed without exceptions: a bad text (invalid UTF-8 included) gives a discarded value.
    json parsed = json::parse(iUtf8.StdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return E_FAIL;
    m_document = std::make_shared<const json>(std::move(parsed));
    return S_OK;
  });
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

