// The host's foundation without a module: texts, number conversion, tokenizer, boxing and JSON.
#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ZORFoundation.h"
#include "hostsim/Journal.h"
#include "hostsim/Text.h"
#include "support/HostFixture.h"

namespace {

using mektest::TakeMisuses;

// ---- Tokenizer ----

struct TokenCase {
  // The text and separators of one row; they are plain char literals, so the ZORUnicodeString
  // constructor widens them before the tokenizer sees them.
  const char* text;
  const char* separators;
  // The pieces expected in order, without the empty one that ends the reading loop. A row with no
  // tokens expects the very first call to give the empty piece.
  std::vector<std::u16string> tokens;
};

// Runs of separators count as one gap, also at the start and the end: ",,a,,b,," gives "a" and
// "b". The empty piece can therefore serve as the end mark. Every unit of the separator text
// counts by itself, so " ;" splits "one two;three" three ways, and with no separators at all "abc"
// comes out whole.
TEST(TokenizerTest, SkipsEmptyPiecesAndGivesEmptyOnlyAtTheEnd) {
  const TokenCase cases[] = {
      {"a,b", ",", {u"a", u"b"}},
      {",,a,,b,,", ",", {u"a", u"b"}},
      {"", ",", {}},
      {",;,", ",;", {}},
      {"one two;three", " ;", {u"one", u"two", u"three"}},
      {"abc", "", {u"abc"}},
      {"x", ",", {u"x"}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ZORUnicodeString text(c.text);
    ZORToken tokenizer(text);
    std::vector<std::u16string> tokens;
    // Ten calls at most, where the longest row has three tokens: a tokenizer that failed to reach
    // its end makes the comparison below fail and does not hang the test.
    for (int guard = 0; guard < 10; ++guard) {
      const ZORUnicodeString token = tokenizer.GetNextToken(ZORUnicodeString(c.separators));
      if (token.IsEmpty()) break;
      tokens.push_back(hostsim::U16String(token));
    }
    EXPECT_EQ(tokens, c.tokens);
    // Once used up, the tokenizer keeps giving the empty piece.
    EXPECT_TRUE(tokenizer.GetNextToken(ZORUnicodeString(c.separators)).IsEmpty());
  }
}

// A single separator is looked for eight units at a time: pieces of every length up to past two
// blocks, between runs of one or two separators, come out whole.
TEST(TokenizerTest, FindsASingleSeparatorAtEveryPositionOfAScanBlock) {
  // Eighteen is two blocks of eight and two units more, so the separator after the first piece
  // falls at each place in a block and also beyond the second block.
  for (std::size_t first = 1; first <= 18; ++first) {
    // Steps of three (1, 4, 7, 10, 13, 16) keep the number of combinations small while still
    // giving second pieces shorter and longer than a block.
    for (std::size_t second = 1; second <= 18; second += 3) {
      for (const char16_t* gap : {u"\"", u"\"\""}) {
        const std::u16string a(first, u'a');
        const std::u16string b(second, u'b');
        // The leading quote has to be skipped before the first piece. With first 2, second 1 and
        // the double gap the text is "aa""b, which must give aa, then b, then the empty piece.
        const ZORUnicodeString text(std::u16string(u"\"") + a + gap + b);
        SCOPED_TRACE(testing::Message() << first << " and " << second);
        ZORToken tokenizer(text);
        const ZORUnicodeString quote(u"\"");
        EXPECT_EQ(hostsim::U16String(tokenizer.GetNextToken(quote)), a);
        EXPECT_EQ(hostsim::U16String(tokenizer.GetNextToken(quote)), b);
        EXPECT_TRUE(tokenizer.GetNextToken(quote).IsEmpty());
      }
    }
  }
}

// Short tokens that repeat are handed out as copies of one text: a caller that changes its token
// must leave the same token of the next call whole.
TEST(TokenizerTest, ARepeatedShortTokenChangedByItsCallerComesWholeNextTime) {
  // Three equal tokens, so that the second and third calls can each be handed a text that an
  // earlier call already gave out.
  const ZORUnicodeString text(u"\"ab\"ab\"ab\"");
  const ZORUnicodeString quote(u"\"");
  ZORToken tokenizer(text);
  ZORUnicodeString first = tokenizer.GetNextToken(quote);
  first.Append(u'!');
  ZORUnicodeString second = tokenizer.GetNextToken(quote);
  EXPECT_EQ(hostsim::U16String(first), u"ab!");
  EXPECT_EQ(hostsim::U16String(second), u"ab");
  // Emptying is the other kind of change tried, after the append above: the third token must still
  // be "ab" and neither "ab!" nor empty.
  second.Resize(0);
  EXPECT_EQ(hostsim::U16String(tokenizer.GetNextToken(quote)), u"ab");
}

// ---- Replace-all, substring, search ----

struct ReplaceCase {
  // The text is edited in place; what is the text looked for and with is the one put in its stead,
  // which may be empty to delete each match.
  const char16_t* text;
  const char16_t* what;
  const char16_t* with;
  const char16_t* expected;
  // The number of replacements, which is what ReplaceAll returns; 0 goes with an unchanged text.
  int count;
};

// After a match the scan goes on behind the matched units of the old text. "aaa" with "aa" to "b"
// matches at 0, goes on at 2 and keeps the last a: "ba", one replacement. In "ab" to "abab" the
// new text holds the old one again, and scanning it once more would never end.
TEST(UnicodeStringTest, ReplaceAllScansLeftToRightWithoutOverlapOrRescan) {
  const ReplaceCase cases[] = {
      {u"aaa", u"aa", u"b", u"ba", 1},
      {u"aaaa", u"aa", u"b", u"bb", 2},
      {u"abcabc", u"abc", u"", u"", 2},
      {u"xyz", u"q", u"r", u"xyz", 0},
      {u"%3Aa%3A", u"%3A", u":", u":a:", 2},
      {u"ab", u"ab", u"abab", u"abab", 1},
      {u"XmidX", u"X", u"XX", u"XXmidXX", 2},
      {u"", u"a", u"b", u"", 0},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(ZORUnicodeString(c.text).ToUTF8());
    ZORUnicodeString text(c.text);
    EXPECT_EQ(text.ReplaceAll(ZORUnicodeString(c.what), ZORUnicodeString(c.with)), c.count);
    EXPECT_EQ(hostsim::U16String(text), std::u16string(c.expected));
  }
}

// An empty search text would match everywhere, so the call replaces nothing, returns 0, leaves the
// text as it was and records one misuse.
TEST(UnicodeStringTest, ReplaceAllOfEmptyTextIsMisuse) {
  ZORUnicodeString text(u"abc");
  EXPECT_EQ(text.ReplaceAll(ZORUnicodeString(), ZORUnicodeString(u"x")), 0);
  EXPECT_EQ(hostsim::U16String(text), u"abc");
  EXPECT_EQ(TakeMisuses().size(), 1u);
}

// Replacements on a large text with a million matches (the benchmarks measure its scaling).
TEST(UnicodeStringTest, ReplaceAllReplacesEveryMatchOfLargeText) {
  // Four million units in, "a%2C" a million times; each three-unit match shrinks to one comma,
  // which leaves two units per round.
  std::u16string big;
  for (int i = 0; i < 1'000'000; ++i) big += u"a%2C";
  ZORUnicodeString text(big);
  EXPECT_EQ(text.ReplaceAll(ZORUnicodeString(u"%2C"), ZORUnicodeString(u",")), 1'000'000);
  EXPECT_EQ(text.GetLengthInChar(), 2'000'000);
  EXPECT_EQ(hostsim::U16String(text.SubString(0, 4)), u"a,a,");
}

struct SubStringCase {
  int start;
  int length;
  const char16_t* expected;
  // Whether the range reaches outside the text and the call has to be reported.
  bool misuse;
};

// Clamping cuts the range and does not shift it. Start -2 with length 4 covers positions -2 to 1,
// of which 0 and 1 exist, so the result is "ab" and not "abcd". Start 4 with length 5 ends at 9
// and is cut at 6: "ef". An empty range right at the end, {6, 0}, is still proper use.
TEST(UnicodeStringTest, SubStringOutsideTheTextIsClampedAndReported) {
  const ZORUnicodeString text(u"abcdef");
  const SubStringCase cases[] = {
      {0, 6, u"abcdef", false}, {2, 3, u"cde", false}, {6, 0, u"", false}, {0, 0, u"", false},
      {4, 5, u"ef", true},      {-2, 4, u"ab", true},  {7, 1, u"", true},  {0, -1, u"", true},
  };
  for (const SubStringCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "," << c.length);
    EXPECT_EQ(hostsim::U16String(text.SubString(c.start, c.length)), std::u16string(c.expected));
    // Taking the misuses also clears them, so each row counts only its own.
    EXPECT_EQ(TakeMisuses().size(), c.misuse ? 1u : 0u);
  }
}

struct SearchCase {
  const char16_t* what;
  // Where a match may begin, not where it must end; going backward, -1 stands for the end of the
  // text.
  int start;
  ZORUnicodeString::SearchDirection direction;
  int expected;
};

// In "abcabc" the text "bc" begins at 1 and 4. Forward from 2 finds 4, and from 5 nothing.
// Backward from 4 still finds 4, since the start position is included although the match runs past
// it; from 3 it finds 1, and from 0 nothing. No match gives -1 in both directions.
TEST(UnicodeStringTest, SearchSubStringFindsFirstForwardAndLastBackward) {
  const ZORUnicodeString text(u"abcabc");
  const SearchCase cases[] = {
      {u"bc", 0, ZORUnicodeString::Forward, 1},  {u"bc", 2, ZORUnicodeString::Forward, 4},
      {u"bc", 5, ZORUnicodeString::Forward, -1}, {u"zz", 0, ZORUnicodeString::Forward, -1},
      {u"bc", -1, ZORUnicodeString::Backward, 4}, {u"bc", 4, ZORUnicodeString::Backward, 4},
      {u"bc", 3, ZORUnicodeString::Backward, 1}, {u"bc", 0, ZORUnicodeString::Backward, -1},
      {u"abc", -1, ZORUnicodeString::Backward, 3}, {u"=", 0, ZORUnicodeString::Forward, -1},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << ZORUnicodeString(c.what).ToUTF8() << " from " << c.start << " dir "
                                    << c.direction);
    EXPECT_EQ(text.SearchSubString(ZORUnicodeString(c.what), c.start, c.direction), c.expected);
  }
}

