// docs/pages.md's minimal pages, served as the two pages by `zorhost serve --pages` and used as a
// user would: the page side as written there works with the module.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkAccessibility, closeBrowser, openShell, until } from './host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const doc = readFileSync(path.resolve(here, '../../docs/pages.md'), 'utf8');
const PANEL = 'AdvancedFilterViewer_Panel_1';

after(closeBrowser);

function block(name) {
  const found = new RegExp('```html ' + name + '\\n([\\s\\S]*?)\\n```').exec(doc);
  assert.ok(found, `docs/pages.md holds the ${name} page`);
  return found[1];
}

test('the minimal pages of docs/pages.md, served as the two pages, work with the module', async (t) => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'zorhost-minimal-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  for (const [file, name] of [['MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html', 'minimal-dialog'],
                              ['MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html', 'minimal-panel']]) {
    mkdirSync(path.dirname(path.join(folder, file)), { recursive: true });
    writeFileSync(path.join(folder, file), block(name));
  }
  const shell = await openShell(t, { options: ['--pages', folder] });
  const { page } = shell;

  await page.click('#cmd-advanced');
  const panel = shell.frame(PANEL);
  await panel.locator('#object', { hasText: 'Bike (PRD-BIKE) for sample.user' }).waitFor();
  await page.click('#tree .node[data-node="seat"]');
  await panel.locator('#selection', { hasText: "Rider's seat: PRD-BIKE,INS-SEAT1" }).waitFor();

  await page.click('#cmd-explicit');
  const dialog = shell.frame('ZORWebFilterViewer1');
  await dialog.locator('#status', { hasText: '5 paths of filter FLT-SAMPLE' }).waitFor();
  assert.equal(await dialog.locator('#paths li').first().textContent(), 'PRD-BIKE / INS-FRAME1');
  await checkAccessibility(page, 'minimal pages');
  await dialog.locator('#apply').click();
  await shell.window('ZORWebFilterViewer1').waitFor({ state: 'detached' });
  const state = await until('the filter applied', async () => {
    const s = await shell.host.state();
    return s.applied.length ? s : null;
  });
  assert.equal(state.applied[0].paths.length, 5, 'the five paths the page sent back');

  await panel.locator('#close').click();
  await shell.window(PANEL).waitFor({ state: 'hidden' });
  assert.equal(await page.locator('.window .page-problems:not([hidden])').count(), 0, 'no page problem');
});
