// The host shell's logic: follows the host's state through the long-polled /api/state of
// hostsim/zorhost/serve/Serve.cpp and turns the user's clicks and keys into host commands. Component
// windows embed the page each component loaded, from the pages' own origin and with the key of
// that load only, never the run's token (see page-bridge.js, which hands the focus back here when
// Tab leaves a page, and F6 for switching windows, through window messages).
//
// The shell behaves as a desktop application's main window with its child windows: one window is
// in front at a time (the main window or a component window); Tab and Shift+Tab cycle through the
// controls of the front window only, F6 and Shift+F6 bring the next or previous window to the
// front, and Escape on a component window's frame does what its close box does.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const HISTORY_LIMIT = 10;    // entries each state list shows, newest first

const windowsByName = new Map();
let version = 0;
let logSize = 0;
let treeBuilt = false;
let firstState = true;
let lastState = null;
let connection = 'connecting';  // connecting | connected | lost | forgotten
let followAbort = null;
let front = null;               // the component window in front, or null for the main window
let lastMainFocus = null;       // the main window's control that had the focus last

const $ = (id) => document.getElementById(id);

// ---- Talking to the host ----

// A request that did not do its work: kind "unreachable" (no answer), "forgotten" (the host
// refuses this shell's token: it was started anew) or "failed" (the host answered with an error);
// the message says what happened in words.
class HostError extends Error {
  constructor(kind, message) {
    super(message);
    this.kind = kind;
  }
}

