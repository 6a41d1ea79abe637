// A deck left on a stand: the screen kept on in every view (the Wake Lock API, or a silent
// video where there is none), a switch that lets it sleep and is remembered, and full screen
// with the tab bar tucked away.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './server.mjs';
import { launchBrowser, PHONE, SIZES, watchedPage } from './browser.mjs';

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

// Headless Chromium grants no screen wake lock, so the browser's part is played here: each
// request is recorded and answered with a sentinel the page can release, which the "browser"
// also releases when the page is hidden, as real ones do.
const fakeWakeLock = () => {
  window.wakeCalls = [];
  const held = new Set();
  const request = (type) => {
    const sentinel = new EventTarget();
    sentinel.type = type;
    sentinel.released = false;
    sentinel.release = () => {
      if (!sentinel.released) { sentinel.released = true; held.delete(sentinel); sentinel.dispatchEvent(new Event('release')); }
      return Promise.resolve();
    };
    held.add(sentinel);
    window.wakeCalls.push(type);
    return Promise.resolve(sentinel);
  };
  Object.defineProperty(Navigator.prototype, 'wakeLock', { configurable: true, get: () => ({ request }) });
  window.wakeHeld = () => held.size;
  window.dropWakeLocks = () => [...held].forEach((s) => s.release());
};

const noWakeLock = () => { delete Navigator.prototype.wakeLock; };

function setVisibility(page, value) {
  return page.evaluate((v) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => v === 'hidden' });
    if (v === 'hidden') window.dropWakeLocks?.();
    document.dispatchEvent(new Event('visibilitychange'));
  }, value);
}

async function open(t, init, device = PHONE) {
  const context = await browser.newContext({ ...device });
  t.after(() => context.close());
  await context.addInitScript(init);
  const { page } = await watchedPage(t, browser, {}, context);
  await page.goto(server.pageUrl());
  await page.locator('#status[data-state="connected"]').waitFor();
  return { context, page };
}

describe('the screen stays on', () => {
  test('a wake lock on every view, asked for again when the page shows again, none once switched off', async (t) => {
    const { context, page } = await open(t, fakeWakeLock);
    await page.waitForFunction(() => window.wakeHeld() === 1);
    assert.deepEqual(await page.evaluate(() => window.wakeCalls), ['screen']);
    assert.equal(await page.locator('body').getAttribute('data-awake'), 'lock');
    for (const tab of ['now-playing', 'stats', 'voice', 'camera', 'apps']) {
      await page.locator(`#tab-${tab}`).click();
      assert.equal(await page.evaluate(() => window.wakeHeld()), 1, `no lock on ${tab}`);
    }

    // Hidden, the browser lets go; shown again, the page asks anew.
    await setVisibility(page, 'hidden');
    assert.equal(await page.evaluate(() => window.wakeHeld()), 0);
    await setVisibility(page, 'visible');
    await page.waitForFunction(() => window.wakeHeld() === 1);
    assert.equal((await page.evaluate(() => window.wakeCalls)).length, 2);

    // The switch lets the screen sleep, and this device remembers it.
    const toggle = page.getByRole('button', { name: 'Keep the screen on' });
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await toggle.click();
    await page.waitForFunction(() => window.wakeHeld() === 0);
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    const again = await context.newPage();
    await again.goto(server.pageUrl());
    await again.locator('#status[data-state="connected"]').waitFor();
    assert.equal(await again.getByRole('button', { name: 'Keep the screen on' }).getAttribute('aria-pressed'), 'false');
    assert.deepEqual(await again.evaluate(() => window.wakeCalls), []);
  });

  test('without the Wake Lock API a muted inline video loops from the first tap', async (t) => {
    const { page } = await open(t, noWakeLock);
    assert.equal(await page.evaluate(() => 'wakeLock' in navigator), false);
    // Browsers that play nothing before a tap get the video from the first one.
    await page.locator('#tab-stats').tap();
    await page.waitForSelector('body[data-awake="video"]');
    const video = await page.locator('video.awake-video').evaluate((v) =>
      ({ paused: v.paused, muted: v.muted, loop: v.loop, inline: v.playsInline, time: v.currentTime }));
    assert.deepEqual({ ...video, time: undefined }, { paused: false, muted: true, loop: true, inline: true, time: undefined });
    await page.waitForFunction(() => document.querySelector('video.awake-video').currentTime > 0);

    // Switched off, the video stops.
    await page.getByRole('button', { name: 'Keep the screen on' }).tap();
    await page.waitForFunction(() => document.querySelector('video.awake-video').paused);
  });
});

describe('full screen', () => {
  test('the button fills the screen, the handle tucks the tab bar away and the deck takes the room', async (t) => {
    const { page } = await open(t, () => {}, SIZES['phone landscape']);
    const full = page.getByRole('button', { name: 'Full screen' });
    await full.click();
    await page.waitForFunction(() => document.fullscreenElement !== null);
    await page.waitForSelector('body[data-full="true"]');
    assert.equal(await page.getByRole('button', { name: 'Leave full screen' }).getAttribute('aria-pressed'), 'true');

    const tabs = page.locator('nav.tabs');
    assert.ok(await tabs.isVisible());
    await page.getByRole('button', { name: 'Hide the tabs' }).click();
    assert.equal(await tabs.isVisible(), false);
    const room = await page.locator('#apps-deck').boundingBox();
    assert.ok(room.x < 20, `the deck still starts at ${room.x}`);
    await page.getByRole('button', { name: 'Show the tabs' }).click();
    assert.ok(await tabs.isVisible());

    await page.getByRole('button', { name: 'Leave full screen' }).click();
    await page.waitForSelector('body[data-full="false"]');
    assert.equal(await page.locator('#bars-toggle').isVisible(), false);
  });
});