// Index 2 equals the length, so it is refused as well, even though a terminating 0 is stored
// there. The zero returned looks the same either way; the count of two misuses, for 2 and -1,
// tells them apart.
TEST(UnicodeStringTest, IndexOutsideTheTextIsMisuseAndGivesZero) {
  const ZORUnicodeString text(u"ab");
  EXPECT_EQ(text[1], u'b');
  EXPECT_EQ(text[2], 0);
  EXPECT_EQ(text[-1], 0);
  EXPECT_EQ(TakeMisuses().size(), 2u);
}

// ---- Numbers ----

struct NumberCase {
  const char16_t* text;
  // The return value, counted as scanf does: 1 when a number was read, 0 when none was.
  int converted;
  int value;
};

// Leading white space and one sign are accepted, and reading stops at the first unit that is no
// digit: "12abc" gives 12. A sign needs its digit right behind it, so "- 3" fails. Both limits of
// int are read, and one step beyond, such as 2147483648, returns 0 where wrapping would give
// INT_MIN.
TEST(UnicodeStringTest, ConvertToNumReadsLikeScanfAndRejectsOverflow) {
  // A value that no row converts to, so that finding it afterwards proves a failed conversion did
  // not write to its output.
  constexpr int kUntouched = 12345;
  const NumberCase cases[] = {
      {u"42", 1, 42},
      {u"+7", 1, 7},
      {u" -3", 1, -3},
      {u"\t\n 5", 1, 5},
      {u"12abc", 1, 12},
      {u"007", 1, 7},
      {u"2147483647", 1, INT_MAX},
      {u"-2147483648", 1, INT_MIN},
      {u"abc", 0, kUntouched},
      {u"", 0, kUntouched},
      {u"-", 0, kUntouched},
      {u"- 3", 0, kUntouched},
      {u"2147483648", 0, kUntouched},
      {u"-2147483649", 0, kUntouched},
      {u"99999999999999999999", 0, kUntouched},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(ZORUnicodeString(c.text).ToUTF8());
    int value = kUntouched;
    EXPECT_EQ(ZORUnicodeString(c.text).ConvertToNum(&value), c.converted);
    EXPECT_EQ(value, c.value);
  }
}

