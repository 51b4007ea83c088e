// The advanced filter panel in the browser: opened from the shell for the selected object, its
// page shows what Init brought and every selection the host passes on. Every test starts from a
// fresh host.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { checkAccessibility, closeBrowser, focused, openShell, screenshotPath, until } from './host.mjs';

const PANEL = 'AdvancedFilterViewer_Panel_1';

after(closeBrowser);

async function select(shell, node) {
  await shell.page.click(`#tree .node[data-node="${node}"]`);
  await shell.page.locator(`#tree .node.selected[data-node="${node}"]`).waitFor();
}

async function selectionShown(shell, content, alias) {
  const shown = shell.frame(PANEL).locator('#selection');
  await until(`the page to show ${alias}`, async () =>
    (await shown.getAttribute('data-content')) === content && (await shown.getAttribute('data-alias')) === alias);
}

async function openPanel(shell, node = 'front-rim') {
  await select(shell, node);
  await shell.page.click('#cmd-advanced');
  await shell.window(PANEL).waitFor();
  await shell.frame(PANEL).locator('body[data-state="ready"]').waitFor();
}

const field = (shell, name) => shell.frame(PANEL).locator(`dd[data-field="${name}"]`);

describe('advanced filter panel', () => {
  test('the panel opens for the selected object, takes the focus, and its page shows the Init values', async (t) => {
    const shell = await openShell(t);
    await openPanel(shell);
    assert.equal(await shell.window(PANEL).locator('.title').textContent(), 'Advanced Filter');
    const expected = {
      physicalId: 'INS-RIM1', displayName: 'Rim.1', url: shell.host.pagesOrigin, federatedUrl: `${shell.host.pagesOrigin}/federated`,
      roles: 'Designer,Reviewer', securityContext: 'ctx-alpha', tenant: 'SampleTenant',
      language: 'en', userId: 'sample.user',
    };
    for (const [name, value] of Object.entries(expected)) assert.equal(await field(shell, name).textContent(), value, name);
    await until('the focus in the panel', async () => (await focused(shell.page)).where === PANEL);
    await checkAccessibility(shell.page, 'panel open');
    await shell.page.screenshot({ path: screenshotPath('advanced-panel-init') });
  });

  test('a selection in the tree, by mouse or keyboard, arrives in the page with its identifier path and alias', async (t) => {
    const shell = await openShell(t);
    await openPanel(shell);
    await select(shell, 'rear-rim');
    await selectionShown(shell, 'PRD-BIKE,INS-WHEEL2,INS-RIM1', 'Rear rim');
    // A representation occurrence, and an alias with a quote in it, arrive unchanged.
    await select(shell, 'frame-geometry');
    await selectionShown(shell, 'PRD-BIKE,INS-FRAME1,RPI-FRAME1', 'Frame geometry');
    await select(shell, 'seat');
    await selectionShown(shell, 'PRD-BIKE,INS-SEAT1', "Rider's seat");
    await shell.page.click('#clear-selection');
    await selectionShown(shell, '', '');

    // The tree with the keyboard: one Tab stop, arrows move, Enter selects.
    const page = shell.page;
    await page.locator('#tree [role="treeitem"][data-node="seat"]').focus();
    await page.keyboard.press('Home');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.node), 'bike');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.node), 'frame-geometry');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    await selectionShown(shell, 'PRD-BIKE,INS-FRAME1', 'Frame.1');
    await page.keyboard.press('End');
    await page.keyboard.press(' ');
    await selectionShown(shell, 'PRD-BIKE,INS-SEAT1', "Rider's seat");
    assert.equal(await page.locator('#tree [role="treeitem"][aria-selected="true"]').getAttribute('data-node'), 'seat');
    assert.equal(await page.locator('#tree [role="treeitem"][tabindex="0"]').count(), 1, 'the tree is one Tab stop');
    await checkAccessibility(page, 'selection passed to the panel');
    await page.screenshot({ path: screenshotPath('advanced-panel-selection') });
  });

  test('the page\'s Close hides the panel, the shell says how to show it again, and that shows the same page', async (t) => {
    const shell = await openShell(t);
    await openPanel(shell);
    const page = shell.page;
    const key = (await shell.host.state()).components.find((c) => c.name === PANEL).page.key;
    await shell.frame(PANEL).locator('#close').click();
    await shell.window(PANEL).waitFor({ state: 'hidden' });
    const note = page.locator(`.hidden-note[data-component="${PANEL}"]`);
    assert.match(await note.textContent(), /is hidden by its page\. “Advanced filter for selection” shows it again\./);
    // The focus went to the way back.
    assert.equal((await focused(page)).text, 'Show “Advanced Filter” again');
    await checkAccessibility(page, 'panel hidden');
    await page.screenshot({ path: screenshotPath('advanced-panel-hidden') });

    await page.keyboard.press('Enter');
    await shell.window(PANEL).waitFor({ state: 'visible' });
    await note.waitFor({ state: 'detached' });
    const state = await shell.host.state();
    assert.equal(state.components.find((c) => c.name === PANEL).page.key, key, 'the panel was not rebuilt');
    // The page kept what it had: it was shown again, not loaded again; the focus is back in it.
    assert.equal(await field(shell, 'physicalId').textContent(), 'INS-RIM1');
    await until('the focus in the panel', async () => (await focused(page)).where === PANEL);
  });

  // Closing the window is the host's "PanelClosed": the panel component is deleted.
  const CLOSINGS = [
    { name: 'the close box', close: (shell) => shell.window(PANEL).locator('.close').click() },
    { name: 'Escape on the window\'s frame', close: async (shell) => {
      await shell.window(PANEL).locator('.close').focus();
      await shell.page.keyboard.press('Escape');
    } },
  ];
  for (const closing of CLOSINGS) {
    test(`${closing.name} deletes the panel; opening again builds it for the new selection`, async (t) => {
      const shell = await openShell(t);
      await openPanel(shell);
      await closing.close(shell);
      await shell.window(PANEL).waitFor({ state: 'detached' });
      let state = await shell.host.state();
      assert.deepEqual(state.components, []);
      assert.ok(state.log.some((e) => e.source === 'host' && e.call === 'PanelClosed' && e.args.component === PANEL));
      assert.match(await shell.page.locator('#command-result').textContent(),
                   /^Close “Advanced Filter”: the module returned 0x00000000 \(S_OK, success\)\.$/);

      await openPanel(shell, 'front-wheel');
      assert.equal(await field(shell, 'physicalId').textContent(), 'INS-WHEEL1');
      assert.equal(await field(shell, 'displayName').textContent(), 'Wheel.1');
      await select(shell, 'rear-wheel');
      await selectionShown(shell, 'PRD-BIKE,INS-WHEEL2', 'Rear wheel');
      state = await shell.host.state();
      assert.equal(state.components.length, 1);
      assert.deepEqual(state.misuses, []);
    });
  }

  test('the page keeps the latest 50 selections it received, and clearing them empties the list', async (t) => {
    const shell = await openShell(t);
    await openPanel(shell);
    const nodes = ['seat', 'bike', 'frame', 'front-wheel', 'rear-wheel'];
    for (let i = 0; i < 56; ++i) {
      const response = await fetch(`${shell.host.origin}/api/command`, {
        method: 'POST',
        headers: { 'X-Zorhost-Token': shell.host.token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ command: 'select', node: nodes[i % nodes.length] }),
      });
      assert.equal(response.status, 200);
    }
    const frame = shell.frame(PANEL);
    await frame.locator('#selection-count', { hasText: '(56 received)' }).waitFor();
    assert.equal(await frame.locator('#history li').count(), 50);
    assert.equal(await frame.locator('#history-note').textContent(), 'latest 50 of 56');
    assert.match(await frame.locator('#history li').first().textContent(), /^Rider's seat — PRD-BIKE,INS-SEAT1$/);
    await checkAccessibility(shell.page, 'panel history full');
    await frame.locator('#clear-history').click();
    assert.equal(await frame.locator('#history li').count(), 0);
    assert.equal(await frame.locator('#clear-history').isDisabled(), true);
    await select(shell, 'frame');
    await frame.locator('#history li', { hasText: 'Frame.1 — PRD-BIKE,INS-FRAME1' }).waitFor();
    assert.equal(await frame.locator('#history li').count(), 1);
  });
});
