// The cross-highlight value: "CrossHighlight=" with the fuzzed value, the completion and the
// highlight each succeeding or failing, and the completion refusing unknown identifiers or dropping
// them. The completion inputs and the highlighted lists must be those the reference grouping gives,
// with the status and the null mark carried over.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "Reference.h"
#include "hostsim/Text.h"

namespace {

using mekfuzz::Check;

bool Known(const std::u16string& iIdentifier) {
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h", "x"})
    if (iIdentifier == hostsim::U16String(ZORUnicodeString(id))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  mekfuzz::Round round;
  // Static because a kept world still has the dialog opened for an earlier input, and this name is
  // needed to reach it.
  static std::string dialog;
  if (!round.KeptWorld()) {
    mekfuzz::AddObjects();
    dialog = mekfuzz::OpenDialog(round.Service(), hostsim::AddSpecification("setup", {}));
  }
  FuzzedDataProvider input(iData, iSize);
  const bool completionFails = input.ConsumeIntegralInRange(0, 7) == 0;
  const bool highlightFails = input.ConsumeIntegralInRange(0, 7) == 0;
  const bool unknownRefused = input.ConsumeBool();
  // Set for every input, since a kept world could otherwise go on with the previous input's
  // choice.
  hostsim::SetUnknownIdentifiers(unknownRefused ? hostsim::UnknownIdentifiers::Refused
                                                : hostsim::UnknownIdentifiers::Dropped);
  if (completionFails) hostsim::SetOutcome("PLMIDCompletion", {E_FAIL, std::nullopt});
  if (highlightFails) hostsim::SetOutcome("HighlightOccurrence", {E_FAIL, std::nullopt});
  std::u16string value = mekfuzz::Units(input.ConsumeRemainingBytesAsString());
  for (char16_t& c : value)
    if (c == u'%') c = u'#';
  // Taken before the message is sent, because in a kept world the list may still hold the
  // highlights of earlier inputs; only what follows this count is compared.
  const std::size_t highlightedBefore = hostsim::Highlighted().size();

  Check(hostsim::SendPageMessage(dialog, hostsim::Payload::Of(u"CrossHighlight=" + value)) == S_OK,
        "cross highlight did not answer S_OK");

  const std::string what = "value \"" + hostsim::Utf8(ZORUnicodeString(value)) + "\": ";
  Check(hostsim::Component(dialog).has_value(), what + "cross highlight closed the dialog");
  std::vector<std::vector<std::string>> completions;
  std::vector<std::vector<std::string>> highlights;
  if (!value.empty()) {
    // Lives across the groups: one without identifiers completes nothing and goes by the status
    // its predecessor left. After a highlighted "a" it is expected to highlight an empty list,
    // while as the first group it highlights nothing.
    bool succeeded = false;
    for (const mekfuzz::Group& group : mekfuzz::HighlightGroups(value)) {
      std::vector<std::string> ids;
      if (!group.identifiers.empty()) {
        std::vector<std::string> texts;
        bool allKnown = true;
        for (const std::u16string& identifier : group.identifiers) {
          texts.push_back(hostsim::Utf8(ZORUnicodeString(identifier)));
          allKnown = allKnown && Known(identifier);
          if (!completionFails && Known(identifier)) ids.push_back(texts.back());
        }
        completions.push_back(std::move(texts));
        // For "a" and "q" without a null mark, refusal fails the whole group, while dropping
        // highlights just "a"; "q" alone, when dropped, still succeeds and gives an empty list.
        succeeded = !completionFails && (allKnown || !unknownRefused);
      }
      // A null mark skips the highlight but leaves the status as it is for the next group; a
      // failed highlight clears it.
      if (succeeded && !group.nullMark) {
        if (!highlightFails) highlights.push_back(ids);
        succeeded = !highlightFails;
      }
    }
  }
  std::vector<std::vector<std::string>> completed;
  for (const hostsim::JournalEntry& entry : hostsim::JournalOf("PLMIDCompletion"))
    completed.push_back(entry.args["identifiers"].get<std::vector<std::string>>());
  Check(completed == completions, what + "other identifiers completed");
  const auto highlighted = hostsim::Highlighted();
  // The sizes are compared first so that std::equal cannot run past the end of the highlighted
  // list.
  Check(highlighted.size() == highlightedBefore + highlights.size() &&
            std::equal(highlights.begin(), highlights.end(), highlighted.begin() + static_cast<long>(highlightedBefore)),
        what + "other occurrences highlighted");
  // An outcome set to fail is not taken back here, so the world is kept only when neither was set.
  if (!completionFails && !highlightFails) round.KeepWorld();
  return 0;
}
