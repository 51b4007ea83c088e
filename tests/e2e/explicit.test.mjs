// The explicit filter dialog in the browser: the host shell opens it for the sample filter, its
// page shows what BuildGoodPaths brought, and what the user does there, with the mouse or the
// keyboard alone, reaches the host. Every test starts from a fresh host.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { checkAccessibility, closeBrowser, focused, openDialog, openShell, screenshotPath, until } from './host.mjs';

const SAMPLE_PATHS = [
  ['PRD-BIKE', 'INS-FRAME1'],
  ['PRD-BIKE', 'INS-WHEEL1', 'INS-RIM1'],
  ['PRD-BIKE', 'INS-WHEEL2'],
  ['PRD-BIKE', 'INS-FRAME1', 'RPI-FRAME1'],
  ['INS-WHEEL2', 'INS-RIM1'],
];

async function applied(shell, count) {
  const state = await until(`${count} applied filter(s)`, async () => {
    const s = await shell.host.state();
    return s.applied.length >= count ? s : null;
  });
  return state.applied;
}

after(closeBrowser);

describe('explicit filter dialog', () => {
  test('the page shows the paths, core types, repair marks and configuration BuildGoodPaths brought', async (t) => {
    const shell = await openShell(t);
    const { win, frame } = await openDialog(shell);
    assert.equal(await win.locator('.title').textContent(), 'Update Filter-Sample filter');
    const paths = frame.locator('#paths > li');
    assert.equal(await paths.count(), SAMPLE_PATHS.length);
    for (let i = 0; i < SAMPLE_PATHS.length; ++i)
      assert.deepEqual(await paths.nth(i).locator('.pid').allTextContents(), SAMPLE_PATHS[i], `path ${i + 1}`);
    assert.match(await paths.nth(1).textContent(), /Wheel\.1PLMCoreInstance/);
    assert.match(await paths.nth(3).textContent(), /Frame geometry\.1PLMCoreRepInstance/);
    // Paths that start with a reference carry the repair mark; the one starting with an instance not.
    assert.equal(await frame.locator('#paths > li .repair').count(), 4);
    assert.equal(await paths.nth(4).locator('.repair').count(), 0);
    assert.deepEqual(await frame.locator('#configuration li').allTextContents(),
                     ['Configuration: Bike.Standard', 'Effectivity: 2024-01-01']);
    assert.equal(await frame.locator('dd[data-field="url"]').textContent(), shell.host.pagesOrigin);
    assert.equal(await frame.locator('dd[data-field="user"]').textContent(), 'sample.user');
    assert.equal(await frame.locator('#filter-id').textContent(), 'filter FLT-SAMPLE · sample-filter');
    await checkAccessibility(shell.page, 'dialog open');
    await shell.page.screenshot({ path: screenshotPath('explicit-dialog-open') });
  });

  test('pointing at a path, or moving the focus onto it, highlights its occurrence in the host', async (t) => {
    const shell = await openShell(t);
    const { frame } = await openDialog(shell);
    await frame.locator('#paths > li').nth(1).hover();
    let state = await until('a highlight', async () => {
      const s = await shell.host.state();
      return s.highlighted.length === 1 ? s : null;
    });
    assert.deepEqual(state.highlighted.at(-1), SAMPLE_PATHS[1]);
    await shell.page.locator('#highlighted li', { hasText: 'PRD-BIKE / INS-WHEEL1 / INS-RIM1' }).waitFor();
    await shell.page.locator('#tree .node.highlighted[data-node="front-rim"]').waitFor();

    await frame.locator('#paths > li').nth(2).locator('[data-action="down"]').focus();
    state = await until('a second highlight', async () => {
      const s = await shell.host.state();
      return s.highlighted.length === 2 ? s : null;
    });
    assert.deepEqual(state.highlighted.at(-1), SAMPLE_PATHS[2]);
    await checkAccessibility(shell.page, 'path highlighted');
  });

  test('apply after removing a path applies the remaining paths, closes the dialog and notifies', async (t) => {
    const shell = await openShell(t);
    const { win, frame } = await openDialog(shell);
    await frame.locator('#paths > li').nth(1).locator('[data-action="remove"]').click();
    assert.equal(await frame.locator('#paths > li').count(), 4);
    await frame.locator('#apply').click();
    await win.waitFor({ state: 'detached' });

    // Four paths, one after the repair range and one repaired before it: two plain paths.
    const [filter] = await applied(shell, 1);
    assert.equal(filter.stored, false);
    assert.deepEqual(filter.paths, [
      { kind: 'plain', physicalIds: SAMPLE_PATHS[0] },
      { kind: 'plain', physicalIds: SAMPLE_PATHS[2] },
      { kind: 'repaired', physicalIds: SAMPLE_PATHS[3] },
      { kind: 'after repair', physicalIds: SAMPLE_PATHS[4] },
    ]);
    const page = shell.page;
    await page.locator('#notifications li', { hasText: 'FilterIndexWarning' }).waitFor();
    await page.locator('#applied li', { hasText: 'Sample filter — applied' }).waitFor();
    for (const call of ['ApplyFilterFromWebInWin', 'NotificationPopUP', 'AddUsageProbe', 'StartPerfoProbe', 'EndPerfoProbe'])
      await page.locator('#journal .entry .call', { hasText: call }).first().waitFor();
    // The window that had the focus is gone: the focus is back in the main window.
    assert.equal((await focused(page)).where, 'shell');
    await checkAccessibility(page, 'filter applied');
    await page.screenshot({ path: screenshotPath('explicit-dialog-applied') });
  });

  test('save after moving a path down stores the filter with the paths in their new order', async (t) => {
    const shell = await openShell(t);
    const { win, frame } = await openDialog(shell);
    await frame.locator('#paths > li').nth(0).locator('[data-action="down"]').click();
    // The focus follows the path it moved.
    assert.equal((await focused(shell.page)).text, 'Move down: path 2, Bike › Frame.1');
    await frame.locator('#save').click();
    await win.waitFor({ state: 'detached' });
    const [saved] = await applied(shell, 1);
    assert.equal(saved.stored, true);
    assert.deepEqual(saved.paths, [
      { kind: 'plain', physicalIds: SAMPLE_PATHS[1] },
      { kind: 'plain', physicalIds: SAMPLE_PATHS[0] },
      { kind: 'plain', physicalIds: SAMPLE_PATHS[2] },
      { kind: 'repaired', physicalIds: SAMPLE_PATHS[3] },
      { kind: 'after repair', physicalIds: SAMPLE_PATHS[4] },
    ]);
    await shell.page.locator('#applied li', { hasText: 'applied and stored' }).waitFor();
  });

  // Each way of ending the dialog without applying: the page's message or the host's event.
  const ENDINGS = [
    { name: 'the Cancel button', end: ({ frame }) => frame.locator('#cancel').click(), message: 'CancelButton' },
    { name: 'Escape in the page', end: async ({ shell }) => shell.page.keyboard.press('Escape'), message: 'CancelButton' },
    { name: 'Escape in the page\'s text field', message: 'CancelButton',
      end: async ({ frame, shell }) => { await frame.locator('#add-path-ids').fill('PRD-BIKE'); await shell.page.keyboard.press('Escape'); } },
    { name: 'the close box', end: ({ win }) => win.locator('.close').click(), event: 'PanelClosed' },
    { name: 'Escape on the window\'s frame',
      end: async ({ win, shell }) => { await win.locator('.close').focus(); await shell.page.keyboard.press('Escape'); }, event: 'PanelClosed' },
  ];
  for (const ending of ENDINGS) {
    test(`${ending.name} ends the dialog without applying (${ending.message || ending.event})`, async (t) => {
      const shell = await openShell(t);
      const dialog = await openDialog(shell);
      assert.equal((await focused(shell.page)).id, 'apply', 'the dialog took the focus on its default button');
      await ending.end({ ...dialog, shell });
      await dialog.win.waitFor({ state: 'detached' });
      const state = await shell.host.state();
      assert.deepEqual(state.applied, []);
      assert.deepEqual(state.components, []);
      // Page messages by their name (the part before "="), the host's other actions by theirs.
      const hostRecords = state.log.filter((e) => e.source === 'host')
        .map((e) => e.call === 'JSMessage' ? e.args.message.split('=')[0] : e.call);
      if (ending.message) {
        assert.ok(hostRecords.includes(ending.message), `the page sent ${ending.message}: ${hostRecords}`);
        assert.ok(!hostRecords.includes('PanelClosed'));
      } else {
        assert.ok(hostRecords.includes(ending.event), `the host sent ${ending.event}: ${hostRecords}`);
        assert.ok(!hostRecords.includes('CancelButton'));
      }
      assert.deepEqual(state.misuses, []);
      assert.equal((await focused(shell.page)).where, 'shell', 'the focus went back to the main window');
    });
  }

  test('paths typed into the page, with non-ASCII characters, reach the host unchanged', async (t) => {
    const shell = await openShell(t);
    const { win, frame } = await openDialog(shell);
    const typed = 'Sattelstütze-Ø·車輪·ñ✓';
    const input = frame.locator('#add-path-ids');
    // Typed key by key, as a user types, then added with Enter.
    await input.pressSequentially(`PRD-BIKE / INS-SEAT1`);
    await input.press('Enter');
    await input.pressSequentially(`PRD-BIKE/${typed}`);
    await frame.locator('#add-path-button').click();
    const paths = frame.locator('#paths > li');
    assert.equal(await paths.count(), SAMPLE_PATHS.length + 2);
    assert.deepEqual(await paths.nth(6).locator('.pid').allTextContents(), ['PRD-BIKE', typed]);
    assert.equal(await input.inputValue(), '');
    await checkAccessibility(shell.page, 'typed paths added');
    await frame.locator('#apply').click();
    await win.waitFor({ state: 'detached' });

    const state = await shell.host.state();
    const apply = state.log.find((e) => e.source === 'host' && e.call === 'JSMessage' && e.args.message.startsWith('ApplyButton='));
    assert.ok(apply.args.message.includes(`%22PRD-BIKE%22%2C%22${typed}%22`), apply.args.message);
    const completions = state.log.filter((e) => e.call === 'PLMIDCompletion').map((e) => e.args.identifiers);
    assert.deepEqual(completions.at(-2), ['PRD-BIKE', 'INS-SEAT1']);
    assert.deepEqual(completions.at(-1), ['PRD-BIKE', typed]);
    // The unknown id is not found: its path is left out, not widened to the known one.
    const applied = state.applied[0].paths.map((p) => p.physicalIds);
    assert.ok(!applied.some((ids) => ids.join('/') === 'PRD-BIKE'), JSON.stringify(applied));
  });

  test('two dialogs open at once are two windows, each with its own page', async (t) => {
    const shell = await openShell(t);
    const first = await openDialog(shell, 1);
    const second = await openDialog(shell, 2);
    assert.equal((await focused(shell.page)).where, second.name, 'the window that opened last took the focus');
    assert.equal(await shell.page.locator('.window.front').getAttribute('data-component'), second.name);
    assert.equal(await first.frame.locator('#paths > li').count(), SAMPLE_PATHS.length);
    // The list of open windows names both, marks the front one, and brings the other to the front.
    const list = shell.page.locator('#window-list button');
    assert.deepEqual(await list.evaluateAll((buttons) => buttons.map((b) => [b.dataset.component, b.getAttribute('aria-current')])),
                     [[first.name, null], [second.name, 'true']]);
    await list.first().click();
    assert.equal((await focused(shell.page)).where, first.name);
    assert.equal(await shell.page.locator('.window.front').getAttribute('data-component'), first.name);
    await checkAccessibility(shell.page, 'two dialogs open');
    await shell.page.screenshot({ path: screenshotPath('explicit-two-dialogs') });

    // Working in the first brings it to the front; applying the second leaves the first open.
    await first.frame.locator('#paths > li').nth(0).locator('[data-action="remove"]').click();
    assert.equal(await first.frame.locator('#paths > li').count(), SAMPLE_PATHS.length - 1);
    assert.equal(await shell.page.locator('.window.front').getAttribute('data-component'), first.name);
    // The second, partly under the first, comes to the front from the list, as on a desktop.
    await list.nth(1).click();
    await second.frame.locator('#apply').click();
    await second.win.waitFor({ state: 'detached' });
    await applied(shell, 1);
    assert.deepEqual((await shell.host.state()).components.map((c) => c.name), [first.name]);
    assert.equal(await first.frame.locator('#paths > li').count(), SAMPLE_PATHS.length - 1);
    await first.frame.locator('#save').click();
    await first.win.waitFor({ state: 'detached' });
    const both = await applied(shell, 2);
    assert.deepEqual(both.map((f) => f.stored), [false, true]);
    // Each dialog sent the paths its own page held.
    const sent = (await shell.host.state()).log
      .filter((e) => e.source === 'host' && e.call === 'JSMessage' && /^(Apply|Save)Button=/.test(e.args.message))
      .map((e) => [e.args.component, JSON.parse(decodeURIComponent(e.args.message.split('=')[1]))]);
    assert.deepEqual(sent, [[second.name, SAMPLE_PATHS], [first.name, SAMPLE_PATHS.slice(1)]]);
  });

  test('the dialog is used with the keyboard alone, and Tab stays inside it', async (t) => {
    const shell = await openShell(t);
    const page = shell.page;
    const keys = page.keyboard;
    await page.locator('#cmd-explicit').focus();
    await keys.press('Enter');
    const name = 'ZORWebFilterViewer1';
    await shell.frame(name).locator('body[data-state="ready"]').waitFor();
    await until('the focus on Apply', async () => (await focused(page)).id === 'apply');

    // Tab goes round the window: its page's controls and its close box, and never leaves it.
    const seen = [];
    for (let i = 0; i < 60; ++i) {
      await keys.press('Tab');
      const now = await focused(page);
      assert.equal(now.window, name, `Tab ${i + 1} stays in the dialog (at ${JSON.stringify(now)})`);
      seen.push(`${now.where}:${now.id || now.text}`);
    }
    assert.ok(seen.includes('shell:Close Update Filter-Sample filter'), 'the close box is on the way');
    assert.ok(seen.includes(`${name}:cancel`) && seen.includes(`${name}:add-path-ids`), seen.join(' '));
    const round = seen.indexOf(`${name}:apply`);
    assert.ok(round > 0 && seen.indexOf(`${name}:apply`, round + 1) > round, 'Tab comes round to Apply again');
    for (let i = 0; i < 30; ++i) {
      await keys.press('Shift+Tab');
      assert.equal((await focused(page)).window, name, `Shift+Tab ${i + 1} stays in the dialog`);
    }

    // F6 goes to the main window, whose Tab order leaves the dialog out, and back.
    await keys.press('F6');
    assert.equal((await focused(page)).where, 'shell');
    for (let i = 0; i < 25; ++i) {
      await keys.press('Tab');
      assert.equal((await focused(page)).window, null, `Tab ${i + 1} stays in the main window`);
    }
    await keys.press('F6');
    assert.equal((await focused(page)).window, name);

    // Remove the second path with the keyboard, then apply with Enter.
    const frame = shell.frame(name);
    await frame.locator('#paths > li').nth(1).locator('[data-action="remove"]').focus();
    await keys.press('Enter');
    assert.equal(await frame.locator('#paths > li').count(), 4);
    assert.equal((await focused(page)).text, 'Remove the path: path 2, Bike › Wheel.2');
    for (let i = 0; i < 40 && (await focused(page)).id !== 'apply'; ++i) await keys.press('Tab');
    await keys.press('Enter');
    await shell.window(name).waitFor({ state: 'detached' });
    assert.equal((await applied(shell, 1))[0].paths.length, 4, 'three paths added and one repaired');
    const back = await focused(page);
    assert.equal(back.where, 'shell', 'the focus went back to the main window');
    assert.equal(back.window, null);
  });
});
