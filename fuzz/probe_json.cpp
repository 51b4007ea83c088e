// The probe JSON: "AddUsageProbe=", "StartPerfoProbe=" or "EndPerfoProbe=" with a fuzzed JSON
// text. The probes recorded must be exactly those a plain reading of the decoded text with
// nlohmann::json gives: strings only where the member is a string, an integer value only where it
// fits, one perfo probe per element of "label".
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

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
  const bool read = !probe.is_discarded() && probe.is_object();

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
  round.KeepWorld();
  return 0;
}
