// The host shell's logic: follows the host's state through the long-polled /api/state of
// hostsim/zorhost/Serve.cpp and turns the user's clicks into host commands. Component windows
// embed the page each component loaded, with the key of that load (see page-bridge.js).
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const windowsByName = new Map();
let version = 0;
let logSize = 0;
let treeBuilt = false;
let currentSelection = '';

async function api(path, body) {
  const response = await fetch(path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'X-Zorhost-Token': token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(answer.error || `HTTP ${response.status}`);
  return answer;
}

function command(body) {
  return api('/api/command', body).catch((error) => console.error('command failed', body, error));
}

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const child of children) node.append(child);
  return node;
}

// ---- Product tree ----

function buildTree(nodes) {
  const root = document.getElementById('tree');
  const lists = new Map([['', root]]);
  for (const node of nodes) {
    const item = el('li', { role: 'treeitem' });
    const label = el('span', { className: 'node', textContent: node.label });
    label.dataset.node = node.id;
    label.dataset.path = node.path.join('/');
    label.dataset.object = node.object;
    label.title = `${node.path.join(' / ')}  ·  alias "${node.alias}"`;
    label.append(el('span', { className: 'kind', textContent: node.kind }));
    label.addEventListener('click', () => command({ command: 'select', node: node.id }));
    item.append(label);
    const children = el('ul', { role: 'group' });
    item.append(children);
    lists.set(node.id, children);
    (lists.get(node.parent) || root).append(item);
  }
  treeBuilt = true;
}

function renderTree(state) {
  currentSelection = state.selection;
  const last = state.highlighted.length ? state.highlighted[state.highlighted.length - 1] : [];
  const lastPath = last.join('/');
  const exact = [...document.querySelectorAll('#tree .node')].some((n) => n.dataset.path === lastPath);
  for (const label of document.querySelectorAll('#tree .node')) {
    label.classList.toggle('selected', label.dataset.node === state.selection);
    const lit = exact ? label.dataset.path === lastPath : last.includes(label.dataset.object);
    label.classList.toggle('highlighted', last.length > 0 && lit);
  }
}

// ---- Component windows ----

function pageAddress(page, name) {
  const url = new URL(page.url, location.href);
  if (url.origin !== location.origin) return null;  // only this server's pages get the token
  url.searchParams.set('token', token);
  url.searchParams.set('component', name);
  url.searchParams.set('key', page.key);
  return url.href;
}

function openWindow(component) {
  const title = el('span', { className: 'title' });
  const instance = el('span', { className: 'instance', textContent: component.name });
  const close = el('button', { className: 'close', textContent: '×', title: 'Close the window' });
  close.setAttribute('aria-label', `Close ${component.name}`);
  close.addEventListener('click', () => command({ command: 'closeWindow', component: component.name }));
  const frame = el('div', { className: 'frame' });
  const win = el('div', { className: 'window' }, el('div', { className: 'titlebar' }, title, instance, close), frame);
  win.dataset.component = component.name;
  document.getElementById('windows').append(win);
  const record = { win, title, frame, key: null };
  windowsByName.set(component.name, record);
  return record;
}

function renderWindows(components) {
  const live = new Set(components.map((c) => c.name));
  for (const [name, record] of windowsByName) {
    if (!live.has(name)) {
      record.win.remove();
      windowsByName.delete(name);
    }
  }
  for (const component of components) {
    const record = windowsByName.get(component.name) || openWindow(component);
    record.title.textContent = component.title || '(no title)';
    record.win.hidden = !component.visible;
    const key = component.page ? component.page.key : null;
    if (key !== record.key) {
      // A new load of the component: a new page, with the key of this load only.
      record.key = key;
      record.frame.replaceChildren();
      const address = component.page ? pageAddress(component.page, component.name) : null;
      if (address) {
        const iframe = el('iframe', { src: address, title: component.title || component.name });
        iframe.name = component.name;
        record.frame.append(iframe);
      } else {
        const why = component.page ? `The page ${component.page.url} is not served here.` : 'No page loaded.';
        record.frame.append(el('div', { className: 'nopage', textContent: why }));
      }
    }
  }
  document.getElementById('no-windows').hidden = components.length > 0;
}

// ---- Status ----

function renderList(id, items, render) {
  const list = document.getElementById(id);
  list.replaceChildren(...(items.length ? items.map((item) => el('li', {}, render(item)))
                                         : [el('li', { className: 'empty', textContent: 'none' })]));
}

function renderStatus(state) {
  renderList('notifications', state.notifications.slice().reverse(), (entry) =>
    el('span', { className: 'notification', textContent: `${entry.args.key}  (${entry.args.kind}, ${entry.args.catalog})` }));
  renderList('highlighted', state.highlighted.slice().reverse(), (ids) => ids.join(' / ') || '(nothing)');
  renderList('applied', state.applied.slice().reverse(), (filter) => {
    const paths = filter.paths.map((p) => `${p.kind}: ${p.physicalIds.join(' / ')}`);
    return el('span', {}, el('b', { textContent: `${filter.specification} — ${filter.stored ? 'applied and stored' : 'applied'}` }),
      el('br'), paths.length ? paths.join('\n') : '(no path added)');
  });
  for (const li of document.querySelectorAll('#applied li span')) li.style.whiteSpace = 'pre-line';
  renderList('misuses', state.misuses, (text) => text);
}

function appendJournal(entries) {
  const journal = document.getElementById('journal');
  const atBottom = journal.scrollTop + journal.clientHeight >= journal.scrollHeight - 4;
  for (const entry of entries) {
    const row = el('div', { className: `entry ${entry.source}` },
      el('span', { className: 'n', textContent: entry.n }),
      el('span', { className: 'call', textContent: entry.call }), ' ',
      JSON.stringify(entry.args), entry.result ? ` → ${entry.result}` : '');
    row.title = 'Click to show the whole entry';
    row.addEventListener('click', () => row.classList.toggle('open'));
    journal.append(row);
  }
  while (journal.childElementCount > 3000) journal.firstElementChild.remove();
  if (atBottom) journal.scrollTop = journal.scrollHeight;
}

// ---- Following the host ----

async function follow() {
  const connection = document.getElementById('connection');
  for (;;) {
    try {
      const state = await api(`/api/state?log=${logSize}` + (version ? `&since=${version}` : ''));
      connection.textContent = 'connected';
      connection.classList.remove('lost');
      if (!treeBuilt) buildTree(state.tree);
      renderTree(state);
      renderWindows(state.components);
      renderStatus(state);
      appendJournal(state.log);
      logSize = state.logSize;
      version = state.version;
    } catch (error) {
      connection.textContent = `host unreachable (${error.message})`;
      connection.classList.add('lost');
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
}

for (const button of document.querySelectorAll('button[data-command]'))
  button.addEventListener('click', () => command({ command: button.dataset.command }));
document.getElementById('clear-selection').addEventListener('click', () => command({ command: 'select', node: '' }));

follow();
