// Page messages from a web page to the native side, and the texts of script calls from the native
// side to a page.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "ZORFrame.h"

// The code units of a host text, read in place: its read-only view and its length are all the
// module asks of a host string for scanning and comparing.
inline std::u16string_view MEKView(const ZORUnicodeString& iText) {
  return {iText.ConvertToWChar(), static_cast<std::size_t>(iText.GetLengthInChar())};
}

// Splits a page message (a boxed Unicode string "name=value") into its name and its value, and
// percent-decodes the value for the eight sequences %3A %2F %7B %2C %7D %22 %5B %5D (upper-case
// only). S_OK when a name and a value were produced; E_FAIL, outputs untouched, when the payload
// holds no object, no boxed string, or an empty one.
HRESULT DecodePageMessage(const ZORBaseUnknown_var& iPayload, ZORUnicodeString& oName, ZORUnicodeString& oValue);

// The common head of the controllers' page-event handlers for a "JSMessage" event: takes element 1
// of the event's arguments and decodes it. False when the argument list is empty; otherwise true,
// with name and value left empty when the payload could not be decoded.
bool MEKTakePageMessage(const ZORCAfrComponentControllerArg& iArg, ZORUnicodeString& oName, ZORUnicodeString& oValue);

// Appends iArgument as the content of a single-quoted script string: backslash and single quote get
// a backslash before them; CR, LF, U+2028 and U+2029 are written as their backslash escapes. With
// iDropLineFeeds, line feeds are left out instead.
void MEKAppendScriptArgument(ZORUnicodeString& ioScript, const ZORUnicodeString& iArgument,
                             bool iDropLineFeeds = false);

// The script call iFunction('a1','a2',...); with each argument escaped as above; with
// iFirstWithoutLineFeeds, the first argument's line feeds are left out.
ZORUnicodeString MEKBuildScriptCall(const char* iFunction, std::initializer_list<const ZORUnicodeString*> iArguments,
                                    bool iFirstWithoutLineFeeds = false);
