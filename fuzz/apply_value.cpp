// The apply value with random repair ranges: a specification with random F, S, base and query
// filter tree, then "ApplyButton=" or "SaveButton=" with the fuzzed value. Every path the query
// filter receives must be the one the reference grouping puts in that range, repairs must come
// only from the repair range, and the dialog must end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Reference.h"
#include "hostsim/Text.h"

namespace {

using mekfuzz::Check;

// Identifiers the expectations take as completing; a path with any other one is expected to be
// neither added nor used for a repair.
const char* const kIds[] = {"a", "b", "c", "d", "e", "f", "g", "h", "x"};

bool Known(const std::u16string& iIdentifier) {
  for (const char* id : kIds)
    if (iIdentifier == hostsim::U16String(ZORUnicodeString(id))) return true;
  return false;
}

// Mixes small numbers near the possible group positions, arbitrary 32-bit numbers, an empty text
// and up to eight raw bytes, so an entry need not be a number at all.
std::string RepairText(FuzzedDataProvider& ioInput) {
  switch (ioInput.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return std::to_string(ioInput.ConsumeIntegralInRange(-3, 14));
    case 1:
      return std::to_string(ioInput.ConsumeIntegral<int32_t>());
    case 2:
      return "";
    default:
      return ioInput.ConsumeRandomLengthString(8);
  }
}

hostsim::SpecificationSpec RandomSpecification(FuzzedDataProvider& ioInput) {
  hostsim::SpecificationSpec setup;
  // Only the lengths of the two repair lists enter the expected ranges, so the second may hold any
  // text.
  setup.repairFirst.resize(ioInput.ConsumeIntegralInRange<std::size_t>(0, 4), "f");
  const std::size_t second = ioInput.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < second; ++i) setup.repairSecond.push_back(RepairText(ioInput));
  // No expectation reads the base, so even one that is negative or near the 32-bit limits must
  // leave the ranges where the two counts put them.
  setup.repairBase = ioInput.ConsumeBool() ? ioInput.ConsumeIntegralInRange(-3, 6) : ioInput.ConsumeIntegral<int32_t>();
  setup.answersRepair = ioInput.ConsumeIntegralInRange(0, 7) != 0;
  setup.hasEntry = ioInput.ConsumeIntegralInRange(0, 7) != 0;
  const std::size_t children = ioInput.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t c = 0; c < children; ++c) {
    hostsim::FilterChildSpec child;
    child.isNull = ioInput.ConsumeIntegralInRange(0, 7) == 0;
    child.nullNodeList = ioInput.ConsumeIntegralInRange(0, 7) == 0;
    const std::size_t nodes = ioInput.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t n = 0; n < nodes; ++n) {
      hostsim::FilterNodeSpec node;
      // Kind 4 is drawn about seven times in twelve: half of the time outright, and once in six in
      // the other half.
      node.kind = ioInput.ConsumeBool() ? 4 : ioInput.ConsumeIntegralInRange(0, 5);
      node.isNull = ioInput.ConsumeIntegralInRange(0, 7) == 0;
      if (ioInput.ConsumeIntegralInRange(0, 3) == 0) node.plmids = {"x"};
      child.nodes.push_back(node);
    }
    setup.children.push_back(child);
  }
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  mekfuzz::Round round;
  mekfuzz::AddObjects();
  FuzzedDataProvider input(iData, iSize);
  const bool save = input.ConsumeBool();
  const hostsim::SpecificationSpec setup = RandomSpecification(input);
  const std::string dialog = mekfuzz::OpenDialog(round.Service(), hostsim::AddSpecification("setup", setup));
  // Taken last because it uses up the input; a draw placed after it would get only its lowest
  // value.
  const std::u16string value = mekfuzz::Units(input.ConsumeRemainingBytesAsString());

  // The value reaches the controller as it is: no page escapes, so that the reference sees the
  // same text.
  std::u16string plain;
  for (const char16_t c : value) plain.push_back(c == u'%' ? u'#' : c);
  // Only the name differs between the two buttons; the checks below are the same for both.
  const std::u16string message = (save ? u"SaveButton=" : u"ApplyButton=") + plain;
  Check(hostsim::SendPageMessage(dialog, hostsim::Payload::Of(message)) == S_OK, "apply did not answer S_OK");

  const std::string what = "value \"" + hostsim::Utf8(ZORUnicodeString(plain)) + "\": ";
  // An empty value must leave the dialog open; any other text, even one without a usable path,
  // must close it and warn exactly once.
  if (plain.empty()) {
    Check(hostsim::Component(dialog).has_value() && hostsim::Journal().empty(), what + "an empty value did something");
    return 0;
  }
  Check(!hostsim::Component(dialog).has_value(), what + "apply left the dialog open");
  Check(hostsim::JournalOf("NotificationPopUP").size() == 1, what + "apply did not warn once");

  const bool filterGiven = setup.queryFilterResult == S_OK && !setup.nullFirstObject && !setup.nullQueryFilter;
  const int k = mekfuzz::BracketPieces(plain);
  // A repair that is not answered counts as two empty lists: hi and lo both become k, and no group
  // is left to repair with.
  const int first = setup.answersRepair ? static_cast<int>(setup.repairFirst.size()) : 0;
  const int second = setup.answersRepair ? static_cast<int>(setup.repairSecond.size()) : 0;
  // The ranges are counted back from the end: with k = 5, first = 1 and second = 2, hi is 4 and lo
  // is 2, so groups 0 and 1 are plain, 2 and 3 repair, and 4 comes after. The numbers are signed
  // because the counts may exceed k: k = 1 with first = 2 gives hi = -1, and group 0 then falls
  // after the repair range.
  const int hi = k - first;
  const int lo = hi - second;

  std::vector<hostsim::AddedPath> expected;
  std::vector<std::vector<std::string>> repairs;
  int group = 0;
  for (const mekfuzz::Group& g : mekfuzz::ApplyGroups(plain)) {
    // A path is used only when every one of its identifiers completed.
    std::vector<std::string> ids;
    bool complete = !g.identifiers.empty();
    for (const std::u16string& identifier : g.identifiers) {
      if (Known(identifier))
        ids.push_back(hostsim::Utf8(ZORUnicodeString(identifier)));
      else
        complete = false;
    }
    if (complete && !g.nullMark) {
      if (group < lo)
        expected.push_back({"plain", ids});
      else if (group >= hi)
        expected.push_back({"after repair", ids});
      else
        repairs.push_back(ids);
    }
    // Counted for unusable groups too, so that a path left out does not shift the later ones into
    // another range.
    ++group;
  }

  const std::vector<hostsim::AddedPath> added = hostsim::QueryFilterPaths("setup");
  bool same = added.size() == expected.size();
  for (std::size_t i = 0; same && i < added.size(); ++i)
    same = added[i].kind == expected[i].kind && added[i].physicalIds == expected[i].physicalIds;
  Check(!filterGiven || same, what + "paths added outside their ranges");
  Check(filterGiven || added.empty(), what + "paths added without a query filter");

  // Each repair puts one path's identifiers into at most one node of each child.
  const auto setCalls = hostsim::JournalOf("SetPLMIDs");
  // An upper bound only, as the random tree may hold null children or children without nodes; two
  // repair paths and three children allow at most six calls.
  Check(setCalls.size() <= repairs.size() * setup.children.size(), what + "more repairs than repair-range paths");
  for (const hostsim::JournalEntry& entry : setCalls) {
    const auto ids = entry.args["ids"].get<std::vector<std::string>>();
    bool fromRange = false;
    for (const auto& repair : repairs) fromRange = fromRange || repair == ids;
    Check(fromRange, what + "a node repaired with a path from outside the repair range");
  }
  // With a query filter, one application is expected even when no path was added to it.
  Check(hostsim::AppliedFilters().size() == (filterGiven ? 1u : 0u), what + "the filter was not applied once");
  return 0;
}
