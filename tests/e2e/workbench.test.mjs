// The shell as a page developer's workbench: the windows laid out as a desktop host's, a broken
// page said so in its window, pages reloaded when their files change, the journal narrowed and
// drawn as a sequence, results and notifications in words, every path of a saved filter listed,
// and the saved filter shown when the dialog opens again. Every test starts its own host.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkAccessibility, closeBrowser, focused, openDialog, openShell, screenshotPath, until, VIEWPORTS } from './host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
const PANEL = 'AdvancedFilterViewer_Panel_1';
const DIALOG_JS = 'MEKFilterExplicitWebInWin/FilterExplicitWebInWin.js';
const PANEL_JS = 'MEKNextGenFilterUX/MEKNextGenFilterUXWIW.js';
const DIALOG_HTML = 'MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html';

after(closeBrowser);

// A copy of the pages' folder for --pages, changed by edits: { file: (text) => text }.
function pagesCopy(t, edits = {}) {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'zorhost-pages-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  cpSync(path.join(repository, 'hostsim/web/webapps'), folder, { recursive: true });
  for (const [file, edit] of Object.entries(edits)) {
    const at = path.join(folder, file);
    const text = readFileSync(at, 'utf8');
    const changed = edit(text);
    assert.notEqual(changed, text, `the edit of ${file} changed it`);
    writeFileSync(at, changed);
  }
  return folder;
}

// The line (1-based) of the first line of a file that holds a text.
function lineOf(folder, file, text) {
  return readFileSync(path.join(folder, file), 'utf8').split('\n').findIndex((line) => line.includes(text)) + 1;
}

async function openPanel(shell) {
  await shell.page.click('#cmd-advanced');
  await shell.frame(PANEL).locator('body[data-state="ready"]').waitFor();
}

function box(locator) {
  return locator.boundingBox();
}

function inside(inner, outer) {
  return inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && inner.x + inner.width <= outer.x + outer.width + 1 &&
         inner.y + inner.height <= outer.y + outer.height + 1;
}

