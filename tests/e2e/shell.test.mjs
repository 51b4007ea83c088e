// The host shell as a desktop user meets it: the commands show what the module returned, a host
// that goes away (and comes back, or is started anew) is said so in the window it concerns, the
// state lists are bounded and can be cleared, and at the smallest and largest screen sizes no
// text is cut and every control can be brought into view. Every test starts from a fresh host.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { checkAccessibility, checkLayout, closeBrowser, focused, openDialog, openShell, screenshotPath, startHost,
         until, VIEWPORTS } from './host.mjs';

const PANEL = 'AdvancedFilterViewer_Panel_1';
// What Chromium itself writes to the console for requests that reach no host, or that a host
// started anew refuses.
const UNREACHABLE = /net::ERR_CONNECTION_REFUSED|net::ERR_CONNECTION_RESET|net::ERR_EMPTY_RESPONSE/;
const REFUSED = /the server responded with a status of (403|503)/;

after(closeBrowser);

function cutHost(shell) {
  shell.allowErrors(UNREACHABLE);
  return shell.context.route('**/api/**', (route) => route.abort('connectionrefused'));
}

describe('host shell', () => {
  const PASS_THROUGH = [
    { button: '#cmd-validate', label: 'Validate filter', call: 'ValidateFilter' },
    { button: '#cmd-repair', label: 'Explore and repair', call: 'ExploreAndRepairFilter' },
    { button: '#cmd-warning', label: 'Repair warning', call: 'DisplayRepairFilterWarning' },
  ];
  for (const command of PASS_THROUGH) {
    test(`"${command.label}" shows the code the module returned from ${command.call}`, async (t) => {
      const shell = await openShell(t);
      await shell.page.click(command.button);
      const result = shell.page.locator('#command-result');
      await result.locator(`text=${command.label}: the module returned`).waitFor();
      const state = await shell.host.state();
      const record = state.log.find((e) => e.source === 'host' && e.call === command.call);
      assert.ok(state.log.some((e) => e.source === 'module' && e.call === command.call), 'the module called the host service');
      assert.equal(await result.textContent(), `${command.label}: the module returned ${record.result} (S_OK, success).`);
      assert.equal(await result.getAttribute('class'), 'command-result');
      await checkAccessibility(shell.page, `${command.label} run`);
    });
  }

  test('a host that goes away is said so where the user looks, and everything works again when it answers', async (t) => {
    const shell = await openShell(t);
    const page = shell.page;
    const { win, frame } = await openDialog(shell);
    await frame.locator('#paths > li').nth(0).locator('[data-action="remove"]').click();
    // The shell is in step with the host (its next request for the state waits for a change)
    // when the host goes away: the user's command is what finds it gone.
    await page.locator('#journal .entry .call', { hasText: 'AddUsageProbe' }).last().waitFor();
    await page.waitForTimeout(300);

    await cutHost(shell);
    await page.click('#cmd-validate');
    const problem = page.locator('#host-problem');
    await problem.waitFor();
    assert.match(await problem.textContent(), /does not answer: nothing you do here reaches it. .*start it again and open the address it prints/);
    assert.match(await page.locator('#command-result').textContent(),
                 /^Validate filter did not run: the host does not answer\. Start zorhost serve again/);
    assert.equal(await page.locator('#connection').textContent(), 'host unreachable');
    for (const id of ['#cmd-explicit', '#cmd-advanced', '#cmd-validate', '#cmd-repair', '#cmd-warning', '#clear-selection'])
      assert.equal(await page.locator(id).isDisabled(), true, `${id} is disabled while it cannot run`);
    assert.equal((await focused(page)).id, 'host-problem', 'the focus went to the message, not to nowhere');

    // The dialog's Apply says in the dialog that it did not reach the host, and can be tried again.
    await frame.locator('#apply').click();
    const status = frame.locator('#status.error');
    await status.waitFor();
    assert.match(await status.textContent(), /^Apply did not reach the host: the host does not answer.*Nothing was changed; try again/);
    for (const id of ['#apply', '#save', '#cancel']) assert.equal(await frame.locator(id).isDisabled(), false, `${id} works again`);
    assert.equal(await frame.locator('#paths > li').count(), 4, 'the edits are kept');
    await page.click('#tree .node[data-node="seat"]');
    await page.locator('#tree-problem', { hasText: 'The selection did not change: the host does not answer.' }).waitFor();
    await win.locator('.close').click();
    await win.locator('.window-problem', { hasText: 'The window was not closed: the host does not answer.' }).waitFor();
    await checkAccessibility(page, 'host unreachable');
    await page.screenshot({ path: screenshotPath('shell-host-unreachable') });

    await shell.context.unroute('**/api/**');
    await problem.waitFor({ state: 'hidden' });
    assert.equal(await page.locator('#connection').textContent(), 'connected');
    await until('the commands enabled again', async () => !(await page.locator('#cmd-validate').isDisabled()));
    assert.equal(await page.locator('#tree-problem').isHidden(), true);
    assert.equal(await win.locator('.window-problem').isHidden(), true);
    await frame.locator('#status', { hasText: 'The host answers again.' }).waitFor();
    await frame.locator('#apply').click();
    await win.waitFor({ state: 'detached' });
    const state = await until('the filter applied', async () => {
      const s = await shell.host.state();
      return s.applied.length ? s : null;
    });
    assert.equal(state.applied.length, 1, 'the failed Apply did not apply anything');
    await checkAccessibility(page, 'host answers again');
  });

  test('a host started anew refuses the old shell, which says to open the new address', async (t) => {
    const shell = await openShell(t);
    const page = shell.page;
    const { frame } = await openDialog(shell);
    shell.allowErrors(UNREACHABLE, REFUSED);
    const old = shell.host;
    const ended = await old.stop();
    assert.match(ended.stdout, /zorhost: live objects: 0/);
    assert.equal(ended.code, 0);
    await page.locator('#connection', { hasText: 'host unreachable' }).waitFor();
    // A host that shuts down closes the pages it shows.
    await frame.locator('#status.error', { hasText: 'This dialog no longer reaches the host (the host closed this page)' }).waitFor();

    const next = await startHost(old.port);
    shell.replaceHost(next);
    await page.locator('#connection', { hasText: 'host started anew' }).waitFor();
    assert.match(await page.locator('#host-problem').textContent(), /was started anew .*Open the address the new host printed/);
    for (const id of ['#apply', '#save', '#cancel']) assert.equal(await frame.locator(id).isDisabled(), true);
    await checkAccessibility(page, 'host started anew');
    await page.screenshot({ path: screenshotPath('shell-host-started-anew') });

    shell.allowErrors();
    await page.goto(next.address);
    await page.locator('#connection', { hasText: 'connected' }).waitFor();
    const dialog = await openDialog(shell);
    await dialog.frame.locator('#cancel').click();
    await dialog.win.waitFor({ state: 'detached' });
  });

  test('the state lists keep their latest entries and can be cleared, for good in this run', async (t) => {
    const shell = await openShell(t);
    const page = shell.page;
    const { frame } = await openDialog(shell);
    for (let i = 0; i < 12; ++i) await frame.locator('#paths > li').nth(i % 2).locator('[data-action="highlight"]').click();
    // Each click highlights; so may the focus and the pointer arriving on a path.
    const count = async () => (await shell.host.state()).highlightedCount;
    const highlighted = await until('12 highlights, and no more coming', async () => {
      const before = await count();
      await new Promise((resolve) => setTimeout(resolve, 400));
      return before >= 12 && before === (await count()) ? before : null;
    });
    const list = page.locator('#highlighted li');
    await page.locator('#history-highlighted .note', { hasText: `latest 10 of ${highlighted}` }).waitFor();
    assert.equal(await list.count(), 10);
    assert.equal(await list.first().textContent(), 'PRD-BIKE / INS-WHEEL1 / INS-RIM1', 'newest first');
    await page.locator('#tree .node.highlighted').first().waitFor();
    await checkAccessibility(page, 'lists full');

    await page.click('#history-highlighted button.clear');
    assert.deepEqual(await list.allTextContents(), ['none']);
    assert.equal(await page.locator('#history-highlighted .note').isHidden(), true);
    assert.equal(await page.locator('#history-highlighted button.clear').isDisabled(), true);
    assert.equal(await page.locator('#tree .node.highlighted').count(), 0, 'the tree shows no highlight any more');
    await page.click('#clear-journal');
    assert.equal(await page.locator('#journal .entry').count(), 0);

    // Cleared stays cleared when the shell is loaded again; what comes after shows.
    await page.reload();
    await page.locator('#connection', { hasText: 'connected' }).waitFor();
    assert.deepEqual(await list.allTextContents(), ['none']);
    await shell.frame('ZORWebFilterViewer1').locator('#paths > li').nth(2).locator('[data-action="highlight"]').click();
    await page.locator('#highlighted li', { hasText: 'PRD-BIKE / INS-WHEEL2' }).first().waitFor();
    // (Pointing at the path on the way to its button highlights it too.)
    for (const text of await list.allTextContents()) assert.equal(text, 'PRD-BIKE / INS-WHEEL2');
    await page.click('#cmd-validate');
    await page.locator('#journal .entry .call', { hasText: 'ValidateFilter' }).first().waitFor();
  });

  test('the shell has its icon', async (t) => {
    const shell = await openShell(t);
    const href = await shell.page.locator('link[rel="icon"]').getAttribute('href');
    const response = await shell.page.request.get(new URL(href, shell.host.origin).href);
    assert.equal(response.status(), 200);
    assert.match(response.headers()['content-type'], /^image\/svg\+xml/);
  });

  for (const [size, viewport] of Object.entries(VIEWPORTS)) {
    test(`at ${viewport.width}×${viewport.height} no text is cut and every control can be brought into view`, async (t) => {
      const shell = await openShell(t, { viewport });
      const page = shell.page;
      const check = async (state) => {
        await checkLayout(page, `${size}, ${state}`);
        await checkAccessibility(page, `${size}, ${state}`);
        await page.screenshot({ path: screenshotPath(`layout-${size}-${state.replaceAll(' ', '-')}`) });
      };
      await check('empty');
      await page.click('#tree .node[data-node="frame-geometry"]');
      const first = await openDialog(shell, 1);
      // The dialog's buttons and its configuration stand in view inside its window as it opens.
      for (const locator of [first.frame.locator('#apply'), first.frame.locator('#cancel')]) {
        const box = await locator.boundingBox();
        assert.ok(box && box.y + box.height <= viewport.height, 'the dialog\'s buttons are in view without scrolling');
      }
      await check('dialog');
      await page.click('#cmd-advanced');
      await shell.frame(PANEL).locator('body[data-state="ready"]').waitFor();
      await page.click('#tree .node[data-node="rear-rim"]');
      await shell.frame(PANEL).locator('#selection[data-alias="Rear rim"]').waitFor();
      await openDialog(shell, 2);
      await check('two dialogs and panel');
      await shell.frame(PANEL).locator('#close').click();
      await page.locator('.hidden-note').waitFor();
      // The first dialog lies partly under the second: the list of windows brings it to the front.
      await page.locator(`#window-list button[data-component="${first.name}"]`).click();
      await first.frame.locator('#apply').click();
      await first.win.waitFor({ state: 'detached' });
      await page.locator('#applied li').first().waitFor();
      await check('applied and panel hidden');
    });
  }
});
