// The pages' host adapter, zorhost serve's form: the one way both pages reach their host.
//
// Its page side, the same in every host's form, is window.hostAdapter:
//   send(text)             sends one page message, the text of the component's JSMessage event
//   connection()           whether the host hears the page now: { state, reason }
//   onConnection(listener) the listener gets { state, reason } at each change of the state
// The module's script calls (BuildGoodPaths, Init, PassCSOToUI) need no adapter: the host runs them
// in the page's global scope, where the page defines them. docs/pages.md holds the contract and
// what another host's form of this file does.
//
// Its host side here is the stand-in's page bridge, window.zorhost (/shell/page-bridge.js), which
// this file loads before the page's own scripts when the stand-in loaded the page into a component
// window: the page's address then names the component. Otherwise the page runs without a host,
// and says so.
'use strict';

(function () {
  const inWindow = new URLSearchParams(location.search).has('component');
  // Written into the page while it is read, the bridge runs before the page's own scripts, so it
  // hears their syntax errors too.
  if (inWindow && document.readyState === 'loading') document.write('<script src="/shell/page-bridge.js"></script>');

  /** @type {HostConnection} */
  const absent = {
    state: 'absent',
    reason: inWindow ? 'the host\'s page bridge /shell/page-bridge.js did not load'
                     : 'the page was opened on its own, not by a host in one of its windows',
  };

  /** @returns {ZorhostBridge | null} */
  function bridge() {
    return window.zorhost && typeof window.zorhost.sendMessage === 'function' ? window.zorhost : null;
  }

  /** @param {string} reason @param {string} message @returns {HostFailure} */
  function failure(reason, message) {
    const error = /** @type {HostFailure} */ (new Error(message));
    error.reason = /** @type {HostFailureReason} */ (reason);
    return error;
  }

  window.hostAdapter = Object.freeze({
    send(text) {
      const host = bridge();
      if (!host) return Promise.reject(failure('absent', absent.reason));
      return host.sendMessage(String(text)).then(
        (delivery) => ({ result: delivery.result }),
        (error) => Promise.reject(failure(error.reason || 'unreachable', error.message)));
    },
    connection() {
      const host = bridge();
      return host ? host.connection() : { ...absent };
    },
    onConnection(listener) {
      window.addEventListener('zorhost:connection', (event) => listener({ ...event.detail }));
    },
  });
})();
