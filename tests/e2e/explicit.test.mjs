// The explicit filter dialog in the browser: the host shell opens it for the sample filter, its
// page shows what BuildGoodPaths brought, and what the user does there reaches the host.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshotPath, startHost, until } from './host.mjs';

const SAMPLE_PATHS = [
  ['PRD-BIKE', 'INS-FRAME1'],
  ['PRD-BIKE', 'INS-WHEEL1', 'INS-RIM1'],
  ['PRD-BIKE', 'INS-WHEEL2'],
  ['PRD-BIKE', 'INS-FRAME1', 'RPI-FRAME1'],
  ['INS-WHEEL2', 'INS-RIM1'],
];

describe('explicit filter dialog', () => {
  let host;
  let browser;
  let page;
  let dialogs = 0;

  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    page.on('pageerror', (error) => console.error('page error:', error));
    await page.goto(host.address);
    await page.locator('#connection', { hasText: 'connected' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    if (!host) return;
    const { code, stdout } = await host.stop();
    assert.match(stdout, /zorhost: live objects: 0/);
    assert.equal(code, 0, stdout);
  });

  // Opens the dialog from the shell's command and waits for its page to show the paths.
  async function openDialog() {
    dialogs += 1;
    const name = `ZORWebFilterViewer${dialogs}`;
    await page.click('#cmd-explicit');
    const win = page.locator(`.window[data-component="${name}"]`);
    await win.waitFor();
    const frame = page.frameLocator(`.window[data-component="${name}"] iframe`);
    await frame.locator('body[data-state="ready"]').waitFor();
    return { name, win, frame };
  }

  async function lastApplied(count) {
    const state = await until(`${count} applied filter(s)`, async () => {
      const s = await host.state();
      return s.applied.length >= count ? s : null;
    });
    return state.applied[count - 1];
  }

  test('the page shows the paths, core types, repair marks and configuration BuildGoodPaths brought', async () => {
    const { win, frame } = await openDialog();
    assert.equal(await win.locator('.title').textContent(), 'Update Filter-Sample filter');
    const paths = frame.locator('#paths > li');
    assert.equal(await paths.count(), SAMPLE_PATHS.length);
    for (let i = 0; i < SAMPLE_PATHS.length; ++i) {
      const ids = await paths.nth(i).locator('.pid').allTextContents();
      assert.deepEqual(ids, SAMPLE_PATHS[i], `path ${i + 1}`);
    }
    assert.match(await paths.nth(1).textContent(), /Wheel\.1PLMCoreInstance/);
    assert.match(await paths.nth(3).textContent(), /Frame geometry\.1PLMCoreRepInstance/);
    // Paths that start with a reference carry the repair mark; the one starting with an instance not.
    assert.equal(await frame.locator('#paths > li .repair').count(), 4);
    assert.equal(await paths.nth(4).locator('.repair').count(), 0);
    assert.deepEqual(await frame.locator('#configuration li').allTextContents(),
                     ['Configuration: Bike.Standard', 'Effectivity: 2024-01-01']);
    assert.equal(await frame.locator('dd[data-field="url"]').textContent(), host.origin);
    assert.equal(await frame.locator('dd[data-field="user"]').textContent(), 'sample.user');
    assert.equal(await frame.locator('#filter-id').textContent(), 'filter FLT-SAMPLE · sample-filter');
    await page.screenshot({ path: screenshotPath('explicit-dialog-open'), fullPage: true });
  });

  test('pointing at a path highlights its occurrence in the host', async () => {
    const frame = page.frameLocator('.window[data-component="ZORWebFilterViewer1"] iframe');
    await frame.locator('#paths > li').nth(1).hover();
    const state = await until('a highlight', async () => {
      const s = await host.state();
      return s.highlighted.length ? s : null;
    });
    assert.deepEqual(state.highlighted.at(-1), SAMPLE_PATHS[1]);
    await page.locator('#highlighted li', { hasText: 'PRD-BIKE / INS-WHEEL1 / INS-RIM1' }).waitFor();
  });

  test('apply after removing a path applies the remaining paths, closes the dialog and notifies', async () => {
    const name = 'ZORWebFilterViewer1';
    const frame = page.frameLocator(`.window[data-component="${name}"] iframe`);
    await frame.locator('#paths > li').nth(1).locator('[data-action="remove"]').click();
    assert.equal(await frame.locator('#paths > li').count(), 4);
    await frame.locator('#apply').click();
    await page.locator(`.window[data-component="${name}"]`).waitFor({ state: 'detached' });

    // Four paths, one after the repair range and one repaired before it: two plain paths.
    const applied = await lastApplied(1);
    assert.equal(applied.stored, false);
    assert.deepEqual(applied.paths, [
      { kind: 'plain', physicalIds: SAMPLE_PATHS[0] },
      { kind: 'plain', physicalIds: SAMPLE_PATHS[2] },
      { kind: 'after repair', physicalIds: SAMPLE_PATHS[4] },
    ]);
    await page.locator('#notifications li', { hasText: 'FilterIndexWarning' }).waitFor();
    await page.locator('#applied li', { hasText: 'Sample filter — applied' }).waitFor();
    const journal = page.locator('#journal');
    for (const call of ['ApplyFilterFromWebInWin', 'NotificationPopUP', 'AddUsageProbe', 'StartPerfoProbe', 'EndPerfoProbe'])
      await journal.locator('.entry .call', { hasText: call }).first().waitFor();
    await page.screenshot({ path: screenshotPath('explicit-dialog-applied'), fullPage: true });
  });

  test('save after moving a path down stores the filter with the paths in their new order', async () => {
    const { name, frame } = await openDialog();
    await frame.locator('#paths > li').nth(0).locator('[data-action="down"]').click();
    await frame.locator('#save').click();
    await page.locator(`.window[data-component="${name}"]`).waitFor({ state: 'detached' });
    const saved = await lastApplied(2);
    assert.equal(saved.stored, true);
    // The sample filter's query filter still holds the paths of the earlier apply; these follow.
    const earlier = (await lastApplied(1)).paths.length;
    assert.deepEqual(saved.paths.slice(earlier), [
      { kind: 'plain', physicalIds: SAMPLE_PATHS[1] },
      { kind: 'plain', physicalIds: SAMPLE_PATHS[0] },
      { kind: 'plain', physicalIds: SAMPLE_PATHS[2] },
      { kind: 'after repair', physicalIds: SAMPLE_PATHS[4] },
    ]);
    await page.locator('#applied li', { hasText: 'applied and stored' }).waitFor();
  });

  test('cancel and the window\'s close button end the dialog without applying', async () => {
    const before = (await host.state()).applied.length;
    const cancelled = await openDialog();
    await cancelled.frame.locator('#cancel').click();
    await cancelled.win.waitFor({ state: 'detached' });

    const closed = await openDialog();
    await closed.win.locator('.close').click();
    await closed.win.waitFor({ state: 'detached' });

    const state = await host.state();
    assert.equal(state.applied.length, before);
    assert.deepEqual(state.components, []);
    assert.ok(state.log.some((e) => e.call === 'PanelClosed' && e.args.component === closed.name));
    assert.deepEqual(state.misuses, []);
  });
});
