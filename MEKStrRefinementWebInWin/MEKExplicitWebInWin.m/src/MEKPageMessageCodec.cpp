// Framing of page messages (page to native) and script calls (native to page).
#include "MEKPageMessageCodec.h"

#include <algorithm>
#include <string>
#include <utility>

#include "MEKScan.h"

namespace {

// Decoding scans a chunk of kScanChunk units at most before copying what it scanned, so that the
// copy reads it from the cache.
constexpr std::size_t kScanChunk = 2048;

// Writes iChar as it stands in a single-quoted script string at oOut (room for six units); gives
// the number of units written.
std::size_t WriteScriptUnit(char16_t iChar, bool iDropLineFeeds, char16_t* oOut) {
  auto put = [oOut](const char16_t* iText, std::size_t iSize) {
    std::char_traits<char16_t>::copy(oOut, iText, iSize);
    return iSize;
  };
  switch (iChar) {
    case u'\\': return put(u"\\\\", 2);
    case u'\'': return put(u"\\'", 2);
    case u'\r': return put(u"\\r", 2);
    case u'\n': return iDropLineFeeds ? 0 : put(u"\\n", 2);
    case u'\u2028': return put(u"\\u2028", 6);
    case u'\u2029': return put(u"\\u2029", 6);
    default: *oOut = iChar; return 1;
  }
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
void DecodeRange(std::u16string_view iText, std::size_t iStart, std::size_t iEnd, ZORUnicodeString& oValue) {
  ZORUnicodeString decoded;
  decoded.Reserve(static_cast<int>(iEnd - iStart));
  const char16_t* text = iText.data();
  auto append = [&decoded](const char16_t* iFrom, std::size_t iSize) {
    if (iSize > 0) decoded.Append(iFrom, static_cast<int>(iSize));
  };
  std::size_t runStart = iStart;
  std::size_t next = iStart;
  while (next < iEnd) {
    const std::size_t limit = std::min(iEnd, next + kScanChunk);
    const std::size_t percent = MEKFindUnit(text, next, limit, u'%');
    if (percent == limit) {
      append(text + runStart, limit - runStart);
      runStart = next = limit;
      continue;
    }
    next = percent + 1;
    if (percent + 2 < iEnd) {
      if (const char16_t c = DecodedCharacter(text[percent + 1], text[percent + 2])) {
        append(text + runStart, percent - runStart);
        decoded.Append(c);
        runStart = next = percent + 3;
      }
    }
  }
  append(text + runStart, iEnd - runStart);
  oValue = std::move(decoded);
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

  DecodeRange(MEKView(text), static_cast<std::size_t>(equals + 1), static_cast<std::size_t>(length), oValue);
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
  // One pass over the argument into a buffer on the stack, appended whole each time it fills:
  // blocks without an escape are stored as they are; in the others the runs between escapes are
  // stored a whole block at a time, of which only the run's units are kept.
  constexpr std::size_t kFlushAt = 4096;
  constexpr std::size_t kBlock = kMEKScanBlock;
  // A full buffer, then one block of six-unit escapes, then the block a run's store writes at most
  // past the run.
  char16_t buffer[kFlushAt + kBlock * 6 + kBlock];
  std::size_t out = 0;
  const char16_t* text = iArgument.ConvertToWChar();
  const std::size_t length = static_cast<std::size_t>(iArgument.GetLengthInChar());
  auto storeBlock = [&](const char16_t* iFrom) { std::char_traits<char16_t>::copy(buffer + out, iFrom, kBlock); };
  std::size_t i = 0;
  // Up to two blocks before the end, so that a run's store, which starts at most one block in,
  // reads inside the argument; the unit-by-unit loop below finishes.
  for (; i + 2 * kBlock <= length; i += kBlock) {
    if (out >= kFlushAt) {
      ioScript.Append(buffer, static_cast<int>(out));
      out = 0;
    }
    uint32_t escapes = MEKScriptEscapeBits(text + i);
    if (escapes == 0) {
      storeBlock(text + i);
      out += kBlock;
      continue;
    }
    std::size_t from = 0;
    while (escapes != 0) {
      const std::size_t hit = static_cast<std::size_t>(MEKLowestSetBit(escapes));
      escapes &= escapes - 1;
      storeBlock(text + i + from);
      out += hit - from;
      // The usual escapes first: a line feed of a JSON writer's layout, a quote or a backslash.
      const char16_t c = text[i + hit];
      if (c == u'\n' && iDropLineFeeds) {
        // Left out.
      } else if (c == u'\'' || c == u'\\') {
        buffer[out] = u'\\';
        buffer[out + 1] = c;
        out += 2;
      } else {
        out += WriteScriptUnit(c, iDropLineFeeds, buffer + out);
      }
      from = hit + 1;
    }
    storeBlock(text + i + from);
    out += kBlock - from;
  }
  for (; i < length; ++i) {
    if (out >= kFlushAt) {
      ioScript.Append(buffer, static_cast<int>(out));
      out = 0;
    }
    out += WriteScriptUnit(text[i], iDropLineFeeds, buffer + out);
  }
  if (out > 0) ioScript.Append(buffer, static_cast<int>(out));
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
