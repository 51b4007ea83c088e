// The server's reading of JSON request bodies: texts keep the UTF-16 code units the sender wrote,
// lone surrogates included, and what is no JSON is refused with a reason.
#include <gtest/gtest.h>

#include <string>

#include "hostsim/Text.h"

namespace {

using hostsim::Json;
using hostsim::JsonReadError;
using hostsim::ParseJsonKeepingSurrogates;
using hostsim::Utf16OfWtf8;

// The request bodies of `zorhost serve` nest at most this deep.
constexpr int kMaxJsonDepth = 64;

std::u16string MessageOf(const std::string& iBody) {
  JsonReadError error;
  std::optional<Json> parsed = ParseJsonKeepingSurrogates(iBody, error, kMaxJsonDepth);
  EXPECT_TRUE(parsed) << iBody << ": " << error.what;
  if (!parsed || !parsed->is_object() || !(*parsed)["m"].is_string()) return u"<none>";
  return Utf16OfWtf8((*parsed)["m"].get<std::string>());
}

TEST(ServeJsonTest, TextsKeepTheCodeUnitsTheSenderWrote) {
  struct Case {
    const char* body;
    std::u16string units;
  } cases[] = {
      {R"({"m":"plain"})", u"plain"},
      {R"({"m":"\ud800"})", std::u16string(1, u'\xD800')},
      {R"({"m":"a\udc00b"})", std::u16string(u"a") + u'\xDC00' + u"b"},
      {R"({"m":"\udc00\ud800"})", std::u16string{u'\xDC00', u'\xD800'}},        // reversed: two lone units
      {R"({"m":"\ud800\ud800\udc00"})", std::u16string{u'\xD800', u'\xD800', u'\xDC00'}},  // lone, then a pair
      {R"({"m":"\ud83d\ude00"})", u"\U0001F600"},
      {"{\"m\":\"\xF0\x9F\x98\x80\"}", u"\U0001F600"},
      {R"({"m":"\uD800x"})", std::u16string(1, u'\xD800') + u"x"},
      {R"({"m":"\"\\\/\b\f\n\r\t"})", u"\"\\/\b\f\n\r\t"},
      {R"({"m":"\u0000"})", std::u16string(1, u'\0')},
      {"{\"m\":\"\xC3\xA9\xE2\x82\xAC\"}", u"\u00E9\u20AC"},
      {R"({"x":["\ud800",{"y":"\"}"}],"m":"after"})", u"after"},  // texts in texts: quotes and braces
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.body), c.units) << c.body;
}

TEST(ServeJsonTest, StructureAndKeysSurviveTheReading) {
  JsonReadError error;
  std::optional<Json> parsed =
      ParseJsonKeepingSurrogates(R"({"a":[1,2.5,true,null,"t"],"b\u00e9":{"c":"d"},"a\ud800":-3})", error, kMaxJsonDepth);
  ASSERT_TRUE(parsed) << error.what;
  EXPECT_EQ((*parsed)["a"], Json::parse(R"([1,2.5,true,null,"t"])"));
  EXPECT_EQ((*parsed)["b\xC3\xA9"]["c"], "d");
  EXPECT_EQ((*parsed)["a\xED\xA0\x80"], -3);
  EXPECT_EQ(parsed->size(), 3u);
}

TEST(ServeJsonTest, WhatIsNoJsonIsRefusedWithAReason) {
  struct Case {
    std::string body;
    const char* reason;
  } cases[] = {
      {R"({"m":"open)", "not closed"},
      {"{\"m\":\"a\nb\"}", "control character"},
      {R"({"m":"\x41"})", "unknown escape"},
      {R"({"m":"\u12"})", "unknown escape"},
      {"{\"m\":\"\xED\xA0\x80\"}", "not UTF-8"},  // a surrogate written raw is no UTF-8
      {"{\"m\":\"\xC0\xAF\"}", "not UTF-8"},
      {"{\"m\":\"\xFF\"}", "not UTF-8"},
      {R"({"m":})", "not JSON"},
      {R"({"m":"a"} x)", "not JSON"},
      {R"({"m" "a"})", "not JSON"},
      {"", "not JSON"},
      {std::string(65, '[') + std::string(65, ']'), "nested deeper"},
  };
  for (const Case& c : cases) {
    JsonReadError error;
    EXPECT_FALSE(ParseJsonKeepingSurrogates(c.body, error, kMaxJsonDepth)) << c.body;
    EXPECT_NE(error.what.find(c.reason), std::string::npos) << c.body << " gave " << error.what;
  }
  JsonReadError error;
  EXPECT_TRUE(ParseJsonKeepingSurrogates(std::string(64, '[') + std::string(64, ']'), error, kMaxJsonDepth)) << error.what;
}

TEST(ServeJsonTest, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf16OfWtf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf16OfWtf8("\xE2\x82"), u"\uFFFD");  // one maximal subpart, as the host reads UTF-8
  EXPECT_EQ(Utf16OfWtf8("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(Utf16OfWtf8("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // beyond U+10FFFF
}

}  // namespace