// Each refused format costs one misuse: "%x" returns 0 and leaves the output at 3, and "%s" gives
// an empty text. A flag, a width and "%%" around a single d are accepted: 7 in "n=%03d%%" becomes
// "n=007%".
TEST(UnicodeStringTest, NumberFormatsOtherThanOneIntAreMisuse) {
  int value = 3;
  EXPECT_EQ(ZORUnicodeString(u"5").ConvertToNum(&value, "%x"), 0);
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(ZORString::BuildFromNum(5, "%s").StdString().empty());
  EXPECT_EQ(TakeMisuses().size(), 2u);

  EXPECT_EQ(ZORString::BuildFromNum(-5).StdString(), "-5");
  EXPECT_EQ(ZORString::BuildFromNum(7, "n=%03d%%").StdString(), "n=007%");
  // INT_MIN has no positive counterpart in int, so a writer that negates first and then takes the
  // digits would overflow here.
  EXPECT_EQ(hostsim::U16String(ZORUnicodeString::BuildFromNum(INT_MIN)), u"-2147483648");
}

// ---- UTF-8 ----

// Texts share their storage: a copy is a count, and changing a copy leaves every other untouched.
TEST(UnicodeStringTest, CopiesShareTheirStorageUntilOneOfThemChanges) {
  const ZORUnicodeString original(u"shared units");
  ZORUnicodeString appended = original;
  ZORUnicodeString resized = original;
  ZORUnicodeString emptied = original;
  ZORUnicodeString replaced = original;
  // Equal addresses are the proof of sharing, so this check must come before the first change.
  EXPECT_EQ(appended.ConvertToWChar(), original.ConvertToWChar());
  // Each way of changing a text gets a copy of its own: append, shorten, empty and replace. Any of
  // them writing into the shared storage would show up in original.
  appended.Append(u'!');
  resized.Resize(3);
  emptied.Resize(0);
  replaced.ReplaceAll(ZORUnicodeString(u"units"), ZORUnicodeString(u"text"));
  EXPECT_EQ(hostsim::U16String(original), u"shared units");
  EXPECT_EQ(hostsim::U16String(appended), u"shared units!");
  EXPECT_EQ(hostsim::U16String(resized), u"sha");
  EXPECT_TRUE(emptied.IsEmpty());
  EXPECT_EQ(hostsim::U16String(replaced), u"shared text");
  EXPECT_NE(appended.ConvertToWChar(), original.ConvertToWChar());
  // Every text ends with a terminating 0, shared or not.
  EXPECT_EQ(original.ConvertToWChar()[original.GetLengthInChar()], u'\0');
  EXPECT_EQ(resized.ConvertToWChar()[3], u'\0');
  // The whole text as a substring is one more copy of it.
  EXPECT_EQ(original.SubString(0, original.GetLengthInChar()).ConvertToWChar(), original.ConvertToWChar());
}

