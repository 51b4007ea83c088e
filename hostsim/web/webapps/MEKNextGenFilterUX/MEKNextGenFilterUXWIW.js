// The advanced filter panel's page. Keep in step with the native side: the messages
// "AdvFilter_Ready" and "Close" (recognised by their value) and the functions Init and PassCSOToUI
// are those of MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/include/MEKNames.h; the arguments of
// the calls (Init's nine values; PassCSOToUI's physical ids of the selected occurrence joined by
// ",", and its alias) are MEKAdvFilterPanelController's. The page reaches its host only through the
// host adapter (../host-adapter.js, window.hostAdapter).
'use strict';

// The page keeps the latest selections it received, newest first; older ones are dropped, and the
// count of all received since the last clearing stays shown.
const HISTORY_LIMIT = 50;
let received = 0;
let initialised = false;
let pageClosed = false;

/** @type {(id: string) => any} */
const $ = (id) => document.getElementById(id);

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

function showStatus(text, error = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', error);
}

function readyText() {
  return initialised ? `Filtering for ${$('object').dataset.name}.` : 'Waiting for Init…';
}

function fill(id, values) {
  const list = $(id);
  list.replaceChildren();
  for (const [field, label, value] of values) {
    const dd = el('dd', { textContent: value === '' ? '—' : value });
    dd.dataset.field = field;
    list.append(el('dt', { textContent: label }), dd);
  }
}

// eslint-disable-next-line no-unused-vars
function Init(physicalId, displayName, url, federatedUrl, roles, securityContext, tenant, language, userId) {
  fill('object', [['physicalId', 'physical id', physicalId], ['displayName', 'name', displayName]]);
  fill('connection', [['url', 'url', url], ['federatedUrl', 'federated url', federatedUrl], ['roles', 'roles', roles],
                      ['securityContext', 'security context', securityContext], ['tenant', 'tenant', tenant],
                      ['language', 'language', language], ['userId', 'user', userId]]);
  $('object').dataset.name = displayName || physicalId || 'an unnamed object';
  initialised = true;
  showStatus(readyText());
  document.body.dataset.state = 'ready';
}

function renderHistoryNote() {
  const shown = $('history').childElementCount;
  $('history-note').textContent = received > shown ? `latest ${shown} of ${received}` : '';
  $('clear-history').disabled = shown === 0;
}

// eslint-disable-next-line no-unused-vars
function PassCSOToUI(content, alias) {
  received += 1;
  const selection = $('selection');
  const ids = content === '' ? [] : content.split(',');
  selection.replaceChildren();
  selection.dataset.content = content;
  selection.dataset.alias = alias;
  if (!ids.length && alias === '') selection.append(el('span', { className: 'empty', textContent: 'nothing selected' }));
  for (const id of ids) selection.append(el('span', { className: 'id', textContent: id || '(not simple)' }));
  if (alias !== '') selection.append(el('span', { className: 'alias', textContent: alias }));
  $('selection-count').textContent = `(${received} received)`;
  const history = $('history');
  history.prepend(el('li', { textContent: `${alias || '(no alias)'} — ${content || '(no ids)'}` }));
  while (history.childElementCount > HISTORY_LIMIT) history.lastElementChild.remove();
  history.start = received;
  renderHistoryNote();
}

$('clear-history').addEventListener('click', () => {
  $('history').replaceChildren();
  received = 0;
  $('selection-count').textContent = '';
  renderHistoryNote();
  $('close').focus();
});

$('close').addEventListener('click', () => {
  hostAdapter.send('Close').catch((failure) => {
    const what = failure.reason === 'unreachable'
      ? `The panel could not be hidden: ${failure.message}. Try again once the host answers.`
      : `The host refused to hide the panel: ${failure.message}. Close the window instead.`;
    showStatus(what, true);
  });
});

hostAdapter.onConnection(({ state, reason }) => {
  if (state === 'closed') {
    pageClosed = true;
    $('close').disabled = true;
    showStatus(`This panel no longer reaches the host (${reason}). Close the window.`, true);
  } else if (state === 'lost') {
    showStatus('The host does not answer now. Selections arrive again once it answers.', true);
  } else if (!pageClosed) {
    showStatus(`The host answers again. ${readyText()}`);
  }
});

// Without a host nothing will arrive: the page says so, and sends nothing.
const hostAtLoad = hostAdapter.connection();
if (hostAtLoad.state === 'absent') {
  pageClosed = true;
  $('close').disabled = true;
  document.body.dataset.state = 'no-host';
  showStatus(`This panel has no host: ${hostAtLoad.reason}. It follows the selection only when the host opens it.`, true);
} else {
  hostAdapter.send('AdvFilter_Ready').catch((failure) =>
    showStatus(`The panel could not tell the host it is ready: ${failure.message}. Close the window and open the panel again.`, true));
}
