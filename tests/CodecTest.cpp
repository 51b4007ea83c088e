// Page messages as the dialog's controller decodes them, and script calls as its page receives
// them.
#include <string>
#include <vector>

#include "hostsim/Text.h"
#include "support/HostFixture.h"

namespace {

using mektest::Calls;

// Both directions are watched from outside the module. For decoding, a test sends a usage probe
// and reads its appId back from the journal. For escaping, it sets what the host calls return,
// sends "Filter_Ready" and compares the arguments that the simulated page received. Neither
// message ends the dialog, so one dialog serves a whole table, and the journal is cleared or the
// page calls are counted between cases.
class CodecTest : public mektest::ModuleTest {
 protected:
  void OpenDialog() {
    hostsim::AddObject({"p1", "l1", "Part 1", 1});
    Specification = hostsim::AddSpecification("setup", {});
    DialogArguments arguments;
    arguments.specification = Specification;
    Dialog = OpenFilterDialog(arguments, hostsim::MakePathList({std::vector<std::string>{"p1"}}),
                              hostsim::MakePathList({}));
  }

  HRESULT Send(const std::u16string& iMessage) {
    return hostsim::SendPageMessage(Dialog, hostsim::Payload::Of(iMessage));
  }

  // The appId of each usage probe recorded: the probe's JSON value shows what the decoding gave.
  static std::vector<std::string> ProbedAppIds() {
    std::vector<std::string> ids;
    // The "?" marks a journal entry without an appId, which would otherwise look like an empty
    // one.
    for (const hostsim::JournalEntry& entry : Calls("AddUsageProbe")) ids.push_back(entry.args.value("appId", "?"));
    return ids;
  }