function overlap(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

describe('windows as a desktop host lays them out', () => {
  for (const [size, viewport] of Object.entries(VIEWPORTS)) {
    test(`at ${viewport.width}×${viewport.height} the panel and a dialog lie whole in view side by side, and the dialog moves`, async (t) => {
      const shell = await openShell(t, { viewport });
      const { page } = shell;
      await openPanel(shell);
      const dialog = await openDialog(shell);
      const screen = { x: 0, y: 0, ...viewport };
      const panelFrame = await box(shell.window(PANEL).locator('iframe'));
      const dialogFrame = await box(dialog.win.locator('iframe'));
      assert.ok(inside(panelFrame, screen), `the panel's page lies in view: ${JSON.stringify(panelFrame)}`);
      assert.ok(inside(dialogFrame, screen), `the dialog's page lies in view: ${JSON.stringify(dialogFrame)}`);
      assert.ok(!overlap(await box(shell.window(PANEL)), await box(dialog.win)), 'neither window lies over the other');
      // The dialog's page shows every path of the sample filter without scrolling.
      const paths = dialog.frame.locator('#paths > li');
      assert.equal(await paths.count(), 5);
      for (let i = 0; i < 5; ++i)
        assert.ok(inside(await box(paths.nth(i)), dialogFrame), `path ${i + 1} shows in the dialog's page`);
      await checkAccessibility(page, `${size}: panel and dialog`);
      await page.screenshot({ path: screenshotPath(`workbench-${size}-panel-and-dialog`) });

      // Dragging the title bar moves the dialog, over the panel if the user wants it there.
      const before = await box(dialog.win);
      const title = await box(dialog.win.locator('.title'));
      await page.mouse.move(title.x + 10, title.y + title.height / 2);
      await page.mouse.down();
      await page.mouse.move(title.x + 130, title.y + title.height / 2 + 40, { steps: 5 });
      await page.mouse.up();
      const moved = await box(dialog.win);
      assert.ok(Math.abs(moved.x - before.x - 120) <= 2 && Math.abs(moved.y - before.y - 40) <= 2,
                `the dialog moved by the drag: ${JSON.stringify(before)} → ${JSON.stringify(moved)}`);
      // Maximised it fills the workspace; restored it goes back where it was moved to.
      await dialog.win.locator('.maximise').click();
      const workspace = await box(page.locator('#windows'));
      const maximised = await box(dialog.win);
      assert.ok(Math.abs(maximised.width - workspace.width) <= 2 && Math.abs(maximised.height - workspace.height) <= 2);
      await dialog.win.locator('.maximise').click();
      assert.deepEqual(await box(dialog.win), moved);
      // The page still takes the user's work after the moves.
      await dialog.frame.locator('#cancel').click();
      await dialog.win.waitFor({ state: 'detached' });
    });
  }

  test('the side panes and the journal collapse to their heading and open again, kept for the next shell', async (t) => {
    const shell = await openShell(t, { viewport: VIEWPORTS.small });
    const { page } = shell;
    await openPanel(shell);
    const before = (await box(shell.window(PANEL))).width;
    for (const pane of ['#tree-pane', '#status-pane', '#journal-pane']) {
      const toggle = page.locator(`${pane} .pane-toggle`);
      await toggle.click();
      assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
      assert.equal(await page.locator(`${pane} .pane-body`).isVisible(), false, `${pane} collapsed`);
    }
    assert.ok((await box(shell.window(PANEL))).width > before, 'the workspace took the room the panes left');
    await checkAccessibility(page, 'panes collapsed');
    await page.screenshot({ path: screenshotPath('workbench-panes-collapsed') });
    await page.reload();
    await page.locator('#connection', { hasText: 'connected' }).waitFor();
    assert.equal(await page.locator('#tree-pane .pane-toggle').getAttribute('aria-expanded'), 'false', 'kept across a reload');
    for (const pane of ['#tree-pane', '#status-pane', '#journal-pane']) await page.locator(`${pane} .pane-toggle`).click();
    await page.locator('#tree .node[data-node="seat"]').waitFor();
    assert.equal(await page.locator('#journal').isVisible(), true);
  });
});

describe('a broken page says so in its window', () => {
  const BROKEN = [
    { name: 'a syntax error in the dialog\'s script', component: 'ZORWebFilterViewer1', open: openDialogWindow,
      edits: { [DIALOG_JS]: (text) => text.replace('function describe(path) {', 'function describe(path) {{') },
      problem: /SyntaxError/, where: (folder) => new RegExp(`/webapps/${DIALOG_JS}:\\d+`),
      then: /The page did not send Filter_Ready within 4 s of loading/ },
    { name: 'a dialog page without BuildGoodPaths', component: 'ZORWebFilterViewer1', open: openDialogWindow,
      edits: { [DIALOG_JS]: (text) => text.replace('function BuildGoodPaths(', 'function BuildPaths(') },
      problem: /the page has no function BuildGoodPaths: the module's call BuildGoodPaths\(…\) was not run/, marks: 'BuildGoodPaths' },
    { name: 'a panel page whose Init throws', component: PANEL, open: openPanelWindow,
      edits: { [PANEL_JS]: (text) => text.replace("  fill('object', [", "  throw new Error('no object today');\n  fill('object', [") },
      problem: /Init threw Error: no object today/,
      where: (folder) => new RegExp(`/webapps/${PANEL_JS}:${lineOf(folder, PANEL_JS, 'no object today')}:\\d+`), marks: 'Init' },
    { name: 'a panel page that never says it is ready', component: PANEL, open: openPanelWindow,
      edits: { [PANEL_JS]: (text) => text.replace("hostAdapter.send('AdvFilter_Ready')", 'Promise.resolve()') },
      problem: /The page did not send AdvFilter_Ready within 4 s of loading: the module makes no call into it before/ },
    { name: 'a dialog page without the host adapter', component: 'ZORWebFilterViewer1', open: openDialogWindow,
      edits: { [DIALOG_HTML]: (text) => text.replace('<script src="../host-adapter.js"></script>', '') },
      problem: /The page has no host bridge: it does not include the host adapter \/webapps\/host-adapter\.js before its own scripts/ },
  ];
  async function openDialogWindow(shell) {
    await shell.page.click('#cmd-explicit');
  }
  async function openPanelWindow(shell) {
    await shell.page.click('#cmd-advanced');
  }
  for (const broken of BROKEN) {
    test(`${broken.name}: the failure shows in its window${broken.where ? ', with file and line' : ''}`, async (t) => {
      const folder = pagesCopy(t, broken.edits);
      const shell = await openShell(t, { options: ['--pages', folder] });
      // What the browser itself writes to the console about the page's fault is expected here.
      shell.allowErrors(/SyntaxError|Unexpected (token|end of input)|no object today|hostAdapter is not defined|zorhost: /);
      await broken.open(shell);
      const problems = shell.window(broken.component).locator('.page-problems');
      await problems.locator('li', { hasText: broken.problem }).waitFor({ timeout: 8000 });
      if (broken.where) {
        const where = await problems.locator('li', { hasText: broken.problem }).locator('.where').textContent();
        assert.match(where, broken.where(folder));
      }
      if (broken.then) await problems.locator('li', { hasText: broken.then }).waitFor({ timeout: 8000 });
      if (broken.marks) {
        // The journal marks the script call the page could not run.
        const marked = shell.page.locator('#journal .entry.page-failed');
        await marked.first().waitFor();
        assert.match(await marked.first().textContent(), new RegExp(`ExecuteScript.*${broken.marks}\\('`));
        assert.match(await marked.first().textContent(), /the page could not run this/);
      }
      await checkAccessibility(shell.page, `page error: ${broken.name}`);
      await shell.page.screenshot({ path: screenshotPath(`workbench-broken-${broken.component}-${BROKEN.indexOf(broken)}`) });
    });
  }
});

describe('page development', () => {
  test('a page file changed under --pages shows without reopening its window, and the handshake runs again', async (t) => {
    const folder = pagesCopy(t);
    const shell = await openShell(t, { options: ['--pages', folder] });
    const { page } = shell;
    await openPanel(shell);
    const dialog = await openDialog(shell);
    const calls = async (name) => (await shell.host.state()).log.filter((e) => e.call === 'ExecuteScript' && (e.args.script || '').startsWith(name)).length;
    assert.equal(await calls('BuildGoodPaths'), 1);
    assert.equal(await calls('Init'), 1);

    const html = path.join(folder, 'MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html');
    writeFileSync(html, readFileSync(html, 'utf8').replace('<h1>Explicit filter</h1>', '<h1>Explicit filter, edited</h1>'));
    await dialog.frame.locator('h1', { hasText: 'Explicit filter, edited' }).waitFor({ timeout: 8000 });
    await dialog.frame.locator('body[data-state="ready"]').waitFor();
    await shell.frame(PANEL).locator('body[data-state="ready"]').waitFor();
    // Both pages loaded anew and said they were ready; the module answered each once more.
    await until('the handshakes again', async () => (await calls('BuildGoodPaths')) === 2 && (await calls('Init')) === 2);
    const state = await shell.host.state();
    assert.deepEqual(state.log.filter((e) => e.call === 'PageReloaded').map((e) => e.args.component).sort(),
                     [PANEL, dialog.name].sort());
    assert.equal(await dialog.frame.locator('#paths > li').count(), 5);
    // The reloaded page works with the host as before.
    await dialog.frame.locator('#cancel').click();
    await dialog.win.waitFor({ state: 'detached' });
    await page.locator('#journal .entry .call', { hasText: 'PageReloaded' }).first().waitFor();
  });
});

describe('the journal', () => {
  test('the filter narrows a session to one call name, the search to a text, and the sequence view nests a call in its parent', async (t) => {
    const shell = await openShell(t);
    const { page } = shell;
    await openPanel(shell);
    await openDialog(shell);
    await page.click('#tree .node[data-node="seat"]');
    await shell.frame(PANEL).locator('#selection[data-alias="Rider\'s seat"]').waitFor();
    const rows = page.locator('#journal .entry');
    await until('the journal holds the session', async () => (await rows.count()) > 100);
    const all = await rows.count();

    await page.selectOption('#journal-call', 'ExecuteScript');
    const calls = await rows.locator('.call').allTextContents();
    assert.ok(calls.length >= 4 && calls.length < all, `${calls.length} of ${all}`);
    assert.deepEqual([...new Set(calls)], ['ExecuteScript']);
    assert.match(await page.locator('#journal-note').textContent(), new RegExp(`^${calls.length} of \\d+ shown`));
    await page.selectOption('#journal-component', PANEL);
    const panelCalls = await rows.allTextContents();
    assert.ok(panelCalls.length >= 2 && panelCalls.every((text) => text.includes(PANEL)), panelCalls.join('\n'));
    await page.selectOption('#journal-call', '');
    await page.selectOption('#journal-component', '');

    // The text search: the selection's alias, wherever it stands.
    await page.fill('#journal-search', 'rider');
    await until('the search applied', async () => (await rows.count()) < all);
    const found = await rows.allTextContents();
    assert.ok(found.length >= 2, found.join('\n'));
    for (const text of found) assert.match(text.toLowerCase(), /rider/);
    assert.ok(found.some((text) => /PassCSOToUI\('PRD-BIKE,INS-SEAT1','Rider\\'s seat'\)/.test(text)), found.join('\n'));
    await page.fill('#journal-search', '');
    await until('the search cleared', async () => (await rows.count()) >= all);

    // The sequence view: the dialog's ready message from the page to the module, and inside it
    // the module's BuildGoodPaths call to the page.
    await page.click('#journal-view-sequence');
    assert.equal(await page.locator('#journal').isVisible(), false);
    const ready = page.locator('#sequence .seq-group').filter({
      has: page.locator(':scope > .seq-row[data-call="JSMessage"]', { hasText: /JSMessage Filter_Ready/ }) });
    assert.equal(await ready.count(), 1);
    const head = ready.locator(':scope > .seq-row');
    assert.deepEqual([await head.getAttribute('data-from'), await head.getAttribute('data-to')], ['page', 'module']);
    const nested = ready.locator('.seq-children > .seq-row[data-call="ExecuteScript"]', { hasText: 'BuildGoodPaths' });
    assert.equal(await nested.count(), 1, 'BuildGoodPaths lies inside the ready message that caused it');
    assert.deepEqual([await nested.getAttribute('data-from'), await nested.getAttribute('data-to')], ['module', 'page']);
    const parentBox = await box(head);
    const childBox = await box(nested);
    assert.ok(childBox.y >= parentBox.y + parentBox.height - 1, 'the nested call is drawn below its parent');
    await checkAccessibility(page, 'sequence view');
    await page.screenshot({ path: screenshotPath('workbench-sequence') });
    // The filter narrows the sequence too, keeping the parents of what it shows, faded.
    await page.selectOption('#journal-call', 'ExecuteScript');
    const shownGroups = await page.locator('#sequence .seq-group:not([hidden])').evaluateAll((groups) =>
      groups.map((group) => ({
        head: group.querySelector(':scope > .seq-row').dataset.call,
        context: group.querySelector(':scope > .seq-row').classList.contains('context'),
        children: [...group.querySelectorAll(':scope > .seq-children > .seq-row')].map((row) => row.dataset.call),
      })));
    assert.ok(shownGroups.length >= 3, JSON.stringify(shownGroups));
    for (const group of shownGroups) {
      assert.ok(group.children.every((call) => call === 'ExecuteScript'), JSON.stringify(group));
      if (group.head !== 'ExecuteScript') assert.ok(group.context && group.children.length > 0, JSON.stringify(group));
    }
    assert.ok(shownGroups.length < await page.locator('#sequence .seq-group').count(), 'groups without a call are hidden');
    assert.equal(await ready.locator('.seq-children > .seq-row[data-call="ExecuteScript"]', { hasText: 'BuildGoodPaths' }).count(), 1);
    const selected = page.locator('#sequence .seq-group:not([hidden])').filter({
      has: page.locator(':scope > .seq-row.context[data-call="ChangeSelection"]') });
    assert.equal(await selected.locator('.seq-children > .seq-row', { hasText: 'PassCSOToUI' }).count(), 1);
  });

  test('result codes are named, and the panel\'s E_FAIL by contract is not marked as an error', async (t) => {
    const shell = await openShell(t);
    const { page } = shell;
    await openPanel(shell);
    await openDialog(shell);
    const panelReady = page.locator(`#journal .entry.host[data-call="JSMessage"]`, { hasText: 'AdvFilter_Ready' });
    await panelReady.waitFor();
    const result = panelReady.locator('.result');
    assert.match(await result.textContent(), /→ 0x80004005 E_FAIL \(the panel controller answers E_FAIL to every page message: not an error\)/);
    assert.equal(await result.evaluate((node) => node.classList.contains('failed')), false);
    assert.notEqual(await result.evaluate((node) => getComputedStyle(node).color), 'rgb(255, 155, 138)', 'not painted as a failure');
    const dialogReady = page.locator(`#journal .entry.host[data-call="JSMessage"]`, { hasText: 'Filter_Ready' }).filter({ hasNotText: 'AdvFilter' });
    assert.match(await dialogReady.locator('.result').textContent(), /→ 0x00000000 S_OK \(the dialog controller answers S_OK to every page message\)/);
    assert.match(await dialogReady.textContent(), /the ready message: the dialog answers with BuildGoodPaths/);
    // A message the dialog does not handle is said to do nothing.
    await shell.frame('ZORWebFilterViewer1').locator('body').evaluate(() => hostAdapter.send('Refresh=now'));
    await page.locator('#journal .entry.host', { hasText: 'not a message the dialog handles: nothing happens' }).waitFor();
    // A host command's result is named as well.
    await page.click('#cmd-validate');
    await page.locator('#command-result', { hasText: 'Validate filter: the module returned 0x00000000 (S_OK, success).' }).waitFor();
    await checkAccessibility(page, 'results named');
  });
});

describe('what the host shows of the module\'s work', () => {
  test('after a save with repairs every path is listed with its kind, the notification shows in words, and reopening shows the stored paths', async (t) => {
    const shell = await openShell(t);
    const { page } = shell;
    const first = await openDialog(shell);
    // The repair badge says what it means.
    const badge = first.frame.locator('#paths > li').nth(0).locator('.repair');
    assert.match(await badge.getAttribute('title'), /^ProximityPathDoesNotMatchConfig: the path starts at a reference, not at an instance/);
    assert.match(await first.frame.locator('#paths > li .type').first().getAttribute('title'), /^PLMCoreReference: a reference/);
    await first.frame.locator('#paths > li').nth(1).locator('[data-action="remove"]').click();
    await first.frame.locator('#save').click();
    await first.win.waitFor({ state: 'detached' });

    const applied = page.locator('#applied > li').first();
    await applied.locator('.path-kind').first().waitFor();
    const kinds = await applied.locator('.path-kind').allTextContents();
    assert.deepEqual(kinds, ['plain', 'plain', 'repaired', 'after repair'], 'four paths saved, four shown');
    assert.match(await applied.textContent(), /repaired PRD-BIKE \/ INS-FRAME1 \/ RPI-FRAME1/);
    assert.match(await applied.locator('.path-kind.repaired').getAttribute('title'), /^A repaired path/);

    const notification = page.locator('#notifications > li').first();
    assert.match(await notification.locator('.words').textContent(), /^The filter was applied\. The structure's filter index is brought up to date/);
    const key = notification.locator('details');
    assert.equal(await key.locator('span').isVisible(), false, 'the key waits in a detail');
    await key.locator('summary').click();
    assert.equal(await key.locator('span').textContent(), 'FilterIndexWarning · catalog ZORImmEditCaptureCmd · POPUP · parameter 0');
    await checkAccessibility(page, 'saved with repairs');

    // Opened again, the dialog shows what the host's specification now holds.
    const second = await openDialog(shell, 2);
    const shown = await second.frame.locator('#paths > li').evaluateAll((items) =>
      items.map((item) => [...item.querySelectorAll('.pid')].map((pid) => pid.textContent)));
    assert.deepEqual(shown, [['PRD-BIKE', 'INS-FRAME1'], ['PRD-BIKE', 'INS-WHEEL2'], ['PRD-BIKE', 'INS-FRAME1', 'RPI-FRAME1'],
                             ['INS-WHEEL2', 'INS-RIM1']]);
  });

  test('a highlight ends when its dialog closes', async (t) => {
    const shell = await openShell(t);
    const { page } = shell;
    const dialog = await openDialog(shell);
    await dialog.frame.locator('#paths > li').nth(1).locator('[data-action="highlight"]').click();
    await page.locator('#tree .node.highlighted[data-node="front-rim"]').waitFor();
    await dialog.frame.locator('#cancel').click();
    await dialog.win.waitFor({ state: 'detached' });
    await until('the highlight gone from the tree', async () => (await page.locator('#tree .node.highlighted').count()) === 0);
    // The history of highlights keeps it.
    await page.locator('#highlighted li', { hasText: 'PRD-BIKE / INS-WHEEL1 / INS-RIM1' }).first().waitFor();
  });

  test('moving a path to the top or the bottom keeps the focus on a move button', async (t) => {
    const shell = await openShell(t);
    const { frame } = await openDialog(shell);
    await frame.locator('#paths > li').nth(1).locator('[data-action="up"]').click();
    let now = await focused(shell.page);
    assert.equal(now.text, 'Move down: path 1, Bike › Wheel.1 › Rim.1', 'at the top the focus goes to the move down');
    await frame.locator('#paths > li').nth(3).locator('[data-action="down"]').click();
    now = await focused(shell.page);
    assert.equal(now.text, 'Move up: path 5, Bike › Frame.1 › Frame geometry.1', 'at the bottom the focus goes to the move up');
    await shell.page.keyboard.press('Enter');
    assert.equal(await frame.locator('#paths > li').nth(3).locator('.pid').first().textContent(), 'PRD-BIKE');
  });
});
