// The shell's journal: the module's host calls, the host's own actions and the pages' reports,
// kept as entries, shown as a list or as a sequence of calls between the host, the module and the
// page, narrowed by call name, component and text. Also what a result code means for the call
// that returned it. Loaded before shell.js, which feeds it the entries of the host's state.
'use strict';

// ---- Result codes and what they mean ----

const RESULT_NAMES = {
  0x00000000: 'S_OK', 0x00000001: 'S_FALSE', 0x80004001: 'E_NOTIMPL', 0x80004002: 'E_NOINTERFACE',
  0x80004003: 'E_POINTER', 0x80004004: 'E_ABORT', 0x80004005: 'E_FAIL', 0x8000FFFF: 'E_UNEXPECTED',
  0x80070005: 'E_ACCESSDENIED', 0x8007000E: 'E_OUTOFMEMORY', 0x80070057: 'E_INVALIDARG',
};

function isFailure(result) {
  return (Number.parseInt(result, 16) & 0x80000000) !== 0;
}

function resultName(result) {
  return RESULT_NAMES[Number.parseInt(result, 16) >>> 0] || '';
}

// "0x80004005 (E_FAIL, a failure)": the HRESULT as the module returned it, named when it is a
// common one.
function describeResult(result) {
  const name = resultName(result);
  const verdict = isFailure(result) ? 'a failure' : 'success';
  return `${result} (${name ? `${name}, ` : ''}${verdict})`;
}

// Which controller a component's page messages go to, by the component's instance name.
function controllerKind(component) {
  if (/^AdvancedFilterViewer/.test(component || '')) return 'panel';
  if (/^ZORWebFilterViewer/.test(component || '')) return 'dialog';
  return '';
}

// The eight sequences the native side decodes in a message value, and only those.
const DECODED = { '%3A': ':', '%2F': '/', '%7B': '{', '%2C': ',', '%7D': '}', '%22': '"', '%5B': '[', '%5D': ']' };

// A page message as the controllers read it: the name before the first "=", the value after it
// with its eight sequences decoded (the whole text when there is no "=").
function splitMessage(text) {
  const at = text.indexOf('=');
  const name = at < 0 ? '' : text.slice(0, at);
  const value = (at < 0 ? text : text.slice(at + 1)).replace(/%(3A|2F|7B|2C|7D|22|5B|5D)/g, (s) => DECODED[s]);
  return { name, value };
}

// What the component's controller does with a page message, in words, as its contract says.
function messageMeaning(component, text) {
  const { name, value } = splitMessage(text);
  const kind = controllerKind(component);
  if (kind === 'dialog') {
    if (name === 'ApplyButton' || name === 'SaveButton') {
      return value === '' ? `${name} with an empty value: nothing happens, the dialog stays open`
                          : `${name === 'SaveButton' ? 'save' : 'apply'}: the paths go to the filter, the dialog closes`;
    }
    if (value === 'Filter_Ready') return 'the ready message: the dialog answers with BuildGoodPaths';
    const known = { CrossHighlight: 'highlight in the host', CancelButton: 'cancel: the dialog closes',
                    AddUsageProbe: 'a usage probe', StartPerfoProbe: 'performance probes start',
                    EndPerfoProbe: 'performance probes end' };
    if (known[name]) return known[name];
    return 'not a message the dialog handles: nothing happens';
  }
  if (kind === 'panel') {
    if (value === 'AdvFilter_Ready') return 'the ready message: the panel answers with Init';
    if (value === 'Close') return 'the panel hides';
    return 'not a message the panel handles: nothing happens';
  }
  return '';
}

// What a host action's result means: { text, error, note }. A page message to the panel answers
// E_FAIL whether or not it was handled, and one to the dialog S_OK, as their contracts say: that
// says nothing of the message, and is no error.
function resultMeaning(entry) {
  const result = entry.result;
  const name = resultName(result);
  const text = `${result}${name ? ` ${name}` : ''}`;
  if (entry.source === 'host' && entry.call === 'JSMessage') {
    const kind = controllerKind(entry.args && entry.args.component);
    if (kind === 'panel' && name === 'E_FAIL')
      return { text, error: false, note: 'the panel controller answers E_FAIL to every page message: not an error' };
    if (kind === 'dialog' && name === 'S_OK')
      return { text, error: false, note: 'the dialog controller answers S_OK to every page message' };
  }
  return { text, error: isFailure(result), note: isFailure(result) ? 'a failure' : '' };
}

