// The page message decoder: any payload sent as a "JSMessage" event to the explicit filter
// dialog's controller. The name and value the module decodes are checked against the reference
// decoder through what the host then sees: the identifiers the apply and cross-highlight values
// are cut into, the ready handshake's script, the end of the dialog, or nothing at all.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Reference.h"

namespace {

using mekfuzz::Check;
using mekfuzz::Group;

std::string Show(const std::u16string& iText) { return hostsim::Utf8(ZORUnicodeString(iText)); }

// The completion inputs the groups must give, in order.
std::vector<std::vector<std::string>> CompletionInputs(const std::vector<Group>& iGroups) {
  std::vector<std::vector<std::string>> inputs;
  for (const Group& group : iGroups) {
    if (group.identifiers.empty()) continue;
    std::vector<std::string> texts;
    for (const std::u16string& identifier : group.identifiers) texts.push_back(Show(identifier));
    inputs.push_back(std::move(texts));
  }
  return inputs;
}

std::vector<std::vector<std::string>> JournalCompletionInputs() {
  std::vector<std::vector<std::string>> inputs;
  for (const hostsim::JournalEntry& entry : hostsim::JournalOf("PLMIDCompletion")) {
    std::vector<std::string> texts;
    for (const auto& identifier : entry.args["identifiers"]) texts.push_back(mekfuzz::JournalText(identifier));
    inputs.push_back(std::move(texts));
  }
  return inputs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  mekfuzz::Round round;
  // A dialog that survived the previous input is used again: its controller holds nothing that a
  // message without effect could have changed.
  static std::string dialog;
  if (!round.KeptWorld()) {
    mekfuzz::AddObjects();
    dialog = mekfuzz::OpenDialog(round.Service(), hostsim::AddSpecification("setup", {}));
  }

  const std::u16string payload = mekfuzz::Units({reinterpret_cast<const char*>(iData), iSize});
  const mekfuzz::Message expected = mekfuzz::DecodeMessage(payload);
  Check(hostsim::SendPageMessage(dialog, hostsim::Payload::Of(payload)) == S_OK, "the dialog did not answer S_OK");

  const std::string what = "payload \"" + Show(payload) + "\" decoded by the reference as name \"" +
                           Show(expected.name) + "\", value \"" + Show(expected.value) + "\": ";
  const bool alive = hostsim::Component(dialog).has_value();
  const std::u16string& name = expected.name;
  const std::u16string& value = expected.value;
  if (name == u"ApplyButton" || name == u"SaveButton") {
    if (value.empty()) {
      Check(alive && hostsim::Journal().empty(), what + "an empty apply value did something");
    } else {
      Check(!alive, what + "apply left the dialog open");
      Check(hostsim::JournalOf("NotificationPopUP").size() == 1, what + "apply did not warn once");
      Check(JournalCompletionInputs() == CompletionInputs(mekfuzz::ApplyGroups(value)),
            what + "apply completed other identifiers");
      Check(hostsim::JournalOf("ModifyAndStorePLMFilter").size() == (name == u"SaveButton" ? 1u : 0u),
            what + "store mismatch");
    }
  } else if (value == u"Filter_Ready") {
    const auto state = hostsim::Component(dialog);
    Check(state && state->scripts.size() == 2 && ZORUnicodeString(state->scripts[0]).ToUTF8().rfind("BuildGoodPaths('", 0) == 0,
          what + "no single BuildGoodPaths call");
  } else if (name == u"CrossHighlight") {
    Check(alive, what + "cross highlight closed the dialog");
    const auto groups = value.empty() ? std::vector<Group>{} : mekfuzz::HighlightGroups(value);
    Check(JournalCompletionInputs() == CompletionInputs(groups), what + "cross highlight completed other identifiers");
  } else if (name == u"CancelButton") {
    Check(!alive, what + "cancel left the dialog open");
    Check(hostsim::JournalOf("NotificationPopUP").empty(), what + "cancel warned");
  } else if (name == u"AddUsageProbe" || name == u"StartPerfoProbe" || name == u"EndPerfoProbe") {
    Check(alive, what + "a probe closed the dialog");
    Check(hostsim::JournalOf("AddUsageProbe").size() <= 1, what + "more than one usage probe");
  } else {
    Check(alive && hostsim::Journal().empty() && hostsim::Component(dialog)->scripts.empty(),
          what + "a message without a handler did something");
  }
  const auto state = hostsim::Component(dialog);
  if (state && state->scripts.empty()) round.KeepWorld();
  return 0;
}
