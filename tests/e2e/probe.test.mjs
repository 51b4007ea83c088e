// The conformance probe in the browser: zorhost serve with the probe as its module, its late type
// created through the shell's API. The probe's window loads its page, which says it is ready and
// shows the report; the browser runs scripts after ExecuteScript returns, so that item alone does
// not hold.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkAccessibility, closeBrowser, openShell, screenshotPath, until } from './host.mjs';

const WINDOW = 'MEKConformanceProbe1';
const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const probe = process.env.MEK_PROBE_PATH || path.join(repository, 'build/default/conformance/libMEKConformanceProbe.so');

after(closeBrowser);

describe('conformance probe', () => {
  test('the probe page shows the report, in which only the script item does not hold', async (t) => {
    const shell = await openShell(t, {
      options: ['--module', probe, '--world', path.join(repository, 'examples/conformance-probe.jsonl')],
    });
    const response = await fetch(`${shell.host.origin}/api/command`, {
      method: 'POST',
      headers: { 'X-Zorhost-Token': shell.host.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ command: 'createLateType', lateType: 'MEKConformanceProbe' }),
    });
    assert.equal(response.status, 200, await response.text());
    await shell.window(WINDOW).waitFor();
    const frame = shell.frame(WINDOW);
    // No selection change decides the last two items here: the report stays incomplete.
    await frame.locator('body[data-state="pending"]').waitFor();
    const verdicts = await until('the report\'s rows', async () => {
      const rows = await frame.locator('#items tr').evaluateAll((trs) =>
        trs.map((tr) => [tr.querySelector('td.id').textContent, tr.dataset.verdict]));
      return rows.length > 0 ? Object.fromEntries(rows) : null;
    });
    const notHolding = Object.entries(verdicts).filter(([, verdict]) => verdict === 'does not hold').map(([id]) => id);
    assert.deepEqual(notHolding, ['script-runs-at-call']);
    assert.equal(verdicts['remove-callback'], 'pending');
    assert.equal(verdicts['selection-first-list'], 'pending');
    assert.equal(Object.values(verdicts).filter((verdict) => verdict === 'holds').length, 12);
    assert.match(await frame.locator('#status').textContent(), /^Incomplete \(items pending\): 12 holds, 1 does not hold/);
    await checkAccessibility(shell.page, 'probe report');
    await shell.page.screenshot({ path: screenshotPath('conformance-probe') });
  });
});
