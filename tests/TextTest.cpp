// The stand-in's texts: JSON read and written so that every text keeps the UTF-16 code units the
// sender wrote, lone surrogates included, what is no JSON refused with a reason and a place, and the
// conversions between UTF-8, WTF-8 and UTF-16 that carry those units.
#include <gtest/gtest.h>

#include <string>

#include "hostsim/Text.h"

namespace {

using hostsim::Json;
using hostsim::JsonReadError;
using hostsim::ParseJsonKeepingSurrogates;
using hostsim::Utf16OfWtf8;
using hostsim::Utf8Form;

// Where a text holds no lone surrogate, the value read is the one nlohmann::json reads: structure,
// numbers, literals, the order of keys and a repeated key's last value.
TEST(JsonTextTest, ValuesAreThoseOfAPlainReading) {
  for (const std::string text : {R"({"a":[1,2.5,true,null,"t"],"b\u00e9":{"c":"d"},"a":[],"z":{}})",
                                 R"([-0,1e3,-2.5E-3,18446744073709551615,-9223372036854775808,12345678901234567890123])",
                                 " \t\r\n[ \"\\ud83d\\ude00\\\\\\/\" , { \"k\" : false } ]\n",
                                 "\xEF\xBB\xBF{\"bom\":1}", R"("top")", "7", R"({"\"}":"{["})"}) {
    JsonReadError error;
    const std::optional<Json> parsed = ParseJsonKeepingSurrogates(text, error);
    ASSERT_TRUE(parsed) << text << ": " << error.what;
    EXPECT_EQ(*parsed, Json::parse(text)) << text;
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;  // the order of keys too
  }
}

// The place of a fault is where a plain JSON reader stops in the same text, the lone surrogates
// before it counted as the six bytes of their escapes: a scenario's "malformed JSON at byte N" names
// a byte of the line as it was written.
TEST(JsonTextTest, AFaultIsPlacedWherePlainReadingStopsInTheTextAsWritten) {
  struct Case {
    std::string text;
    std::string plain;  // the same text with each lone surrogate escape written as a space's
  } cases[] = {
      {R"({"do":"arg",)", R"({"do":"arg",)"},
      {R"({"a":"\ud800" x})", R"({"a":"\u0020" x})"},
      {R"(["\udc00\udc00","\ud83d\ude00",1 2])", R"(["\u0020\u0020","\ud83d\ude00",1 2])"},
      {R"(["\ud800", "a\qb"])", R"(["\u0020", "a\qb"])"},
      {"[\"\\udbff\", \"\x01\"]", "[\"\\u0020\", \"\x01\"]"},
      {"[\"\\ud800\", \"\xED\xA0\x80\"]", "[\"\\u0020\", \"\xED\xA0\x80\"]"},
      {R"({"\ud800":1,})", R"({"\u0020":1,})"},
      {R"(["\ud800" "unclosed)", R"(["\u0020" "unclosed)"},  // a fault of structure before a fault of text
      {R"([tru "\ud800"])", R"([tru "\u0020"])"},
  };
  for (const Case& c : cases) {
    std::size_t plainStop = 0;
    try {
      const Json read = Json::parse(c.plain);
      ADD_FAILURE() << c.plain << " is JSON: " << read.dump();
    } catch (const Json::parse_error& plainError) {
      plainStop = plainError.byte;
    }
    ASSERT_NE(plainStop, 0u) << c.plain;
    JsonReadError error;
    EXPECT_FALSE(ParseJsonKeepingSurrogates(c.text, error)) << c.text;
    EXPECT_EQ(error.byte, plainStop) << c.text;
  }
}

// nlohmann::json throws on a number beyond a double's range instead of reporting a parse error, and
// takes a NUL byte for the end of the text: both are refused as no JSON, at their place.
TEST(JsonTextTest, ANumberBeyondADoubleAndANulByteAreRefusedAtTheirPlace) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::size_t byte;
  } cases[] = {
      {"[1e999]", 6},
      {"[\"\\ud800\",-1e400]", 16},
      {"{\"m\":1}\0x"s, 8},
      {"[1]\0"s, 4},
      {"\0"s, 1},
      {"[1,\0"s, 4},
  };
  for (const Case& c : cases) {
    JsonReadError error;
    EXPECT_FALSE(ParseJsonKeepingSurrogates(c.text, error)) << c.text;
    EXPECT_EQ(error.kind, JsonReadError::Syntax) << c.text;
    EXPECT_EQ(error.byte, c.byte) << c.text;
  }
}

// The nesting is read without recursion: without a limit, any depth is read.
TEST(JsonTextTest, AnyDepthIsReadWithoutALimit) {
  constexpr std::size_t kDepth = 200'000;
  JsonReadError error;
  std::optional<Json> parsed =
      ParseJsonKeepingSurrogates(std::string(kDepth, '[') + "\"\\ud800\"" + std::string(kDepth, ']'), error);
  ASSERT_TRUE(parsed) << error.what;
  const Json* inner = &*parsed;
  for (std::size_t level = 0; level < kDepth && inner->is_array() && inner->size() == 1; ++level) inner = &(*inner)[0];
  EXPECT_EQ(*inner, "\xED\xA0\x80");
}

