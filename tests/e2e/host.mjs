// Starting `zorhost serve` and a headless chromium for the browser tests, and the checks every
// test shares: no page or console error, no serious accessibility violation (axe-core), no clipped
// text and every control reachable.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { AxeBuilder } from '@axe-core/playwright';
import axe from 'axe-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
export const artifacts = path.join(here, 'artifacts');
mkdirSync(artifacts, { recursive: true });

export const VIEWPORTS = {
  small: { width: 1024, height: 640 },
  large: { width: 1920, height: 1080 },
};

export function hostProgram() {
  return process.env.ZORHOST_PROGRAM || path.join(repository, 'build/default/hostsim/zorhost/zorhost');
}

function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium not found: install Debian\'s chromium or set CHROMIUM_PATH');
  }
}

// Runs `zorhost serve --port PORT` (0: a free one) with any further options, and resolves once it
// printed the address to open.
export async function startHost(port = 0, options = []) {
  const child = spawn(hostProgram(), ['serve', '--port', String(port), ...options], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`zorhost serve printed no address:\n${stdout}\n${stderr}`)), 15000);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /zorhost: open (\S+)/.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`zorhost serve exited (${code}):\n${stderr}`)); });
  });
  const url = new URL(address);
  const token = url.searchParams.get('token');
  const pagesOrigin = /zorhost: pages at (http:\/\/[^/\s]+)\//.exec(stdout)[1];
  return {
    address,
    origin: url.origin,
    // The pages' own origin, whose API takes a page's key (X-Zorhost-Page) and never the token.
    pagesOrigin,
    port: Number(url.port),
    token,
    // The host's state as the shell sees it.
    async state() {
      const response = await fetch(`${url.origin}/api/state`, { headers: { 'X-Zorhost-Token': token } });
      return response.json();
    },
    // Ends the host the way a user does (SIGTERM) and gives what it printed and its exit status.
    async stop() {
      child.kill('SIGTERM');
      const { code, signal } = await exited;
      return { code, signal, stdout, stderr };
    },
  };
}

let browserPromise = null;

// One browser for the whole file; every test gets a fresh context in it.
export function launchBrowser() {
  browserPromise ||= chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  return browserPromise;
}

export async function closeBrowser() {
  if (!browserPromise) return;
  const browser = await browserPromise;
  browserPromise = null;
  await browser.close();
}

export function screenshotPath(name) {
  return path.join(artifacts, `${name}.png`);
}

// Polls check until it gives something truthy, and returns that.
export async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A fresh host and a fresh browser context showing its shell, for one test. Every page error and
// every console error of the shell or of a page in it fails the test at its end, except the ones
// the test declared it expects (allowErrors, for a host that is made to go away). At the end the
// host must stop cleanly with no live object and no misuse.
export async function openShell(t, { viewport = VIEWPORTS.large, options = [] } = {}) {
  let host = await startHost(0, options);
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  let allowed = [];
  const note = (kind, text, where) => {
    if (allowed.some((pattern) => pattern.test(text))) return;
    // The pages are of another origin than the shell, where the browser does not autofocus; the
    // bridge gives the marked control the focus itself when the window opens (page-bridge.js).
    if (kind === 'console error' && /^Blocked autofocusing on a <\w+> element in a cross-origin subframe\.$/.test(text)) return;
    errors.push(`${kind} in ${where}: ${text}`);
  };
  page.on('pageerror', (error) => note('page error', `${error.message}\n${error.stack || ''}`, page.url()));
  page.on('console', (message) => {
    if (message.type() === 'error') note('console error', message.text(), message.location().url || page.url());
  });
  const shell = {
    get host() { return host; },
    page,
    context,
    // The host this shell talks to ended; the test started another (restarts keep the port).
    replaceHost(next) { host = next; },
    // Console errors the browser itself writes for requests that reach no host are expected while
    // the test keeps the host away; so are the refusals of a host started anew.
    allowErrors(...patterns) { allowed = patterns; },
    errors,
    frame(name) { return page.frameLocator(`.window[data-component="${name}"] iframe`); },
    window(name) { return page.locator(`.window[data-component="${name}"]`); },
  };
  t.after(async () => {
    await context.close();
    const { code, stdout, stderr } = await host.stop();
    assert.deepEqual(errors, [], 'the shell and its pages ran without page or console errors');
    assert.match(stdout, /zorhost: live objects: 0/, stdout);
    assert.equal(code, 0, `${stdout}\n${stderr}`);
  });
  await page.goto(host.address);
  await page.locator('#connection', { hasText: 'connected' }).waitFor();
  return shell;
}