TEST(UnicodeStringTest, AppendingWithinReservedRoomKeepsTheStorage) {
  ZORUnicodeString text;
  text.Reserve(64);
  // The address is taken after Reserve. The 64 appends fill exactly the reserved room, so none of
  // them may move the units.
  const char16_t* units = text.ConvertToWChar();
  for (int i = 0; i < 64; ++i) text.Append(static_cast<char16_t>(u'a' + i % 26));
  EXPECT_EQ(text.ConvertToWChar(), units);
  EXPECT_EQ(text.GetLengthInChar(), 64);
  // A shared text that is appended to takes a storage of its own, even with room left.
  ZORUnicodeString roomy;
  // Two units in room for sixteen. Writing the c in place would put it at index 2, where the copy
  // sharing this storage has its terminating 0.
  roomy.Reserve(16);
  roomy.Append(u"ab", 2);
  const ZORUnicodeString copy = roomy;
  roomy.Append(u'c');
  EXPECT_EQ(hostsim::U16String(copy), u"ab");
  EXPECT_EQ(hostsim::U16String(roomy), u"abc");
}

TEST(UnicodeStringTest, AppendingATextToItselfCopiesItBeforeGrowing) {
  // Without reserved room the append has to move the units while its source still points at the
  // old ones; with room for 100 source and target lie in the same storage.
  for (const bool reserved : {false, true}) {
    ZORUnicodeString text(u"abc");
    if (reserved) text.Reserve(100);
    text.Append(text);
    // The overload taking a pointer and a length is given the text's own units too. Each append
    // doubles the text: 3 units, then 6, then 12.
    text.Append(text.ConvertToWChar(), text.GetLengthInChar());
    EXPECT_EQ(hostsim::U16String(text), u"abcabcabcabc") << "reserved " << reserved;
  }
}

// Texts made on several threads from one storage: the count is atomic, so that every copy and
// every release is counted once (ASan reports a storage freed too early or twice).
TEST(UnicodeStringTest, CopiesOfOneStorageMayLiveOnSeveralThreads) {
  // Captured by reference in all four threads, so it has to live until they are joined.
  const ZORUnicodeString original(std::u16string(1000, u'x'));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 20'000; ++i) {
        ZORUnicodeString copy = original;
        // The move is there to exercise handing a counted reference on; both locals end with each
        // round, so 80,000 rounds in all must leave the count where it began.
        ZORUnicodeString moved = std::move(copy);
        if (moved.GetLengthInChar() != 1000) std::abort();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(original.GetLengthInChar(), 1000);
}

// Builds one text of all code points and compares it as a whole in both directions. Since find and
// rfind give the same place, U+FFFD occurs exactly once, and no other code point was replaced by
// it.
TEST(Utf8Test, EveryCodePointSurvivesTheRoundTrip) {
  std::string utf8;
  std::size_t expectedUnits = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are no characters of their own and have no well-formed UTF-8, so they could not
    // come back unchanged.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    hostsim::AppendUtf8(utf8, cp);
    expectedUnits += cp < 0x10000 ? 1 : 2;
  }
  // The size is passed because the first code point is U+0000: reading up to a NUL byte would end
  // at once.
  const ZORUnicodeString text = ZORUnicodeString::BuildFromUTF8(utf8.data(), utf8.size());
  EXPECT_EQ(static_cast<std::size_t>(text.GetLengthInChar()), expectedUnits);
  EXPECT_EQ(text.ToUTF8(), utf8);
  EXPECT_EQ(hostsim::U16String(text).find(u'\xFFFD'), hostsim::U16String(text).rfind(u'\xFFFD'));  // only U+FFFD itself
}

