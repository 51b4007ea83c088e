// The two pages' side of their contract with the module: the functions the module calls in each
// page and the messages each page sends. docs/pages.md describes them; the native sides are
// MEKWebInWinFilterController (the dialog) and MEKAdvFilterPanelController (the panel).

// ---- The explicit filter dialog (/webapps/MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html) ----

/** One node of a path in the paths JSON of BuildGoodPaths. Every value is a text, empty when unknown. */
interface ExplicitFilterNode {
  physicalid: string;
  logicalid: string;
  /** "PLMCoreReference", "PLMCoreInstance", "PLMCoreRepReference", "PLMCoreRepInstance" or "". */
  coretype: string;
  name: string;
  /** In every node of a path whose first node is a PLMCoreReference; absent otherwise. */
  RepairPathType?: 'ProximityPathDoesNotMatchConfig';
}

/** The first argument of BuildGoodPaths, as JSON.parse reads it. */
interface ExplicitFilterPaths {
  paths: ExplicitFilterNode[][];
  /** Present only when the filter's repair information holds configuration strings. */
  configuration?: string[];
}

/** The functions the dialog's page defines for the module's calls. */
interface ExplicitFilterPage {
  /** The answer to "Filter_Ready": ten texts. */
  BuildGoodPaths(pathsJson: string, url: string, securityContext: string, federatedUrl: string, roles: string,
                 tenant: string, language: string, userId: string, filterPhysicalId: string,
                 filterLogicalId: string): void;
}

/**
 * A message of the dialog's page. Values are written with the eight characters : / { , } " [ ]
 * percent-encoded (%3A %2F %7B %2C %7D %22 %5B %5D), which the native side decodes, and nothing else.
 * ApplyButton and SaveButton carry a compact JSON array of paths, each an array of physical ids;
 * CrossHighlight a compact JSON array of physical ids; the probes a JSON object.
 */
type ExplicitFilterMessage =
  | 'Filter_Ready'
  | `ApplyButton=${string}`
  | `SaveButton=${string}`
  | `CancelButton=${string}`
  | `CrossHighlight=${string}`
  | `AddUsageProbe=${string}`
  | `StartPerfoProbe=${string}`
  | `EndPerfoProbe=${string}`;

/** The JSON object of AddUsageProbe. */
interface UsageProbe {
  appId: string; category: string; type: string; action: string; label: string; value: number;
}
/** The JSON object of StartPerfoProbe. */
interface PerformanceProbeStart {
  appId: string; category: string; type: string; action: string; stepName: string; label: string[];
}
/** The JSON object of EndPerfoProbe: the same stepName and labels as the start. */
interface PerformanceProbeEnd {
  stepName: string; label: string[];
}

// ---- The advanced filter panel (/webapps/MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html) ----

/** The functions the panel's page defines for the module's calls. */
interface AdvancedFilterPage {
  /** The answer to "AdvFilter_Ready": nine texts, plain values. */
  Init(physicalId: string, displayName: string, url: string, federatedUrl: string, roles: string,
       securityContext: string, tenant: string, language: string, userId: string): void;
  /** Each selection change: the physical ids of the selected occurrence's path joined by ",", and its alias. */
  PassCSOToUI(content: string, alias: string): void;
}

/** A message of the panel's page: recognised by its value, with or without a name and "=" before it. */
type AdvancedFilterMessage = 'AdvFilter_Ready' | 'Close' | `${string}=AdvFilter_Ready` | `${string}=Close`;
