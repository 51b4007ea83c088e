// The script-call escaping, checked through the JavaScript engine: texts from the fuzzer reach
// the page functions Init (display name and connection values), PassCSOToUI (alias and path ids)
// and BuildGoodPaths (connection values, and the display name inside the paths JSON). The page
// function must receive exactly those texts; a script that does not run or that makes more than
// one call is reported by the page as misuse, which ends the input as a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "hostsim/Text.h"

namespace {

using mekfuzz::Check;

constexpr const char kPanel[] = "AdvancedFilterViewer_Panel_1";
constexpr const char kUrl[] = "https://apps.example";

// The escaper fills a buffer of 4096 units (and a few more for the escapes of one block) before it
// appends it to the script; a text at least twice that long crosses every boundary of it, and the
// decoder's and scanners' blocks of 8 and chunks of 2048 units on the way.
constexpr std::size_t kEscaperBuffer = 4096 + 8 * 6 + 8;

// A fuzzed text. One input in eight makes one of its texts long: its chunk repeated to a fuzzed
// length of two to four times the escaper's buffer, so that every escape of the chunk lands at every
// offset of a block and on each side of the buffer's boundary.
std::u16string Text(FuzzedDataProvider& ioInput, bool iLong) {
  std::u16string text = mekfuzz::Units(ioInput.ConsumeRandomLengthString(64));
  if (!iLong || text.empty()) return text;
  const std::size_t length = ioInput.ConsumeIntegralInRange<std::size_t>(2 * kEscaperBuffer, 4 * kEscaperBuffer);
  std::u16string chunk = text;
  // A chunk whose length is a multiple of 8 would put its escapes at the same block offsets only.
  if (chunk.size() % 8 == 0) chunk.push_back(u'.');
  text.clear();
  text.reserve(length);
  while (text.size() < length) text += chunk;
  text.resize(length);
  return text;
}

// The texts with every unit outside printable ASCII written as \uXXXX.
std::string Show(const std::vector<std::u16string>& iTexts) {
  std::string shown = "(";
  for (const std::u16string& text : iTexts) {
    shown += "'";
    for (const char16_t c : text) {
      if (c >= 0x20 && c < 0x7F) {
        shown += static_cast<char>(c);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
        shown += escaped;
      }
    }
    shown += "' ";
  }
  return shown + ")";
}

// The page call the last step caused, which must be the only one.
hostsim::PageCall OnlyNewCall(const std::string& iComponent, std::size_t iBefore, const char* iFunction) {
  const auto calls = hostsim::PageCalls(iComponent);
  Check(calls.size() == iBefore + 1, std::string(iFunction) + ": " + std::to_string(calls.size() - iBefore) +
                                         " page calls instead of one");
  Check(calls.back().function == iFunction, "called " + calls.back().function + " instead of " + iFunction);
  return calls.back();
}

// The message is made only on a failure: the texts run to tens of thousands of units.
void CheckArguments(const hostsim::PageCall& iCall, const std::vector<std::u16string>& iExpected) {
  if (iCall.arguments != iExpected)
    mekfuzz::Fail(iCall.function + " received " + Show(iCall.arguments) + " instead of " + Show(iExpected));
}

// Whether the text is well-formed UTF-16, which a JSON text can carry and give back.
bool WellFormed(const std::u16string& iText) {
  for (std::size_t i = 0; i < iText.size(); ++i) {
    const char16_t c = iText[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= iText.size() || iText[i + 1] < 0xDC00 || iText[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::string gDialog;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  mekfuzz::Round round;
  if (!round.KeptWorld()) {
    hostsim::SetPageKind(hostsim::PageKind::JavaScript);
    hostsim::SetLayout(true);
    hostsim::SetCurrentViewer("viewer-1");
    hostsim::SetEditor(true);
    hostsim::SetStartupArg("Url", kUrl);
    hostsim::AddObject({"P1", "L1", "Part one", 0});
    mekfuzz::AddObjects();
    gDialog = mekfuzz::OpenDialog(round.Service(), hostsim::AddSpecification("setup", {}));
    Check(round.Service().OpenAdvancedFilterPanel(hostsim::SimpleId("P1")) == S_OK, "the panel did not open");
    Check(hostsim::Component(kPanel).has_value(), "no panel component");
  }
  // Outcomes set by this input replace those of the input before.
  FuzzedDataProvider input(iData, iSize);
  const int mode = input.ConsumeIntegralInRange(0, 2);
  // Which of the seven texts is long, if any.
  const int longText = input.ConsumeIntegralInRange(0, 7) == 0 ? input.ConsumeIntegralInRange(0, 6) : -1;
  const std::u16string name = Text(input, longText == 0);
  const std::u16string federated = Text(input, longText == 1);
  const std::u16string roles = Text(input, longText == 2);
  const std::u16string context = Text(input, longText == 3);
  const std::u16string tenant = Text(input, longText == 4);
  const std::u16string language = Text(input, longText == 5);
  const std::u16string user = Text(input, longText == 6);
  hostsim::SetOutcome("GetDisplayNameFromPLMID", {S_OK, {{name}}});
  hostsim::SetOutcome("GetFederatedURL", {S_OK, {{federated}}});
  hostsim::SetOutcome("GetGrantedRoles", {S_OK, {{roles}}});
  hostsim::SetOutcome("GetCurrentSecurityContext", {S_OK, {{context}}});
  hostsim::SetOutcome("GetTenantIdAndNls", {S_OK, {{tenant, language}}});
  hostsim::SetOutcome("GetCurrentUserId", {S_OK, {{user}}});
  const std::u16string shownContext = context.empty() ? u"preferred" : context;
  const std::u16string url = hostsim::U16String(ZORUnicodeString(kUrl));

  if (mode == 0) {
    const std::size_t before = hostsim::PageCalls(kPanel).size();
    hostsim::SendPageMessage(kPanel, hostsim::Payload::Of(u"AdvFilter_Ready"));
    CheckArguments(OnlyNewCall(kPanel, before, "Init"),
                   {u"P1", name, url, federated, roles, shownContext, tenant, language, user});
  } else if (mode == 1) {
    const std::string alias = input.ConsumeRandomLengthString(64);
    const std::string first = input.ConsumeRandomLengthString(16);
    const std::string second = input.ConsumeRemainingBytesAsString();
    const std::size_t before = hostsim::PageCalls(kPanel).size();
    hostsim::ChangeSelection({{false,
                               {{hostsim::PathElementSpec::Product, {"P1"}, ""},
                                {hostsim::PathElementSpec::Occurrence, {first, second}, alias}}}});
    const auto u16 = [](const std::string& iUtf8) {
      return hostsim::U16String(ZORUnicodeString::BuildFromUTF8(iUtf8.data(), iUtf8.size()));
    };
    CheckArguments(OnlyNewCall(kPanel, before, "PassCSOToUI"), {u16(first) + u"," + u16(second), u16(alias)});
  } else {
    const std::size_t before = hostsim::PageCalls(gDialog).size();
    hostsim::SendPageMessage(gDialog, hostsim::Payload::Of(u"Filter_Ready"));
    const hostsim::PageCall call = OnlyNewCall(gDialog, before, "BuildGoodPaths");
    Check(call.arguments.size() == 10, "BuildGoodPaths received " + std::to_string(call.arguments.size()) + " arguments");
    CheckArguments({call.function, {call.arguments.begin() + 1, call.arguments.end()}},
                   {url, shownContext, federated, roles, tenant, language, user, u"", u""});
    // A name the JSON text can carry comes back from it unchanged: the writer escapes the line
    // feeds inside strings, and only those between members are taken out.
    if (WellFormed(name)) {
      const std::string text = ZORUnicodeString(call.arguments[0]).ToUTF8();
      const auto paths = nlohmann::json::parse(text, nullptr, false);
      if (paths.is_discarded()) mekfuzz::Fail("the paths JSON does not parse: " + text);
      const auto& node = paths["paths"][0][0];
      if (!node.is_object() || !node["name"].is_string()) mekfuzz::Fail("no name in the paths JSON: " + text);
      const std::string got = node["name"].get<std::string>();
      if (hostsim::U16String(ZORUnicodeString::BuildFromUTF8(got.data(), got.size())) != name)
        mekfuzz::Fail("the paths JSON carries the name \"" + got + "\" instead of \"" +
                      hostsim::Utf8(ZORUnicodeString(name)) + "\"");
    }
  }
  round.KeepWorld();
  return 0;
}