// U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten 0x200 give
// DE00. ConvertToChar has to join the pair into four bytes again, not write three for each half.
TEST(Utf8Test, NonBmpTextBecomesASurrogatePair) {
  const ZORUnicodeString text("a\xF0\x9F\x98\x80z");
  EXPECT_EQ(hostsim::U16String(text), std::u16string(u"a\xD83D\xDE00z"));
  EXPECT_EQ(text.ConvertToChar().StdString(), "a\xF0\x9F\x98\x80z");
}

struct LoneSurrogateCase {
  std::u16string text;
  std::string utf8;
};

// A high surrogate pairs only with a low one right behind it. In "a D800 b" the b is kept and only
// the surrogate becomes EF BF BD; a pair in the wrong order, DE00 D83D, is two lone ones and gives
// two replacements.
TEST(Utf8Test, LoneSurrogatesBecomeReplacementCharacters) {
  const LoneSurrogateCase cases[] = {
      {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"x\xD83D", "x\xEF\xBF\xBD"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const LoneSurrogateCase& c : cases) EXPECT_EQ(ZORUnicodeString(c.text).ToUTF8(), c.utf8);
}

struct IllFormedCase {
  std::string utf8;
  std::u16string text;
};

// A cut-off but so far valid sequence is one replacement: F0 9F 98 before "A" gives one, and the A
// is kept. Where the second byte already rules the sequence out, each byte counts: E0 80 80
// (overlong) and ED A0 80 (a surrogate) give three, and F4 90 80 80 (above U+10FFFF) gives four.
TEST(Utf8Test, IllFormedBytesBecomeOneReplacementPerMaximalSubpart) {
  const IllFormedCase cases[] = {
      {"\x80", u"\xFFFD"},
      {"\xC0\xAF", u"\xFFFD\xFFFD"},
      {"\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD"},
      {"\xE1\x80", u"\xFFFD"},
      {"\xF0\x9F\x98" "A", u"\xFFFD" u"A"},
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"a\xF8z", u"a\xFFFDz"},
  };
  for (const IllFormedCase& c : cases) {
    EXPECT_EQ(hostsim::U16String(ZORUnicodeString::BuildFromUTF8(c.utf8.data(), c.utf8.size())), c.text);
  }
}

// ---- Boxing ----

TEST(BoxingTest, BoxesGiveBackTheirValuesAndRefuseTheOtherKind) {
  // Both boxes are held through the same general type, so only Unbox can tell which kind of value
  // is inside.
  ZORBaseUnknown_var boxedInt;
  ZORBaseUnknown_var boxedText;
  ASSERT_EQ(ZORBoxingOfint::Box(-17, boxedInt), S_OK);
  ASSERT_EQ(ZORBoxingOfZORUnicodeString::Box(ZORUnicodeString(u"x=\xD83D\xDE00"), boxedText), S_OK);

  int number = 0;
  ZORUnicodeString text;
  EXPECT_EQ(ZORBoxingOfint::Unbox(boxedInt, number), S_OK);
  EXPECT_EQ(number, -17);
  EXPECT_EQ(ZORBoxingOfZORUnicodeString::Unbox(boxedText, text), S_OK);
  EXPECT_EQ(hostsim::U16String(text), u"x=\xD83D\xDE00");

  // Both outputs get known values first: a refused Unbox, whether for the wrong kind or for an
  // empty variable, must return E_FAIL and leave them alone.
  number = 5;
  text = ZORUnicodeString(u"kept");
  EXPECT_EQ(ZORBoxingOfint::Unbox(boxedText, number), E_FAIL);
  EXPECT_EQ(ZORBoxingOfZORUnicodeString::Unbox(boxedInt, text), E_FAIL);
  EXPECT_EQ(ZORBoxingOfint::Unbox(ZORBaseUnknown_var(), number), E_FAIL);
  EXPECT_EQ(ZORBoxingOfZORUnicodeString::Unbox(ZORBaseUnknown_var(), text), E_FAIL);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(hostsim::U16String(text), u"kept");
}

// ---- JSON reader ----

