// Framing of page messages (page to native) and script calls (native to page).
#include "MEKPageMessageCodec.h"

#include <algorithm>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool NeedsEscape(char16_t iChar) {
  return iChar == u'\\' || iChar == u'\'' || iChar == u'\r' || iChar == u'\n' || iChar == u'\u2028' ||
         iChar == u'\u2029';
}

// Page messages and script arguments run to megabytes (a filter of tens of thousands of paths), so
// the two scans below test eight units at a time where the processor has SSE2; the scalar loop
// finishes the tail and is the whole scan elsewhere. Their callers scan a chunk of kScanChunk units
// at most before copying what they scanned, so that the copy reads it from the cache.
constexpr std::size_t kScanChunk = 2048;

// The position of the first "%" in iText[iFrom, iEnd), or iEnd.
std::size_t FindPercent(const char16_t* iText, std::size_t iFrom, std::size_t iEnd) {
  std::size_t i = iFrom;
#if defined(__SSE2__)
  const __m128i percent = _mm_set1_epi16(u'%');
  for (; i + 8 <= iEnd; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iText + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(units, percent));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  for (; i < iEnd; ++i)
    if (iText[i] == u'%') return i;
  return iEnd;
}

// The position of the first unit of iText[iFrom, iEnd) that a script string must escape, or iEnd.
std::size_t FindScriptEscape(const char16_t* iText, std::size_t iFrom, std::size_t iEnd) {
  std::size_t i = iFrom;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi16(u'\\');
  const __m128i quote = _mm_set1_epi16(u'\'');
  const __m128i carriageReturn = _mm_set1_epi16(u'\r');
  const __m128i lineFeed = _mm_set1_epi16(u'\n');
  // U+2028 and U+2029 differ in their lowest bit only.
  const __m128i separatorBits = _mm_set1_epi16(static_cast<short>(0xFFFE));
  const __m128i separator = _mm_set1_epi16(0x2028);
  for (; i + 8 <= iEnd; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iText + i));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(units, backslash), _mm_cmpeq_epi16(units, quote));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, carriageReturn));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, lineFeed));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_and_si128(units, separatorBits), separator));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  for (; i < iEnd; ++i)
    if (NeedsEscape(iText[i])) return i;
  return iEnd;
}

// The character a "%XY" sequence stands for, or 0 when the sequence is not one of the eight that
// pages encode. Upper-case hexadecimal only.
char16_t DecodedCharacter(char16_t iFirst, char16_t iSecond) {
  switch (iFirst) {
    case u'2':
      if (iSecond == u'F') return u'/';
      if (iSecond == u'C') return u',';
      if (iSecond == u'2') return u'"';
      return 0;
    case u'3':
      return iSecond == u'A' ? u':' : 0;
    case u'5':
      if (iSecond == u'B') return u'[';
      if (iSecond == u'D') return u']';
      return 0;
    case u'7':
      if (iSecond == u'B') return u'{';
      if (iSecond == u'D') return u'}';
      return 0;
    default:
      return 0;
  }
}

// Decodes iText[iStart, iEnd) into oValue in one pass, copying the runs between sequences. No
// decoded character is "%" or a hexadecimal digit, so one left-to-right pass gives what replacing
// each sequence in turn over the whole text would give.
void DecodeRange(const std::u16string& iText, std::size_t iStart, std::size_t iEnd, ZORUnicodeString& oValue) {
  std::u16string decoded;
  decoded.reserve(iEnd - iStart);
  const char16_t* text = iText.data();
  std::size_t runStart = iStart;
  std::size_t next = iStart;
  while (next < iEnd) {
    const std::size_t limit = std::min(iEnd, next + kScanChunk);
    const std::size_t percent = FindPercent(text, next, limit);
    if (percent == limit) {
      decoded.append(text + runStart, limit - runStart);
      runStart = next = limit;
      continue;
    }
    next = percent + 1;
    if (percent + 2 < iEnd) {
      if (const char16_t c = DecodedCharacter(text[percent + 1], text[percent + 2])) {
        decoded.append(text + runStart, percent - runStart);
        decoded.push_back(c);
        runStart = next = percent + 3;
      }
    }
  }
  decoded.append(text + runStart, iEnd - runStart);
  oValue = ZORUnicodeString(std::move(decoded));
}

}  // namespace

HRESULT DecodePageMessage(const ZORBaseUnknown_var& iPayload, ZORUnicodeString& oName, ZORUnicodeString& oValue) {
  HRESULT status = E_FAIL;
  if (!iPayload) return status;

  // A payload that is not a boxed string leaves the text empty, which ends the decoding below.
  ZORUnicodeString text;
  ZORBoxingOfZORUnicodeString::Unbox(iPayload, text);
  const int length = text.GetLengthInChar();
  if (length == 0) return status;

  const int equals = text.SearchSubString(ZORUnicodeString(u"="), 0, ZORUnicodeString::Forward);
  oName = equals > 0 ? text.SubString(0, equals) : ZORUnicodeString();

  DecodeRange(text.StdString(), static_cast<std::size_t>(equals + 1), static_cast<std::size_t>(length), oValue);
  status = S_OK;
  return status;
}

