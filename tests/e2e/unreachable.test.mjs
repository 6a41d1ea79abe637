// The page when the computer goes away and comes back: the real program is stopped and started
// again on the same port, as when the computer sleeps and wakes.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startServer } from './server.mjs';
import { launchBrowser, PHONE, watchedPage } from './browser.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a banner while the computer is gone, retries with growing pauses, gone again on its return', async (t) => {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  await page.locator('#tab-stats').click();
  await page.waitForFunction(() => /^\d/.test(document.querySelector('#stats-down .value').textContent));
  const banner = page.locator('#offline');
  assert.equal(await banner.isVisible(), false);

  const tries = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/info') tries.push(Date.now()); });
  await server.kill();
  const killedAt = Date.now();
  let back = false;
  t.after(() => back || server.start());
  await banner.waitFor({ timeout: 10000 });
  assert.match(await banner.innerText(), /Can.t reach the computer/);
  assert.equal(await page.locator('#status').getAttribute('data-state'), 'reconnecting');

  // Pauses between tries grow, and never beyond five seconds.
  const failed = () => tries.filter((at) => at > killedAt);
  while (failed().length < 6) await page.waitForRequest((r) => new URL(r.url()).pathname === '/info', { timeout: 8000 });
  const gaps = failed().map((at, i, all) => (i ? at - all[i - 1] : null)).slice(1);
  assert.ok(gaps[gaps.length - 1] > gaps[0] + 1500, `pauses did not grow: ${gaps}`);
  for (const gap of gaps) assert.ok(gap <= 5600, `a pause of ${gap} ms: ${gaps}`);

  // What Stats shows is marked as old, and the speed test cannot be started.
  assert.match(await page.locator('#stats-stale').innerText(), /Figures from \d+ s ago/);
  assert.ok(await page.locator('#stats-speedtest').isDisabled());

  await server.start();
  back = true;
  await page.locator('#status[data-state="connected"]').waitFor({ timeout: 8000 });
  assert.equal(await banner.isVisible(), false);
  await page.waitForFunction(() => document.querySelector('#stats-stale').hidden);
  assert.equal(await page.locator('#stats-speedtest').isDisabled(), false);
});

test('"Try now" asks at once instead of waiting out the pause', async (t) => {
  const context = await browser.newContext({ ...PHONE });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(server.pageUrl());
  await page.locator('#status[data-state="connected"]').waitFor();
  await server.kill();
  let back = false;
  t.after(() => back || server.start());
  const banner = page.locator('#offline');
  await banner.waitFor({ timeout: 10000 });
  // Let the pauses grow to their longest, then ask by hand.
  await page.waitForFunction(() => window.pallimor.conn.failures >= 4, null, { timeout: 20000 });
  await server.start();
  back = true;
  const asked = Date.now();
  await page.getByRole('button', { name: 'Try now' }).click();
  await page.locator('#status[data-state="connected"]').waitFor({ timeout: 3000 });
  assert.ok(Date.now() - asked < 3000);
  assert.equal(await banner.isVisible(), false);
});

test('the moment the network goes, keys are disabled and the banner lies over the header, not the deck', async (t) => {
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify([]));
  const { context, page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  await page.locator('#apps-choose').waitFor();
  const choose = page.locator('#apps-choose');
  const before = await choose.boundingBox();
  assert.equal(await choose.isDisabled(), false);
  await context.setOffline(true);
  // No poll has to fail first: the phone's own network event is enough.
  await page.locator('#offline').waitFor({ timeout: 1000 });
  assert.deepEqual(await choose.boundingBox(), before, 'the banner moved the view');
  await context.setOffline(false);
  await page.locator('#status[data-state="connected"]').waitFor();
  assert.equal(await page.locator('#offline').isVisible(), false);
});

test('Media keeps the last track it saw, with its age, while the computer is away', async (t) => {
  const track = { app: 'Music', title: 'Blue in Green', artist: 'Miles Davis', album: 'Kind of Blue',
    playing: true, position: 30, duration: 337, id: 7, hasArt: false };
  const context = await browser.newContext({ ...PHONE });
  t.after(() => context.close());
  // What an earlier visit kept, three minutes ago.
  await context.addInitScript((kept) => {
    if (!localStorage.getItem('pallimor.music')) localStorage.setItem('pallimor.music', JSON.stringify(kept));
  }, { music: track, at: Date.now() - 180000 });
  const page = await context.newPage();
  await page.goto(server.pageUrl());
  await page.locator('#status[data-state="connected"]').waitFor();
  await server.kill();
  let back = false;
  t.after(() => back || server.start());
  await page.locator('#offline').waitFor({ timeout: 10000 });
  await page.locator('#tab-now-playing').click();
  await page.locator('#now-playing-age').waitFor();
  assert.equal(await page.locator('#now-playing-title').innerText(), 'Blue in Green');
  assert.match(await page.locator('#now-playing-age').innerText(), /Last seen 3 min ago/);
  for (const id of ['previous', 'playpause', 'next', 'open']) {
    assert.ok(await page.locator(`#now-playing-${id}`).isDisabled(), `${id} can still be tapped`);
  }
  await server.start();
  back = true;
  await page.locator('#status[data-state="connected"]').waitFor({ timeout: 8000 });
  // The computer's own answer replaces what was kept: nothing plays there.
  await page.locator('#now-playing-card[data-state="empty"]').waitFor();
});
