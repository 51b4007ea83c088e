// The web view bridge of the host program, the host side of the pages' host adapter
// (/webapps/host-adapter.js loads it into the pages the host shows in its component windows; the
// pages themselves call only the adapter): page messages go to the component's controller as
// "JSMessage" events, and the script calls the module runs in the page come back and run here.
// Native side: the /api/page routes of hostsim/zorhost/serve/Serve.cpp, on the pages' own port and
// origin. The page's address carries the component's instance name, the key of this load, which
// opens this page's routes and nothing else, and the shell's origin; without the key the host
// refuses to hear the page. The run's token never reaches a page.
//
// What a web view does for its host beyond the messages lives here too: it tells the page whether
// the host can hear it (the "zorhost:connection" event), and it hands the focus back to the host
// window when Tab or Shift+Tab leaves the page's first or last control, F6 to the host's window
// switching, and tells it when the page takes the focus (shell.js), through window messages: the
// shell is of another origin.
//
// And what a developer's browser console would say, the host window shows in the page's own
// window: an uncaught error or unhandled rejection with its file and line, console.error, and a
// script call the page could not run (its function missing, or throwing). The adapter writes this
// file into the page before the page's own scripts, so that it hears their syntax errors too.
'use strict';

(function () {
  const query = new URLSearchParams(location.search);
  const component = query.get('component') || '';
  const key = query.get('key') || '';
  const shellOrigin = query.get('shell') || '';
  // The host window around the page (the shell, shell.js), of another origin: told through window
  // messages to its origin only, and heard only from the window that embeds the page. A page shown
  // on its own has none, and keeps the browser's own Tab order.
  const embedded = window.parent !== window && shellOrigin !== '';
  function tellHost(what, details = {}) {
    if (embedded) window.parent.postMessage({ zorhost: what, ...details }, shellOrigin);
  }
  // The shell cannot look into the page: the bridge says that it runs.
  tellHost('bridgeReady');
  let sending = Promise.resolve();
  let connection = { state: 'connected', reason: '' };
  let waiting = null;  // aborts the request for scripts in flight
  const consoleError = console.error.bind(console);

  // ---- Problems, told to the host window ----

  // "/webapps/X/Y.js:12:5" of a script address and position: the path only, without the query.
  function place(file, line, column) {
    if (!file) return '';
    let where = file;
    try {
      const url = new URL(file, location.href);
      where = url.origin === location.origin ? url.pathname : url.href;
    } catch {
      // Not an address: as it came.
    }
    return line ? `${where}:${line}${column ? `:${column}` : ''}` : where;
  }

  // The first place of an error's stack that lies in a file other than this one and the adapter:
  // where the browser says it happened in the page.
  function stackPlace(error) {
    const stack = error && typeof error.stack === 'string' ? error.stack : '';
    for (const line of stack.split('\n').slice(1)) {
      const found = /\(?((?:https?:)?\/\/[^\s()]+|\/[^\s():]+):(\d+):(\d+)\)?\s*$/.exec(line);
      if (found && !/\/(shell\/page-bridge|webapps\/host-adapter)\.js$/.test(found[1].split('?')[0]))
        return place(found[1], found[2], found[3]);
    }
    return '';
  }

  function describe(value) {
    if (value instanceof Error) return `${value.name}: ${value.message}`;
    if (typeof value === 'string') return value;
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }

  // kind: "error" (uncaught), "rejection" (unhandled), "console" (console.error), "script" (a
  // script call the page could not run), "resource" (a file the page includes did not load).
  function report(kind, message, where = '', script = '') {
    tellHost('pageProblem', { problem: { kind, message, where, script } });
  }

  window.addEventListener('error', (event) => {
    const target = event.target;
    if (target && target !== window && (target.src || target.href)) {
      report('resource', `${target.tagName.toLowerCase()} ${place(target.src || target.href)} did not load`, place(target.src || target.href));
      return;
    }
    report('error', event.message || describe(event.error), place(event.filename, event.lineno, event.colno) || stackPlace(event.error));
  }, true);
  window.addEventListener('unhandledrejection', (event) => {
    report('rejection', `Unhandled rejection: ${describe(event.reason)}`, stackPlace(event.reason));
  });
  console.error = (...values) => {
    consoleError(...values);
    report('console', values.map(describe).join(' '), stackPlace(new Error()));
  };

  // "connected": the host answers; "lost": it does not answer now (a later answer brings the state
  // back to "connected"); "closed": the host no longer takes this load of the page (its component
  // was deleted or loaded another page, or the host was started anew), for good.
  function setConnection(state, reason = '') {
    if (connection.state === 'closed' || (connection.state === state && connection.reason === reason)) return;
    connection = { state, reason };
    // A request for scripts that waits on a host that does not answer is asked anew (see receive).
    if (state === 'lost' && waiting) waiting.abort();
    if (state === 'closed') document.documentElement.dataset.zorhostClosed = 'true';
    window.dispatchEvent(new CustomEvent('zorhost:connection', { detail: { ...connection } }));
  }

  // A failed delivery: reason "unreachable" (no answer), "refused" (the host answered no) or
  // "closed" (the page was closed before the message was sent); the message says why in words.
  function failure(reason, text) {
    const error = new Error(text);
    error.reason = reason;
    return error;
  }

  async function readError(response) {
    const body = await response.text().catch(() => '');
    try {
      return JSON.parse(body).error || body;
    } catch {
      return body.trim() || `HTTP ${response.status}`;
    }
  }

  // Page messages reach the host one after the other, in the order the page sent them. The promise
  // resolves with { result } (the controller's HRESULT as text, which some controllers give as
  // E_FAIL for every message they handle, so it says nothing of delivery) once the host took the
  // message, and rejects with a failure (above) when it did not.
  function sendMessage(text) {
    const post = async () => {
      if (connection.state === 'closed') throw failure('closed', `this page is closed (${connection.reason})`);
      let response;
      try {
        response = await fetch('/api/page/message', {
          method: 'POST',
          headers: { 'X-Zorhost-Page': key, 'Content-Type': 'application/json' },
          body: JSON.stringify({ component, message: String(text) }),
        });
      } catch {
        setConnection('lost', 'the host does not answer');
        throw failure('unreachable', 'the host does not answer: zorhost serve has stopped or cannot be reached');
      }
      if (!response.ok) throw failure('refused', await readError(response));
      setConnection('connected');
      const answer = await response.json().catch(() => ({}));
      return { result: answer.result || '' };
    };
    tellHost('pageSent', { text: String(text) });
    const delivery = sending.then(post, post);
    sending = delivery.catch(() => {});
    return delivery;
  }

  // Each text is a script call the module built (for instance BuildGoodPaths('...');): it runs in
  // the page's global scope, where the page defines its functions. A call whose function the page
  // does not define is not run; one that throws is the page's fault or the module's. Both are
  // reported with the script, and written to the console.
  function run(script) {
    const called = /^\s*([A-Za-z_$][\w$]*)\s*\(/.exec(script);
    if (called) {
      let kind = 'undefined';
      try {
        kind = new Function(`return typeof ${called[1]};`)();
      } catch {
        kind = 'undefined';  // declared later with let or const: not there yet
      }
      if (kind !== 'function') {
        const message = `the page has no function ${called[1]}: the module's call ${called[1]}(…) was not run`;
        consoleError(`zorhost: ${message}`);
        report('script', message, '', script);
        return;
      }
    }
    try {
      new Function(script)();
    } catch (error) {
      consoleError('zorhost: a script call of the module threw:', error);
      report('script', `${called ? called[1] : 'the script'} threw ${describe(error)}`, stackPlace(error), script);
    }
  }

  async function receive() {
    let next = 0;
    for (;;) {
      // While the host does not answer, ask for the last script again: a host that is back answers
      // that at once instead of holding the request until a new script comes.
      const from = connection.state === 'lost' ? Math.max(0, next - 1) : next;
      let response;
      waiting = new AbortController();
      try {
        response = await fetch(`/api/page/scripts?component=${encodeURIComponent(component)}&after=${from}`,
                               { headers: { 'X-Zorhost-Page': key }, signal: waiting.signal });
      } catch (error) {
        if (error.name === 'AbortError') continue;
        setConnection('lost', 'the host does not answer');
        await new Promise((resolve) => setTimeout(resolve, 1000));
        continue;
      }
      if (!response.ok) return setConnection('closed', await readError(response));
      const answer = await response.json();
      setConnection('connected');
      const fresh = answer.scripts.slice(next - from);
      next = answer.next;
      for (const script of fresh) run(script);  // a failing one is reported; the next ones still run
      if (answer.closed) return setConnection('closed', 'the host closed this page');
    }
  }

  // ---- Focus, shared with the host window around the page ----

  function tabbable() {
    return [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')].filter((node) =>
      node.tabIndex >= 0 && !node.disabled && !node.closest('[inert], [hidden]') && node.getClientRects().length > 0);
  }

  // Puts the focus on the page's first or last control; when the window opens (initial), on the
  // control marked autofocus if it can take the focus. With no control the page's document itself
  // holds the focus, so that its keys (Escape) still reach it.
  function focusEdge(last, initial = false) {
    window.focus();
    const items = tabbable();
    const marked = initial ? items.find((node) => node.autofocus) : null;
    const target = marked || (last ? items.at(-1) : items[0]);
    if (target) target.focus();
    else if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  }

  // Gives the focus back to the control that had it when the page lost it, or to the first one.
  function resumeFocus() {
    window.focus();
    const current = document.activeElement;
    if (!current || current === document.body || !tabbable().includes(current)) focusEdge(false, true);
    else current.focus();
  }

  window.addEventListener('message', (event) => {
    if (!embedded || event.source !== window.parent || event.origin !== shellOrigin || !event.data) return;
    if (event.data.zorhost === 'focusEdge') focusEdge(Boolean(event.data.last), Boolean(event.data.initial));
    else if (event.data.zorhost === 'resumeFocus') resumeFocus();
  });

  document.addEventListener('keydown', (event) => {
    if (!embedded || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === 'F6') {
      event.preventDefault();
      tellHost('switchWindow', { forward: !event.shiftKey });
      return;
    }
    if (event.key !== 'Tab') return;
    const items = tabbable();
    const at = items.indexOf(document.activeElement);
    const leaving = event.shiftKey ? at <= 0 : (at === items.length - 1 || items.length === 0);
    if (!leaving) return;
    event.preventDefault();
    tellHost('takeFocus', { forward: !event.shiftKey });
  });

  // The window whose page takes the focus (a click, or the keyboard) comes to the front.
  function focused() {
    tellHost('pageFocused');
  }
  document.addEventListener('focusin', focused);
  window.addEventListener('focus', focused);

  window.zorhost = { sendMessage, component, focusEdge, resumeFocus, connection: () => ({ ...connection }) };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', receive);
  else receive();
})();
