// The advanced filter panel's page. Keep in step with MEKAdvFilterPanelController: the messages
// "AdvFilter_Ready" and "Close" (recognised by their value), and the calls Init (nine values) and
// PassCSOToUI (the selected occurrence's physical ids joined by ",", and its alias).
'use strict';

let received = 0;

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

function fill(id, values) {
  const list = document.getElementById(id);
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
  document.getElementById('status').textContent = `Filtering for ${displayName || physicalId || 'an unnamed object'}.`;
  document.body.dataset.state = 'ready';
}

// eslint-disable-next-line no-unused-vars
function PassCSOToUI(content, alias) {
  received += 1;
  const selection = document.getElementById('selection');
  const ids = content === '' ? [] : content.split(',');
  selection.replaceChildren();
  selection.dataset.content = content;
  selection.dataset.alias = alias;
  if (!ids.length && alias === '') selection.append(el('span', { className: 'empty', textContent: 'nothing selected' }));
  for (const id of ids) selection.append(el('span', { className: 'id', textContent: id || '(not simple)' }));
  if (alias !== '') selection.append(el('span', { className: 'alias', textContent: alias }));
  document.getElementById('selection-count').textContent = `(${received} received)`;
  const history = document.getElementById('history');
  history.prepend(el('li', { textContent: `${alias || '(no alias)'} — ${content || '(no ids)'}` }));
}

document.getElementById('close').addEventListener('click', () => window.zorhost.sendMessage('Close'));
window.zorhost.sendMessage('AdvFilter_Ready');
