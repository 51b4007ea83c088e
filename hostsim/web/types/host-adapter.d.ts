// The pages' host adapter, window.hostAdapter: what a page may use of its host, whatever the host.
// zorhost serve's form is hostsim/web/webapps/host-adapter.js; docs/pages.md describes the contract
// and what another host's form does.

/** What the host answered a delivered message: the controller's HRESULT as "0x" and 8 hex digits, or "" when the host does not tell. */
interface HostDelivery {
  result: string;
}

/**
 * Why a page message was not delivered: "unreachable", the host does not answer now; "refused",
 * the host answered no; "closed", the host no longer takes this page's messages; "absent", the
 * page runs without a host.
 */
type HostFailureReason = 'unreachable' | 'refused' | 'closed' | 'absent';

/** The rejection of send: an Error with its reason; its message says what happened in words. */
interface HostFailure extends Error {
  reason: HostFailureReason;
}

/**
 * "connected": the host hears the page; "lost": it does not answer now, and a later answer brings
 * "connected" back; "closed": for good; "absent": the page runs without a host, for good.
 */
type HostConnectionState = 'connected' | 'lost' | 'closed' | 'absent';

interface HostConnection {
  state: HostConnectionState;
  reason: string;
}

interface HostAdapter {
  /**
   * Sends one page message, the whole text of the component's "JSMessage" event: a name, "=", a
   * value (or the value alone, for a message recognised by its value). Messages reach the host in
   * the order sent.
   */
  send(text: string): Promise<HostDelivery>;
  /** Whether the host hears the page now. */
  connection(): HostConnection;
  /** Calls the listener with the new state at each change of the state. */
  onConnection(listener: (connection: HostConnection) => void): void;
}

declare var hostAdapter: HostAdapter;
