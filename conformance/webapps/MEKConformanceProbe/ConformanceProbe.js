// The conformance probe's page. It sends "MEKProbe_Ready" through the host adapter once loaded,
// and MEKProbeShowReport(text) shows the report the probe hands it (its JSON text; the format is
// docs/conformance.md's). A later report replaces the one shown.
'use strict';

/** @param {string} text */
function showStatus(text) {
  document.getElementById('status').textContent = text;
}

// eslint-disable-next-line no-unused-vars
function MEKProbeShowReport(text) {
  let report;
  try {
    report = JSON.parse(text);
  } catch (error) {
    showStatus('The probe sent a report that is not JSON: ' + error.message);
    document.body.dataset.state = 'error';
    return;
  }
  const rows = document.getElementById('items');
  rows.replaceChildren();
  for (const item of report.items || []) {
    const row = document.createElement('tr');
    row.dataset.verdict = item.verdict;
    for (const [name, value] of [['id', item.id], ['verdict', item.verdict], ['assumption', item.assumption],
                                 ['observed', item.observed]]) {
      const cell = document.createElement('td');
      cell.className = name;
      cell.textContent = value === undefined ? '' : String(value);
      row.append(cell);
    }
    rows.append(row);
  }
  const summary = report.summary || {};
  const counts = ['holds', 'does not hold', 'cannot be observed', 'pending']
    .map((verdict) => `${summary[verdict] || 0} ${verdict}`).join(', ');
  showStatus((report.complete ? 'Complete: ' : 'Incomplete (items pending): ') + counts + '.');
  document.body.dataset.state = report.complete ? 'complete' : 'pending';
}

if (window.hostAdapter) window.hostAdapter.send('MEKProbe_Ready');
else showStatus('No host adapter: the page was not loaded by a host.');