// ---- The journal ----

const journal = (() => {
  const LIMIT = 1000;           // entries kept in the page, the newest
  const SHOWN_TEXT = 240;       // characters of a long text shown before its "more"
  let entries = [];             // { entry, parent, component, text, lane, rows }
  let dropped = 0;
  let lastHost = null;          // the newest host action: the module's calls after it are inside it
  let view = 'list';
  let pending = [];             // page problems whose script call has not arrived yet
  let localNumber = 0;
  const filter = { call: '', component: '', text: '' };
  const seen = { calls: new Set(), components: new Set() };

  const $ = (id) => document.getElementById(id);
  function el(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    Object.assign(node, props);
    for (const child of children) node.append(child);
    return node;
  }

  // The lanes an entry's arrow goes between: the host's actions go to the module (a page message
  // comes from the page), the module's calls go to the host (a script call to the page), and a
  // page's report stays in the page's lane.
  function lanes(entry) {
    if (entry.source === 'page') return ['page', 'page'];
    if (entry.source === 'host') {
      if (entry.call === 'JSMessage') return ['page', 'module'];
      if (entry.call === 'PageReloaded') return ['host', 'page'];
      return ['host', 'module'];
    }
    if (entry.call === 'ExecuteScript') return ['module', 'page'];
    return ['module', 'host'];
  }

  function argText(value) {
    return typeof value === 'string' ? `“${value}”` : JSON.stringify(value);
  }

  // The arguments as name=value pairs; texts as they are, not escaped again. A long text shows its
  // beginning and opens whole on demand.
  function renderArgs(args) {
    const out = el('span', { className: 'args' });
    if (!args || typeof args !== 'object') return out;
    for (const [key, value] of Object.entries(args)) {
      const text = argText(value);
      const pair = el('span', { className: 'arg' }, el('span', { className: 'key', textContent: `${key}=` }));
      if (text.length > SHOWN_TEXT) {
        const more = el('details', {}, el('summary', { textContent: `${text.slice(0, SHOWN_TEXT)}…` }),
                        el('span', { className: 'whole', textContent: text }));
        pair.append(more);
      } else {
        pair.append(text);
      }
      out.append(pair, ' ');
    }
    return out;
  }

  function summary(item) {
    const { entry } = item;
    const args = entry.args || {};
    if (entry.call === 'JSMessage') return `JSMessage ${splitMessage(args.message || '').name || splitMessage(args.message || '').value}`;
    if (entry.call === 'ExecuteScript') {
      const called = /^\s*([A-Za-z_$][\w$]*)\(/.exec(args.script || '');
      return `ExecuteScript ${called ? called[1] : args.script ? '(script)' : '(empty)'}`;
    }
    return entry.call;
  }

  function renderResult(entry, target) {
    if (!entry.result) return;
    const meaning = resultMeaning(entry);
    const result = el('span', { className: `result${meaning.error ? ' failed' : meaning.note ? ' contract' : ''}`,
                                textContent: ` → ${meaning.text}` });
    if (meaning.note) {
      result.title = meaning.note;
      result.append(el('span', { className: 'meaning', textContent: ` (${meaning.note})` }));
    }
    target.append(result);
  }

  function problemNote(item) {
    const problem = item.entry.pageProblem;
    if (!problem) return '';
    return el('span', { className: 'page-failed-note',
                        textContent: ` ⚠ the page could not run this: ${problem.message}${problem.where ? ` (${problem.where})` : ''}` });
  }

  function listRow(item) {
    const { entry } = item;
    const row = el('div', { className: `entry ${entry.source}${entry.pageProblem ? ' page-failed' : ''}` },
      el('span', { className: 'n', textContent: entry.n ?? '' }),
      el('span', { className: 'call', textContent: entry.call }), ' ', renderArgs(entry.args));
    row.dataset.n = entry.n ?? '';
    row.dataset.call = entry.call;
    if (entry.source === 'host' && entry.call === 'JSMessage') {
      const meaning = messageMeaning(entry.args.component, entry.args.message || '');
      const { name, value } = splitMessage(entry.args.message || '');
      row.append(el('span', { className: 'decoded', textContent: ` [${name ? `${name} = ` : ''}${value}${meaning ? ` · ${meaning}` : ''}]` }));
    }
    renderResult(entry, row);
    const note = problemNote(item);
    if (note) row.append(note);
    return row;
  }

  function sequenceRow(item) {
    const { entry } = item;
    const [from, to] = item.lane;
    const order = ['host', 'module', 'page'];
    const a = order.indexOf(from);
    const b = order.indexOf(to);
    const row = el('div', { className: `seq-row ${entry.source}${entry.pageProblem ? ' page-failed' : ''}` });
    row.dataset.n = entry.n ?? '';
    row.dataset.call = entry.call;
    row.dataset.from = from;
    row.dataset.to = to;
    const left = Math.min(a, b);
    const right = Math.max(a, b);
    const arrow = el('div', { className: `arrow ${a === b ? 'self' : a < b ? 'rightward' : 'leftward'}` });
    arrow.style.gridColumn = `${left + 1} / ${right + 2}`;
    arrow.style.setProperty('--span', String(right - left + 1));
    const label = el('span', { className: 'label' }, el('span', { className: 'n', textContent: entry.n ?? '' }), ' ',
                     el('span', { className: 'call', textContent: summary(item) }));
    label.title = item.text;
    renderResult(entry, label);
    const note = problemNote(item);
    if (note) label.append(note);
    arrow.append(label);
    row.append(arrow);
    return row;
  }

  function matches(item) {
    if (filter.call && item.entry.call !== filter.call) return false;
    if (filter.component && item.component !== filter.component) return false;
    if (filter.text && !item.text.toLowerCase().includes(filter.text)) return false;
    return true;
  }

  function groupOf(item) {
    return item.entry.source === 'module' && item.parent && entries.includes(item.parent) ? item.parent : null;
  }

  // The sequence view: each host action a group holding the module's calls it caused, nested
  // inside it; a group shows when its action or one of its calls passes the filter (the action
  // then shows faded, for its context).
  function sequenceGroup(parent) {
    const group = el('div', { className: 'seq-group' });
    group.dataset.n = parent.entry.n ?? '';
    const head = sequenceRow(parent);
    group.append(head, el('div', { className: 'seq-children' }));
    return group;
  }

  function appendToSequence(item, container) {
    const parent = groupOf(item);
    if (!parent) {
      const group = sequenceGroup(item);
      if (!matches(item)) group.firstChild.classList.add('context');
      item.group = group;
      group.hidden = !matches(item);
      container.append(group);
      return;
    }
    if (!parent.group) appendToSequence(parent, container);
    if (!matches(item)) return;
    parent.group.hidden = false;
    parent.group.querySelector('.seq-children').append(sequenceRow(item));
  }

  function renderAll() {
    const list = $('journal');
    const sequence = $('sequence');
    list.hidden = view !== 'list';
    sequence.hidden = view !== 'sequence';
    list.replaceChildren();
    sequence.replaceChildren(el('div', { className: 'seq-lanes', ariaHidden: 'true' },
                                        el('span', { textContent: 'host' }), el('span', { textContent: 'module' }),
                                        el('span', { textContent: 'page' })));
    for (const item of entries) item.group = null;
    const target = view === 'list' ? list : sequence;
    for (const item of entries) {
      if (view === 'list') {
        if (matches(item)) list.append(listRow(item));
      } else {
        appendToSequence(item, sequence);
      }
    }
    target.scrollTop = target.scrollHeight;
    renderNote();
  }

  function renderNote() {
    const shown = entries.filter(matches).length;
    const parts = [];
    if (filter.call || filter.component || filter.text) parts.push(`${shown} of ${entries.length} shown`);
    if (dropped) parts.push(`latest ${entries.length}; ${dropped} older not kept`);
    $('journal-note').textContent = parts.join(' · ');
    $('clear-journal').disabled = entries.length === 0;
  }

  function updateChoices(select, values) {
    const wanted = ['', ...[...values].sort()];
    const current = [...select.options].map((o) => o.value);
    if (current.join('\n') === wanted.join('\n')) return;
    const chosen = select.value;
    select.replaceChildren(...wanted.map((value) => el('option', { value, textContent: value || 'all' })));
    select.value = wanted.includes(chosen) ? chosen : '';
  }

  function itemOf(entry) {
    const parent = entry.source === 'module' ? lastHost : null;
    const args = entry.args || {};
    const component = (typeof args.component === 'string' && args.component) || (parent ? parent.component : '');
    let text = `${entry.n ?? ''} ${entry.call} ${JSON.stringify(args)} ${entry.result || ''}`;
    if (entry.call === 'JSMessage' && typeof args.message === 'string') {
      const { name, value } = splitMessage(args.message);
      text += ` ${name} ${value} ${messageMeaning(component, args.message)}`;
    }
    if (entry.result) text += ` ${resultName(entry.result)}`;
    const item = { entry, parent, component, text, lane: lanes(entry), group: null };
    if (entry.source === 'host') lastHost = item;
    return item;
  }

  // A problem a page reported for a script call: marks the newest ExecuteScript of that
  // component with that text which is not marked yet (a text the host cut matches by its start).
  function markScript(problem) {
    for (let i = entries.length - 1; i >= 0; --i) {
      const { entry } = entries[i];
      if (entry.call !== 'ExecuteScript' || entry.pageProblem || !entry.args || entry.args.component !== problem.component) continue;
      const logged = entry.args.script || '';
      const cut = /… \(\d+ bytes\)$/.exec(logged);
      const same = cut ? problem.script.startsWith(logged.slice(0, cut.index)) : logged === problem.script;
      if (!same) continue;
      entry.pageProblem = problem;
      return true;
    }
    return false;
  }

  function add(newEntries) {
    let marked = false;
    for (const entry of newEntries) {
      const item = itemOf(entry);
      entries.push(item);
      seen.calls.add(entry.call);
      if (item.component) seen.components.add(item.component);
    }
    if (pending.length) {
      const before = pending.length;
      pending = pending.filter((problem) => !markScript(problem));
      marked = pending.length !== before;
    }
    let trimmed = false;
    if (entries.length > LIMIT) {
      dropped += entries.length - LIMIT;
      entries = entries.slice(entries.length - LIMIT);
      trimmed = true;
    }
    updateChoices($('journal-call'), seen.calls);
    updateChoices($('journal-component'), seen.components);
    return { trimmed, marked };
  }

  // Adds the host's new entries and shows them; the view follows the newest entries while it is
  // scrolled to its end.
  function append(newEntries) {
    const target = view === 'list' ? $('journal') : $('sequence');
    const atBottom = target.scrollTop + target.clientHeight >= target.scrollHeight - 4;
    const from = entries.length;
    const { trimmed, marked } = add(newEntries);
    if (trimmed || marked) {
      renderAll();
    } else {
      for (const item of entries.slice(from)) {
        if (view === 'list') {
          if (matches(item)) target.append(listRow(item));
        } else {
          appendToSequence(item, target);
        }
      }
      renderNote();
    }
    if (atBottom) target.scrollTop = target.scrollHeight;
  }

  // A page's report: an entry of the page's lane, and the script call it concerns marked.
  function pageProblem(problem) {
    localNumber += 1;
    const entry = { n: `p${localNumber}`, source: 'page', call: 'PageProblem',
                    args: { component: problem.component, kind: problem.kind, message: problem.message, ...(problem.where ? { where: problem.where } : {}) } };
    if (problem.script && !markScript(problem)) pending.push(problem);
    add([entry]);
    renderAll();
  }

  function clear() {
    entries = [];
    dropped = 0;
    lastHost = null;
    renderAll();
  }

  function setView(next) {
    view = next;
    $('journal-view-list').setAttribute('aria-pressed', String(view === 'list'));
    $('journal-view-sequence').setAttribute('aria-pressed', String(view === 'sequence'));
    renderAll();
  }

  let searchTimer = null;
  function wire() {
    $('journal-call').addEventListener('change', (event) => { filter.call = event.target.value; renderAll(); });
    $('journal-component').addEventListener('change', (event) => { filter.component = event.target.value; renderAll(); });
    $('journal-search').addEventListener('input', (event) => {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => { filter.text = event.target.value.trim().toLowerCase(); renderAll(); }, 120);
    });
    $('journal-view-list').addEventListener('click', () => setView('list'));
    $('journal-view-sequence').addEventListener('click', () => setView('sequence'));
    $('clear-journal').addEventListener('click', () => {
      clear();
      $('clear-journal').focus();
    });
    renderNote();
  }

  return { append, pageProblem, clear, wire };
})();