  ZORIPLMSpecification* Specification = nullptr;
  std::string Dialog;
};

// A usage probe whose JSON value is fully percent-encoded, with iAppId (itself encoded as given).
std::u16string EncodedProbe(const std::u16string& iAppId) {
  // The braces, quotes and the colon of the JSON text are encoded as well, so a probe is recorded
  // only if the value is decoded before it is parsed.
  return u"AddUsageProbe=%7B%22appId%22%3A%22" + iAppId + u"%22%7D";
}

struct DecodeCase {
  const char* what;
  std::u16string message;
  std::vector<std::string> appIds;  // empty: no probe recorded
};

// Decoding is a single pass: in "%%3A%253A" the first percent sign starts no sequence, "%3A"
// becomes a colon and "%25" stays, which gives "%:%253A". An encoded quote inside the appId has a
// backslash before it, because the decoded text must still be valid JSON.
TEST_F(CodecTest, ValueIsSplitAtTheFirstEqualsAndDecodedForExactlyEightSequences) {
  OpenDialog();
  const DecodeCase cases[] = {
      {"the eight sequences", EncodedProbe(u"%3A%2F%7B%2C%7D\\%22%5B%5D"), {":/{,}\"[]"}},
      {"anywhere and repeated", EncodedProbe(u"%3A%3Aa%2F%2Fb%5D%5Dc%3A"), {"::a//b]]c:"}},
      {"among other text", EncodedProbe(u"x%3Ay%2Fz%7Bw%2Cv%7Du\\%22t%5Bs%5Dr"), {"x:y/z{w,v}u\"t[s]r"}},
      {"lower-case forms stay", EncodedProbe(u"%3a%2f%7b%2c%7d%5b%5d"), {"%3a%2f%7b%2c%7d%5b%5d"}},
      {"other escapes stay", EncodedProbe(u"%25%20%3D%41%3%"), {"%25%20%3D%41%3%"}},
      {"a percent before a sequence", EncodedProbe(u"%%3A%253A"), {"%:%253A"}},
      {"second equals stays in the value", u"AddUsageProbe={\"appId\":\"a=b=c\"}", {"a=b=c"}},
      {"value without escapes", u"AddUsageProbe={\"appId\":\"plain\"}", {"plain"}},
      {"no equals: empty name", u"{\"appId\":\"x\"}", {}},
      {"leading equals: empty name", u"={\"appId\":\"x\"}", {}},
      {"name is not decoded", u"AddUsageProbe%3A={\"appId\":\"x\"}", {}},
      {"empty value", u"AddUsageProbe=", {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Probes add up in the journal, so each case needs an empty one.
    hostsim::ClearJournal();
    // The answer is S_OK even when no probe is recorded, so only the journal tells the cases
    // apart.
    EXPECT_EQ(Send(c.message), S_OK);
    EXPECT_EQ(ProbedAppIds(), c.appIds);
  }
}

// Empty text, a boxed number instead of a text, a missing object and missing arguments all count
// as handled: the answer is S_OK, no host call is made and the dialog stays open.
TEST_F(CodecTest, BadPayloadsDispatchNothing) {
  OpenDialog();
  const hostsim::Payload payloads[] = {
      hostsim::Payload::Of(u""),
      {hostsim::Payload::BoxedInt, {}, 42},
      {hostsim::Payload::NoObject, {}, 0},
      {hostsim::Payload::NoArguments, {}, 0},
  };
  for (const hostsim::Payload& payload : payloads) {
    SCOPED_TRACE(payload.kind);
    EXPECT_EQ(hostsim::SendPageMessage(Dialog, payload), S_OK);
    EXPECT_TRUE(hostsim::Journal().empty()) << hostsim::JournalAsJsonLines();
    EXPECT_TRUE(hostsim::Component(Dialog).has_value());
  }
}

// The message is the event's first argument; the ones after it are not read. An event without its
// argument object is no message: the controller answers E_FAIL and does nothing.
TEST_F(CodecTest, OnlyTheFirstArgumentIsTheMessageAndAnEventWithoutArgumentFails) {
  const struct {
    const char* what;
    hostsim::Payload payload;
    HRESULT answer;
    bool cancelled;
    bool applied;
  } cases[] = {
      {"cancel first, apply second", {hostsim::Payload::Text, u"CancelButton=", 0, {u"ApplyButton=[[\"p1\"]]"}}, S_OK,
       true, false},
      {"unknown first, cancel second", {hostsim::Payload::Text, u"Unknown=x", 0, {u"CancelButton="}}, S_OK, false,
       false},
      {"empty first, cancel second", {hostsim::Payload::Text, u"", 0, {u"CancelButton="}}, S_OK, false, false},
      {"no argument object", {hostsim::Payload::NoArgumentObject, {}, 0}, E_FAIL, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDialog();
    EXPECT_EQ(hostsim::SendPageMessage(Dialog, c.payload), c.answer);
    EXPECT_EQ(hostsim::Component(Dialog).has_value(), !c.cancelled && !c.applied);
    EXPECT_EQ(hostsim::AppliedFilters().size(), c.applied ? 1u : 0u);
    EXPECT_EQ(Calls("ZORCAfrDeleteComponent").size(), c.cancelled || c.applied ? 1u : 0u);
    hostsim::ResetWorld();
  }
}

TEST_F(CodecTest, LargeValuesDecodeWhole) {
  OpenDialog();
  // 6 M code units of sequences, then 16 M without any "%": a pass per occurrence would not end.
  const std::size_t count = 2'000'000;
  std::u16string encoded;
  // Each sequence is three code units long. Reserving them all at once avoids growing the string
  // again and again.
  encoded.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) encoded += u"%3A";
  EXPECT_EQ(Send(EncodedProbe(encoded)), S_OK);
  std::u16string plain(16'000'000, u'a');
  EXPECT_EQ(Send(u"AddUsageProbe={\"appId\":\"" + plain + u"\"}"), S_OK);
  const std::vector<std::string> ids = ProbedAppIds();
  ASSERT_EQ(ids.size(), 2u);
  // Three units shrink to one, so 6,000,000 units become 2,000,000 colons.
  EXPECT_EQ(ids[0], std::string(count, ':'));
  EXPECT_EQ(ids[1].size(), plain.size());
}

// Texts that a script string must carry unchanged.
struct ArgumentCase {
  const char* what;
  std::u16string text;
};

// The script puts its arguments between single quotes. A bare quote would end the string, a
// backslash would change the next character, and a line break would cut the literal. The lone
// surrogates are appended as single code units because a string literal cannot name them; they
// must arrive as they are, not replaced.
const ArgumentCase kArgumentCases[] = {
    {"single quotes", u"it's 'quoted'"},
    {"backslashes", u"\\ \\\\ \\' \\n"},
    {"carriage return and line feed", u"a\rb\nc\r\n"},
    {"line and paragraph separators", u"a\u2028b\u2029c"},
    {"a script end tag", u"</script><script>alert(1)</script>"},
    {"a call breaking out of the string", u"');BuildGoodPaths('x"},
    {"a non-BMP character", u"\U0001F600 \U00010348"},
    {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b"},
    {"a lone low surrogate at the end", std::u16string(u"x") + char16_t(0xDC00)},
    {"double quotes and braces", u"{\"k\":[1,2]}"},
};

TEST_F(CodecTest, ScriptArgumentsReachThePageFunctionUnchanged) {
  // The page kind is chosen before the dialog opens, so that its page takes the script as
  // JavaScript and PageCalls shows the arguments after unescaping.
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  OpenDialog();
  for (const ArgumentCase& c : kArgumentCases) {
    SCOPED_TRACE(c.what);
    // The federated URL, the roles and the second tenant text get variants of their own, so a
    // mix-up of arguments 3, 4 or 6 with their neighbours shows. The tenant call alone supplies
    // two arguments, 5 and 6.
    hostsim::SetOutcome("GetCurrentSecurityContext", {S_OK, std::vector<std::u16string>{c.text}});
    hostsim::SetOutcome("GetFederatedURL", {S_OK, std::vector<std::u16string>{c.text + u"f"}});
    hostsim::SetOutcome("GetGrantedRoles", {S_OK, std::vector<std::u16string>{u"r" + c.text}});
    hostsim::SetOutcome("GetTenantIdAndNls", {S_OK, std::vector<std::u16string>{c.text, c.text + c.text}});
    hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector<std::u16string>{c.text}});
    // Page calls pile up over the cases, so the count before sending is kept to prove that exactly
    // one call was added.
    const std::size_t before = hostsim::PageCalls(Dialog).size();
    EXPECT_EQ(Send(u"Filter_Ready"), S_OK);
    const std::vector<hostsim::PageCall> calls = hostsim::PageCalls(Dialog);
    ASSERT_EQ(calls.size(), before + 1);
    const hostsim::PageCall& call = calls.back();
    EXPECT_EQ(call.function, "BuildGoodPaths");
    ASSERT_EQ(call.arguments.size(), 10u);
    EXPECT_EQ(call.arguments[2], c.text);
    EXPECT_EQ(call.arguments[3], c.text + u"f");
    EXPECT_EQ(call.arguments[4], u"r" + c.text);
    EXPECT_EQ(call.arguments[5], c.text);
    EXPECT_EQ(call.arguments[6], c.text + c.text);
    EXPECT_EQ(call.arguments[7], c.text);
  }
}

// Escaping looks at sixteen units at a time up to the last two blocks, which go unit by unit: each
// escaped character, and characters next to them in code, at every position of the first blocks
// and in the tail.
// The escaper reads its arguments in blocks of units and must stop at each argument's end: with the
// host's texts ending right before a guard page, a unit read past the end of one faults at once.
// Every length across the escaper's blocks, plain and ending with an escape.
TEST_F(CodecTest, EscapingReadsNoUnitPastTheEndOfAnArgument) {
  if (!hostsim::GuardTextEnds(true)) GTEST_SKIP() << "the platform has no guard pages";
  struct GuardOff {
    ~GuardOff() { hostsim::GuardTextEnds(false); }
  } guardOff;
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  OpenDialog();
  for (int length = 0; length <= 72; ++length) {
    for (const bool escapeLast : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (escapeLast ? " units ending with a quote" : " units"));
      std::u16string user(static_cast<std::size_t>(length), u'u');
      if (escapeLast && length > 0) user.back() = u'\'';
      hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector<std::u16string>{user}});
      EXPECT_EQ(Send(u"Filter_Ready"), S_OK);
      const std::vector<hostsim::PageCall> calls = hostsim::PageCalls(Dialog);
      ASSERT_FALSE(calls.empty());
      ASSERT_EQ(calls.back().arguments.size(), 10u);
      EXPECT_EQ(calls.back().arguments[7], user);
    }
  }
}

