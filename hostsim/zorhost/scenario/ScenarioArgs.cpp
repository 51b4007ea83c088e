// The typed reading of a scenario line's keys: strings, numbers, result codes, arrays and nested
// objects, each mistake named by line and key.
#include "scenario/ScenarioRunner.h"

namespace zorhost::scenario {
namespace {

// The result codes a scenario may name instead of writing the number.
const std::map<std::string, HRESULT>& HrNames() {
  // Built on the first call and kept for the life of the program, so the iterator Hr takes from it
  // stays valid. The lookup is by exact text: "e_fail" is not found.
  static const std::map<std::string, HRESULT> names = {
      {"S_OK", S_OK},           {"S_FALSE", S_FALSE},       {"E_NOTIMPL", E_NOTIMPL},
      {"E_NOINTERFACE", E_NOINTERFACE}, {"E_POINTER", E_POINTER}, {"E_FAIL", E_FAIL},
      {"E_UNEXPECTED", E_UNEXPECTED},   {"E_OUTOFMEMORY", E_OUTOFMEMORY}, {"E_INVALIDARG", E_INVALIDARG},
      {"E_ABORT", E_ABORT}};
  return names;
}

}  // namespace

// Dumping as JSON adds the quotes and escapes control characters, so the text stays on one line of
// a message. With the replace handler, invalid UTF-8 becomes a replacement character; the default
// handler would throw here.
std::string Quoted(const std::string& iText) { return Json(iText).dump(-1, ' ', false, Json::error_handler_t::replace); }

// Null means the key is absent. A key written with a JSON null still gives a pointer, so the
// readers with a default reject it as the wrong type and don't fall back to the default.
const Json* Args::Find(const char* iKey) const {
  auto found = m_object.find(iKey);
  return found == m_object.end() ? nullptr : &*found;
}

void Args::OnlyKeys(std::initializer_list<const char*> iKeys, const std::string& iOwner) const {
  for (auto item = m_object.begin(); item != m_object.end(); ++item) {
    bool known = false;
    for (const char* key : iKeys) known = known || item.key() == key;
    if (!known) Fail("unknown key " + Quoted(item.key()) + " for " + iOwner);
  }
}

// Relies on Fail not returning, since the value is dereferenced right after it.
const Json& Args::Required(const char* iKey) const {
  const Json* value = Find(iKey);
  if (!value) Fail("missing " + Name(iKey));
  return *value;
}

std::string Args::String(const char* iKey) const { return AsString(Required(iKey), Name(iKey)); }

std::string Args::String(const char* iKey, const std::string& iDefault) const {
  const Json* value = Find(iKey);
  return value ? AsString(*value, Name(iKey)) : iDefault;
}

// iRequired demands only that the key be there: an explicit null is accepted either way and gives
// nullopt, as an absent optional key does.
std::optional<std::string> Args::NullableString(const char* iKey, bool iRequired) const {
  const Json* value = iRequired ? &Required(iKey) : Find(iKey);
  if (!value || value->is_null()) return std::nullopt;
  return AsString(*value, Name(iKey));
}

bool Args::Bool(const char* iKey) const { return AsBool(Required(iKey), Name(iKey)); }

bool Args::Bool(const char* iKey, bool iDefault) const {
  const Json* value = Find(iKey);
  return value ? AsBool(*value, Name(iKey)) : iDefault;
}

int64_t Args::Integer(const char* iKey, std::optional<int64_t> iDefault) const {
  const Json* value = iDefault ? Find(iKey) : &Required(iKey);
  // Reached only with a default set, because without one Required has already failed on a missing
  // key.
  if (!value) return *iDefault;
  return AsInteger(*value, Name(iKey));
}

int Args::Int(const char* iKey, std::optional<int> iDefault) const {
  // The optional is rebuilt by hand so that "no default" stays "no default" and the key remains
  // required.
  const int64_t value = Integer(iKey, iDefault ? std::optional<int64_t>(*iDefault) : std::nullopt);
  if (value < INT32_MIN || value > INT32_MAX) Fail(Name(iKey) + " does not fit a 32-bit int");
  return static_cast<int>(value);
}

HRESULT Args::Hr(const char* iKey, HRESULT iDefault) const {
  const Json* value = Find(iKey);
  if (!value) return iDefault;
  const std::string name = Name(iKey);
  if (value->is_number_integer()) {
    const int64_t number = AsInteger(*value, name);
    // Both spellings of a code are let in, signed and unsigned: -2147467259 and 2147500037 both
    // end up as 0x80004005.
    if (number < INT32_MIN || number > int64_t{UINT32_MAX}) Fail(name + " is not a 32-bit result code");
    return static_cast<HRESULT>(static_cast<uint32_t>(number));
  }
  if (!value->is_string()) Fail(name + " must be a result code (a number or a text like \"0x80004005\")");
  const std::string text = value->get<std::string>();
  if (auto known = HrNames().find(text); known != HrNames().end()) return known->second;
  // Ten characters are "0x" and eight digits, the most that 32 bits hold.
  if (text.size() > 2 && text.size() <= 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str() + 2, &end, 16);
    // The whole text must be consumed: "0x80g" stops at the g and falls through to the failure
    // below.
    if (end && *end == '\0') return static_cast<HRESULT>(static_cast<uint32_t>(number));
  }
  Fail(name + " is not a result code: " + Quoted(text));
}

const Json& Args::Array(const char* iKey, bool iRequired) const {
  // Static because a reference is returned, which must outlive the call.
  static const Json empty = Json::array();
  const Json* value = iRequired ? &Required(iKey) : Find(iKey);
  if (!value) return empty;
  if (!value->is_array()) Fail(Name(iKey) + " must be an array");
  return *value;
}

std::vector<std::string> Args::Strings(const char* iKey, bool iRequired) const {
  const Json& array = Array(iKey, iRequired);
  std::vector<std::string> result;
  result.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) result.push_back(AsString(array[i], Element(iKey, i)));
  return result;
}

std::string Args::Element(const char* iKey, std::size_t iIndex) const {
  // Elements are counted from 1 in messages, so index 0 reads as [1].
  return Name(iKey) + "[" + std::to_string(iIndex + 1) + "]";
}

std::string Args::AsString(const Json& iValue, const std::string& iName) const {
  if (!iValue.is_string()) Fail(iName + " must be a string");
  return iValue.get<std::string>();
}

bool Args::AsBool(const Json& iValue, const std::string& iName) const {
  if (!iValue.is_boolean()) Fail(iName + " must be true or false");
  return iValue.get<bool>();
}

int64_t Args::AsInteger(const Json& iValue, const std::string& iName) const {
  // Must come first: is_number_integer also holds for unsigned values, and 9223372036854775808
  // read as int64_t would turn negative.
  if (iValue.is_number_unsigned()) {
    if (iValue.get<uint64_t>() > uint64_t{INT64_MAX}) Fail(iName + " is too large");
    return static_cast<int64_t>(iValue.get<uint64_t>());
  }
  // A number written with a fraction, even 1.0, is refused, not rounded.
  if (!iValue.is_number_integer()) Fail(iName + " must be an integer");
  return iValue.get<int64_t>();
}

Args Args::Object(const Json& iValue, const std::string& iName, std::initializer_list<const char*> iKeys) const {
  if (!iValue.is_object()) Fail(iName + " must be an object");
  // The nested reader keeps the line number and takes the outer name as a prefix, so a mistake
  // inside it is reported with its full path.
  Args nested(iValue, m_line, iName + ".");
  nested.OnlyKeys(iKeys, iName);
  return nested;
}

}  // namespace zorhost::scenario
