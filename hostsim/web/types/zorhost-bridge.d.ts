// The stand-in's page bridge (hostsim/web/shell/page-bridge.js): window.zorhost and its
// zorhost:connection event, the host side of zorhost serve's form of the pages' host adapter
// (hostsim/web/webapps/host-adapter.js, host-adapter.d.ts). Pages use the adapter, never this.

/** What the host answered a delivered page message: the controller's HRESULT as "0x" and 8 hex digits. */
interface ZorhostDelivery {
  result: string;
}

/** Why a page message was not delivered. */
type ZorhostFailureReason = 'unreachable' | 'refused' | 'closed';

/** The rejection of sendMessage: an Error with its reason. */
interface ZorhostFailure extends Error {
  reason: ZorhostFailureReason;
}

/** "connected": the host hears the page; "lost": it does not answer now; "closed": for good. */
type ZorhostConnectionState = 'connected' | 'lost' | 'closed';

interface ZorhostConnection {
  state: ZorhostConnectionState;
  reason: string;
}

interface ZorhostBridge {
  /**
   * Sends one page message, the text of a "JSMessage" event: a name, "=", a value (the value alone,
   * without "=", for a message recognised by its value). Messages reach the host in the order sent.
   */
  sendMessage(text: string): Promise<ZorhostDelivery>;
  /** The component's instance name, for instance "ZORWebFilterViewer1". */
  readonly component: string;
  /** Whether the host hears the page now. */
  connection(): ZorhostConnection;
  /** Used by the host window: the focus onto the page's first or last control. */
  focusEdge(last: boolean, initial?: boolean): void;
  /** Used by the host window: the focus back where it was in the page. */
  resumeFocus(): void;
}

interface Window {
  zorhost: ZorhostBridge;
}

interface WindowEventMap {
  'zorhost:connection': CustomEvent<ZorhostConnection>;
}