bool MEKTakePageMessage(const ZORCAfrComponentControllerArg& iArg, ZORUnicodeString& oName, ZORUnicodeString& oValue) {
  const ZORListValZORBaseUnknown_var arguments = iArg.GetArguments();
  if (arguments.Size() == 0) return false;
  const ZORBaseUnknown_var payload = arguments[1];
  // After a failed decode name and value stay empty, so that no handler matches.
  ZORUnicodeString name;
  ZORUnicodeString value;
  DecodePageMessage(payload, name, value);
  oName = std::move(name);
  oValue = std::move(value);
  return true;
}

void MEKAppendScriptArgument(ZORUnicodeString& ioScript, const ZORUnicodeString& iArgument, bool iDropLineFeeds) {
  const char16_t* text = iArgument.ConvertToWChar();
  const std::size_t length = static_cast<std::size_t>(iArgument.GetLengthInChar());
  std::size_t runStart = 0;
  std::size_t next = 0;
  while (next < length) {
    const std::size_t limit = std::min(length, next + kScanChunk);
    const std::size_t i = FindScriptEscape(text, next, limit);
    if (i == limit) {
      if (limit > runStart) ioScript.Append(text + runStart, static_cast<int>(limit - runStart));
      runStart = next = limit;
      continue;
    }
    const char16_t c = text[i];
    if (i > runStart) ioScript.Append(text + runStart, static_cast<int>(i - runStart));
    runStart = next = i + 1;
    if (c == u'\n' && iDropLineFeeds) continue;
    switch (c) {
      case u'\\':
        ioScript.Append(u"\\\\", 2);
        break;
      case u'\'':
        ioScript.Append(u"\\'", 2);
        break;
      case u'\r':
        ioScript.Append(u"\\r", 2);
        break;
      case u'\n':
        ioScript.Append(u"\\n", 2);
        break;
      case u'\u2028':
        ioScript.Append(u"\\u2028", 6);
        break;
      default:  // U+2029
        ioScript.Append(u"\\u2029", 6);
        break;
    }
  }
}

ZORUnicodeString MEKBuildScriptCall(const char* iFunction, std::initializer_list<const ZORUnicodeString*> iArguments,
                                    bool iFirstWithoutLineFeeds) {
  const ZORUnicodeString function(iFunction);
  int size = function.GetLengthInChar() + 4;
  for (const ZORUnicodeString* argument : iArguments)
    if (argument) size += argument->GetLengthInChar() + 3;

  ZORUnicodeString script;
  // Room for the call without escapes; escapes only lengthen it a little.
  script.Reserve(size + size / 8);
  script.Append(function);
  script.Append(u"('", 2);
  bool first = true;
  for (const ZORUnicodeString* argument : iArguments) {
    if (!first) script.Append(u"','", 3);
    if (argument) MEKAppendScriptArgument(script, *argument, first && iFirstWithoutLineFeeds);
    first = false;
  }
  script.Append(u"');", 3);
  return script;
}

HRESULT MEKSendScriptToComponent(const ZORString& iInstanceName, const ZORString& iElementName,
                                 ZORUnicodeString iScript, const char* iSourceFile) {
  ZORICAfrComponent* piCAfrComponent = nullptr;
  ZORCAfrComponentServices::ZORCAfrGetComponent(iInstanceName, piCAfrComponent);
  if (!piCAfrComponent) {
    Check_Pointer_Failed__("piCAfrComponent", iSourceFile, __LINE__);
    return E_FAIL;
  }

  ZORICAfrComponentElement* piComponentElement = nullptr;
  piCAfrComponent->GetComponentElement(piComponentElement, iElementName);
  piCAfrComponent->Release();
  piCAfrComponent = nullptr;
  if (!piComponentElement) {
    Check_Pointer_Failed__("piComponentElement", iSourceFile, __LINE__);
    return E_FAIL;
  }

  ZORICAfrUrlViewer* piUrlViewer = nullptr;
  const HRESULT queried = piComponentElement->QueryInterface(IID_ZORICAfrUrlViewer, reinterpret_cast<void**>(&piUrlViewer));
  piComponentElement->Release();
  piComponentElement = nullptr;
  if (FAILED(queried)) return queried;
  // A query that claims success yet gives nothing sends nothing either.
  if (!piUrlViewer) return E_NOINTERFACE;

  // The page is handed the script, then an empty one, from the same local text (taken by value, so
  // that a caller's temporary is moved in rather than copied).
  ZORUnicodeString& script = iScript;
  piUrlViewer->ExecuteScript(script);
  script.Resize(0);
  piUrlViewer->ExecuteScript(script);
  piUrlViewer->Release();
  return queried;
}
