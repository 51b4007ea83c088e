// The host program as a developer of the module or of its pages uses it: their own build of the
// pages (--pages) and of the module (--module), another world (--world), and a session recorded
// through the real pages (--record) that `zorhost run` replays to the same journal of host calls.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { closeBrowser, hostProgram, openDialog, openShell, startHost, until } from './host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repository = path.resolve(here, '../..');
const PANEL = 'AdvancedFilterViewer_Panel_1';

after(closeBrowser);

function modulePath() {
  return process.env.MEK_MODULE ||
    path.join(repository, 'build/default/MEKStrRefinementWebInWin/MEKExplicitWebInWin.m/libMEKExplicitWebInWin.so');
}

// A page author's build: a copy of the pages' folder whose dialog page says it is the copy, and a
// copy of the module's library.
function developerBuild(t) {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'zorhost-developer-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const pages = path.join(folder, 'pages');
  cpSync(path.join(repository, 'hostsim/web/webapps'), pages, { recursive: true });
  const html = path.join(pages, 'MEKFilterExplicitWebInWin/FilterExplicitWebInWin.html');
  writeFileSync(html, readFileSync(html, 'utf8').replace('<body', '<body data-build="page author"'));
  const module = path.join(folder, 'libMEKExplicitWebInWin-copy.so');
  copyFileSync(modulePath(), module);
  return { folder, pages, module };
}

// The server's log cuts long texts and arrays (docs/serve.md); the same cut applied to the replay.
function shorten(value) {
  if (typeof value === 'string') {
    const bytes = Buffer.from(value, 'utf8');
    if (bytes.length <= 1024) return value;
    let cut = 1024;
    while (cut > 0 && (bytes[cut] & 0xc0) === 0x80) cut -= 1;
    return `${bytes.subarray(0, cut).toString('utf8')}\u2026 (${bytes.length} bytes)`;
  }
  if (Array.isArray(value)) {
    const kept = value.length > 32 ? [...value.slice(0, 32), `\u2026 (${value.length - 32} more)`] : value;
    return kept.map(shorten);
  }
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shorten(v)]));
  return value;
}

describe('zorhost serve for developers', () => {
  test('the pages come from the page author\'s folder and the module from --module; the session recorded replays to the same journal', async (t) => {
    const build = developerBuild(t);
    const recording = path.join(build.folder, 'session.jsonl');
    const shell = await openShell(t, { options: ['--pages', build.pages, '--module', build.module, '--record', recording] });
    const { host } = shell;

    // The served session's journal of host calls, read as it grows: the server keeps the newest
    // entries only, so each step's entries are read before the next one.
    const journal = [];
    let next = 0;
    const readLog = async () => {
      const response = await fetch(`${host.origin}/api/state?log=${next}`, { headers: { 'X-Zorhost-Token': host.token } });
      const state = await response.json();
      assert.equal(state.logFrom, Math.min(next, state.logSize), 'no entry of the log was skipped');
      for (const entry of state.log) if (entry.source === 'module') journal.push({ seq: entry.seq, call: entry.call, args: entry.args });
      next = state.logSize;
    };

    const dialog = await openDialog(shell);
    assert.equal(await dialog.frame.locator('body').getAttribute('data-build'), 'page author', 'the dialog page is the copy');
    assert.ok((await shell.page.frameLocator(`.window[data-component="${dialog.name}"] iframe`).locator('#apply').count()) === 1);
    await readLog();
    // The user picks a node, opens the panel for it, picks another, and closes the dialog's window.
    await shell.page.click('#tree .node[data-node="front-rim"]');
    await shell.page.locator('#tree .node.selected[data-node="front-rim"]').waitFor();
    await shell.page.click('#cmd-advanced');
    await shell.frame(PANEL).locator('body[data-state="ready"]').waitFor();
    await until('the Init values', async () => (await shell.frame(PANEL).locator('dd[data-field="physicalId"]').textContent()) === 'INS-RIM1');
    await readLog();
    await shell.page.click('#tree .node[data-node="seat"]');
    await until('the selection in the panel', async () =>
      (await shell.frame(PANEL).locator('#selection').getAttribute('data-content')) === 'PRD-BIKE,INS-SEAT1');
    await readLog();
    await dialog.frame.locator('#cancel').click();
    await until('the dialog gone', async () => !(await host.state()).components.some((c) => c.name === dialog.name));
    await readLog();

    const replayed = execFileSync(hostProgram(), ['run', recording], { encoding: 'utf8' })
      .trim().split('\n').map((line) => JSON.parse(line));
    // The replay goes on with the end of the scenario (the host's unload); the served session's log
    // ends with its last action.
    const lastResult = replayed.findLastIndex((record) => 'result' in record);
    const replayJournal = replayed.slice(0, lastResult + 1).filter((record) => 'seq' in record)
      .map((record) => shorten({ seq: record.seq, call: record.call, args: record.args }));
    assert.ok(journal.length > 50, `a session of some length (${journal.length} calls)`);
    assert.deepEqual(journal, replayJournal);
    const lines = readFileSync(recording, 'utf8');
    for (const command of ['"open dialog"', '"select"', '"open panel"', '"message"'])
      assert.ok(lines.includes(`"do":${command}`), `the recording holds ${command}`);
  });

  test('--world sets the world up from a scenario\'s world-setup lines', async () => {
    const host = await startHost(0, ['--world', path.join(repository, 'examples/explicit-dialog.jsonl')]);
    try {
      const state = await host.state();
      const ids = state.tree.map((node) => node.object);
      assert.deepEqual(ids.slice(0, 2), ['BIKE', 'FRAME.1']);
      assert.equal(state.filter.name, 'Bike filter');
      assert.equal(state.components.length, 0);
    } finally {
      const { code, stdout } = await host.stop();
      assert.match(stdout, /zorhost: live objects: 0/);
      assert.equal(code, 0);
    }
  });
});
