// Duktape's JSON.parse as the probe target's second reader.
#include "DuktapeJson.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>

#include "ZORFoundation.h"

namespace mekfuzz {
namespace {

constexpr const char* kKeys[] = {"appId", "category", "type", "action", "label", "stepName"};

// Calls onString with each string token of a JSON text (keys included) as JSON.parse reads it, and
// onNumber with each number token's value, until one of them returns true. The tokens are read from
// the text rather than from the parsed value, since a member that a later duplicate key replaced is
// gone from the value but was still read, and refused, by the host's reader. The text is JSON.
constexpr const char kTokens[] = R"(
(function (s, onString, onNumber) {
  var i = 0, n = s.length;
  while (i < n) {
    var c = s.charAt(i), j;
    if (c === '"') {
      j = i + 1;
      while (s.charAt(j) !== '"') j += s.charAt(j) === '\\' ? 2 : 1;
      if (onString(JSON.parse(s.substring(i, j + 1)))) return true;
      i = j + 1;
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      j = i + 1;
      while (j < n && '+-0123456789.eE'.indexOf(s.charAt(j)) >= 0) ++j;
      if (onNumber(Number(s.substring(i, j)))) return true;
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}))";

// Whether any string of a text, key or member, holds a lone surrogate.
constexpr const char kHasLone[] = R"(
(function (s) {
  var lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  return hostsimTokens(s, function (x) { return lone.test(x); }, function () { return false; });
}))";

// Whether any number of a text is beyond the range of a double (JSON.parse reads it as an
// infinity, "1e999").
constexpr const char kHasInfinite[] = R"(
(function (s) {
  return hostsimTokens(s, function () { return false; }, function (x) { return !isFinite(x); });
}))";

[[noreturn]] void Fatal(void*, const char* iMessage) {
  std::fprintf(stderr, "mekfuzz: fatal error in Duktape: %s\n", iMessage ? iMessage : "");
  std::abort();
}

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Each UTF-16 unit on its own, as Duktape reads its strings; lone surrogates first become U+FFFD.
std::string Cesu8(const std::u16string& iText) {
  std::string out;
  out.reserve(iText.size() * 3);
  for (std::size_t i = 0; i < iText.size(); ++i) {
    char16_t unit = iText[i];
    if (IsHigh(unit) && !(i + 1 < iText.size() && IsLow(iText[i + 1]))) unit = 0xFFFD;
    if (IsLow(unit) && !(i > 0 && IsHigh(iText[i - 1]))) unit = 0xFFFD;
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

// Duktape's string bytes (extended UTF-8, one sequence per code unit here) back to UTF-16.
std::u16string FromDuktape(const char* iBytes, std::size_t iLength) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(iBytes);
  for (std::size_t i = 0; i < iLength;) {
    const unsigned char lead = bytes[i];
    int ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones))) ++ones;
    const int continuation = ones == 0 ? 0 : ones - 1;
    if (ones == 1 || ones >= 5 || i + static_cast<std::size_t>(continuation) >= iLength) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    uint32_t code = lead & (0xFF >> (ones + 1));
    for (int k = 1; k <= continuation; ++k) code = (code << 6) | (bytes[i + static_cast<std::size_t>(k)] & 0x3F);
    i += static_cast<std::size_t>(continuation) + 1;
    if (code <= 0xFFFF) {
      out += static_cast<char16_t>(code);
    } else {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
  }
  return out;
}

std::string Journal8(const char* iBytes, std::size_t iLength) {
  return ZORUnicodeString(FromDuktape(iBytes, iLength)).ToUTF8();
}

duk_context* Context() {
  static duk_context* context = [] {
    duk_context* created = duk_create_heap(nullptr, nullptr, nullptr, nullptr, Fatal);
    if (!created) Fatal(nullptr, "no heap");
    if (duk_peval_string(created, kTokens) != 0) Fatal(nullptr, duk_safe_to_string(created, -1));
    duk_put_global_string(created, "hostsimTokens");
    if (duk_peval_string(created, kHasLone) != 0) Fatal(nullptr, duk_safe_to_string(created, -1));
    duk_put_global_string(created, "hostsimHasLone");
    if (duk_peval_string(created, kHasInfinite) != 0) Fatal(nullptr, duk_safe_to_string(created, -1));
    duk_put_global_string(created, "hostsimHasInfinite");
    return created;
  }();
  return context;
}

// Calls the function on the stack's top-1 with the value on the top, protected; the result stays.
duk_ret_t CallParse(duk_context* iContext, void*) {
  duk_get_global_string(iContext, "JSON");
  duk_get_prop_string(iContext, -1, "parse");
  duk_dup(iContext, -3);
  duk_call(iContext, 1);
  return 1;
}

}  // namespace

std::optional<std::string> DuktapeReading::String(const char* iKey) const {
  for (const auto& [key, value] : strings)
    if (key == iKey) return value;
  return std::nullopt;
}

DuktapeReading ReadWithDuktape(const std::u16string& iText) {
  DuktapeReading reading;
  duk_context* context = Context();
  const duk_idx_t top = duk_get_top(context);
  const std::string source = Cesu8(iText);
  duk_push_lstring(context, source.data(), source.size());
  if (duk_safe_call(context, CallParse, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
    duk_get_prop_string(context, -1, "name");
    const char* name = duk_get_string(context, -1);
    reading.limited = name && std::string(name) == "RangeError";
    duk_set_top(context, top);
    return reading;
  }
  reading.parsed = true;
  reading.object = duk_is_object(context, -1) && !duk_is_array(context, -1) && !duk_is_null(context, -1);
  // The scans of the text's tokens read its strings with JSON.parse, which may reach a limit too.
  duk_get_global_string(context, "hostsimHasLone");
  duk_push_lstring(context, source.data(), source.size());
  if (duk_pcall(context, 1) != DUK_EXEC_SUCCESS) {
    reading.limited = true;
    duk_set_top(context, top);
    return reading;
  }
  reading.loneSurrogate = duk_to_boolean(context, -1);
  duk_pop(context);
  duk_get_global_string(context, "hostsimHasInfinite");
  duk_push_lstring(context, source.data(), source.size());
  if (duk_pcall(context, 1) != DUK_EXEC_SUCCESS) {
    reading.limited = true;
    duk_set_top(context, top);
    return reading;
  }
  reading.infiniteNumber = duk_to_boolean(context, -1);
  duk_pop(context);
  if (reading.object) {
    for (const char* key : kKeys) {
      duk_get_prop_string(context, -1, key);
      std::optional<std::string> value;
      if (duk_is_string(context, -1)) {
        duk_size_t length = 0;
        const char* bytes = duk_get_lstring(context, -1, &length);
        value = Journal8(bytes, length);
      }
      if (std::string(key) == "label" && duk_is_array(context, -1)) {
        reading.labelIsArray = true;
        const duk_size_t count = duk_get_length(context, -1);
        for (duk_size_t i = 0; i < count; ++i) {
          duk_get_prop_index(context, -1, static_cast<duk_uarridx_t>(i));
          if (duk_is_string(context, -1)) {
            duk_size_t length = 0;
            const char* bytes = duk_get_lstring(context, -1, &length);
            reading.labels.emplace_back(Journal8(bytes, length));
          } else {
            reading.labels.emplace_back();
          }
          duk_pop(context);
        }
      }
      duk_pop(context);
      reading.strings.emplace_back(key, value);
    }
    duk_get_prop_string(context, -1, "value");
    if (duk_is_number(context, -1)) reading.number = duk_get_number(context, -1);
    duk_pop(context);
  }
  duk_set_top(context, top);
  return reading;
}

}  // namespace mekfuzz