// Opens the explicit filter dialog from the shell's command and waits for its page to show the
// paths. The name is the instance name the host gives the n-th dialog of the run.
export async function openDialog(shell, n = 1) {
  const name = `ZORWebFilterViewer${n}`;
  await shell.page.click('#cmd-explicit');
  const win = shell.window(name);
  await win.waitFor();
  const frame = shell.frame(name);
  await frame.locator('body[data-state="ready"]').waitFor();
  return { name, win, frame };
}

// axe-core's experimental rules (off by default), turned on for every check.
const EXPERIMENTAL = Object.fromEntries(axe.getRules(['experimental']).map((rule) => [rule.ruleId, { enabled: true }]));

// Runs axe-core, its experimental rules on, over the shell and every page in it; a serious or
// critical violation fails, with the rule, what axe says about it and the elements concerned.
export async function checkAccessibility(page, state) {
  const results = await new AxeBuilder({ page }).options({ rules: EXPERIMENTAL }).analyze();
  const grave = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  const described = grave.map((v) => `${v.id} (${v.impact}): ${v.help}\n` +
    v.nodes.slice(0, 5).map((n) => `    ${n.target.join(' >> ')}: ${n.failureSummary.split('\n').slice(1).join(' ')}`).join('\n'));
  assert.deepEqual(described, [], `axe-core finds no serious or critical violation (${state})`);
  return results;
}

