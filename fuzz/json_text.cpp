// The stand-in's texts (hostsim/Text.h): fuzzed bytes read as JSON that keeps lone surrogates, as
// the scenario runner reads a line and the server a request body, and as UTF-8, WTF-8 and UTF-16.
// - Where the text escapes no surrogate and holds no NUL byte, the reading is nlohmann::json's:
//   the same value, or a failure at the same byte.
// - The server's limit of nesting only refuses what is nested deeper than it.
// - What is read writes to one line that reads back to the same value, lone surrogates included,
//   and every string it holds is WTF-8 that UTF-16 gives back unchanged.
// - Any UTF-16 units survive WTF-8 and the JSON text of a recorded line; UTF-8 is well-formed
//   whatever the units, and any well-formed UTF-8 survives UTF-16.
// The module is not loaded: nothing here is the module's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "hostsim/Text.h"

namespace {

using hostsim::Json;
using hostsim::JsonReadError;
using hostsim::Utf8Form;
using mekfuzz::Fail;

constexpr int kServerDepth = 64;

// For messages: bytes as a JSON string in ASCII, a value as its JSON text.
std::string Shown(std::string_view iBytes) { return Json(std::string(iBytes)).dump(-1, ' ', true, Json::error_handler_t::replace); }
std::string ShownValue(const Json& iValue) { return iValue.dump(-1, ' ', true, Json::error_handler_t::replace); }

// Whether iText may escape a surrogate ("\ud800", "\uDC00"): an escaped backslash before "ud8" is
// taken for one as well, which only spares a comparison.
bool MayEscapeASurrogate(std::string_view iText) {
  for (std::size_t at = iText.find("\\u"); at != std::string_view::npos; at = iText.find("\\u", at + 1))
    if (at + 3 < iText.size() && (iText[at + 2] == 'd' || iText[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(iText[at + 3]) != std::string_view::npos)
      return true;
  return false;
}

bool HasLoneSurrogate(const std::u16string& iUnits) {
  for (std::size_t i = 0; i < iUnits.size(); ++i) {
    const bool high = iUnits[i] >= 0xD800 && iUnits[i] <= 0xDBFF;
    const bool low = iUnits[i] >= 0xDC00 && iUnits[i] <= 0xDFFF;
    if (high && i + 1 < iUnits.size() && iUnits[i + 1] >= 0xDC00 && iUnits[i + 1] <= 0xDFFF)
      ++i;
    else if (high || low)
      return true;
  }
  return false;
}

// Whether iBytes is UTF-8 as nlohmann::json checks it when writing a string.
bool IsUtf8(std::string_view iBytes) {
  try {
    return !Json(std::string(iBytes)).dump().empty();
  } catch (const Json::type_error&) {
    return false;
  }
}

// The deepest nesting of arrays and objects in iValue, without recursion.
int Depth(const Json& iValue) {
  int deepest = 0;
  std::vector<std::pair<const Json*, int>> open = {{&iValue, 0}};
  while (!open.empty()) {
    const auto [value, depth] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& member : *value) open.emplace_back(&member, depth + 1);
  }
  return deepest;
}

// Every string of iValue, keys included, without recursion.
std::vector<std::string> Strings(const Json& iValue) {
  std::vector<std::string> strings;
  std::vector<const Json*> open = {&iValue};
  while (!open.empty()) {
    const Json* value = open.back();
    open.pop_back();
    if (value->is_string()) strings.push_back(value->get<std::string>());
    if (value->is_object())
      for (auto member = value->begin(); member != value->end(); ++member) strings.push_back(member.key());
    if (value->is_structured())
      for (const Json& member : *value) open.push_back(&member);
  }
  return strings;
}

void CheckReading(std::string_view iText) {
  const auto what = [&] { return "text " + Shown(iText) + ": "; };
  JsonReadError error;
  const std::optional<Json> read = hostsim::ParseJsonKeepingSurrogates(iText, error);
  if (!read && (error.byte < 1 || error.byte > iText.size() + 1))
    Fail(what() + "refused at byte " + std::to_string(error.byte) + " of " + std::to_string(iText.size()));

  if (!MayEscapeASurrogate(iText) && iText.find('\0') == std::string_view::npos) {
    std::optional<Json> plain;
    std::size_t plainStop = 0;
    try {
      plain = Json::parse(iText);
    } catch (const Json::parse_error& plainError) {
      plainStop = plainError.byte;
    } catch (const Json::out_of_range&) {
      // a number beyond a double: no place to compare
    }
    if (read.has_value() != plain.has_value())
      Fail(what() + (read ? "read, but not by nlohmann::json" : "refused (" + error.what + "), but read by nlohmann::json"));
    if (read && *read != *plain) Fail(what() + "read as " + ShownValue(*read) + ", by nlohmann::json as " + ShownValue(*plain));
    if (!read && plainStop != 0 && error.byte != plainStop)
      Fail(what() + "refused at byte " + std::to_string(error.byte) + ", by nlohmann::json at byte " +
           std::to_string(plainStop));
  }

  JsonReadError bounded;
  const std::optional<Json> server = hostsim::ParseJsonKeepingSurrogates(iText, bounded, kServerDepth);
  if (server.has_value() != (read && Depth(*read) <= kServerDepth))
    Fail(what() + (server ? "read by the server" : "refused by the server (" + bounded.what + ")"));

  if (!read) return;
  for (const std::string& text : Strings(*read))
    if (hostsim::Wtf8OfUtf16(hostsim::Utf16OfWtf8(text)) != text) Fail(what() + "the string " + Shown(text) + " is no WTF-8");
  const std::string line = hostsim::DumpJsonKeepingSurrogates(*read);
  if (line.find_first_of("\r\n") != std::string::npos || line.find("\xE2\x80\xA8") != std::string::npos ||
      line.find("\xE2\x80\xA9") != std::string::npos)
    Fail(what() + "written over more than one line: " + Shown(line));
  JsonReadError again;
  const std::optional<Json> back = hostsim::ParseJsonKeepingSurrogates(line, again);
  if (!back || *back != *read)
    Fail(what() + "written as " + Shown(line) + ", which reads back " +
         (back ? "as " + ShownValue(*back) : "not at all (" + again.what + ")"));
}

void CheckUnits(const std::u16string& iUnits) {
  const std::string wtf8 = hostsim::Wtf8OfUtf16(iUnits);
  const auto what = [&] { return "units " + Shown(wtf8) + ": "; };
  if (hostsim::Utf16OfWtf8(wtf8) != iUnits) Fail(what() + "not given back by WTF-8");
  // A recorded message line: `zorhost run` reads it back to the units the page sent.
  const std::string line = hostsim::DumpJsonKeepingSurrogates(Json{{"do", "message"}, {"text", wtf8}});
  JsonReadError error;
  const std::optional<Json> back = hostsim::ParseJsonKeepingSurrogates(line, error);
  const auto text = back ? back->find("text") : Json::const_iterator();
  if (!back || text == back->end() || !text->is_string() || hostsim::Utf16OfWtf8(text->get<std::string>()) != iUnits)
    Fail(what() + "not given back by the line " + Shown(line));
  const std::string utf8 = hostsim::Utf8OfUtf16(iUnits, Utf8Form::Utf8);
  if (!IsUtf8(utf8)) Fail(what() + "written as UTF-8 that is none");
  if (!HasLoneSurrogate(iUnits) && utf8 != wtf8) Fail(what() + "written otherwise as UTF-8 than as WTF-8");
}

void CheckBytes(std::string_view iBytes) {
  const auto what = [&] { return "bytes " + Shown(iBytes) + ": "; };
  const std::u16string units = hostsim::Utf16OfUtf8(iBytes, Utf8Form::Utf8);
  if (IsUtf8(iBytes) ? hostsim::Utf8OfUtf16(units, Utf8Form::Utf8) != iBytes : units.find(u'\uFFFD') == std::u16string::npos)
    Fail(what() + (IsUtf8(iBytes) ? "UTF-8 not given back by UTF-16" : "ill-formed, but read without U+FFFD"));
  bool surrogateBytes = false;
  for (std::size_t i = 0; i + 1 < iBytes.size(); ++i)
    surrogateBytes = surrogateBytes || (iBytes[i] == '\xED' && static_cast<unsigned char>(iBytes[i + 1]) >= 0xA0 &&
                                        static_cast<unsigned char>(iBytes[i + 1]) <= 0xBF);
  if (!surrogateBytes && hostsim::Utf16OfWtf8(iBytes) != units) Fail(what() + "read otherwise as WTF-8 than as UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, std::size_t iSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(iData), iSize);
  CheckReading(bytes);
  CheckUnits(mekfuzz::Units(bytes));
  CheckBytes(bytes);
  return 0;
}
