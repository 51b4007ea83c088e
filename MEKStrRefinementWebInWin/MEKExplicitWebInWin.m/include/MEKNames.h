// The names the module shares with its two pages and with the host: page messages, page
// functions, events, components, elements and properties, and the comparison of texts with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ZORFoundation.h"

// ---- The explicit filter dialog ----

// Its page's messages and functions. Keep in step with the page,
// hostsim/web/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.js, which names this header.
// The messages are told by their name, the ready message by its value.
inline constexpr char16_t kMEKApplyButton[] = u"ApplyButton";
inline constexpr char16_t kMEKSaveButton[] = u"SaveButton";
inline constexpr char16_t kMEKFilterReady[] = u"Filter_Ready";
inline constexpr char16_t kMEKCrossHighlight[] = u"CrossHighlight";
inline constexpr char16_t kMEKCancelButton[] = u"CancelButton";
inline constexpr char16_t kMEKAddUsageProbe[] = u"AddUsageProbe";
inline constexpr char16_t kMEKStartPerfoProbe[] = u"StartPerfoProbe";
inline constexpr char16_t kMEKEndPerfoProbe[] = u"EndPerfoProbe";
inline constexpr char kMEKBuildGoodPaths[] = "BuildGoodPaths";
// The page's address below the web-application server's: the page file
// hostsim/web/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html.
inline constexpr char kMEKDialogPageAddress[] = "/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html";

// Its component, as the host's description file of that name describes it (the stand-in's is
// hostsim/descriptions/ZORFilterWebViewer.xml). Its instances are named after the component, with
// a number.
inline constexpr char kMEKDialogDescriptionFile[] = "ZORFilterWebViewer.xml";
inline constexpr char kMEKDialogComponent[] = "ZORWebFilterViewer";
inline constexpr char kMEKDialogUrlViewer[] = "WebFilterUrlViewer";

// ---- The advanced filter panel ----

// Its page's messages and functions. Keep in step with the page,
// hostsim/web/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.js, which names this header. The
// messages are told by their value.
inline constexpr char16_t kMEKAdvFilterReady[] = u"AdvFilter_Ready";
inline constexpr char16_t kMEKClose[] = u"Close";
inline constexpr char kMEKInit[] = "Init";
inline constexpr char kMEKPassCSOToUI[] = "PassCSOToUI";
// The page's address below the web-application server's: the page file
// hostsim/web/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html.
inline constexpr char kMEKPanelPageAddress[] = "/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html";

// Its component, as the host's description file of that name describes it (the stand-in's is
// hostsim/descriptions/MEKStrRefinementAdvFilterViewer.xml), and the instance name of its one
// instance.
inline constexpr char kMEKPanelDescriptionFile[] = "MEKStrRefinementAdvFilterViewer.xml";
inline constexpr char kMEKPanelComponent[] = "AdvancedFilterViewer";
inline constexpr char kMEKPanelInstanceName[] = "AdvancedFilterViewer_Panel_1";
inline constexpr char kMEKPanelUrlViewer[] = "AdvancedFilterUrlViewer";

// ---- Both ----

// The events of a component: a page message, and the closing of its window.
inline constexpr char kMEKJSMessage[] = "JSMessage";
inline constexpr char kMEKPanelClosed[] = "PanelClosed";

// The properties of a URL viewer element: the address of the page it loads, and whether the
// page's context menu is on.
inline constexpr char kMEKUrlProperty[] = "Url";
inline constexpr char kMEKContextMenuProperty[] = "UseContextMenuFlag";

// Whole-text, case-sensitive comparison with a name or a literal, its length known at compile
// time: the tokens of a large message are compared against several literals each, and most differ
// in length. Nothing is allocated.
template <std::size_t N>
bool MEKIs(const ZORUnicodeString& iText, const char16_t (&iName)[N]) {
  return iText.GetLengthInChar() == static_cast<int>(N - 1) &&
         std::char_traits<char16_t>::compare(iText.ConvertToWChar(), iName, N - 1) == 0;
}
template <std::size_t N>
bool MEKIs(const ZORString& iText, const char (&iName)[N]) {
  return iText.StdString() == std::string_view(iName, N - 1);
}