// Escaping looks at sixteen units at a time up to the last two blocks, which go unit by unit: each
// escaped character, and characters next to them in code, at every position of the first blocks
// and in the tail.
TEST_F(CodecTest, EscapesAreFoundAtEveryPositionOfAScanBlock) {
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  OpenDialog();
  // The first six are the escaped characters. 0x2027 and 0x202A lie on either side of the two
  // separators, 0x0C just below the carriage return and 0x5D just above the backslash, which
  // catches a range test that is off by one. 0xFFFF is the largest code unit.
  const char16_t characters[] = {u'\\', u'\'', u'\r', u'\n', 0x2028, 0x2029, 0x2027, 0x202A, 0x0C, 0x5D, u'"', 0xFFFF};
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length <= 19; ++length) lengths.push_back(length);
  // These lengths lie around two and three blocks of sixteen, where scanning changes from blocks
  // to single units. With the short lengths they give 430 positions for each character.
  for (const std::size_t length : {31u, 32u, 33u, 47u, 48u, 49u}) lengths.push_back(length);
  for (const char16_t character : characters) {
    for (const std::size_t length : lengths) {
      for (std::size_t position = 0; position < length; ++position) {
        std::u16string text(length, u'a');
        text[position] = character;
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(character) << " at " << std::dec << position
                                        << " of " << length);
        hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector<std::u16string>{text}});
        ASSERT_EQ(Send(u"Filter_Ready"), S_OK);
        const std::vector<hostsim::PageCall> calls = hostsim::PageCalls(Dialog);
        ASSERT_FALSE(calls.empty());
        ASSERT_EQ(calls.back().arguments.size(), 10u);
        ASSERT_EQ(calls.back().arguments[7], text);
      }
    }
  }
}