// What the runner prints and the recorder writes: lone surrogates of keys and values as escapes,
// U+2028 and U+2029 as escapes, and what is read back is the value that was written.
TEST(JsonTextTest, WrittenTextsKeepLoneSurrogatesAndReadBackTheSame) {
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {Json{{"m", "a\xED\xA0\x80" "b"}}, R"({"m":"a\ud800b"})"},
      {Json{{"k\xED\xB0\x80", 1}}, R"({"k\udc00":1})"},  // a key too
      {Json::array({"\xED\xB0\x80\xED\xA0\x80", "\xF0\x9F\x98\x80"}), "[\"\\udc00\\ud800\",\"\xF0\x9F\x98\x80\"]"},
      {Json{{"t", "\xE2\x80\xA8|\xE2\x80\xA9"}, {"n", 2.5}, {"z", nullptr}, {"e", Json::object()}},
       R"({"t":"\u2028|\u2029","n":2.5,"z":null,"e":{}})"},
      {Json{{"q", "\"\\\n\x01"}, {"b", Json::array({true, -3, 18446744073709551615u})}},
       R"({"q":"\"\\\n\u0001","b":[true,-3,18446744073709551615]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostsim::DumpJsonKeepingSurrogates(c.value), c.text);
    JsonReadError error;
    EXPECT_EQ(ParseJsonKeepingSurrogates(c.text, error), c.value) << c.text << ": " << error.what;
  }
}

// Bytes that are no sequence at all become U+FFFD, and the character after them stays: the three
// bytes of a surrogate are escaped only when they are whole.
TEST(JsonTextTest, IllFormedBytesAreWrittenAsReplacementCharacters) {
  EXPECT_EQ(hostsim::DumpJsonKeepingSurrogates(Json("\xED\xA0" "A")), "\"\xEF\xBF\xBD\xEF\xBF\xBD" "A\"");
  EXPECT_EQ(hostsim::DumpJsonKeepingSurrogates(Json("x\xFF")), "\"x\xEF\xBF\xBD\"");
}

TEST(Wtf8Test, UnitsSurviveTheRoundTrip) {
  struct Case {
    std::u16string units;
    std::string wtf8;
    std::string utf8;  // what the host's texts give: lone surrogates as U+FFFD
  } cases[] = {
      {u"a\u00E9\u20AC\uFFFF", "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
      // the ends of each length of sequence
      {u"\u007F\u0080\u07FF\u0800\U00010000\U0010FFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {std::u16string(1, u'\xD800'), "\xED\xA0\x80", "\xEF\xBF\xBD"},
      {std::u16string(1, u'\xDFFF'), "\xED\xBF\xBF", "\xEF\xBF\xBD"},
      {u"\U0010FC00", "\xF4\x8F\xB0\x80", "\xF4\x8F\xB0\x80"},
      {std::u16string{u'\xDC00', u'\xD800'}, "\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::u16string{u'\xD800', u'\xD83D', u'\xDE00', u'x'}, "\xED\xA0\x80\xF0\x9F\x98\x80x", "\xEF\xBF\xBD\xF0\x9F\x98\x80x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostsim::Wtf8OfUtf16(c.units), c.wtf8);
    EXPECT_EQ(Utf16OfWtf8(c.wtf8), c.units);
    EXPECT_EQ(hostsim::Utf8OfUtf16(c.units, Utf8Form::Utf8), c.utf8);
    EXPECT_EQ(ZORUnicodeString(c.units).ToUTF8(), c.utf8);
  }
}

// WTF-8 is read as the host reads UTF-8, U+FFFD once per maximal subpart of a sequence, but that the
// three bytes of a surrogate are that one unit.
TEST(Wtf8Test, IllFormedBytesAreReadAsTheHostReadsThem) {
  for (const std::string bytes : {"a\xFF" "b", "\xE2\x82", "\xE2\x82x", "\xC0\x80", "\xF4\x90\x80\x80",
                                  "\xF0\x9F\x98", "\x80\x80", "\xEF\xBF\xBD"}) {
    const ZORUnicodeString host = ZORUnicodeString::BuildFromUTF8(bytes.data(), bytes.size());
    EXPECT_EQ(Utf16OfWtf8(bytes), hostsim::U16String(host)) << bytes;
  }
  EXPECT_EQ(Utf16OfWtf8("\xE2\x82"), u"\uFFFD");
  EXPECT_EQ(Utf16OfWtf8("\xED\xA0x"), u"\uFFFDx");  // a surrogate's first two bytes only
  EXPECT_EQ(hostsim::U16String(ZORUnicodeString::BuildFromUTF8("\xED\xA0\x80", 3)), u"\uFFFD\uFFFD\uFFFD");
}

TEST(ResultCodeTest, TextIsEightUpperCaseHexadecimalDigits) {
  EXPECT_EQ(hostsim::HrText(S_OK), "0x00000000");
  EXPECT_EQ(hostsim::HrText(S_FALSE), "0x00000001");
  EXPECT_EQ(hostsim::HrText(E_FAIL), "0x80004005");
  EXPECT_EQ(hostsim::HrText(E_OUTOFMEMORY), "0x8007000E");
}

}  // namespace