TEST(JsonReaderTest, OptAccessorsGiveDefaultsForMissingAndMistypedValues) {
  ZOROmxJsonObject object;
  ASSERT_EQ(object.LoadFromString(ZORString(R"({"s":"t\u00e9xt","n":5,"neg":-9,"f":1.5,"big":18446744073709551615,)"
                                            R"("max":9223372036854775807,"arr":["a",2,null],"o":{}})")),
            S_OK);
  const ZORUnicodeString fallback(u"fallback");
  EXPECT_EQ(hostsim::U16String(object.OptString("s", fallback)), u"t\u00e9xt");
  // A number is not turned into text, nor is "s" read as a number below; a member of the wrong
  // kind counts as a missing one.
  EXPECT_EQ(object.OptString("n", fallback), fallback);
  EXPECT_EQ(object.OptString("missing", fallback), fallback);
  EXPECT_EQ(object.OptString("arr", fallback), fallback);

  // Only whole numbers that fit a signed 64-bit value are given. "max" is exactly the largest;
  // "big" is 2^64 - 1 and gets the default instead of wrapping to a negative number, and 1.5 is
  // not cut to 1.
  EXPECT_EQ(object.OptLong("n", -1), 5);
  EXPECT_EQ(object.OptLong("neg", -1), -9);
  EXPECT_EQ(object.OptLong("max", -1), INT64_MAX);
  EXPECT_EQ(object.OptLong("s", -1), -1);
  EXPECT_EQ(object.OptLong("f", -1), -1);
  EXPECT_EQ(object.OptLong("big", -1), -1);
  EXPECT_EQ(object.OptLong("o", -1), -1);
  EXPECT_EQ(object.OptLong("missing", -1), -1);

  // No default can be passed here: a missing or mistyped array comes back with length 0, so
  // callers may loop over it without asking first.
  EXPECT_EQ(object.OptJsonArray("s").Length(), 0);
  EXPECT_EQ(object.OptJsonArray("o").Length(), 0);
  EXPECT_EQ(object.OptJsonArray("missing").Length(), 0);
}

TEST(JsonReaderTest, ArraysAreAddressedFromOneAndOutliveTheirObject) {
  ZOROmxJsonArray array;
  {
    ZOROmxJsonObject object;
    ASSERT_EQ(object.LoadFromString(ZORString(R"({"arr":["a",2,null]})")), S_OK);
    // The object is destroyed at the end of this block, and the array read below must keep its
    // elements by itself.
    array = object.OptJsonArray("arr");
  }
  ASSERT_EQ(array.Length(), 3);
  const ZORUnicodeString none(u"none");
  EXPECT_EQ(hostsim::U16String(array.OptString(1, none)), u"a");
  // With three elements the valid indexes are 1 to 3. Index 0 and index 4 give the default, just
  // as an element of another kind does.
  EXPECT_EQ(array.OptString(0, none), none);
  EXPECT_EQ(array.OptString(2, none), none);
  EXPECT_EQ(array.OptString(4, none), none);
  EXPECT_EQ(array.OptLong(2, -1), 2);
  EXPECT_EQ(array.OptLong(1, -1), -1);
  // The null at index 3 exists but is no number, so it gets the default and not 0.
  EXPECT_EQ(array.OptLong(3, -1), -1);
}

TEST(JsonReaderTest, TextThatIsNotAJsonObjectFailsAndDropsThePreviousDocument) {
  // Some of these are valid JSON but no object, such as [1,2] and "x". The others are cut off,
  // lack a value, have text after the closing brace, hold a byte that is not UTF-8 or use single
  // quotes.
  const char* bad[] = {"", "{", "[1,2]", "\"x\"", "{\"a\":}", "{} x", "{\"a\":\"\xFF\"}", "{'a':1}"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ZOROmxJsonObject object;
    // A good document goes in first; without it the empty "a" at the end would not show that the
    // failed load dropped anything.
    ASSERT_EQ(object.LoadFromString(ZORString(R"({"a":"before"})")), S_OK);
    EXPECT_EQ(object.LoadFromString(ZORString(text)), E_FAIL);
    EXPECT_TRUE(object.OptString("a").IsEmpty());
  }
}

// nlohmann::json, behind the reader, takes a NUL byte for the end of its input: "{}" NUL "x" was read
// as an object (found by the probe target's second reader, Duktape's JSON.parse).
TEST(JsonReaderTest, TextHoldingANulByteIsNoJsonObject) {
  // The lengths are spelled out because a std::string made from the bare literal would end at its
  // first NUL. The byte stands before further text, at the very end and inside a string value.
  for (const std::string& text : {std::string("{}\0x", 4), std::string("{}\0", 3), std::string("{\"a\":\"b\0\"}", 10)}) {
    ZOROmxJsonObject object;
    EXPECT_EQ(object.LoadFromString(ZORString(text)), E_FAIL) << text.size();
  }
}

// ---- JSON writer ----

ZORUnicodeString Write(const ZOROmxAny& iValue) {
  ZORUnicodeString out;
  // The stream writes into out, which is declared before it and so outlives it.
  ZOROmxTextStream stream(out, ZOROmxTextStream::json_mode);
  stream << iValue;
  return out;
}

