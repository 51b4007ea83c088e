// The probe JSON: "AddUsageProbe=", "StartPerfoProbe=" or "EndPerfoProbe=" with a fuzzed JSON
// text. The probes recorded must be exactly those a plain reading of the decoded text with
// nlohmann::json gives: strings only where the member is a string, an integer value only where it
// fits, one perfo probe per element of "label". They must also agree with a second reader that
// shares nothing with the host's, Duktape's JSON.parse (see CheckAgainstDuktape).
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "DuktapeJson.h"
#include "FuzzSupport.h"
#include "Reference.h"

namespace {

using mekfuzz::Check;
using nlohmann::json;

std::string StringMember(const json& iObject, const char* iKey) {
  const auto it = iObject.find(iKey);
  return it != iObject.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string StringElement(const json& iValue) { return iValue.is_string() ? iValue.get<std::string>() : std::string(); }

int64_t LongMember(const json& iObject, const char* iKey) {
  const auto it = iObject.find(iKey);
  if (it == iObject.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(value);
  }
  return it->get<int64_t>();
}

// The journal keeps texts as UTF-8 made from UTF-16, which is the identity for the valid UTF-8 a
// parsed string holds.
std::string Through16(const std::string& iUtf8) {
  return hostsim::Utf8(ZORUnicodeString::BuildFromUTF8(iUtf8.data(), iUtf8.size()));
}

// A second reader that shares nothing with the host's: Duktape's JSON.parse, as a page would read the
// same text. The probes recorded must be the ones its reading gives, but for what the two readers
// are known to take differently:
// - an escaped lone surrogate ("\ud800" alone) is JSON, and JSON.parse takes it; the host's reader
//   refuses the text, so nothing is recorded;
// - the host's reader takes a byte order mark before the text, JSON.parse does not;
// - a number beyond the range of a double ("1e999") is an infinity to JSON.parse; the host's reader
//   refuses the text, so nothing is recorded;
// - numbers: JSON.parse reads every number as a double, the host's reader keeps integers apart
//   ("value" is recorded only from an integer token): an integral number of at most 2^53 in
//   magnitude must be recorded as it is or, written as a non-integer token ("3.0", "3e0"), as 0;
//   any other number or value as 0;
// - JSON.parse gives up on nesting deeper than it recurses: nothing is compared then.
void CheckAgainstDuktape(const std::u16string& iValue, int iKind, const std::vector<hostsim::JournalEntry>& iJournal,
                         const std::string& iWhat) {
  std::u16string text = iValue;
  const bool byteOrderMark = !text.empty() && text.front() == u'\uFEFF';
  if (byteOrderMark) text.erase(0, 1);
  const mekfuzz::DuktapeReading reading = mekfuzz::ReadWithDuktape(text);
  if (reading.limited) return;
  const std::string what = iWhat + "against JSON.parse: ";
  if (!reading.parsed || !reading.object || reading.loneSurrogate || reading.infiniteNumber) {
    Check(iJournal.empty(), what + "a probe was recorded from a text that is no JSON object there");
    return;
  }
  auto member = [&](const char* iKey) { return reading.String(iKey).value_or(std::string()); };
  if (iKind == 0) {
    Check(iJournal.size() == 1, what + "no single usage probe");
    const hostsim::Json& args = iJournal[0].args;
    for (const char* key : {"appId", "category", "type", "action", "label"})
      Check(args[key] == member(key), what + "\"" + key + "\" recorded as " + args[key].dump() + ", read as \"" +
                                          member(key) + "\"");
    const int64_t recorded = args["value"].get<int64_t>();
    constexpr double kExact = 9007199254740992.0;  // 2^53
    const double number = reading.number.value_or(0.5);
    // The range first: converting a double beyond int64_t's range (or an infinity) is undefined.
    const bool integral = reading.number && number <= kExact && number >= -kExact &&
                          number == static_cast<double>(static_cast<int64_t>(number));
    if (integral)
      Check(recorded == static_cast<int64_t>(number) || recorded == 0,
            what + "\"value\" recorded as " + std::to_string(recorded));
    else if (!reading.number || (number < kExact && number > -kExact))
      Check(recorded == 0, what + "\"value\" recorded as " + std::to_string(recorded) + " from a value that is no integer");
    return;
  }
  const std::size_t labels = reading.labelIsArray ? reading.labels.size() : 0;
  Check(iJournal.size() == labels, what + std::to_string(iJournal.size()) + " perfo probes for " +
                                       std::to_string(labels) + " labels");
  for (std::size_t i = 0; i < iJournal.size(); ++i) {
    const std::string label = reading.labels[i].value_or(std::string());
    Check(iJournal[i].args["stepKey"] == member("stepName") + "_" + label, what + "step key of label " + std::to_string(i + 1));
    if (iKind == 1) Check(iJournal[i].args["label"] == label, what + "label " + std::to_string(i + 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  if (iSize == 0) return 0;
  mekfuzz::Round round;
  static std::string dialog;
  if (!round.KeptWorld()) {
    mekfuzz::AddObjects();
    dialog = mekfuzz::OpenDialog(round.Service(), hostsim::AddSpecification("setup", {}));
  }

  static const char16_t* const kNames[] = {u"AddUsageProbe", u"StartPerfoProbe", u"EndPerfoProbe"};
  const int kind = iData[0] % 3;
  const std::u16string text = mekfuzz::Units({reinterpret_cast<const char*>(iData) + 1, iSize - 1});
  const std::u16string payload = std::u16string(kNames[kind]) + u"=" + text;
  Check(hostsim::SendPageMessage(dialog, hostsim::Payload::Of(payload)) == S_OK, "a probe did not answer S_OK");

  const std::u16string value = mekfuzz::DecodeMessage(payload).value;
  const std::string what = "probe \"" + hostsim::Utf8(ZORUnicodeString(payload)) + "\": ";
  if (value == u"Filter_Ready") {
    // The ready value wins over every name but the apply names.
    Check(hostsim::JournalOf("ExecuteScript").size() == 2, what + "no ready handshake");
    return 0;
  }
  const std::string decoded = hostsim::Utf8(ZORUnicodeString(value));
  const json probe = json::parse(decoded, nullptr, false);
  // nlohmann::json would stop at a NUL byte; no JSON text holds one.
  const bool read = decoded.find('\0') == std::string::npos && !probe.is_discarded() && probe.is_object();

  std::vector<hostsim::Json> expected;
  if (read && kind == 0) {
    expected.push_back({{"appId", Through16(StringMember(probe, "appId"))},
                        {"category", Through16(StringMember(probe, "category"))},
                        {"type", Through16(StringMember(probe, "type"))},
                        {"action", Through16(StringMember(probe, "action"))},
                        {"label", Through16(StringMember(probe, "label"))},
                        {"value", LongMember(probe, "value")}});
  } else if (read) {
    const auto labels = probe.find("label");
    const std::string stepName = Through16(StringMember(probe, "stepName"));
    if (labels != probe.end() && labels->is_array()) {
      for (const json& element : *labels) {
        const std::string label = Through16(StringElement(element));
        const std::string stepKey = stepName + "_" + label;
        if (kind == 1)
          expected.push_back({{"appId", Through16(StringMember(probe, "appId"))},
                              {"category", Through16(StringMember(probe, "category"))},
                              {"type", Through16(StringMember(probe, "type"))},
                              {"action", Through16(StringMember(probe, "action"))},
                              {"label", label},
                              {"stepKey", stepKey}});
        else
          expected.push_back({{"stepKey", stepKey}});
      }
    }
  }

  const std::vector<hostsim::JournalEntry>& journal = hostsim::Journal();
  Check(journal.size() == expected.size(), what + "recorded " + std::to_string(journal.size()) + " probes instead of " +
                                               std::to_string(expected.size()));
  static const char* const kCalls[] = {"AddUsageProbe", "StartPerfoProbe", "EndPerfoProbe"};
  for (std::size_t i = 0; i < journal.size(); ++i) {
    Check(journal[i].call == kCalls[kind], what + "recorded " + journal[i].call);
    Check(journal[i].args == expected[i], what + "probe " + std::to_string(i + 1) + " recorded " +
                                              journal[i].args.dump(-1, ' ', false, json::error_handler_t::replace) +
                                              " instead of " +
                                              expected[i].dump(-1, ' ', false, json::error_handler_t::replace));
  }
  Check(hostsim::Component(dialog).has_value(), what + "a probe closed the dialog");
  CheckAgainstDuktape(value, kind, journal, what);
  round.KeepWorld();
  return 0;
}
