// The server under the pages, as a real page and a long session use it: a page message with lone
// surrogates reaches the module as the page sent it, and after a flood of page messages the shell
// still connects at once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startHost, until } from './host.mjs';

const DIALOG = 'ZORWebFilterViewer1';

describe('zorhost serve', () => {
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
    await page.click('#cmd-explicit');
    await page.frameLocator(`.window[data-component="${DIALOG}"] iframe`).locator('body[data-state="ready"]').waitFor();
  });

  after(async () => {
    await browser?.close();
    if (!host) return;
    const { code, stdout } = await host.stop();
    assert.match(stdout, /zorhost: live objects: 0/);
    assert.equal(code, 0, stdout);
  });

  // The dialog's page sends through its host adapter, whose bridge writes the message with
  // JSON.stringify.
  async function sendFromPage(message) {
    const frame = page.frame({ name: DIALOG });
    assert.ok(frame, 'the dialog page is shown');
    const before = (await host.state()).highlightedCount;
    await frame.evaluate((text) => hostAdapter.send(text), message);
    const state = await until('the highlight', async () => {
      const s = await host.state();
      return s.highlightedCount > before ? s : null;
    });
    return state.highlighted.at(-1);
  }

  // A message naming an id the database does not know: the host's completion refuses it, and the
  // module highlights nothing. Waits until the module has asked for that completion; the number of
  // highlights is then what it was.
  async function sendUnknownFromPage(message) {
    const frame = page.frame({ name: DIALOG });
    assert.ok(frame, 'the dialog page is shown');
    const before = await host.state();
    const lastSeq = Math.max(0, ...before.log.map((e) => e.seq ?? 0));
    await frame.evaluate((text) => hostAdapter.send(text), message);
    const state = await until('the completion', async () => {
      const s = await host.state();
      return s.log.some((e) => e.call === 'PLMIDCompletion' && (e.seq ?? 0) > lastSeq) ? s : null;
    });
    return state.highlightedCount - before.highlightedCount;
  }

  // The host finds objects by the exact UTF-16 of their id. The sample world holds "PRD-DECAL"
  // and "PRD-DECAL\uFFFD", the ids a lone surrogate dropped or replaced on the way would give: the
  // module highlights neither only when it got the surrogate itself.
  test('lone surrogates in a page message reach the module as the page sent them', async () => {
    assert.deepEqual(await sendFromPage('CrossHighlight=["PRD-DECAL"]'), ['PRD-DECAL']);
    assert.deepEqual(await sendFromPage('CrossHighlight=["PRD-DECAL\ufffd"]'), ['PRD-DECAL\ufffd']);
    for (const lone of ['\ud800', '\udfff', '\udbff\ud800']) {
      assert.equal(await sendUnknownFromPage(`CrossHighlight=["PRD-DECAL${lone}"]`), 0, JSON.stringify(lone));
    }
    // The module did look the id up with both units of the last one in place; the stand-in's journal
    // shows each ill-formed unit as U+FFFD (no message sent that text itself).
    const { log } = await host.state();
    assert.ok(log.some((e) => e.call === 'PLMIDCompletion' && e.args.identifiers[0] === 'PRD-DECAL\ufffd\ufffd'));
  });

  // Opens another shell and gives the time until it shows the host's state, highlights included.
  async function connectShell() {
    const shell = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    const start = Date.now();
    await shell.goto(host.address);
    await shell.locator('#connection', { hasText: 'connected' }).waitFor();
    await shell.locator('#highlighted li', { hasText: 'INS-SEAT1' }).first().waitFor();
    const took = Date.now() - start;
    await shell.close();
    return took;
  }
  // The median of three, since one page load on a busy machine may take a moment more.
  async function medianConnect() {
    const took = [];
    for (let i = 0; i < 3; ++i) took.push(await connectShell());
    return took.sort((a, b) => a - b)[1];
  }

  test('after 20,000 page messages the shell connects within a second', async () => {
    await sendFromPage('CrossHighlight=["INS-SEAT1"]');
    const fresh = await medianConnect();
    const { components } = await host.state();
    const key = components.find((c) => c.name === DIALOG).page.key;
    const body = JSON.stringify({ component: DIALOG, message: 'CrossHighlight=["INS-SEAT1"]' });
    const total = 20000;
    let sent = 0;
    // Eight senders at a time, while the open shell follows the host as it would.
    await Promise.all(Array.from({ length: 8 }, async () => {
      while (sent < total) {
        sent += 1;
        const response = await fetch(`${host.pagesOrigin}/api/page/message`, {
          method: 'POST',
          headers: { 'X-Zorhost-Page': key, 'Content-Type': 'application/json' },
          body,
        });
        assert.equal(response.status, 200, await response.text());
      }
    }));
    assert.equal((await host.state()).highlightedCount >= total, true);

    const took = await medianConnect();
    console.log(`[ figure ] a shell opened connects in ${took} ms after 20,000 page messages (${fresh} ms before them; ` +
                'medians of 3)');
    assert.ok(took < 1000, `the shell took ${took} ms to connect`);
  });
  // A hostile page's long session: the state stays bounded, and a shell opened after it connects
  // as quickly as before.
  test('after 200,000 highlights, 100 of 50,000 ids and 50 applies of 40,000-id paths the shell connects within a second', async () => {
    const post = async (key, component, message) => {
      const response = await fetch(`${host.pagesOrigin}/api/page/message`, {
        method: 'POST',
        headers: { 'X-Zorhost-Page': key, 'Content-Type': 'application/json' },
        body: JSON.stringify({ component, message }),
      });
      assert.equal(response.status, 200, await response.text());
    };
    const keyOf = async (name) => (await host.state()).components.find((c) => c.name === name).page.key;
    const key = await keyOf(DIALOG);
    const before = (await host.state()).highlightedCount;
    const total = 200000;
    let sent = 0;
    await Promise.all(Array.from({ length: 16 }, async () => {
      while (sent < total) {
        sent += 1;
        await post(key, DIALOG, 'CrossHighlight=["INS-SEAT1"]');
      }
    }));
    const ids = JSON.stringify(Array(50000).fill('INS-SEAT1'));
    for (let i = 0; i < 100; ++i) await post(key, DIALOG, `CrossHighlight=${ids}`);
    const path = JSON.stringify([['PRD-BIKE', ...Array(39999).fill('INS-SEAT1')]]);
    for (let i = 0; i < 50; ++i) {
      let name = i === 0 ? DIALOG : null;
      if (!name) {
        const response = await fetch(`${host.origin}/api/command`, {
          method: 'POST',
          headers: { 'X-Zorhost-Token': host.token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ command: 'openExplicitFilterDialog' }),
        });
        assert.equal(response.status, 200);
        name = (await host.state()).components.findLast((c) => c.componentName === 'ZORWebFilterViewer').name;
      }
      await post(await keyOf(name), name, `ApplyButton=${path}`);
    }
    const state = await host.state();
    assert.equal(state.highlightedCount, before + total + 100);
    assert.equal(state.appliedCount >= 50, true);
    const size = JSON.stringify(state).length;
    assert.ok(size < 100 * 1024, `the state is ${size} bytes`);

    const took = await medianConnect();
    console.log(`[ figure ] a shell opened connects in ${took} ms (median of 3) after 200,000 highlights, ` +
                `100 of 50,000 ids and 50 applies of 40,000-id paths; the state ${size} bytes`);
    assert.ok(took < 1000, `the shell took ${took} ms to connect`);
  });
});