// Members and elements are separated by a comma and a line feed, and one more line feed stands
// before the closing bracket. Empty maps and sequences have none and stay {} and [].
TEST(JsonWriterTest, WritesMembersInOrderOnePerLine) {
  ZOROmxJson json;
  ZOROmxAny root = json.Map();
  root.SetMember("z", json.Text(ZORUnicodeString(u"1")));
  ZOROmxAny list = json.Sequence();
  list.Append(json.Text(ZORUnicodeString(u"x")));
  list.Append(json.Text(ZORUnicodeString(u"y")));
  root.SetMember("a", list);
  root.SetMember("m", json.Map());
  root.SetMember("e", json.Sequence());

  const ZORUnicodeString text = Write(root);
  EXPECT_EQ(hostsim::U16String(text), u"{\"z\":\"1\",\n\"a\":[\"x\",\n\"y\"\n],\n\"m\":{},\n\"e\":[]\n}");

  // ordered_json keeps the members as they were read; plain nlohmann::json sorts its keys and
  // would give a, e, m, z whatever the writer did.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text.ToUTF8());
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "e"}));
  EXPECT_EQ(parsed["a"], nlohmann::ordered_json::array({"x", "y"}));
}

TEST(JsonWriterTest, EscapesWhatJsonRequiresAndNothingElse) {
  ZOROmxJson json;
  const std::u16string value = u"q\" b\\ n\n r\r t\t b\b f\f c\x01\x1F / \u00e9 \u2028 \xD83D\xDE00 <>'";
  ZOROmxAny root = json.Map();
  // Keys go through the same escaping as values, hence the quote inside this one.
  root.SetMember("k\"ey", json.Text(ZORUnicodeString(value)));
  const ZORUnicodeString text = Write(root);
  EXPECT_EQ(hostsim::U16String(text), u"{\"k\\\"ey\":\"q\\\" b\\\\ n\\n r\\r t\\t b\\b f\\f c\\u0001\\u001f / \u00e9 \u2028 "
                              u"\xD83D\xDE00 <>'\"\n}");
  const nlohmann::json parsed = nlohmann::json::parse(text.ToUTF8());
  EXPECT_EQ(parsed["k\"ey"].get<std::string>(), ZORUnicodeString(value).ToUTF8());
}

// The writer looks for escapes eight units at a time: each kind, and units next to them in code,
// at every position of the first blocks and of the tail, round-trip through a JSON parser.
TEST(JsonWriterTest, EscapesAreFoundAtEveryPositionOfAScanBlock) {
  ZOROmxJson json;
  // 0x1F is the last control character and 0x20 the first unit that needs no escape; 0x21 is next
  // to the quote (0x22), and 0x5B and 0x5D surround the backslash (0x5C). 0x801F has the low byte
  // of a control character, which a comparison of bytes instead of whole units would take for one.
  const char16_t units[] = {0x00, 0x1F, 0x20, u'"', 0x21, u'\\', 0x5B, 0x5D, 0x7F, 0x801F, 0xFFFF};
  for (const char16_t unit : units) {
    // Nineteen units are two blocks and a tail of three; with every position in every length this
    // makes 190 texts for each unit.
    for (std::size_t length = 1; length <= 19; ++length) {
      for (std::size_t position = 0; position < length; ++position) {
        std::u16string value(length, u'a');
        value[position] = unit;
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << int(unit) << " at " << std::dec << position << " of "
                                        << length);
        ZOROmxAny root = json.Map();
        root.SetMember("k", json.Text(ZORUnicodeString(value)));
        const nlohmann::json parsed = nlohmann::json::parse(Write(root).ToUTF8());
        ASSERT_EQ(parsed["k"].get<std::string>(), ZORUnicodeString(value).ToUTF8());
      }
    }
  }
}

TEST(JsonWriterTest, LoneSurrogatesAreWrittenUnchanged) {
  ZOROmxJson json;
  ZORUnicodeString out(u"pre:");
  ZOROmxTextStream stream(out, ZOROmxTextStream::json_mode);
  stream << json.Text(ZORUnicodeString(u"a\xD800" u"b"));
  // Compared as UTF-16 units, since ToUTF8 would turn the lone surrogate into U+FFFD and hide what
  // was written. The output is appended behind "pre:", and a single text has no line feed after
  // it.
  EXPECT_EQ(hostsim::U16String(out), u"pre:\"a\xD800" u"b\"");
}

TEST(JsonWriterTest, TextModeAppendsTextAsItIs) {
  ZOROmxJson json;
  ZORUnicodeString out(u"x");
  ZOROmxTextStream stream(out, ZOROmxTextStream::text_mode);
  // A plain text and a text value are both appended without quotes or escapes, also the quote, the
  // line feed and the backslash.
  stream << ZORUnicodeString(u"\"a\"\n") << json.Text(ZORUnicodeString(u"b\\"));
  EXPECT_EQ(hostsim::U16String(out), u"x\"a\"\nb\\");
}

