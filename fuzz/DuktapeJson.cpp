// Duktape's JSON.parse as the probe target's second reader.
#include "DuktapeJson.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>

#include "ZORFoundation.h"
#include "hostsim/EngineText.h"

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

// Lone surrogates first become U+FFFD, then each unit goes on its own, as the engine reads it.
std::string Cesu8(const std::u16string& iText) {
  std::u16string units = iText;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool paired = IsHigh(iText[i]) ? i + 1 < iText.size() && IsLow(iText[i + 1])
                        : IsLow(iText[i]) ? i > 0 && IsHigh(iText[i - 1])
                                          : true;
    if (!paired) units[i] = u'\uFFFD';
  }
  return hostsim::EngineText(units);
}

std::string Journal8(const char* iBytes, std::size_t iLength) {
  return ZORUnicodeString(hostsim::FromEngineText({iBytes, iLength})).ToUTF8();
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
