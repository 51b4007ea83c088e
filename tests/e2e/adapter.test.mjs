// The pages' host adapter: a page opened without a host says so and sends nothing; both pages
// work unchanged with another host's form of the adapter, the one docs/pages.md gives, in a
// browser that plays that host's web view, and there ask for nothing but their own files and the
// adapter; and the pages' own markup and scripts name no way to the host but the adapter. The
// pages' folder is served as a web-application server would, by a plain file server of the test,
// with no zorhost serve.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { checkAccessibility, closeBrowser, launchBrowser, screenshotPath } from './host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
const webapps = path.join(repository, 'hostsim/web/webapps');
const DIALOG = 'MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html';
const PANEL = 'MEKNextGenFilterUX/MEKNextGenFilterUXWIW.html';

after(closeBrowser);

// Serves a folder's files at /webapps/ on 127.0.0.1, as a web-application server serves the pages:
// nothing else, no host behind it. Resolves to its origin.
async function serveFolder(t, folder) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createServer(async (request, response) => {
    const { pathname } = new URL(request.url, 'http://127.0.0.1');
    if (pathname === '/favicon.ico') return response.writeHead(204).end();  // the browser's own request
    const file = path.join(folder, decodeURIComponent(pathname.replace(/^\/webapps\//, '')));
    const body = pathname.startsWith('/webapps/') && file.startsWith(folder + path.sep) ? await readFile(file).catch(() => null) : null;
    response.writeHead(body ? 200 : 404, { 'Content-Type': body ? types[path.extname(file)] || 'application/octet-stream' : 'text/plain' });
    response.end(body || 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  }));
  return `http://127.0.0.1:${server.address().port}`;
}

// A page of a folder, served, opened in a fresh browser context; every page error and console
// error is kept, but for those the test expects, and every request the page made and web socket it
// opened, by address.
async function openPage(t, folder, file, { query = '', expected = [], before } = {}) {
  const origin = await serveFolder(t, folder);
  const context = await (await launchBrowser()).newContext({ viewport: { width: 1024, height: 640 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  const note = (text) => { if (!expected.some((pattern) => pattern.test(text))) errors.push(text); };
  page.on('pageerror', (error) => note(`page error: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error') note(`console error: ${message.text()}`); });
  page.on('request', (request) => requests.push(request.url()));
  page.on('websocket', (socket) => requests.push(socket.url()));
  if (before) await before(page);
  await page.goto(`${origin}/webapps/${file}${query}`);
  return { page, errors, requests, origin };
}

// The requests of a page of the two pages' folder but those for its own files, from its own folder,
// and for the host adapter beside the folder.
function requestsBeyondItsFiles({ requests, origin }, file) {
  const own = `${origin}/webapps/${path.posix.dirname(file)}/`;
  return requests.filter((url) => {
    const address = url.split(/[?#]/)[0];
    if (address === `${origin}/webapps/host-adapter.js` || address === `${origin}/favicon.ico`) return false;
    return !(address.startsWith(own) && !address.slice(own.length).includes('/'));
  });
}

// A script call as the module builds it: the function's name and its arguments as single-quoted
// script strings.
function scriptCall(name, ...values) {
  const quoted = values.map((value) => `'${value.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n')}'`);
  return `${name}(${quoted.join(',')});`;
}

// What a web view does with the module's script call: runs it in the page's global scope.
function runScript(page, script) {
  return page.evaluate((text) => { (0, eval)(text); }, script);
}

describe('a page without a host', () => {
  const CASES = [
    { name: 'the dialog opened on its own', file: DIALOG, query: '',
      reason: 'the page was opened on its own, not by a host in one of its windows',
      says: /^This dialog has no host: .*\. It shows a filter only when the host opens it\.$/,
      disabled: ['#apply', '#save', '#cancel', '#add-path-ids'] },
    { name: 'the panel opened on its own', file: PANEL, query: '',
      reason: 'the page was opened on its own, not by a host in one of its windows',
      says: /^This panel has no host: .*\. It follows the selection only when the host opens it\.$/,
      disabled: ['#close'] },
    { name: 'the dialog named a component whose host bridge did not load', file: DIALOG, query: '?component=ZORWebFilterViewer1',
      reason: 'the host\'s page bridge /shell/page-bridge.js did not load', expected: [/404 \(Not Found\)/],
      says: /^This dialog has no host: /, disabled: ['#apply', '#cancel'] },
  ];
  for (const item of CASES) {
    test(`${item.name}: the page says it has no host, and sends nothing`, async (t) => {
      const { page, errors } = await openPage(t, webapps, item.file, { query: item.query, expected: item.expected || [] });
      await page.locator('body[data-state="no-host"]').waitFor();
      const status = page.locator('#status');
      assert.match(await status.textContent(), item.says);
      assert.ok((await status.textContent()).includes(item.reason), await status.textContent());
      assert.equal(await status.getAttribute('class'), 'status error');
      for (const control of item.disabled) assert.equal(await page.locator(control).isDisabled(), true, `${control} is disabled`);
      const connection = await page.evaluate(() => hostAdapter.connection());
      assert.deepEqual(connection, { state: 'absent', reason: item.reason });
      const refusal = await page.evaluate(() => hostAdapter.send('Filter_Ready').then(() => null, (e) => ({ reason: e.reason, message: e.message })));
      assert.deepEqual(refusal, { reason: 'absent', message: item.reason });
      await checkAccessibility(page, item.name);
      await page.screenshot({ path: screenshotPath(`adapter-no-host-${CASES.indexOf(item)}`) });
      assert.deepEqual(errors, [], 'no page or console error but the expected ones');
    });
  }
});

describe('another host\'s form of the adapter', () => {
  // The two pages' folder with docs/pages.md's example form of the adapter in place of the
  // stand-in's; the browser offers what that form needs of its web view.
  function withExampleAdapter(t) {
    const doc = readFileSync(path.join(repository, 'docs/pages.md'), 'utf8');
    const found = /```js host-adapter-example\n([\s\S]*?)\n```/.exec(doc);
    assert.ok(found, 'docs/pages.md holds the example form of the adapter');
    const folder = mkdtempSync(path.join(os.tmpdir(), 'host-adapter-'));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    cpSync(webapps, folder, { recursive: true });
    writeFileSync(path.join(folder, 'host-adapter.js'), found[1]);
    return folder;
  }
  const webView = (page) => page.addInitScript(() => {
    window.sentToHost = [];
    window.hostWebView = { postMessage: (text) => window.sentToHost.push(text) };
  });
  const sent = (page) => page.evaluate(() => window.sentToHost.slice());

  test('the dialog page sends its messages through the web view\'s function and runs the module\'s call', async (t) => {
    const opened = await openPage(t, withExampleAdapter(t), DIALOG, { before: webView });
    const { page, errors } = opened;
    await page.locator('#status', { hasText: 'Waiting for the filter\'s paths' }).waitFor();
    const opening = await sent(page);
    assert.deepEqual(opening.map((text) => text.split('=')[0]), ['StartPerfoProbe', 'Filter_Ready']);
    const paths = { paths: [[{ physicalid: 'PRD-BIKE', logicalid: 'bike', coretype: 'PLMCoreReference', name: 'Bike' },
                             { physicalid: 'INS-FRAME1', logicalid: 'frame', coretype: 'PLMCoreInstance', name: 'Frame' }],
                            [{ physicalid: 'PRD-BIKE', logicalid: 'bike', coretype: 'PLMCoreReference', name: 'Bike' },
                             { physicalid: 'INS-SEAT1', logicalid: 'seat', coretype: 'PLMCoreInstance', name: 'Rider\'s seat' }]] };
    await runScript(page, scriptCall('BuildGoodPaths', JSON.stringify(paths), 'http://apps.example.test', 'Designer.Team.Common',
                                     '', 'designer', 'tenant-one', 'en', 'sample.user', 'FLT-ONE', 'flt-one'));
    await page.locator('body[data-state="ready"]').waitFor();
    assert.equal(await page.locator('#paths > li').count(), 2);
    await page.locator('#apply').click();
    await page.locator('#apply:disabled').waitFor();
    const closing = (await sent(page)).slice(opening.length).filter((text) => !text.startsWith('CrossHighlight='));
    assert.equal(closing.at(-1), 'ApplyButton=%5B%5B%22PRD-BIKE%22%2C%22INS-FRAME1%22%5D%2C%5B%22PRD-BIKE%22%2C%22INS-SEAT1%22%5D%5D');
    assert.deepEqual(requestsBeyondItsFiles(opened, DIALOG), [], 'the page asked for nothing but its files and the adapter');
    assert.deepEqual(errors, []);
  });

  test('the panel page says it is ready, shows Init and a selection, and asks to close', async (t) => {
    const opened = await openPage(t, withExampleAdapter(t), PANEL, { before: webView });
    const { page, errors } = opened;
    await page.locator('#status', { hasText: 'Waiting for Init' }).waitFor();
    assert.deepEqual(await sent(page), ['AdvFilter_Ready']);
    await runScript(page, scriptCall('Init', 'PRD-BIKE', 'Bike', 'http://apps.example.test', '', 'designer',
                                     'Designer.Team.Common', 'tenant-one', 'en', 'sample.user'));
    await page.locator('body[data-state="ready"]').waitFor();
    await runScript(page, scriptCall('PassCSOToUI', 'PRD-BIKE,INS-SEAT1', 'Rider\'s seat'));
    await page.locator('#selection[data-alias="Rider\'s seat"]').waitFor();
    await page.locator('#close').click();
    assert.deepEqual(await sent(page), ['AdvFilter_Ready', 'Close']);
    assert.deepEqual(requestsBeyondItsFiles(opened, PANEL), [], 'the page asked for nothing but its files and the adapter');
    assert.deepEqual(errors, []);
  });
});

describe('the pages reach the host through the adapter alone', () => {
  // What a page's own script could reach the host, or anything outside the page, by but the adapter:
  // the browser's network and messaging interfaces, the windows around the page, storage shared
  // with other pages, navigation, code made from text, and the names under which web views and the
  // stand-in offer bridges of their own. Each counts as a global the script does not declare, or
  // as a member of the page's window, document or navigator.
  const WAYS_OUT = new Set(['fetch', 'XMLHttpRequest', 'WebSocket', 'EventSource', 'WebTransport', 'RTCPeerConnection',
    'sendBeacon', 'postMessage', 'BroadcastChannel', 'MessageChannel', 'SharedWorker', 'Worker', 'importScripts',
    'parent', 'top', 'opener', 'frames', 'frameElement', 'external', 'chrome', 'webkit', 'cefQuery', 'zorhost',
    'hostWebView', 'localStorage', 'sessionStorage', 'indexedDB', 'cookie', 'location', 'open', 'eval', 'Function',
    'defaultView', 'serviceWorker']);
  const GLOBAL_OBJECTS = new Set(['window', 'self', 'globalThis', 'document', 'navigator']);
  const ADAPTER = ['send', 'connection', 'onConnection'];

  // The ways out a script takes, and the members of the adapter it uses, from its syntax tree
  // (strings and comments aside).
  function waysOut(name, script) {
    const tree = ts.createSourceFile(name, script, ts.ScriptTarget.ES2022, true, ts.ScriptKind.JS);
    const declared = new Set();
    const references = [];
    const members = [];
    const dynamicImports = [];
    (function walk(node) {
      const parent = node.parent;
      if (ts.isIdentifier(node)) {
        const declares = parent && (ts.isVariableDeclaration(parent) || ts.isParameter(parent) || ts.isBindingElement(parent) ||
          ts.isFunctionDeclaration(parent) || ts.isFunctionExpression(parent) || ts.isClassDeclaration(parent)) && parent.name === node;
        const isMemberName = parent && (ts.isPropertyAccessExpression(parent) || ts.isPropertyAssignment(parent) ||
          ts.isMethodDeclaration(parent) || ts.isPropertyDeclaration(parent) || ts.isGetAccessor(parent) ||
          ts.isSetAccessor(parent)) && parent.name === node;
        if (declares) declared.add(node.text);
        else if (!isMemberName && !(parent && ts.isBindingElement(parent) && parent.propertyName === node)) references.push(node.text);
      }
      if (ts.isPropertyAccessExpression(node) && ts.isIdentifier(node.expression))
        members.push([node.expression.text, node.name.text]);
      if (ts.isElementAccessExpression(node) && ts.isIdentifier(node.expression))
        members.push([node.expression.text, '[computed]']);
      if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) dynamicImports.push('import()');
      ts.forEachChild(node, walk);
    })(tree);
    const out = new Set(dynamicImports);
    for (const name of references) if (WAYS_OUT.has(name) && !declared.has(name)) out.add(name);
    for (const [object, member] of members)
      if (GLOBAL_OBJECTS.has(object) && !declared.has(object) && (WAYS_OUT.has(member) || member === '[computed]'))
        out.add(`${object}.${member}`);
    const adapter = new Set(members.filter(([object]) => object === 'hostAdapter').map(([, member]) => member));
    return { out: [...out], adapter: [...adapter], usesAdapter: references.includes('hostAdapter') };
  }

  test('the check finds each way out in a script, and none in strings, comments or the script\'s own names', () => {
    const CASES = [
      { script: 'fetch("/api/message", { method: "POST" });', out: ['fetch'] },
      { script: 'window.zorhost.send("Close");', out: ['window.zorhost'] },
      { script: 'parent.postMessage("Close=", "*");', out: ['parent'] },
      { script: 'navigator.sendBeacon("/x", "Close");', out: ['navigator.sendBeacon'] },
      { script: 'const s = new WebSocket("ws://127.0.0.1:1/");', out: ['WebSocket'] },
      { script: 'window["fet" + "ch"]("/x");', out: ['window.[computed]'] },
      { script: 'import("./other.js");', out: ['import()'] },
      { script: 'document.location = "/x";', out: ['document.location'] },
      { script: 'const open = true; function f(top) { return open && top; } // fetch("/x")\nconst t = "parent.postMessage";',
        out: [] },
      { script: 'hostAdapter.send("Close"); node.parent.open();', out: [] },
    ];
    for (const { script, out } of CASES) assert.deepEqual(waysOut('case.js', script).out.sort(), out.sort(), script);
    assert.deepEqual(waysOut('case.js', 'hostAdapter.post("Close");').adapter, ['post']);
  });

  for (const file of [DIALOG, PANEL]) {
    test(`${file}: its markup loads its own files and the adapter, its script names no other way out`, () => {
      const html = readFileSync(path.join(webapps, file), 'utf8');
      const own = path.posix.basename(file, '.html');
      assert.deepEqual([...html.matchAll(/<script\b([^>]*)>/g)].map((m) => (/\bsrc="([^"]*)"/.exec(m[1]) || [, '(inline)'])[1]),
                       ['../host-adapter.js', `${own}.js`], 'the adapter first, then the page\'s own script, and no inline one');
      const addresses = [...html.matchAll(/\b(?:src|href|action|formaction|data|poster)="([^"]*)"/g)].map((m) => m[1]);
      assert.deepEqual(addresses.filter((a) => a !== '../host-adapter.js' && !/^[\w.-]+$/.test(a)), [],
                       'every address is a file beside the page, or the adapter');
      assert.deepEqual([...html.matchAll(/<(iframe|frame|object|embed|base)\b/g)].map((m) => m[1]), [],
                       'no frame, plug-in or base address');
      assert.deepEqual([...html.matchAll(/\son\w+=/g)].map((m) => m[0]), [], 'no inline event handler');

      const { out, adapter, usesAdapter } = waysOut(`${own}.js`, readFileSync(path.join(webapps, path.posix.dirname(file), `${own}.js`), 'utf8'));
      assert.ok(usesAdapter, 'the page reaches its host through the adapter');
      assert.deepEqual(out, [], 'names no way out of the page');
      assert.deepEqual(adapter.filter((member) => !ADAPTER.includes(member)), [], 'uses the adapter\'s members alone');
    });
  }
});
