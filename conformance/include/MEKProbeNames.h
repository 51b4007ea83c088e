// The names the probe shares with its page, its component description and the host.
//
// Keep the page messages and the page function in step with
// conformance/webapps/MEKConformanceProbe/ConformanceProbe.js, the component and its element with
// conformance/descriptions/MEKConformanceProbe.xml.
#pragma once

// The late type whose creation opens the probe's window.
inline constexpr const char kMEKProbeLateType[] = "MEKConformanceProbe";

// The window: its description file, its component, the element that shows the page, and the
// instance names of the window ("MEKConformanceProbe1", ...) and of the windows the probes make and
// delete again ("MEKConformanceProbeScratch1", ...), all from the same description.
inline constexpr const char kMEKProbeDescriptionFile[] = "MEKConformanceProbe.xml";
inline constexpr const char kMEKProbeComponent[] = "MEKConformanceProbe";
inline constexpr const char kMEKProbeElement[] = "ProbeUrlViewer";
inline constexpr const char kMEKProbeWindowPrefix[] = "MEKConformanceProbe";
inline constexpr const char kMEKProbeScratchPrefix[] = "MEKConformanceProbeScratch";
inline constexpr const char16_t kMEKProbeTitle[] = u"Conformance probe";

// The page's address is the start-up argument "Url" followed by this path.
inline constexpr const char kMEKProbeUrlArgument[] = "Url";
inline constexpr const char16_t kMEKProbePagePath[] = u"/webapps/MEKConformanceProbe/ConformanceProbe.html";

// Page to native: "MEKProbe_Ready" once the page can show a report; "MEKProbe_Echo=N", what the
// echo script N makes the page send. Native to page: MEKProbeShowReport('<report JSON>').
inline constexpr const char16_t kMEKProbeReadyMessage[] = u"MEKProbe_Ready";
inline constexpr const char16_t kMEKProbeEchoMessage[] = u"MEKProbe_Echo";
inline constexpr const char16_t kMEKProbeShowReport[] = u"MEKProbeShowReport";

// The environment variable naming the file the report is written to (none: no file).
inline constexpr const char kMEKProbeReportVariable[] = "MEK_CONFORMANCE_REPORT";

// Host events.
inline constexpr const char kMEKProbePageEvent[] = "JSMessage";
inline constexpr const char kMEKProbeClosedEvent[] = "PanelClosed";