TEST(JsonWriterTest, AddingToTheWrongKindIsMisuse) {
  ZOROmxJson json;
  ZOROmxAny sequence = json.Sequence();
  // Three calls on the wrong kind, one misuse each: a member set on a sequence, an element
  // appended to a map and one appended to a text. The containers stay empty.
  sequence.SetMember("k", json.Text(ZORUnicodeString(u"v")));
  ZOROmxAny map = json.Map();
  map.Append(json.Text(ZORUnicodeString(u"v")));
  ZOROmxAny text = json.Text(ZORUnicodeString(u"t"));
  text.Append(ZOROmxAny());
  EXPECT_EQ(sequence.Size(), 0);
  EXPECT_EQ(map.Size(), 0);
  EXPECT_EQ(TakeMisuses().size(), 3u);
}

// Values are values: a copy given to SetMember or Append is copied, a value of the same pool given
// by rvalue is linked as it stands and its handle left null, one of another pool is copied into
// this one (and outlives its pool), and a map set into itself is a copy of what it held.
TEST(JsonWriterTest, ValuesAreCopiedOrLinkedAsTheyAreGiven) {
  ZOROmxJson json;
  ZOROmxAny root = json.Map();
  ZOROmxAny kept = json.Sequence();
  kept.Append(json.Text(ZORUnicodeString(u"a")));
  root.SetMember("copied", kept);
  // Appended after the copy was taken: "copied" must keep its single "a", while "kept", set from
  // the same handle at the end, shows both.
  kept.Append(json.Text(ZORUnicodeString(u"b")));
  ZOROmxAny linked = json.Sequence();
  root.SetMember("linked", std::move(linked));
  EXPECT_EQ(linked.GetKind(), ZOROmxAny::Null);
  {
    ZOROmxJson other;
    ZOROmxAny foreign = other.Map();
    foreign.SetMember("k", other.Text(ZORUnicodeString(u"v\"")));
    // The other pool's own object goes away at the end of this block, but root is written only
    // later, so the value must be complete in root's pool by then.
    root.SetMember("foreign", std::move(foreign));
  }
  ZOROmxAny self = json.Map();
  self.SetMember("x", json.Text(ZORUnicodeString(u"1")));
  // The target is its own source here, so it is not left null: it ends with x and a member "self"
  // holding just the x from before the call. Linking it as it stands would make a map that
  // contains itself and could never be written out.
  self.SetMember("self", std::move(self));
  root.SetMember("self", std::move(self));
  root.SetMember("kept", kept);
  EXPECT_EQ(root.Size(), 5);
  EXPECT_EQ(hostsim::U16String(Write(root)),
            u"{\"copied\":[\"a\"\n],\n\"linked\":[],\n\"foreign\":{\"k\":\"v\\\"\"\n},\n"
            u"\"self\":{\"x\":\"1\",\n\"self\":{\"x\":\"1\"\n}\n},\n\"kept\":[\"a\",\n\"b\"\n]\n}");
}

// A value outlives the pool object it came from: its handle keeps the pool alive.
TEST(JsonWriterTest, AValueKeepsItsPoolAlive) {
  ZOROmxAny value;
  {
    ZOROmxJson json;
    value = json.Map();
    value.SetMember("long", json.Text(ZORUnicodeString(std::u16string(1000, u'x'))));
  }
  ZOROmxAny copy = value;
  // Dropping the first handle leaves copy as the only one that can keep the pool alive.
  value = ZOROmxAny();
  // The twelve units around the 1000 are nine for the opening brace, the quoted key, the colon and
  // the opening quote, and three for the closing quote, the line feed and the closing brace.
  EXPECT_EQ(Write(copy).GetLengthInChar(), 1000 + 12);
}

// A large sequence written whole, with the escapes in every element (the benchmarks measure its
// scaling).
TEST(JsonWriterTest, WritesLargeSequenceWhole) {
  ZOROmxJson json;
  ZOROmxAny paths = json.Sequence();
  // 202 units that become 205 when written: the quote takes two, the slash still one, and two
  // quotes enclose the whole.
  const ZORUnicodeString element(std::u16string(200, u'p') + u"\"/");
  for (int i = 0; i < 100'000; ++i) paths.Append(json.Text(element));
  ZORUnicodeString out;
  ZOROmxTextStream stream(out, ZOROmxTextStream::json_mode);
  stream << paths;
  // Each element is its quoted text (205 units) and a line feed, all but the last with a comma.
  EXPECT_EQ(out.GetLengthInChar(), 2 + 100'000 * (205 + 2) - 1);
}

}  // namespace