async function api(path, body, signal) {
  let response;
  try {
    response = await fetch(path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'X-Zorhost-Token': token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
  } catch (error) {
    if (error.name === 'AbortError') throw error;
    throw new HostError('unreachable', 'the host does not answer');
  }
  const text = await response.text().catch(() => '');
  let answer = {};
  try {
    answer = JSON.parse(text);
  } catch {
    answer = { error: text.trim() };
  }
  if (response.ok) return answer;
  if (response.status === 403 && /no valid token/.test(answer.error || ''))
    throw new HostError('forgotten', 'the host refuses this shell: it was started anew');
  if (response.status === 503) throw new HostError('unreachable', answer.error || 'the host is shutting down');
  throw new HostError('failed', answer.error || `the host answered HTTP ${response.status}`);
}

// What the user can do about a failed request, in words.
function advice(error) {
  if (error.kind === 'unreachable') return 'Start zorhost serve again if it stopped; this window reconnects while the same host answers.';
  if (error.kind === 'forgotten') return 'Open the address the new host printed.';
  return 'Nothing was changed.';
}

function showCommandResult(text, error = false) {
  const output = $('command-result');
  output.textContent = text;
  output.classList.toggle('error', error);
  output.classList.remove('unreachable');
}

// Runs a host command; its result (the HRESULT the module returned) or its failure is shown in
// the command bar. Gives { answer } or { error }.
async function runCommand(label, body) {
  showCommandResult(`${label}: running…`);
  try {
    const answer = await api('/api/command', body);
    showCommandResult(`${label}: the module returned ${describeResult(answer.result)}.`, isFailure(answer.result));
    return { answer };
  } catch (error) {
    if (!(error instanceof HostError)) throw error;
    showCommandResult(`${label} did not run: ${error.message}. ${advice(error)}`, true);
    $('command-result').classList.toggle('unreachable', error.kind === 'unreachable');
    noteFailure(error);
    return { error };
  }
}

// ---- Connection ----

// Controls whose action needs the host (the commands and "Clear selection") are disabled while it
// cannot be reached and enabled again when it answers. The tree and the windows' close boxes stay
// usable and say in their window why nothing happened, so that the focus keeps its place.
function setConnection(state, error) {
  const changed = state !== connection;
  connection = state;
  const status = $('connection');
  const problem = $('host-problem');
  const address = location.host;
  if (state === 'connected') {
    status.textContent = 'connected';
    problem.hidden = true;
    problem.textContent = '';
    // What failed for want of a host is no longer the case once it answers again.
    if (changed) {
      for (const stale of document.querySelectorAll('#tree-problem, .window-problem.unreachable')) stale.hidden = true;
      if ($('command-result').classList.contains('unreachable')) showCommandResult('The host answers again.');
    }
  } else if (state === 'lost') {
    status.textContent = 'host unreachable';
    const why = error.message === 'the host does not answer' ? '' : ` (${error.message})`;
    problem.textContent = `The host at ${address} does not answer${why}: ` +
      'nothing you do here reaches it. If you stopped zorhost serve, start it again and open the address it prints; ' +
      'this window reconnects by itself as soon as this same host answers again.';
    problem.hidden = false;
  } else if (state === 'forgotten') {
    status.textContent = 'host started anew';
    problem.textContent = `The host at ${address} was started anew and refuses this window, which belongs to the host ` +
      'that ended. Open the address the new host printed (“zorhost: open …”).';
    problem.hidden = false;
  }
  status.classList.toggle('lost', state !== 'connected');
  const usable = state === 'connected';
  const active = document.activeElement;
  for (const button of document.querySelectorAll('button[data-command], #clear-selection')) button.disabled = !usable;
  // A control that lost its use while it had the focus hands the focus to the message that says why.
  if (active && active.disabled) {
    problem.tabIndex = -1;
    problem.focus();
  }
  if (changed && state !== 'connected' && followAbort) followAbort.abort();
}

function noteFailure(error) {
  if (error.kind === 'unreachable' && connection === 'connected') setConnection('lost', error);
  if (error.kind === 'forgotten') setConnection('forgotten', error);
}

// ---- Product tree ----

function treeItems() {
  return [...document.querySelectorAll('#tree [role="treeitem"]')];
}

function focusTreeItem(item) {
  for (const other of treeItems()) other.tabIndex = other === item ? 0 : -1;
  item.focus();
}

async function select(nodeId) {
  const problem = $('tree-problem');
  try {
    await api('/api/command', { command: 'select', node: nodeId });
    problem.hidden = true;
  } catch (error) {
    if (!(error instanceof HostError)) return;
    problem.textContent = `The selection did not change: ${error.message}. ${advice(error)}`;
    problem.hidden = false;
    noteFailure(error);
  }
}

// What the kind badge of a tree node says, in its tooltip.
const TREE_KINDS = {
  reference: 'A reference: the product or part itself, the root of what it holds.',
  occurrence: 'An occurrence: one use of a reference at this place in the structure.',
  representation: 'A representation occurrence: a geometry or other representation at this place in the structure.',
};

// The tree is one flat list of items, each with its level (aria-level), so that an item's name is
// its own label and not its children's as well.
function buildTree(nodes) {
  const root = $('tree');
  const levels = new Map([['', 0]]);
  const items = new Map();
  for (const node of nodes) {
    const level = (levels.get(node.parent) ?? 0) + 1;
    levels.set(node.id, level);
    const item = document.createElement('li');
    item.setAttribute('role', 'treeitem');
    item.setAttribute('aria-selected', 'false');
    item.setAttribute('aria-level', String(level));
    item.style.setProperty('--level', String(level - 1));
    item.tabIndex = -1;
    item.dataset.node = node.id;
    item.dataset.parent = node.parent;
    const label = document.createElement('span');
    label.className = 'node';
    label.id = `tree-label-${node.id}`;
    label.textContent = node.label;
    label.dataset.node = node.id;
    label.dataset.path = node.path.join('/');
    label.dataset.object = node.object;
    label.title = `${node.path.join(' / ')}  ·  alias "${node.alias}"`;
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = node.kind;
    kind.title = TREE_KINDS[node.kind] || `A node of kind ${node.kind}.`;
    label.append(kind);
    item.append(label);
    label.addEventListener('click', () => {
      focusTreeItem(item);
      select(node.id);
    });
    const parent = items.get(node.parent);
    if (parent) parent.setAttribute('aria-expanded', 'true');
    root.append(item);
    items.set(node.id, item);
  }
  const first = treeItems()[0];
  if (first) first.tabIndex = 0;
  root.addEventListener('keydown', onTreeKey);
  treeBuilt = true;
}

// The tree's keys, as in a desktop tree view: arrows move the focus (Right to the first child,
// Left to the parent), Home and End to the ends, Enter and Space select the focused node. Moving
// does not select, so that walking the tree does not send the host a selection at every step.
function onTreeKey(event) {
  const item = event.target.closest('[role="treeitem"]');
  if (!item || event.altKey || event.ctrlKey || event.metaKey) return;
  const items = treeItems();
  const at = items.indexOf(item);
  let target = null;
  switch (event.key) {
    case 'ArrowDown': target = items[at + 1]; break;
    case 'ArrowUp': target = items[at - 1]; break;
    case 'Home': target = items[0]; break;
    case 'End': target = items.at(-1); break;
    case 'ArrowRight': target = items.find((other) => other.dataset.parent === item.dataset.node); break;
    case 'ArrowLeft': target = items.find((other) => other.dataset.node === item.dataset.parent); break;
    case 'Enter':
    case ' ':
      event.preventDefault();
      select(item.dataset.node);
      return;
    default: return;
  }
  event.preventDefault();
  if (target) focusTreeItem(target);
}

// The highlights since the last clearing whose component is still open: a highlight ends with the
// dialog that asked for it.
function liveHighlights(state) {
  const { items } = sinceCleared('highlighted', state.highlighted);
  const owners = (state.highlightedBy || []).slice(state.highlighted.length - items.length);
  const live = new Set(state.components.map((c) => c.name));
  return items.filter((_, i) => !owners[i] || live.has(owners[i]));
}

function renderTree(state, highlighted) {
  const last = highlighted.length ? highlighted[highlighted.length - 1] : [];
  const lastPath = last.join('/');
  const labels = [...document.querySelectorAll('#tree .node')];
  const exact = labels.some((n) => n.dataset.path === lastPath);
  for (const label of labels) {
    const selected = label.dataset.node === state.selection;
    label.classList.toggle('selected', selected);
    label.parentElement.setAttribute('aria-selected', String(selected));
    const lit = exact ? label.dataset.path === lastPath : last.includes(label.dataset.object);
    label.classList.toggle('highlighted', last.length > 0 && lit);
  }
}

// ---- Focus and the front window ----

const TABBABLE = 'a[href], button, input, select, textarea, iframe, [tabindex]';

function isTabbable(node) {
  return node.tabIndex >= 0 && !node.disabled && !node.closest('[hidden], [inert]') && node.getClientRects().length > 0;
}

function recordOf(node) {
  const win = node && node.closest ? node.closest('.window') : null;
  return win ? windowsByName.get(win.dataset.component) || null : null;
}

// The focus stops of a window, in order: its own controls and its page (the iframe stands for
// the page's controls). The main window's are the shell's controls outside every component window.
function stops(record) {
  const scope = record ? record.win : document.body;
  return [...scope.querySelectorAll(TABBABLE)].filter((node) => isTabbable(node) && (record || !node.closest('.window')));
}

function setFront(record) {
  if (front === record) return;
  front = record;
  for (const other of windowsByName.values()) other.win.classList.toggle('front', other === record);
  if (record) raise(record);
  renderWindowList();
}

// A window brought to the front by the keyboard or by opening is scrolled into view whole. (Not on
// a click: the window is in view already, and scrolling under the pointer would lose the click.)
function reveal(record) {
  record.win.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// Puts the focus into a window's page, on its first or last control.
function enterPage(record, last, initial = false) {
  const iframe = record.iframe;
  setFront(record);
  reveal(record);
  if (!iframe) return record.close.focus();
  // The frame holds the focus; a page with the bridge puts it on its control.
  iframe.focus();
  tellPage(record, 'focusEdge', { last, initial });
}

function focusStop(record, stop, forward) {
  if (stop.tagName === 'IFRAME') enterPage(record, !forward);
  else stop.focus();
}

// Moves the focus to the next or previous stop of the window the focus is in, wrapping around.
function cycleFocus(record, from, forward) {
  const list = stops(record);
  if (!list.length) return;
  const at = list.indexOf(from);
  const next = at < 0 ? (forward ? 0 : list.length - 1) : (at + (forward ? 1 : -1) + list.length) % list.length;
  focusStop(record, list[next], forward);
}

function focusMain() {
  setFront(null);
  const target = lastMainFocus && lastMainFocus.isConnected && isTabbable(lastMainFocus) ? lastMainFocus : stops(null)[0];
  if (target) target.focus();
}

// Brings a window to the front with the focus where it was in its page.
function focusWindow(record) {
  setFront(record);
  reveal(record);
  if (!record.iframe) return record.close.focus();
  record.iframe.focus();
  tellPage(record, 'resumeFocus');
}

// F6: the main window and the shown component windows, in the order they stand on the screen.
function switchWindow(forward) {
  const order = [null, ...[...windowsByName.values()].filter((r) => !r.win.hidden)];
  const at = Math.max(0, order.indexOf(front));
  const next = order[(at + (forward ? 1 : -1) + order.length) % order.length];
  if (next) focusWindow(next);
  else focusMain();
}

document.addEventListener('keydown', (event) => {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  if (event.key === 'Tab') {
    event.preventDefault();
    const record = recordOf(document.activeElement);
    cycleFocus(record, document.activeElement, !event.shiftKey);
  } else if (event.key === 'F6') {
    event.preventDefault();
    switchWindow(!event.shiftKey);
  }
}, true);

document.addEventListener('focusin', (event) => {
  const record = recordOf(event.target);
  setFront(record);
  if (!record && event.target !== document.body) lastMainFocus = event.target;
});

// What the pages' bridge (page-bridge.js) tells the shell, with its page's iframe: Tab left the
// page at one end, F6 was pressed in it, or the page took the focus.
function recordOfFrame(iframe) {
  return [...windowsByName.values()].find((r) => r.iframe && r.iframe === iframe) || null;
}

const zorhostShell = {
  takeFocus(iframe, { forward }) {
    const record = recordOfFrame(iframe);
    if (!record) return;
    const list = stops(record);
    const at = list.indexOf(record.iframe);
    focusStop(record, list[(at + (forward ? 1 : -1) + list.length) % list.length], forward);
  },
  switchWindow(iframe, { forward }) {
    switchWindow(forward);
  },
  pageFocused(iframe) {
    const record = recordOfFrame(iframe);
    if (record) setFront(record);
  },
  // The page's bridge runs.
  bridgeReady(iframe) {
    const record = recordOfFrame(iframe);
    if (record) record.bridgeHeard = iframe;
  },
  // A problem the page met (an uncaught error, a rejection, console.error, a script call it could
  // not run): shown in the page's window, and in the journal. The page's words are texts only.
  pageProblem(iframe, { problem }) {
    const record = recordOfFrame(iframe);
    if (!record || !problem || typeof problem !== 'object') return;
    const text = (value) => (value === undefined || value === null ? '' : String(value));
    showPageProblem(record, { kind: text(problem.kind), message: text(problem.message), where: text(problem.where),
                              script: text(problem.script) });
  },
  // A message the page sends: its ready message stops the wait for it.
  pageSent(iframe, { text }) {
    const record = recordOfFrame(iframe);
    if (record && splitMessage(String(text)).value === READY_MESSAGES[record.componentName]) {
      record.readySent = true;
      clearPageProblems(record, 'ready');
    }
  },
};

// ---- Page problems ----

// The message each kind of page sends once it can take the module's calls, and how long after
// its load the host window waits for it before it says so.
const READY_MESSAGES = { ZORWebFilterViewer: 'Filter_Ready', AdvancedFilterViewer: 'AdvFilter_Ready' };
const READY_WAIT_MS = 4000;
// How long after its load the host window waits for the page's bridge to say it runs.
const BRIDGE_WAIT_MS = 1500;
const PAGE_PROBLEMS_KEPT = 10;

function renderPageProblems(record) {
  const box = record.pageBox;
  const problems = record.pageProblems;
  box.hidden = problems.length === 0;
  if (!problems.length) return box.replaceChildren();
  const dismiss = el('button', { className: 'dismiss minor', textContent: 'Dismiss' });
  dismiss.setAttribute('aria-label', `Dismiss the page's problems in ${record.title.textContent}`);
  dismiss.addEventListener('click', () => {
    clearPageProblems(record);
    (record.iframe || record.close).focus();
  });
  const heading = problems.length === 1 ? 'The page met a problem:' : `The page met ${problems.length} problems:`;
  box.replaceChildren(dismiss, el('strong', { textContent: heading }),
    el('ul', {}, ...problems.map((problem) => {
      const item = el('li', {}, el('span', { className: 'what', textContent: problem.message }));
      item.dataset.kind = problem.kind;
      if (problem.where) item.append(' ', el('span', { className: 'where', textContent: problem.where }));
      return item;
    })));
}

function showPageProblem(record, problem) {
  record.pageProblems.push(problem);
  if (record.pageProblems.length > PAGE_PROBLEMS_KEPT) record.pageProblems.shift();
  renderPageProblems(record);
  if (problem.kind !== 'ready' && problem.kind !== 'bridge')
    journal.pageProblem({ ...problem, component: record.name });
}

function clearPageProblems(record, kind) {
  record.pageProblems = kind ? record.pageProblems.filter((p) => p.kind !== kind) : [];
  renderPageProblems(record);
}

// Once the page loaded: it must have the bridge, which says so when it starts (it is of another
// origin: the shell cannot look into it), and send its ready message soon.
function watchPage(record, iframe) {
  const address = new URL(iframe.src).pathname;
  clearTimeout(record.bridgeTimer);
  record.bridgeTimer = setTimeout(() => {
    if (record.iframe !== iframe || record.bridgeHeard === iframe || !record.win.isConnected) return;
    showPageProblem(record, { kind: 'bridge', where: address,
      message: 'The page has no host bridge: it does not include the host adapter /webapps/host-adapter.js before its own scripts, ' +
               'so it can neither send messages nor run the module\'s calls.' });
  }, BRIDGE_WAIT_MS);
  const ready = READY_MESSAGES[record.componentName];
  if (!ready || record.readySent) return;
  clearTimeout(record.readyTimer);
  record.readyTimer = setTimeout(() => {
    if (record.iframe !== iframe || record.readySent || record.bridgeHeard !== iframe || !record.win.isConnected) return;
    showPageProblem(record, { kind: 'ready', where: address,
      message: `The page did not send ${ready} within ${READY_WAIT_MS / 1000} s of loading: the module makes no call into it before.` });
  }, READY_WAIT_MS);
}

// The pages live on another origin than the shell's (they may be someone else's code, and must
// reach neither this document nor the token): they speak to the shell through window messages,
// which are heard only from the pages' origin and from the frame of a window shown here.
window.addEventListener('message', (event) => {
  if (!lastState || event.origin !== lastState.pages || !event.data || typeof event.data !== 'object') return;
  const record = [...windowsByName.values()].find((r) => r.iframe && r.iframe.contentWindow === event.source);
  const handler = Object.hasOwn(zorhostShell, event.data.zorhost) ? zorhostShell[event.data.zorhost] : null;
  if (record && handler) handler(record.iframe, event.data);
});

// Tells the page of a window what the host window does with its focus (page-bridge.js).
function tellPage(record, what, details = {}) {
  if (record.iframe && record.iframe.contentWindow && lastState)
    record.iframe.contentWindow.postMessage({ zorhost: what, ...details }, lastState.pages);
}

// ---- Component windows ----

// The page's address: the key of its load opens that page's routes only; the shell's origin tells
// its bridge whom to speak to.
function pageAddress(page, name) {
  const url = new URL(page.url, location.href);
  if (!lastState || url.origin !== lastState.pages) return null;  // only this host's pages get a key
  url.searchParams.set('component', name);
  url.searchParams.set('key', page.key);
  url.searchParams.set('shell', location.origin);
  return url.href;
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

// The close box: the host's "PanelClosed" for the component. A failure stays shown in the window.
async function closeWindow(record) {
  if (record.closing) return;
  record.closing = true;
  const label = `Close “${record.title.textContent}”`;
  const { answer, error } = await runCommand(label, { command: 'closeWindow', component: record.name });
  record.closing = false;
  if (!record.win.isConnected) return;
  record.problem.classList.remove('unreachable');
  if (error) {
    record.problem.textContent = `The window was not closed: ${error.message}. ` +
      (error.kind === 'unreachable' ? 'Close it again once the host answers.' : advice(error));
    record.problem.classList.toggle('unreachable', error.kind === 'unreachable');
    record.problem.hidden = false;
  } else if (isFailure(answer.result)) {
    record.problem.textContent = `Closing returned ${describeResult(answer.result)}; the host keeps the window while its component lives.`;
    record.problem.hidden = false;
  }
}

// ---- Window placement ----

// The components whose windows dock at the workspace's side, as the host's panels do; every other
// component's window is a dialog floating over the workspace.
const DOCKED = new Set(['AdvancedFilterViewer']);
const CASCADE = 30;          // how far each further dialog opens from the one before: a title bar's height
const MIN_SIZE = { width: 280, height: 180 };
let stacking = [];           // the floating windows, bottom first

function isDocked(record) {
  return DOCKED.has(record.componentName);
}

function raise(record) {
  if (isDocked(record)) return;
  stacking = stacking.filter((r) => r !== record && r.win.isConnected);
  stacking.push(record);
  stacking.forEach((r, i) => { r.win.style.zIndex = String(10 + i); });
}

// The room the floating windows get by default: the workspace less the dock while a docked
// window or its note shows there, so that a dialog opens beside the panel, not over it.
function dialogArea() {
  const workspace = $('windows');
  const width = workspace.clientWidth;
  const dock = $('dock');
  const docked = !dock.hidden ? dock.offsetWidth + 8 : 0;
  return { width: Math.max(MIN_SIZE.width, width - docked), height: workspace.clientHeight, full: width };
}

// Places every floating window: a maximised one fills the workspace, one the user moved or
// resized keeps its place (pulled back inside the workspace when that shrank), and the others
// cascade from the top left corner of the dialogs' room.
function placeWindows() {
  const dock = $('dock');
  const dockedShown = [...windowsByName.values()].some((r) => isDocked(r) && !r.win.hidden) ||
                      $('hidden-windows').childElementCount > 0;
  dock.hidden = !dockedShown;
  const workspace = $('windows');
  dock.style.setProperty('--dock-w', `${Math.round(Math.min(Math.max(workspace.clientWidth * 0.4, 280), 560, workspace.clientWidth * 0.6))}px`);
  workspace.style.setProperty('--dock-w', dock.style.getPropertyValue('--dock-w'));
  const area = dialogArea();
  let slot = 0;
  for (const record of windowsByName.values()) {
    if (isDocked(record) || record.win.hidden) continue;
    let box;
    if (record.maximised) {
      box = { left: 0, top: 0, width: area.full, height: area.height };
    } else if (record.placed) {
      const width = Math.min(Math.max(record.placed.width, MIN_SIZE.width), area.full);
      const height = Math.min(Math.max(record.placed.height, MIN_SIZE.height), area.height);
      box = { width, height,
              left: Math.min(Math.max(record.placed.left, 0), Math.max(0, area.full - 80)),
              top: Math.min(Math.max(record.placed.top, 0), Math.max(0, area.height - CASCADE)) };
    } else {
      const offset = (slot % 4) * CASCADE;
      slot += 1;
      box = { left: offset, top: offset, width: area.width - offset, height: area.height - offset };
    }
    Object.assign(record.win.style, { left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` });
  }
}

function setMaximised(record, maximised) {
  record.maximised = maximised;
  record.win.classList.toggle('maximised', maximised);
  record.maximise.textContent = maximised ? '❐' : '□';
  record.maximise.setAttribute('aria-label', `${maximised ? 'Restore' : 'Maximise'} ${record.title.textContent}`);
  record.maximise.title = maximised ? 'Restore the window' : 'Maximise the window';
  record.maximise.setAttribute('aria-pressed', String(maximised));
  placeWindows();
}

// Dragging the title bar moves a dialog, dragging its corner grip resizes it. While a drag lasts
// the pages do not take the pointer, so that it does not get lost over a page.
function dragWith(record, handle, kind) {
  handle.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || isDocked(record) || event.target.closest('button')) return;
    if (kind === 'move' && record.maximised) return;
    event.preventDefault();
    setFront(record);
    const win = record.win;
    const start = { x: event.clientX, y: event.clientY, left: win.offsetLeft, top: win.offsetTop,
                    width: win.offsetWidth, height: win.offsetHeight };
    handle.setPointerCapture(event.pointerId);
    $('windows').classList.add('moving');
    const move = (e) => {
      const dx = e.clientX - start.x;
      const dy = e.clientY - start.y;
      record.placed = kind === 'move'
        ? { left: start.left + dx, top: start.top + dy, width: start.width, height: start.height }
        : { left: start.left, top: start.top, width: start.width + dx, height: start.height + dy };
      placeWindows();
    };
    const end = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
      $('windows').classList.remove('moving');
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  });
}

function openWindow(component) {
  const titleId = `window-title-${component.name}`;
  const title = el('span', { className: 'title', id: titleId });
  const instance = el('span', { className: 'instance', textContent: component.name });
  title.title = component.name;
  const close = el('button', { className: 'close', textContent: '×', title: 'Close the window (Esc)' });
  const maximise = el('button', { className: 'maximise', textContent: '□', title: 'Maximise the window' });
  const buttons = el('span', { className: 'frame-buttons' }, maximise, close);
  const titlebar = el('div', { className: 'titlebar' }, title, instance, buttons);
  const problem = el('p', { className: 'problem window-problem', hidden: true });
  problem.setAttribute('role', 'alert');
  const pageBox = el('div', { className: 'problem page-problems', hidden: true });
  pageBox.setAttribute('role', 'alert');
  const frame = el('div', { className: 'frame' });
  const win = el('div', { className: 'window', tabIndex: -1 }, titlebar, problem, pageBox, frame);
  win.setAttribute('role', 'dialog');
  win.setAttribute('aria-labelledby', titleId);
  win.dataset.component = component.name;
  const record = { name: component.name, componentName: component.componentName, win, title, close, maximise, problem,
                   frame, key: null, iframe: null, visible: true, placed: null, maximised: false, pageBox, pageProblems: [],
                   readySent: false, readyTimer: null };
  if (isDocked(record)) {
    maximise.hidden = true;
    $('dock').prepend(win);
  } else {
    const grip = el('div', { className: 'grip', title: 'Drag to resize' });
    grip.setAttribute('aria-hidden', 'true');
    win.append(grip);
    $('float-layer').append(win);
    dragWith(record, titlebar, 'move');
    dragWith(record, grip, 'resize');
    titlebar.addEventListener('dblclick', (event) => { if (!event.target.closest('button')) setMaximised(record, !record.maximised); });
    maximise.addEventListener('click', () => setMaximised(record, !record.maximised));
  }
  close.addEventListener('click', () => closeWindow(record));
  // Escape on the frame (title bar, close box, the window itself); the page's keys stay the page's.
  win.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented) {
      event.preventDefault();
      closeWindow(record);
    }
  });
  win.addEventListener('pointerdown', () => setFront(record));
  windowsByName.set(component.name, record);
  raise(record);
  return record;
}

function loadPage(record, component) {
  record.key = component.page ? component.page.key : null;
  record.frame.replaceChildren();
  record.iframe = null;
  // A new load of the page starts without the problems of the one before.
  record.readySent = false;
  clearTimeout(record.readyTimer);
  clearPageProblems(record);
  const address = component.page ? pageAddress(component.page, component.name) : null;
  if (address) {
    const iframe = el('iframe', { src: address, title: `${component.title || component.name} — page` });
    iframe.name = component.name;
    // A window that took the focus before its page was there hands it to the page once loaded.
    iframe.addEventListener('load', () => {
      watchPage(record, iframe);
      if (front === record && (document.activeElement === record.win || document.activeElement === iframe)) enterPage(record, false, true);
    });
    record.iframe = iframe;
    record.frame.append(iframe);
  } else {
    const why = component.page ? `The page ${component.page.url} is not served here.` : 'No page loaded.';
    record.frame.append(el('div', { className: 'nopage', textContent: why }));
  }
}

// The list of open windows above them, as a desktop's task bar: the front one marked, a click
// (or Enter) brings one to the front.
function renderWindowList() {
  const list = $('window-list');
  const shown = [...windowsByName.values()].filter((r) => !r.win.hidden);
  list.hidden = shown.length < 2;
  const wanted = shown.map((r) => `${r.name}\n${r.title.textContent}`).join('\n');
  if (list.dataset.shown !== wanted) {
    list.dataset.shown = wanted;
    const titles = shown.map((r) => r.title.textContent);
    list.replaceChildren(...shown.map((record) => {
      // Windows of the same title are told apart by their instance name.
      const title = record.title.textContent;
      const text = titles.indexOf(title) !== titles.lastIndexOf(title) ? `${title} (${record.name})` : title;
      const button = el('button', { className: 'minor', textContent: text });
      button.dataset.component = record.name;
      button.title = record.name;
      button.addEventListener('click', () => focusWindow(record));
      return button;
    }));
  }
  for (const button of list.querySelectorAll('button')) {
    if (front && button.dataset.component === front.name) button.setAttribute('aria-current', 'true');
    else button.removeAttribute('aria-current');
  }
}

function renderWindows(components) {
  const live = new Set(components.map((c) => c.name));
  let focusLost = false;
  for (const [name, record] of windowsByName) {
    if (!live.has(name)) {
      focusLost ||= record.win.contains(document.activeElement);
      record.win.remove();
      windowsByName.delete(name);
      if (front === record) front = null;
    }
  }
  let opened = null;
  let shownAgain = null;
  for (const component of components) {
    const fresh = !windowsByName.has(component.name);
    const record = windowsByName.get(component.name) || openWindow(component);
    const title = component.title || '(no title)';
    record.title.textContent = title;
    record.close.setAttribute('aria-label', `Close ${title}`);
    record.maximise.setAttribute('aria-label', `${record.maximised ? 'Restore' : 'Maximise'} ${title}`);
    if (record.visible && !component.visible) focusLost ||= record.win.contains(document.activeElement);
    if (!record.visible && component.visible) shownAgain = record;
    record.visible = component.visible;
    record.win.hidden = !component.visible;
    if (!component.visible && front === record) setFront(null);
    const key = component.page ? component.page.key : null;
    if (fresh || key !== record.key) loadPage(record, component);
    if (fresh && !firstState && component.visible) opened = record;
  }
  renderHiddenNotes(components);
  $('no-windows').hidden = components.some((c) => c.visible);
  renderWindowList();
  placeWindows();
  // A window that opens, or is shown again, takes the focus; when the window that had it goes
  // away, the focus goes back to the main window (or to the way to show a hidden panel again).
  const toFront = opened || shownAgain;
  if (toFront) {
    setFront(toFront);
    reveal(toFront);
    if (toFront.iframe && shownAgain === toFront) enterPage(toFront, false, true);
    else toFront.win.focus();
  } else if (focusLost) {
    const show = $('hidden-windows').querySelector('button');
    if (show && !show.disabled) {
      setFront(null);
      show.focus();
    } else {
      focusMain();
    }
  }
}

// A window its page hid stays alive; the note says how to show it again, with the command at hand.
function renderHiddenNotes(components) {
  const notes = $('hidden-windows');
  const hidden = components.filter((c) => !c.visible);
  const wanted = hidden.map((c) => `${c.name}\n${c.title}`).join('\n\n');
  if (notes.dataset.shown === wanted) return;
  notes.dataset.shown = wanted;
  notes.replaceChildren(...hidden.map((component) => {
    const title = component.title || component.name;
    const command = component.componentName === 'AdvancedFilterViewer' ? $('cmd-advanced') : null;
    const note = el('p', { className: 'hidden-note' });
    note.dataset.component = component.name;
    if (command) {
      const button = el('button', { textContent: `Show “${title}” again`, disabled: connection !== 'connected' });
      button.dataset.command = command.dataset.command;
      button.dataset.label = command.dataset.label;
      button.dataset.window = command.dataset.window;
      button.addEventListener('click', () => runWindowCommand(button));
      note.append(`“${title}” (${component.name}) is hidden by its page. “${command.textContent}” shows it again.`, button);
    } else {
      note.append(`“${title}” (${component.name}) is hidden by its page; the command that opened it shows it again.`);
    }
    return note;
  }));
}

// ---- State lists and journal ----

// What each kind of path of an applied filter is, in its badge's tooltip.
const PATH_KINDS = {
  plain: 'A plain path: added to the query filter as it is (AddPath).',
  repaired: 'A repaired path: its ids were written into the query filter node the repair information points at (RepairPath).',
  'after repair': 'A path after the repair range: added after the repaired ones (AddPathAfterRepair).',
};

// What the user cleared: per list, how many of the host's entries to leave out. Kept for this run
// of the host (its token), so that reloading the shell keeps it.
const clearedKey = `zorhost-cleared-${token}`;
const cleared = (() => {
  try {
    return JSON.parse(sessionStorage.getItem(clearedKey)) || {};
  } catch {
    return {};
  }
})();

// The entries of a host list since it was last cleared, with how many there have been. The host
// sends only its newest entries of each list with the count of all it ever had (`<name>Count`), so
// what was cleared is kept as that count. A count below what was cleared comes from a host that
// started anew: all of it counts.
function sinceCleared(name, items) {
  const total = lastState?.[`${name}Count`] ?? items.length;
  const from = cleared[name] || 0;
  const since = from > total ? total : total - from;
  return { items: since >= items.length ? items : items.slice(items.length - since), total: since };
}

function renderHistory(name, { items, total }, render) {
  const list = $(name);
  const note = list.parentElement.querySelector('.note');
  const shown = items.slice(-HISTORY_LIMIT).reverse();
  list.replaceChildren(...(shown.length ? shown.map((item) => el('li', {}, render(item)))
                                        : [el('li', { className: 'empty', textContent: 'none' })]));
  note.hidden = total <= HISTORY_LIMIT;
  note.textContent = `latest ${shown.length} of ${total}`;
  const clear = list.parentElement.querySelector('button.clear');
  if (clear) clear.disabled = total === 0;
}

function renderStatus(state) {
  renderHistory('notifications', sinceCleared('notifications', state.notifications), (entry) => {
    // As the host shows it: the catalog's text, with its key and kind in a detail.
    const { kind, catalog, key, parameter } = entry.args;
    const words = entry.text || `${key} (no text for it in the catalog ${catalog})`;
    const detail = el('details', { className: 'notification-key' },
      el('summary', { textContent: 'key' }),
      el('span', { textContent: `${key} · catalog ${catalog} · ${kind}${parameter !== undefined ? ` · parameter ${parameter}` : ''}` }));
    return el('span', { className: 'notification' }, el('span', { className: 'words', textContent: words }), ' ', detail);
  });
  renderHistory('highlighted', sinceCleared('highlighted', state.highlighted), (ids) => ids.join(' / ') || '(nothing)');
  renderHistory('applied', sinceCleared('applied', state.applied), (filter) => {
    const paths = filter.paths.map((p) => {
      const badge = el('span', { className: `path-kind ${p.kind.replace(/\s+/g, '-')}`, textContent: p.kind,
                                 title: PATH_KINDS[p.kind] || `Added as ${p.kind}.` });
      return el('li', {}, badge, ' ', p.physicalIds.length ? p.physicalIds.join(' / ') : '(no node took its ids)');
    });
    const more = filter.pathCount > filter.paths.length ? [el('li', { textContent: `… ${filter.pathCount - filter.paths.length} more` })] : [];
    return el('span', {}, el('b', { textContent: `${filter.specification} — ${filter.stored ? 'applied and stored' : 'applied'}` }),
      paths.length ? el('ul', { className: 'paths' }, ...paths, ...more) : el('span', { className: 'paths', textContent: ' (no path added)' }));
  });
  renderHistory('misuses', { items: state.misuses, total: state.misusesCount ?? state.misuses.length }, (text) => text);
}

// The labels that name the host's world: the filter the dialog command edits and what the
// structure is.
function renderLabels(state) {
  const filter = state.filter && state.filter.name;
  const command = $('cmd-explicit');
  const label = filter ? `Edit explicit filter “${filter}”` : 'Edit explicit filter';
  if (command.textContent !== label) command.textContent = label;
  const world = state.world && state.world.label;
  if (world && $('world-label').textContent !== world) $('world-label').textContent = world;
}

function render(state) {
  lastState = state;
  renderLabels(state);
  if (!treeBuilt) buildTree(state.tree);
  renderTree(state, liveHighlights(state));
  renderWindows(state.components);
  renderStatus(state);
  journal.append(state.log);
  firstState = false;
}

for (const button of document.querySelectorAll('button[data-clear]')) {
  button.addEventListener('click', () => {
    const name = button.dataset.clear;
    if (!lastState) return;
    cleared[name] = lastState[`${name}Count`] ?? lastState[name].length;
    try {
      sessionStorage.setItem(clearedKey, JSON.stringify(cleared));
    } catch {
      // Without storage the clearing holds until the shell is loaded again.
    }
    render(lastState);
    button.focus();
  });
}

// ---- Following the host ----

async function follow() {
  for (;;) {
    followAbort = new AbortController();
    try {
      // Once in step with the host the request waits for a change; after a gap it answers at once.
      const waiting = connection === 'connected' && version;
      const state = await api(`/api/state?log=${logSize}` + (waiting ? `&since=${version}` : ''), undefined, followAbort.signal);
      setConnection('connected');
      render(state);
      logSize = state.logSize;
      version = state.version;
    } catch (error) {
      if (error.name === 'AbortError') continue;
      if (!(error instanceof HostError)) {
        // A fault of the shell itself: reported as the page's error; following goes on.
        setTimeout(() => { throw error; });
      } else if (error.kind === 'forgotten') {
        return setConnection('forgotten', error);
      } else {
        setConnection('lost', error);
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}

// A command that opens a window the host already shows brings that window to the front. (A window
// that appears, or is shown again, takes the focus as the state brings it.)
async function runWindowCommand(button) {
  const { answer } = await runCommand(button.dataset.label, { command: button.dataset.command });
  if (!answer || !button.dataset.window) return;
  const shown = [...windowsByName.values()].find((r) => r.componentName === button.dataset.window && !r.win.hidden);
  if (shown && !shown.win.contains(document.activeElement)) focusWindow(shown);
}

for (const button of document.querySelectorAll('.commands button[data-command]'))
  button.addEventListener('click', () => runWindowCommand(button));
$('clear-selection').addEventListener('click', () => select(''));

// ---- Panes ----

// The tree, the host's state and the journal collapse to their heading's button and open again;
// the choice is kept in the browser for the next shell.
const PANES_KEY = 'zorhost-collapsed-panes';
function setCollapsed(pane, collapsed) {
  pane.classList.toggle('collapsed', collapsed);
  pane.querySelector('.pane-toggle').setAttribute('aria-expanded', String(!collapsed));
}
(() => {
  let kept = [];
  try {
    kept = JSON.parse(localStorage.getItem(PANES_KEY)) || [];
  } catch {
    kept = [];
  }
  for (const toggle of document.querySelectorAll('.pane-toggle')) {
    const pane = toggle.closest('.pane');
    if (kept.includes(pane.id)) setCollapsed(pane, true);
    toggle.addEventListener('click', () => {
      setCollapsed(pane, !pane.classList.contains('collapsed'));
      const collapsed = [...document.querySelectorAll('.pane.collapsed')].map((p) => p.id);
      try {
        localStorage.setItem(PANES_KEY, JSON.stringify(collapsed));
      } catch {
        // Without storage the panes open again with the next shell.
      }
    });
  }
})();

new ResizeObserver(() => placeWindows()).observe($('windows'));
journal.wire();

follow();
