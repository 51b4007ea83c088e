// The stand-in's frame services that hold no component: the message catalog, the environment, the
// start-up arguments and the pointer-check report.
#include <string>
#include <utility>

#include "frame/FrameWorld.h"
#include "Internal.h"
#include "hostsim/Journal.h"
#include "hostsim/Text.h"

using hostsim::Json;
using hostsim::RecordCall;
using hostsim::internal::Frame;

namespace {

std::string Text(const char* iText) { return iText ? iText : ""; }

ZORUnicodeString BuildCatalogMessage(const void* iCaller, const char* iCatalog, const char* iKey,
                                     const ZORUnicodeString* iParameters, int iParameterCount,
                                     const ZORUnicodeString& iDefault);

}  // namespace

// Parameters are put in where the text holds "/p1" to "/p9"; an injected failure, or the host's
// memory running out, gives the default.
ZORUnicodeString ZORMsgCatalog::BuildMessage(const char* iCatalog, const char* iKey,
                                             const ZORUnicodeString* iParameters, int iParameterCount,
                                             const ZORUnicodeString& iDefault) {
  const void* caller = HOSTSIM_CALLER();
  return hostsim::internal::HostService(iDefault, [&] {
    return BuildCatalogMessage(caller, iCatalog, iKey, iParameters, iParameterCount, iDefault);
  });
}

namespace {

ZORUnicodeString BuildCatalogMessage(const void* iCaller, const char* iCatalog, const char* iKey,
                                     const ZORUnicodeString* iParameters, int iParameterCount,
                                     const ZORUnicodeString& iDefault) {
  const std::string catalog = Text(iCatalog);
  const std::string key = Text(iKey);
  hostsim::internal::CheckName(iCaller, iCatalog, "BuildMessage");
  hostsim::internal::CheckName(iCaller, iKey, "BuildMessage");
  if (iParameterCount < 0 || (iParameterCount > 0 && !iParameters))
    hostsim::internal::ModuleMisuse(iCaller, "BuildMessage with " + std::to_string(iParameterCount) +
                                                          " parameters and " + (iParameters ? "a" : "no") + " list");
  if (RecordCall("BuildMessage", [&] {
        Json args = Json::object();
        args["catalog"] = catalog;
        args["key"] = key;
        return args;
      }))
    return iDefault;
  const auto& messages = Frame().catalog;
  auto message = messages.find({catalog, key});
  if (message == messages.end()) return iDefault;
  const std::string& utf8 = message->second;
  const ZORUnicodeString converted = ZORUnicodeString::BuildFromUTF8(utf8.data(), utf8.size());
  const std::u16string_view text = hostsim::View(converted);
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'/' && i + 2 < text.size() && text[i + 1] == u'p' && text[i + 2] >= u'1' &&
        text[i + 2] <= u'9') {
      const int n = text[i + 2] - u'0';
      if (iParameters && n <= iParameterCount) {
        result += hostsim::U16String(iParameters[n - 1]);
        i += 2;
        continue;
      }
    }
    result += text[i];
  }
  return ZORUnicodeString(std::u16string_view(result));
}

}  // namespace

const char* ZORGetEnv(const char* iName) {
  hostsim::internal::CheckName(HOSTSIM_CALLER(), iName, "ZORGetEnv");
  const std::string_view name = iName ? iName : "";
  if (RecordCall("ZORGetEnv", [&] {
        Json args = Json::object();
        args["name"] = name;
        return args;
      }))
    return nullptr;
  const auto& environment = Frame().environment;
  auto value = environment.find(name);
  return value == environment.end() ? nullptr : value->second.c_str();
}

HRESULT QMTSysTSGetArg(const char* iName, int& ioIndex, int& ioCount, ZORUnicodeString& oValue) {
  hostsim::internal::CheckName(HOSTSIM_CALLER(), iName, "QMTSysTSGetArg");
  if (ioIndex < 0 || ioCount < 0)
    hostsim::internal::ModuleMisuse(HOSTSIM_CALLER(), "QMTSysTSGetArg with the index " + std::to_string(ioIndex) +
                                                          " and the count " + std::to_string(ioCount));
  const std::string_view name = iName ? iName : "";
  if (RecordCall("QMTSysTSGetArg", [&] {
        Json args = Json::object();
        args["name"] = name;
        return args;
      }))
    return E_FAIL;
  const auto& arguments = Frame().startupArgs;
  auto value = arguments.find(name);
  if (value == arguments.end()) return E_FAIL;
  return hostsim::internal::HostService(E_OUTOFMEMORY, [&] {
    oValue = ZORUnicodeString::BuildFromUTF8(value->second.data(), value->second.size());
    return S_OK;
  });
}

// A report names the pointer by its variable ("pLayout", "piCAfrComponent"), the module's source
// file by its path from the framework folder without extension, and the line of the check. What a
// host cannot tell from here (that the line holds that check) the tests check against the sources.
void Check_Pointer_Failed__(const char* iExpression, const char* iSourceFile, int iLine) {
  // The host's diagnostic channel: what it keeps of a report is never lost to memory running out.
  const hostsim::internal::NoFailureScope sure;
  // A pointer that a getter did not give because its component went away during that very call is
  // no missing pointer: the window went, and the operation stops quietly.
  if (hostsim::internal::WindowWentAwayInLastCall())
    hostsim::ReportMisuse(std::string("Check_Pointer_Failed__ of \"") + (iExpression ? iExpression : "") +
                          "\" right after a call on a component that went away during it: a window gone is no "
                          "missing pointer");
  RecordCall("Check_Pointer_Failed__", [&] {
    Json args = Json::object();
    args["expression"] = Text(iExpression);
    args["file"] = Text(iSourceFile);
    args["line"] = iLine;
    return args;
  });
  const std::string expression = iExpression ? iExpression : "";
  const std::string file = iSourceFile ? iSourceFile : "";
  hostsim::internal::RecordPointerCheck({expression, file, iLine});
  const bool variable = (expression.rfind("pi", 0) == 0 || expression.rfind("p", 0) == 0) && expression.size() > 1 &&
                        expression.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                            std::string::npos;
  if (!variable)
    hostsim::ReportMisuse("Check_Pointer_Failed__ with the expression \"" + expression +
                          "\", which names no pointer variable (p or pi and a name)");
  const std::size_t slash = file.rfind('/');
  const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
  if (file.empty() || file.front() == '/' || file.find('/') == std::string::npos || last.find('.') != std::string::npos)
    hostsim::ReportMisuse("Check_Pointer_Failed__ with the source file \"" + file +
                          "\", which is no relative source path without extension");
  if (iLine <= 0) hostsim::ReportMisuse("Check_Pointer_Failed__ with the line " + std::to_string(iLine));
}
