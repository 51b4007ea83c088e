// The advanced filter panel in the browser: opened from the shell for the selected object, its
// page shows what Init brought and every selection the host passes on.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshotPath, startHost, until } from './host.mjs';

const PANEL = 'AdvancedFilterViewer_Panel_1';

describe('advanced filter panel', () => {
  let host;
  let browser;
  let page;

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

  const win = () => page.locator(`.window[data-component="${PANEL}"]`);
  const frame = () => page.frameLocator(`.window[data-component="${PANEL}"] iframe`);
  const field = (name) => frame().locator(`dd[data-field="${name}"]`);

  async function select(node) {
    await page.click(`#tree .node[data-node="${node}"]`);
    await page.locator(`#tree .node.selected[data-node="${node}"]`).waitFor();
  }

  async function selectionShown(content, alias) {
    const shown = frame().locator('#selection');
    await until(`the page to show ${alias}`, async () =>
      (await shown.getAttribute('data-content')) === content && (await shown.getAttribute('data-alias')) === alias);
  }

  test('the panel opens for the selected object and its page shows the Init values', async () => {
    await select('front-rim');
    await page.click('#cmd-advanced');
    await win().waitFor();
    assert.equal(await win().locator('.title').textContent(), 'Advanced Filter');
    await frame().locator('body[data-state="ready"]').waitFor();
    const expected = {
      physicalId: 'INS-RIM1', displayName: 'Rim.1', url: host.origin, federatedUrl: `${host.origin}/federated`,
      roles: 'Designer,Reviewer', securityContext: 'ctx-alpha', tenant: 'SampleTenant',
      language: 'en', userId: 'sample.user',
    };
    for (const [name, value] of Object.entries(expected)) assert.equal(await field(name).textContent(), value, name);
    await page.screenshot({ path: screenshotPath('advanced-panel-init'), fullPage: true });
  });

  test('a selection in the tree arrives in the page with its identifier path and alias', async () => {
    await select('rear-rim');
    await selectionShown('PRD-BIKE,INS-WHEEL2,INS-RIM1', 'Rear rim');
    // A representation occurrence, and an alias with a quote in it, arrive unchanged.
    await select('frame-geometry');
    await selectionShown('PRD-BIKE,INS-FRAME1,RPI-FRAME1', 'Frame geometry');
    await select('seat');
    await selectionShown('PRD-BIKE,INS-SEAT1', "Rider's seat");
    await page.click('#clear-selection');
    await selectionShown('', '');
    await page.screenshot({ path: screenshotPath('advanced-panel-selection'), fullPage: true });
  });

  test('the page\'s Close hides the panel and the command shows the same page again', async () => {
    const key = (await host.state()).components.find((c) => c.name === PANEL).page.key;
    await frame().locator('#close').click();
    await win().waitFor({ state: 'hidden' });
    await page.click('#cmd-advanced');
    await win().waitFor({ state: 'visible' });
    const state = await host.state();
    assert.equal(state.components.find((c) => c.name === PANEL).page.key, key, 'the panel was not rebuilt');
    // The page kept what it had: it was shown again, not loaded again.
    assert.equal(await field('physicalId').textContent(), 'INS-RIM1');
  });

  test('closing the window deletes the panel; opening again builds it for the new selection', async () => {
    await win().locator('.close').click();
    await win().waitFor({ state: 'detached' });
    assert.deepEqual((await host.state()).components, []);

    await select('front-wheel');
    await page.click('#cmd-advanced');
    await frame().locator('body[data-state="ready"]').waitFor();
    assert.equal(await field('physicalId').textContent(), 'INS-WHEEL1');
    assert.equal(await field('displayName').textContent(), 'Wheel.1');
    await select('rear-wheel');
    await selectionShown('PRD-BIKE,INS-WHEEL2', 'Rear wheel');
    const state = await host.state();
    assert.equal(state.components.length, 1);
    assert.deepEqual(state.misuses, []);
    await page.screenshot({ path: screenshotPath('advanced-panel-reopened'), fullPage: true });
  });
});
