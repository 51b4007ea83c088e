// The explicit filter dialog's page. Keep in step with the native side: the message names
// ("Filter_Ready", "ApplyButton", "SaveButton", "CancelButton", "CrossHighlight", "AddUsageProbe",
// "StartPerfoProbe", "EndPerfoProbe") and the function BuildGoodPaths are those of
// MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/include/MEKNames.h; the value formats and the
// ten arguments of the BuildGoodPaths call are MEKWebInWinFilterController's. The page reaches its
// host only through the host adapter (../host-adapter.js, window.hostAdapter).
'use strict';

const APP_ID = 'MEKFilterExplicitWebInWin';
const STEP = 'ExplicitFilterOpen';
const STEP_LABELS = ['PathsShown'];
const READY_TEXT = 'Remove, reorder or add paths, then apply or save.';

// The native side decodes exactly these eight sequences in a message value, and nothing else:
// "%" itself and every other character travel as they are.
const ENCODED = { ':': '%3A', '/': '%2F', '{': '%7B', ',': '%2C', '}': '%7D', '"': '%22', '[': '%5B', ']': '%5D' };
function encodeValue(text) {
  return text.replace(/[:/{,}"[\]]/g, (c) => ENCODED[c]);
}

// What the badges of a path say, as their tooltips explain it.
const CORE_TYPES = {
  PLMCoreReference: 'PLMCoreReference: a reference, the definition of a product or part.',
  PLMCoreInstance: 'PLMCoreInstance: an instance, a reference used once inside its parent.',
  PLMCoreRepReference: 'PLMCoreRepReference: a representation reference, such as a geometry.',
  PLMCoreRepInstance: 'PLMCoreRepInstance: an instance of a representation inside its parent.',
};
const REPAIR_TYPES = {
  ProximityPathDoesNotMatchConfig: 'ProximityPathDoesNotMatchConfig: the path starts at a reference, not at an instance, ' +
    'so it may not match the filter\'s configuration. When the filter is applied, its repair information decides ' +
    'whether the path goes in as it is, is repaired, or is added after the repaired ones.',
};

let paths = [];          // [{ nodes: [{physicalid, logicalid, coretype, name, RepairPathType?}] }]
let lastHighlighted = null;
let ready = false;       // BuildGoodPaths arrived
let sending = null;      // the closing message on its way ("ApplyButton", "SaveButton", "CancelButton")
let finished = false;    // the host took the closing message: the dialog is ending
let pageClosed = false;  // the host no longer takes this page's messages, or there is none

/** @type {(id: string) => any} */
const $ = (id) => document.getElementById(id);

function showStatus(text, error = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', error);
}

// What the user can do after a message did not reach the host, in words.
function explain(what, failure) {
  if (failure.reason === 'unreachable')
    return `${what} did not reach the host: ${failure.message}. Nothing was changed; ` +
           'try again once the host answers, or close the window.';
  if (failure.reason === 'closed') return `${what} was not sent: ${failure.message}. Close the window.`;
  if (failure.reason === 'absent') return `${what} was not sent: ${failure.message}.`;
  return `The host refused ${what}: ${failure.message}. Nothing was changed; close the window and open the filter again.`;
}

// Sends a page message; a failure is shown in the page's status with what the user can do.
function send(name, value, what = name) {
  const text = value === undefined ? name : `${name}=${encodeValue(value)}`;
  return hostAdapter.send(text).then(() => true, (failure) => {
    if (!finished) showStatus(explain(what, failure), true);
    return false;
  });
}

// The controls are enabled exactly while their action can run: Apply and Save once the paths are
// there, all three while no closing message is on its way and the host still takes the page's
// messages.
function updateControls() {
  const open = !pageClosed && !finished && sending === null;
  $('apply').disabled = !(open && ready);
  $('save').disabled = !(open && ready);
  $('cancel').disabled = !open;
  $('add-path-ids').disabled = !(open && ready);
  $('add-path-button').disabled = !(open && ready);
  // Moving up the first path, or down the last, has nothing to do.
  for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (document.querySelectorAll('#paths button'))) {
    const index = Number(button.closest('li').dataset.index);
    const idle = (button.dataset.action === 'up' && index === 0) ||
                 (button.dataset.action === 'down' && index === paths.length - 1);
    button.disabled = !open || idle;
  }
}

function usageProbe(action, value) {
  send('AddUsageProbe', JSON.stringify({ appId: APP_ID, category: 'ExplicitFilter', type: 'Click', action,
                                         label: 'FilterExplicitWebInWin', value }), 'A usage probe');
}

// The paths as the apply and save messages carry them: a compact JSON array of arrays of
// physical ids, in the order shown.
function pathsValue() {
  return JSON.stringify(paths.map((path) => path.nodes.map((node) => node.physicalid)));
}

function crossHighlight(path) {
  if (finished || pageClosed) return;
  const ids = path.nodes.map((node) => node.physicalid);
  const value = JSON.stringify(ids);
  if (value === lastHighlighted) return;
  lastHighlighted = value;
  send('CrossHighlight', value, 'Highlighting').then((sent) => { if (!sent) lastHighlighted = null; });
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

function describe(path) {
  return path.nodes.map((node) => node.name || node.physicalid || '(no name)').join(' › ');
}

function renderPaths(focus) {
  const list = $('paths');
  list.replaceChildren();
  paths.forEach((path, index) => {
    const nodes = el('span', { className: 'nodes' });
    path.nodes.forEach((node, n) => {
      if (n > 0) nodes.append(el('span', { className: 'arrow', textContent: ' › ' }));
      const chip = el('span', { className: 'node', title: `${node.name || '(no name)'}: ${node.coretype || 'no core type'}, ` +
                                                          `physical id ${node.physicalid}, logical id ${node.logicalid || '—'}` },
        node.name || '(no name)',
        el('span', { className: 'type', textContent: node.coretype || 'no type',
                     title: CORE_TYPES[node.coretype] || 'The native side gave no core type for this node.' }),
        el('span', { className: 'pid', textContent: node.physicalid }));
      nodes.append(chip);
    });
    const repair = path.nodes.find((node) => node.RepairPathType);
    const name = `path ${index + 1}, ${describe(path)}`;
    const button = (label, action, title) => {
      const b = el('button', { textContent: label, title, type: 'button' });
      b.dataset.action = action;
      b.setAttribute('aria-label', `${title}: ${name}`);
      return b;
    };
    const actions = el('span', { className: 'actions' },
      button('↑', 'up', 'Move up'), button('↓', 'down', 'Move down'),
      button('Highlight', 'highlight', 'Highlight in the host'), button('Remove', 'remove', 'Remove the path'));
    const item = el('li', { className: 'path' }, actions, nodes);
    if (repair) {
      item.append(el('span', { className: 'repair', textContent: repair.RepairPathType,
                               title: REPAIR_TYPES[repair.RepairPathType] || `Repair type ${repair.RepairPathType}, as the native side marked the path.` }));
    }
    item.dataset.index = index;
    item.addEventListener('mouseenter', () => crossHighlight(path));
    item.addEventListener('focusin', () => crossHighlight(path));
    actions.addEventListener('click', (event) => {
      const action = event.target.dataset.action;
      if (action === 'highlight') { lastHighlighted = null; crossHighlight(path); return; }
      let moved = index;
      if (action === 'remove') {
        paths.splice(index, 1);
        moved = Math.min(index, paths.length - 1);
      } else if (action === 'up' && index > 0) {
        [paths[index - 1], paths[index]] = [paths[index], paths[index - 1]];
        moved = index - 1;
      } else if (action === 'down' && index < paths.length - 1) {
        [paths[index + 1], paths[index]] = [paths[index], paths[index + 1]];
        moved = index + 1;
      } else {
        return;
      }
      usageProbe(action === 'remove' ? 'RemovePath' : 'ReorderPath', paths.length);
      // The focus follows the path it was on, or goes to the one that took a removed path's place.
      renderPaths(moved >= 0 ? { index: moved, action: action === 'remove' ? 'remove' : action } : null);
    });
    list.append(item);
  });
  $('path-count').textContent = `(${paths.length})`;
  updateControls();
  if (focus) {
    // The button that was pressed, unless moving the path to an end disabled it: then the move the
    // other way, or the path's first button that works.
    const row = `li[data-index="${focus.index}"]`;
    const other = { up: 'down', down: 'up' }[focus.action];
    const target = [list.querySelector(`${row} [data-action="${focus.action}"]`),
                    other && list.querySelector(`${row} [data-action="${other}"]`),
                    list.querySelector(`${row} button:not(:disabled)`)].find((button) => button && !button.disabled);
    if (target) target.focus();
  } else if (focus === null && !paths.length) {
    $('add-path-ids').focus();
  }
}

function renderConnection(values) {
  const list = $('connection');
  list.replaceChildren();
  for (const [label, value] of values) {
    const dd = el('dd', { textContent: value || '—' });
    dd.dataset.field = label;
    list.append(el('dt', { textContent: label }), dd);
  }
}

// Called by the native side once the page said it is ready.
// eslint-disable-next-line no-unused-vars
function BuildGoodPaths(pathsJson, url, securityContext, federatedUrl, roles, tenant, language, userId,
                        physicalId, logicalId) {
  let content;
  try {
    content = JSON.parse(pathsJson);
  } catch (error) {
    showStatus(`The paths could not be read: ${error.message}. Close the window and open the filter again.`, true);
    return;
  }
  paths = (content.paths || []).map((nodes) => ({ nodes }));
  ready = true;
  renderPaths();
  const configuration = $('configuration');
  configuration.replaceChildren(...(content.configuration || []).map((text) => el('li', { textContent: text })));
  if (!configuration.childElementCount) configuration.append(el('li', { textContent: 'none' }));
  renderConnection([['url', url], ['security context', securityContext], ['federated url', federatedUrl],
                    ['roles', roles], ['tenant', tenant], ['language', language], ['user', userId]]);
  $('filter-id').textContent = `filter ${physicalId} · ${logicalId}`;
  showStatus(READY_TEXT);
  document.body.dataset.state = 'ready';
  // The default button takes the focus, unless the user already put it somewhere in the page.
  if (document.hasFocus() && (document.activeElement === document.body || document.activeElement === $('cancel')))
    $('apply').focus();
  send('EndPerfoProbe', JSON.stringify({ stepName: STEP, label: STEP_LABELS }), 'The performance probe');
}

const ACTIONS = { ApplyButton: ['Apply', 'Applying the filter…'], SaveButton: ['Save', 'Saving the filter…'],
                  CancelButton: ['Cancel', 'Cancelling…'] };

async function finish(name) {
  if (sending || finished || pageClosed) return;
  const [action, progress] = ACTIONS[name];
  const focused = /** @type {HTMLButtonElement} */ (document.activeElement);
  sending = name;
  updateControls();
  showStatus(progress);
  document.body.dataset.state = 'sending';
  usageProbe(action, paths.length);
  const sent = await send(name, name === 'CancelButton' ? '' : pathsValue(), action);
  sending = null;
  if (sent) {
    // The host ends the dialog: its window goes away with this page.
    finished = true;
    document.body.dataset.state = 'sent';
    showStatus(`${action}: sent to the host.`);
  } else {
    document.body.dataset.state = ready ? 'ready' : 'waiting';
  }
  updateControls();
  if (!sent && focused && !focused.disabled) focused.focus();
}

// A path typed by the user: physical ids from the root down, separated by "/". The host finds the
// objects by these ids when the filter is applied; an id it does not know leaves the path out.
function addTypedPath(event) {
  event.preventDefault();
  const input = $('add-path-ids');
  const ids = input.value.split('/').map((id) => id.trim()).filter((id) => id !== '');
  if (!ids.length) {
    showStatus('Type the physical ids of the path, separated by “/”, then add it.', true);
    input.focus();
    return;
  }
  paths.push({ nodes: ids.map((id) => ({ physicalid: id, logicalid: '', coretype: '', name: id })) });
  input.value = '';
  usageProbe('AddPath', paths.length);
  renderPaths();
  showStatus(`Path ${paths.length} added. ${READY_TEXT}`);
  input.focus();
}

$('apply').addEventListener('click', () => finish('ApplyButton'));
$('save').addEventListener('click', () => finish('SaveButton'));
$('cancel').addEventListener('click', () => finish('CancelButton'));
$('add-path').addEventListener('submit', addTypedPath);

// Escape does what the Cancel button does, from anywhere in the page.
document.addEventListener('keydown', (event) => {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
  event.preventDefault();
  if (!$('cancel').disabled) finish('CancelButton');
});

hostAdapter.onConnection(({ state, reason }) => {
  if (finished) return;
  if (state === 'closed') {
    pageClosed = true;
    showStatus(`This dialog no longer reaches the host (${reason}). Close the window.`, true);
  } else if (state === 'lost') {
    showStatus('The host does not answer now. Your changes stay here; apply, save or cancel once it answers again.', true);
  } else {
    showStatus(ready ? `The host answers again. ${READY_TEXT}` : 'The host answers again. Waiting for the filter\'s paths…');
  }
  updateControls();
});

// Without a host the page has nothing to show and nobody to tell: it says so, and sends nothing.
const hostAtLoad = hostAdapter.connection();
if (hostAtLoad.state === 'absent') {
  pageClosed = true;
  document.body.dataset.state = 'no-host';
  showStatus(`This dialog has no host: ${hostAtLoad.reason}. It shows a filter only when the host opens it.`, true);
}
updateControls();
if (hostAtLoad.state !== 'absent') {
  send('StartPerfoProbe', JSON.stringify({ appId: APP_ID, category: 'ExplicitFilter', type: 'Performance',
                                           action: 'Open', stepName: STEP, label: STEP_LABELS }), 'The performance probe');
  send('Filter_Ready', undefined, 'The ready message');
}
