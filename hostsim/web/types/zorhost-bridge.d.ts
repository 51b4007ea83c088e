// The host bridge a page of a component window talks to: window.zorhost, the zorhost:connection
// event, and the page-side adapter's contract. The stand-in's implementation is
// hostsim/web/shell/page-bridge.js; docs/pages.md describes it.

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
