// Debian's Chromium driven by playwright-core, set up the same way for every browser test.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';

export function chromiumPath() {
  if (process.env.CHROMIUM_BIN) return process.env.CHROMIUM_BIN;
  return ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p))
    ?? '/usr/bin/chromium';
}

// Flags keep the browser quiet and off the network: it may only talk to the program on loopback.
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchBrowser({ args = [] } = {}) {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: [...CHROMIUM_ARGS, ...args],
  });
}

// Viewports the page must work on: a phone held upright and a tablet in landscape.
export const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
export const TABLET_LANDSCAPE = { viewport: { width: 1180, height: 820 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

// The sizes the page is looked at in: an old small phone, a phone, a tablet in landscape, a phone
// on its side and a tablet upright.
export const SIZES = {
  'small phone': { viewport: { width: 320, height: 568 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
  phone: PHONE,
  tablet: { viewport: { width: 1024, height: 768 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
  'phone landscape': { viewport: { width: 844, height: 390 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
  'tablet portrait': { viewport: { width: 820, height: 1180 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
};

// A page that fails its test when a script on it throws, in a context of `options` (a
// phone unless told) closed with the test; or in `context` when one is given.
export async function watchedPage(t, browser, options = {}, context = null) {
  const own = !context;
  if (own) {
    context = await browser.newContext({ ...PHONE, ...options });
    t.after(() => context.close());
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(() => assert.deepEqual(errors, [], 'the page threw'));
  return { context, page };
}
