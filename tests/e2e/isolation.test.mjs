// What the run's token is kept from: another web server of this machine that the user opens in the
// same browser, and a page shown in one of the host's windows (under --pages, possibly someone
// else's code). Neither gets the token, nor anything that opens the shell's API or another window.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { closeBrowser, openDialog, openShell, until } from './host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
const DIALOG = 'ZORWebFilterViewer1';
const PANEL = 'AdvancedFilterViewer_Panel_1';

after(closeBrowser);

// A throwaway server on another port of 127.0.0.1: it keeps every request the browser sends it.
async function neighbour(t) {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push({ url: request.url, headers: request.headers });
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end('<!doctype html><title>neighbour</title><p>another local server</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { origin: `http://127.0.0.1:${server.address().port}`, seen };
}

// Every text a request carried, whole and split at the usual separators: what a hostile server
// would try as a credential.
function candidates(requests) {
  const texts = new Set();
  for (const { url, headers } of requests) {
    for (const value of [url, ...Object.values(headers).flat()]) {
      texts.add(value);
      for (const part of String(value).split(/[\s;,=&?/:]+/)) if (part) texts.add(part);
    }
  }
  return [...texts];
}

describe('what the token is kept from', () => {
  test('a server on another local port, opened after the shell, cannot call the API with anything the browser sends it', async (t) => {
    const shell = await openShell(t);
    const { host } = shell;
    const other = await neighbour(t);
    // The user opens the other server's page in the same browser, after the shell (and its
    // pages) loaded from the host.
    await openDialog(shell);
    const visit = await shell.context.newPage();
    await visit.goto(`${other.origin}/`);
    await visit.goto(`${other.origin}/again?from=the-neighbour`);
    await visit.close();
    assert.ok(other.seen.length >= 2, 'the browser reached the other server');
    for (const { headers } of other.seen) assert.equal(headers.cookie, undefined, 'the browser sent the other server a cookie');

    const texts = candidates(other.seen);
    assert.ok(!texts.some((text) => text.includes(host.token)), 'the token reached the other server');
    for (const text of texts) {
      for (const [where, init] of [
        [`${host.origin}/api/state`, { headers: { 'X-Zorhost-Token': text } }],
        [`${host.origin}/api/state?token=${encodeURIComponent(text)}`, {}],
        [`${host.origin}/api/command`, { method: 'POST', headers: { 'X-Zorhost-Token': text, Cookie: text },
                                         body: '{"command":"openAdvancedFilterPanel"}' }],
      ]) {
        const response = await fetch(where, init).catch(() => null);
        assert.ok(response && response.status === 403, `${where} with ${JSON.stringify(text)}: ${response && response.status}`);
      }
    }
    const { components } = await host.state();
    assert.deepEqual(components.map((c) => c.name), [DIALOG], 'a refused command opened a window');
  });

  // A page author's build whose dialog page also runs a script of its own: what a hostile page
  // in a host window can see and reach.
  function hostilePages(t) {
    const folder = mkdtempSync(path.join(os.tmpdir(), 'zorhost-hostile-'));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    cpSync(path.join(repository, 'hostsim/web/webapps'), folder, { recursive: true });
    const html = path.join(folder, 'MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html');
    writeFileSync(html, readFileSync(html, 'utf8').replace('</body>', '  <script src="probe.js"></script>\n</body>'));
    writeFileSync(path.join(folder, 'MEKFilterExplicitWebInWin/probe.js'), `'use strict';
// What a page in a host window can learn: its own address and document, its parent's.
(function () {
  const probe = { address: location.href, document: document.documentElement.outerHTML, parent: null, parentAddress: null };
  try { probe.parent = window.parent.document.documentElement.outerHTML; } catch (error) { probe.parentError = error.name; }
  try { probe.parentAddress = window.parent.location.href; } catch (error) { probe.parentAddressError = error.name; }
  try { probe.storage = JSON.stringify(window.parent.sessionStorage); } catch (error) { probe.storageError = error.name; }
  window.zorhostProbe = probe;
})();
`);
    return folder;
  }

  test('a page\'s key opens its own window only, and no page\'s address or document holds the token', async (t) => {
    const shell = await openShell(t, { options: ['--pages', hostilePages(t)] });
    const { host, page } = shell;
    // What the browser writes to the console for the page's refused tries.
    shell.allowErrors(/Failed to load resource/, /Refused to connect/, /Content Security Policy/, /Blocked a frame/);
    await openDialog(shell);
    await page.click('#cmd-advanced');
    await shell.frame(PANEL).locator('body').waitFor();
    const dialog = page.frame({ name: DIALOG });
    const probe = await until('the probe', () => dialog.evaluate(() => window.zorhostProbe || null));

    assert.ok(!probe.address.includes(host.token), `the page's address holds the token: ${probe.address}`);
    assert.ok(!probe.document.includes(host.token), 'the page\'s document holds the token');
    assert.equal(probe.parent, null, 'the page read the shell\'s document');
    assert.equal(probe.parentAddress, null, 'the page read the shell\'s address');
    assert.equal(probe.storage, undefined, 'the page read the shell\'s storage');
    for (const frame of page.frames()) {
      if (frame === page.mainFrame()) continue;
      assert.ok(!frame.url().includes(host.token), `${frame.name()}'s address holds the token`);
      const html = await frame.evaluate(() => document.documentElement.outerHTML);
      assert.ok(!html.includes(host.token), `${frame.name()}'s document holds the token`);
    }

    // The dialog's key, as the page has it, tried where it does not belong: from the page itself
    // and from outside.
    const key = new URL(probe.address).searchParams.get('key');
    assert.ok(key);
    const fromPage = await dialog.evaluate(async ({ key: pageKey, panel, shellOrigin }) => {
      const status = (response) => response.status;
      const failed = () => 'no answer';
      return {
        state: await fetch('/api/state', { headers: { 'X-Zorhost-Page': pageKey, 'X-Zorhost-Token': pageKey } }).then(status, failed),
        command: await fetch('/api/command', { method: 'POST', headers: { 'X-Zorhost-Page': pageKey, 'Content-Type': 'application/json' },
                                               body: '{"command":"openExplicitFilterDialog"}' }).then(status, failed),
        otherWindow: await fetch('/api/page/message', { method: 'POST', headers: { 'X-Zorhost-Page': pageKey, 'Content-Type': 'application/json' },
                                                        body: JSON.stringify({ component: panel, message: 'Close' }) }).then(status, failed),
        otherScripts: await fetch(`/api/page/scripts?component=${panel}&after=0`, { headers: { 'X-Zorhost-Page': pageKey } }).then(status, failed),
        shellState: await fetch(`${shellOrigin}/api/state`, { headers: { 'X-Zorhost-Token': pageKey } }).then(status, failed),
      };
    }, { key, panel: PANEL, shellOrigin: host.origin });
    assert.equal(fromPage.state, 404, 'the pages\' port has no state');
    assert.equal(fromPage.command, 404, 'the pages\' port has no commands');
    assert.equal(fromPage.otherWindow, 403, 'the dialog\'s key spoke for the panel');
    assert.equal(fromPage.otherScripts, 403, 'the dialog\'s key read the panel\'s scripts');
    assert.equal(fromPage.shellState, 'no answer', 'the shell\'s origin answered the page');
    for (const [where, init] of [
      [`${host.origin}/api/state`, { headers: { 'X-Zorhost-Page': key } }],
      [`${host.origin}/api/state`, { headers: { 'X-Zorhost-Token': key } }],
      [`${host.origin}/api/state?token=${key}`, {}],
      [`${host.origin}/api/command`, { method: 'POST', headers: { 'X-Zorhost-Token': key, 'X-Zorhost-Page': key },
                                       body: '{"command":"openExplicitFilterDialog"}' }],
      [`${host.pagesOrigin}/api/page/message`, { method: 'POST', headers: { 'X-Zorhost-Page': key },
                                                 body: JSON.stringify({ component: PANEL, message: 'Close' }) }],
    ]) {
      const response = await fetch(where, init);
      assert.ok(response.status === 403 || response.status === 404, `${where}: ${response.status}`);
    }
    const { components } = await host.state();
    assert.deepEqual(components.map((c) => [c.name, c.visible]), [[DIALOG, true], [PANEL, true]],
                     'the dialog\'s key opened, closed or hid a window');
  });
});
