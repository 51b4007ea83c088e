// The explicit filter dialog's page. Keep in step with MEKWebInWinFilterController: the message
// names ("Filter_Ready", "ApplyButton", "SaveButton", "CancelButton", "CrossHighlight",
// "AddUsageProbe", "StartPerfoProbe", "EndPerfoProbe"), the value formats it reads, and the ten
// arguments of its BuildGoodPaths call.
'use strict';

const APP_ID = 'MEKFilterExplicitWebInWin';
const STEP = 'ExplicitFilterOpen';
const STEP_LABELS = ['PathsShown'];

// The native side decodes exactly these eight sequences in a message value, and nothing else:
// "%" itself and every other character travel as they are.
const ENCODED = { ':': '%3A', '/': '%2F', '{': '%7B', ',': '%2C', '}': '%7D', '"': '%22', '[': '%5B', ']': '%5D' };
function encodeValue(text) {
  return text.replace(/[:/{,}"[\]]/g, (c) => ENCODED[c]);
}

function send(name, value) {
  return window.zorhost.sendMessage(value === undefined ? name : `${name}=${encodeValue(value)}`);
}

let paths = [];          // [{ nodes: [{physicalid, logicalid, coretype, name, RepairPathType?}] }]
let lastHighlighted = null;

function usageProbe(action, value) {
  send('AddUsageProbe', JSON.stringify({ appId: APP_ID, category: 'ExplicitFilter', type: 'Click', action,
                                         label: 'FilterExplicitWebInWin', value }));
}

// The paths as the apply and save messages carry them: a compact JSON array of arrays of
// physical ids, in the order shown.
function pathsValue() {
  return JSON.stringify(paths.map((path) => path.nodes.map((node) => node.physicalid)));
}

function crossHighlight(path) {
  const ids = path.nodes.map((node) => node.physicalid);
  const value = JSON.stringify(ids);
  if (value === lastHighlighted) return;
  lastHighlighted = value;
  send('CrossHighlight', value);
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

function renderPaths() {
  const list = document.getElementById('paths');
  list.replaceChildren();
  paths.forEach((path, index) => {
    const nodes = el('span', { className: 'nodes' });
    path.nodes.forEach((node, n) => {
      if (n > 0) nodes.append(el('span', { className: 'arrow', textContent: ' › ' }));
      const chip = el('span', { className: 'node', title: `logical id ${node.logicalid}` },
        node.name || '(no name)',
        el('span', { className: 'type', textContent: node.coretype || 'no type' }),
        el('span', { className: 'pid', textContent: node.physicalid }));
      nodes.append(chip);
    });
    const repair = path.nodes.find((node) => node.RepairPathType);
    const button = (label, action, title) => {
      const b = el('button', { textContent: label, title });
      b.dataset.action = action;
      return b;
    };
    const actions = el('span', { className: 'actions' },
      button('↑', 'up', 'Move up'), button('↓', 'down', 'Move down'),
      button('Highlight', 'highlight', 'Highlight in the host'), button('Remove', 'remove', 'Remove the path'));
    const item = el('li', { className: 'path' }, actions, nodes);
    if (repair) item.append(el('span', { className: 'repair', textContent: repair.RepairPathType }));
    item.dataset.index = index;
    item.addEventListener('mouseenter', () => crossHighlight(path));
    actions.addEventListener('click', (event) => {
      const action = event.target.dataset.action;
      if (action === 'highlight') { lastHighlighted = null; crossHighlight(path); return; }
      if (action === 'remove') paths.splice(index, 1);
      else if (action === 'up' && index > 0) [paths[index - 1], paths[index]] = [paths[index], paths[index - 1]];
      else if (action === 'down' && index < paths.length - 1) [paths[index + 1], paths[index]] = [paths[index], paths[index + 1]];
      else return;
      usageProbe(action === 'remove' ? 'RemovePath' : 'ReorderPath', paths.length);
      renderPaths();
    });
    list.append(item);
  });
  document.getElementById('path-count').textContent = `(${paths.length})`;
}

function renderConnection(values) {
  const list = document.getElementById('connection');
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
    document.getElementById('status').textContent = `The paths could not be read: ${error.message}`;
    return;
  }
  paths = (content.paths || []).map((nodes) => ({ nodes }));
  renderPaths();
  const configuration = document.getElementById('configuration');
  configuration.replaceChildren(...(content.configuration || []).map((text) => el('li', { textContent: text })));
  if (!configuration.childElementCount) configuration.append(el('li', { textContent: 'none' }));
  renderConnection([['url', url], ['security context', securityContext], ['federated url', federatedUrl],
                    ['roles', roles], ['tenant', tenant], ['language', language], ['user', userId]]);
  document.getElementById('filter-id').textContent = `filter ${physicalId} · ${logicalId}`;
  document.getElementById('status').textContent = 'Remove or reorder paths, then apply or save.';
  for (const id of ['apply', 'save']) document.getElementById(id).disabled = false;
  document.body.dataset.state = 'ready';
  send('EndPerfoProbe', JSON.stringify({ stepName: STEP, label: STEP_LABELS }));
}

function finish(name, action) {
  usageProbe(action, paths.length);
  for (const id of ['apply', 'save', 'cancel']) document.getElementById(id).disabled = true;
  document.body.dataset.state = 'sent';
  send(name, name === 'CancelButton' ? '' : pathsValue());
}

document.getElementById('apply').addEventListener('click', () => finish('ApplyButton', 'Apply'));
document.getElementById('save').addEventListener('click', () => finish('SaveButton', 'Save'));
document.getElementById('cancel').addEventListener('click', () => finish('CancelButton', 'Cancel'));

send('StartPerfoProbe', JSON.stringify({ appId: APP_ID, category: 'ExplicitFilter', type: 'Performance',
                                         action: 'Open', stepName: STEP, label: STEP_LABELS }));
send('Filter_Ready');
