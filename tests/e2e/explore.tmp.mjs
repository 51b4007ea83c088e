import { startHost, launchBrowser, closeBrowser, checkAccessibility, checkLayout, VIEWPORTS, screenshotPath, focused } from './host.mjs';
const host = await startHost();
const browser = await launchBrowser();
for (const [label, viewport] of Object.entries(VIEWPORTS)) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log('PAGEERROR', e.message));
  page.on('console', (m) => { if (m.type() === 'error') console.log('CONSOLE', m.text(), m.location().url); });
  await page.goto(host.address);
  await page.locator('#connection', { hasText: 'connected' }).waitFor();
  const tryCheck = async (what) => {
    try { await checkLayout(page, what); } catch (e) { console.log('LAYOUT', what, e.message.slice(0, 3000)); }
    try { await checkAccessibility(page, what); } catch (e) { console.log('AXE', what, e.message.slice(0, 3000)); }
  };
  await tryCheck(`${label} empty`);
  await page.screenshot({ path: screenshotPath(`x-${label}-empty`) });
  await page.click('#tree .node[data-node="front-rim"]');
  await page.click('#cmd-explicit');
  const n = label === 'small' ? 1 : 2;
  await page.frameLocator(`.window[data-component="ZORWebFilterViewer${n}"] iframe`).locator('body[data-state="ready"]').waitFor();
  console.log('focus after open', await focused(page));
  await tryCheck(`${label} dialog`);
  await page.screenshot({ path: screenshotPath(`x-${label}-dialog`) });
  await page.click('#cmd-advanced');
  await page.frameLocator(`.window[data-component="AdvancedFilterViewer_Panel_1"] iframe`).locator('body[data-state="ready"]').waitFor();
  await page.waitForTimeout(300);
  console.log('focus after panel', await focused(page));
  await tryCheck(`${label} dialog+panel`);
  await page.screenshot({ path: screenshotPath(`x-${label}-both`) });
  await page.frameLocator(`.window[data-component="ZORWebFilterViewer${n}"] iframe`).locator('#cancel').click();
  await page.waitForTimeout(500);
  await context.close();
}
await closeBrowser();
console.log((await host.stop()).stdout);