TEST_F(CodecTest, SequencesAreFoundAtEveryPositionOfAScanBlock) {
  OpenDialog();
  // The value has ten units before the appId, so the sequence starts at offsets 10 to 27 and meets
  // every place within a block of sixteen.
  for (std::size_t before = 0; before <= 17; ++before) {
    for (std::size_t after = 0; after <= 9; ++after) {
      SCOPED_TRACE(testing::Message() << before << " units before, " << after << " after");
      hostsim::ClearJournal();
      const std::u16string head(before, u'a');
      const std::u16string tail(after, u'b');
      // The value's first "%" starts a sequence; a "%" that does not closes it when room is left.
      std::u16string appId = head + u"%3A" + tail;
      std::string expected = std::string(before, 'a') + ":" + std::string(after, 'b');
      // The "%4" is followed by the closing quote, so it is no sequence and must stay. With three
      // units before and two after, "aaa%3Abb%4" becomes "aaa:bb%4".
      if (after >= 2) {
        appId += u"%4";
        expected += "%4";
      }
      ASSERT_EQ(Send(u"AddUsageProbe={\"appId\":\"" + appId + u"\"}"), S_OK);
      ASSERT_EQ(ProbedAppIds(), std::vector<std::string>{expected});
    }
  }
}

// Long texts are scanned a chunk at a time and copied behind the scan: escapes and sequences on
// either side of a chunk's end, and a sequence across it.
TEST_F(CodecTest, EscapesAndSequencesAtChunkEndsArriveWhole) {
  hostsim::SetPageKind(hostsim::PageKind::JavaScript);
  OpenDialog();
  // The positions lie around multiples of 2048. A sequence at 2046 takes units 2046 to 2048 and so
  // runs across the boundary.
  for (const std::size_t position : {2045u, 2046u, 2047u, 2048u, 2049u, 4095u, 4096u, 6143u}) {
    SCOPED_TRACE(position);
    std::u16string text(6200, u'a');
    text[position] = u'\'';
    // Two escapes stand side by side. For position 2047 the quote is the last unit before the
    // boundary and the backslash the first one after it.
    text[position + 1] = u'\\';
    hostsim::SetOutcome("GetCurrentUserId", {S_OK, std::vector<std::u16string>{text}});
    ASSERT_EQ(Send(u"Filter_Ready"), S_OK);
    ASSERT_EQ(hostsim::PageCalls(Dialog).back().arguments.at(7), text);

    hostsim::ClearJournal();
    // The value starts after `{"appId":"`, ten units in.
    std::u16string appId(6200, u'b');
    // Positions count from the start of the value, so the ten units before the appId are taken
    // off: 2048 in the value is 2038 here.
    appId.replace(position - 10, 3, u"%3A");
    // One sequence of three units becomes one character: 6200 - 3 + 1 = 6198.
    std::string expected(6198, 'b');
    expected[position - 10] = ':';
    ASSERT_EQ(Send(u"AddUsageProbe={\"appId\":\"" + appId + u"\"}"), S_OK);
    ASSERT_EQ(ProbedAppIds(), std::vector<std::string>{expected});
  }
}

TEST_F(CodecTest, EverySendRunsTheScriptThenAnEmptyOne) {
  OpenDialog();
  Send(u"Filter_Ready");
  Send(u"=Filter_Ready");
  const std::optional<hostsim::ComponentState> dialog = hostsim::Component(Dialog);
  ASSERT_TRUE(dialog.has_value());
  // The bare message and the one with an empty name are handled alike, and each runs two scripts.
  ASSERT_EQ(dialog->scripts.size(), 4u);
  for (std::size_t i = 0; i < 4; i += 2) {
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(dialog->scripts[i].rfind(u"BuildGoodPaths('", 0), 0u);
    EXPECT_EQ(dialog->scripts[i].substr(dialog->scripts[i].size() - 3), u"');");
    EXPECT_EQ(dialog->scripts[i + 1], u"");
  }
  const auto executed = Calls("ExecuteScript");
  ASSERT_EQ(executed.size(), 4u);
  for (const hostsim::JournalEntry& entry : executed) {
    EXPECT_EQ(entry.args["component"], Dialog);
    EXPECT_EQ(entry.args["element"], "WebFilterUrlViewer");
  }
}

}  // namespace