// In the shell and in every page: no text container whose text overflows its box or is cut by an
// ancestor that hides overflow, and every control can be brought into view inside its own window
// (scrolled to, it lies inside the browser's viewport and inside its frame, and nothing covers it).
export async function checkLayout(page, state) {
  const problems = [];
  for (const frame of page.frames()) {
    if (frame.isDetached()) continue;
    const found = await frame.evaluate(() => {
      const out = [];
      const visible = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
      const scrolls = (style, axis) => /auto|scroll/.test(axis === 'x' ? style.overflowX : style.overflowY);
      const clips = (style) => style.overflowX !== 'visible' || style.overflowY !== 'visible';
      const name = (node) => {
        const id = node.id ? `#${node.id}` : '';
        const cls = typeof node.className === 'string' && node.className ? `.${node.className.trim().split(/\s+/).join('.')}` : '';
        return `${node.tagName.toLowerCase()}${id}${cls} "${(node.textContent || '').trim().slice(0, 40)}"`;
      };
      for (const node of document.body.querySelectorAll('*')) {
        if (!visible(node) || node.closest('.visually-hidden')) continue;
        const ownText = [...node.childNodes].some((c) => c.nodeType === Node.TEXT_NODE && c.textContent.trim());
        if (!ownText) continue;
        const style = getComputedStyle(node);
        if (style.display !== 'inline' && node.clientWidth > 0) {
          if (node.scrollWidth > node.clientWidth + 1 && !scrolls(style, 'x'))
            out.push(`${name(node)} overflows its width (${node.scrollWidth} > ${node.clientWidth})`);
          if (node.scrollHeight > node.clientHeight + 1 && !scrolls(style, 'y'))
            out.push(`${name(node)} overflows its height (${node.scrollHeight} > ${node.clientHeight})`);
        }
        // Cut by an ancestor that hides its overflow. Inside a scrolling ancestor the text can be
        // scrolled into view: from there on, the scrolling box itself must not be cut.
        let box = node.getBoundingClientRect();
        for (let up = node.parentElement; up && up !== document.documentElement; up = up.parentElement) {
          const upStyle = getComputedStyle(up);
          if (!clips(upStyle)) continue;
          const outer = up.getBoundingClientRect();
          if (scrolls(upStyle, 'x') || scrolls(upStyle, 'y')) {
            box = outer;
            continue;
          }
          if (box.left < outer.left - 1 || box.right > outer.right + 1 || box.top < outer.top - 1 || box.bottom > outer.bottom + 1) {
            out.push(`${name(node)} is cut by ${name(up)}`);
            break;
          }
        }
      }
      // The document itself does not scroll sideways.
      const root = document.documentElement;
      if (root.scrollWidth > root.clientWidth + 1) out.push(`the document is wider than its window (${root.scrollWidth} > ${root.clientWidth})`);
      return out;
    });
    for (const problem of found) problems.push(`${frame === page.mainFrame() ? 'shell' : frame.name()}: ${problem}`);
  }
  assert.deepEqual(problems, [], `no clipped text container (${state})`);

  // Reachability: each control of the shell and of each page, scrolled into view. One call per
  // frame measures all of its controls; a page's frame is scrolled into view in the shell after
  // each of its controls, as a user would bring both before their eyes.
  const viewport = page.viewportSize();
  const unreachable = [];
  for (const frame of page.frames()) {
    if (frame.isDetached()) continue;
    const main = frame === page.mainFrame();
    if (!main && !(await (await frame.frameElement()).isVisible())) continue;
    const seen = await frame.evaluate((selector) => {
      const out = [];
      for (const node of document.querySelectorAll(selector)) {
        const first = node.getBoundingClientRect();
        if (first.width <= 0 || first.height <= 0 || getComputedStyle(node).visibility === 'hidden') continue;
        node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const holder = window.frameElement;
        if (holder) holder.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const outer = holder ? holder.getBoundingClientRect() : null;
        const box = node.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        out.push({ x: box.left, y: box.top, width: box.width, height: box.height,
                   frame: outer && { x: outer.left, y: outer.top, width: outer.width, height: outer.height },
                   covered: !hit || !(hit === node || node.contains(hit) || hit.contains(node)),
                   name: `${node.tagName.toLowerCase()} "${(node.textContent || node.getAttribute('aria-label') || '').trim().slice(0, 30)}"` });
      }
      return out;
    }, 'button, input, select, textarea, a[href], [role="treeitem"] > .node');
    // A page the shell cannot reach into is measured against its frame's box as it stands.
    const fallback = main ? { x: 0, y: 0, width: viewport.width, height: viewport.height }
                          : seen.some((control) => !control.frame) && await (await frame.frameElement()).boundingBox();
    for (const control of seen) {
      const frameBox = control.frame || fallback;
      const x = frameBox.x + control.x;
      const y = frameBox.y + control.y;
      const inside = control.width > 0 && control.height > 0 && control.x >= -1 && control.y >= -1 &&
        control.x + control.width <= frameBox.width + 1 && control.y + control.height <= frameBox.height + 1 &&
        x >= -1 && y >= -1 && x + control.width <= viewport.width + 1 && y + control.height <= viewport.height + 1;
      if (!inside || control.covered)
        unreachable.push(`${main ? 'shell' : frame.name()}: ${control.name} ` +
                         `${control.covered ? 'is covered' : 'cannot be brought into view'}`);
    }
  }
  assert.deepEqual(unreachable, [], `every control can be brought into view (${state})`);
}

// The element that has the keyboard focus: in the shell, or inside the page of a window. The pages
// are of another origin than the shell's and take the focus through window messages: the answer is
// read again until it holds still, so that a message on its way is not missed.
export async function focused(page) {
  const read = async () => {
    const outer = await page.evaluate(() => {
      const node = document.activeElement;
      const win = node && node.closest ? node.closest('.window') : null;
      return {
        frame: node && node.tagName === 'IFRAME' ? node.name : null,
        window: win ? win.dataset.component : null,
        id: node ? node.id : '',
        tag: node ? node.tagName.toLowerCase() : '',
        text: node ? (node.getAttribute('aria-label') || node.textContent || '').trim().slice(0, 60) : '',
      };
    });
    if (!outer.frame) return { where: 'shell', window: outer.window, id: outer.id, tag: outer.tag, text: outer.text };
    const frame = page.frame({ name: outer.frame });
    const inner = frame ? await frame.evaluate(() => {
      const node = document.activeElement;
      return {
        id: node ? node.id : '',
        tag: node ? node.tagName.toLowerCase() : '',
        text: node ? (node.getAttribute('aria-label') || node.textContent || '').trim().slice(0, 60) : '',
      };
    }).catch(() => ({ id: '', tag: '', text: '' })) : { id: '', tag: '', text: '' };
    return { where: outer.frame, window: outer.window, ...inner };
  };
  let last = await read();
  for (let i = 0; i < 20; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 40));
    const now = await read();
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}
