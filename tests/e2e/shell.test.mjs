// The phone page shell against the real program: connection state, tabs, layout, secure link.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './server.mjs';
import { launchBrowser, PHONE, TABLET_LANDSCAPE, watchedPage } from './browser.mjs';

const VIEWS = ['apps', 'now-playing', 'stats', 'voice', 'camera'];
// Views not built yet (placeholders) get no tab; the rest are offered in the order above.
// Which ones those are is read from the page, so a view that is built gets its tab checked.
let OFFERED;

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(server.pageUrl());
  const placeholders = await page.evaluate(() => Object.keys(window.pallimor.views)
    .filter((name) => window.pallimor.views[name].available === false));
  OFFERED = VIEWS.filter((v) => !placeholders.includes(v));
  await context.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A fresh phone-sized page that fails the test on any script error and records its requests.
async function openPage(t, { device = PHONE, clock = false } = {}) {
  const { context, page } = await watchedPage(t, browser, device);
  const requests = [];
  page.on('request', (req) => requests.push(req.url()));
  if (clock) await page.clock.install();
  return { context, page, requests };
}

const state = (page) => page.locator('#status').getAttribute('data-state');
const waitState = (page, s, timeout = 10000) =>
  page.waitForSelector(`#status[data-state="${s}"]`, { timeout });

// The page cannot be hidden in headless Chromium, so play the browser's part: report the new
// visibility and fire the event the page listens to.
function setVisibility(page, value) {
  return page.evaluate((v) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => v === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, value);
}

const isInfo = (url) => new URL(url).pathname === '/info';

// With the page's clock installed, move its time on in small steps until `event` happens (the
// page may still be reading an answer when a step runs, and only then set its next timer).
async function advanceUntil(page, event, { step = 500, limit = 30000 } = {}) {
  let done = false;
  const settled = event.finally(() => { done = true; });
  for (let spent = 0; !done && spent < limit; spent += step) await page.clock.runFor(step);
  return settled;
}

describe('connection', () => {
  test('the right code connects, every request carries it and stays on the program', async (t) => {
    const { page, requests } = await openPage(t);
    const infoAnswer = page.waitForResponse((r) => isInfo(r.url()));
    await page.goto(server.pageUrl());
    await waitState(page, 'connected');
    assert.equal(await page.locator('#status-label').innerText(), 'Connected');
    assert.equal(await page.locator('#notice').isVisible(), false);
    assert.deepEqual(await (await infoAnswer).json(), { camera: false });

    for (const url of requests) {
      const u = new URL(url);
      if (u.protocol === 'data:') continue;
      assert.equal(u.origin, server.origin, `request left the program: ${url}`);
      if (u.pathname !== '/') assert.equal(u.searchParams.get('k'), server.code, `no code on ${url}`);
    }
  });

  test('refused and missing codes are told apart and explained', async (t) => {
    const cases = [
      { name: 'wrong code', url: server.pageUrl('wrongcode234'), state: 'refused', label: 'Code refused', hint: /scan the QR code/i },
      { name: 'no fragment', url: server.pageUrl(null), state: 'nocode', label: 'No code', hint: /QR code/i },
      { name: 'blank code', url: `${server.origin}/#k=`, state: 'nocode', label: 'No code', hint: /QR code/i },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const { page, requests } = await openPage(t);
        await page.goto(c.url);
        await waitState(page, c.state);
        assert.equal(await page.locator('#status-label').innerText(), c.label);
        const notice = page.locator('#notice');
        assert.ok(await notice.isVisible(), 'no explanation shown');
        assert.match(await notice.innerText(), c.hint);
        if (c.state === 'nocode') {
          assert.deepEqual(requests.filter(isInfo), [], 'asked the program without a code');
        }
      });
    }
  });

  test('an out-of-date link says so in plain words, without a toast, and stops asking', async (t) => {
    const { page, requests } = await openPage(t, { clock: true });
    await page.goto(server.pageUrl('wrongcode234'));
    await waitState(page, 'refused');
    assert.equal(await page.locator('#notice-title').innerText(), 'This link is out of date');
    assert.equal(await page.locator('#toast').isVisible(), false, 'a toast over the notice');
    assert.equal(await page.locator('#apps-deck .placeholder:visible').count(), 0, 'keys wait for a grid that cannot come');
    await page.locator('#tab-stats').click();
    const asked = () => requests.filter((u) => ['/stats', '/info'].includes(new URL(u).pathname)).length;
    await page.clock.runFor(1000);
    const before = asked();
    await page.clock.runFor(30000);
    assert.ok(asked() - before <= 1, `${asked() - before} more requests with a refused code`);
  });

  test('a refused page recovers when given the right link', async (t) => {
    const { page } = await openPage(t);
    await page.goto(server.pageUrl('wrongcode234'));
    await waitState(page, 'refused');

    // "Try again" asks once more and is refused again: the code really is wrong.
    const retried = page.waitForResponse((r) => isInfo(r.url()) && r.status() === 403);
    await page.getByRole('button', { name: 'Try again' }).click();
    await retried;
    await waitState(page, 'refused');

    // Opening the right link in the same tab only changes the fragment: no reload.
    await page.evaluate((code) => { location.hash = '#k=' + code; }, server.code);
    await waitState(page, 'connected');
    assert.equal(await page.locator('#notice').isVisible(), false);
  });

  test('the first screen is drawn before the program answers, and a silent program is noticed', async (t) => {
    const { page } = await openPage(t);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    t.after(() => release());
    // Every question to the program waits (the page asks for its grid alongside /info).
    await page.route((url) => url.pathname !== '/', async (route) => { await held; await route.continue().catch(() => {}); });

    await page.goto(server.pageUrl());
    assert.equal(await state(page), 'connecting');
    assert.ok(await page.locator('#view-apps').isVisible());
    assert.ok(await page.getByRole('tab', { name: 'Stats' }).isVisible());
    await waitState(page, 'reconnecting');
  });

  test('losing the network shows reconnecting and the page comes back by itself', async (t) => {
    const { context, page } = await openPage(t);
    await page.goto(server.pageUrl());
    await waitState(page, 'connected');
    await context.setOffline(true);
    await waitState(page, 'reconnecting');
    await context.setOffline(false);
    await waitState(page, 'connected');
  });

  test('polls only while the page is visible', async (t) => {
    const { page, requests } = await openPage(t, { clock: true });
    await page.goto(server.pageUrl());
    await waitState(page, 'connected');

    // Visible: the timer keeps asking.
    await advanceUntil(page, page.waitForResponse((r) => isInfo(r.url())));

    // Hidden: a minute passes without a single request.
    await setVisibility(page, 'hidden');
    const whileHidden = requests.filter(isInfo).length;
    await page.clock.runFor(60000);

    // Visible again: it asks at once. Requests are reported in order, so any poll made while
    // hidden would have been seen before this one.
    const back = page.waitForRequest((r) => isInfo(r.url()));
    await setVisibility(page, 'visible');
    await back;
    assert.equal(requests.filter(isInfo).length, whileHidden + 1, 'polled while hidden');
    await waitState(page, 'connected');
  });
});

describe('tabs', () => {
  test('each tab shows its own view and the last one is remembered', async (t) => {
    const { context, page } = await openPage(t);
    await page.goto(server.pageUrl());
    // A first visit starts on Apps.
    assert.equal(await page.getByRole('tab', { selected: true }).innerText(), 'Apps');

    for (const name of VIEWS) {
      assert.equal(await page.locator(`#tab-${name}`).isVisible(), OFFERED.includes(name), `${name}: tab shown`);
    }
    assert.ok(OFFERED.includes('apps') && OFFERED.includes('stats'));
    for (const name of OFFERED) {
      await page.locator(`#tab-${name}`).click();
      for (const other of OFFERED) {
        assert.equal(await page.locator(`#view-${other}`).isVisible(), other === name,
          `after tapping ${name}, view ${other}`);
        assert.equal(await page.locator(`#tab-${other}`).getAttribute('aria-selected'),
          String(other === name));
      }
    }

    await page.locator('#tab-stats').click();
    await page.reload();
    assert.ok(await page.locator('#view-stats').isVisible(), 'last tab not restored after reload');

    const second = await context.newPage();
    await second.goto(server.pageUrl());
    assert.ok(await second.locator('#view-stats').isVisible(), 'last tab not restored in a new tab');
  });

  test('arrow keys move between tabs', async (t) => {
    const { page } = await openPage(t);
    await page.goto(server.pageUrl());
    await page.locator('#tab-apps').focus();
    await page.keyboard.press('ArrowRight');
    assert.ok(await page.locator(`#view-${OFFERED[1]}`).isVisible());
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    const last = OFFERED[OFFERED.length - 1];
    assert.ok(await page.locator(`#view-${last}`).isVisible());
    assert.equal(await page.evaluate(() => document.activeElement.id), `tab-${last}`);
  });

  const layouts = [
    {
      name: 'phone: bottom bar',
      device: PHONE,
      check: (nav, vp) => {
        assert.ok(Math.abs(nav.y + nav.height - vp.height) <= 1, 'bar not at the bottom');
        assert.ok(nav.width >= vp.width - 1, 'bar not full width');
        assert.ok(nav.height < 120, 'bar too tall');
      },
    },
    {
      name: 'tablet landscape: side rail',
      device: TABLET_LANDSCAPE,
      check: (nav, vp) => {
        assert.ok(nav.x <= 1 && nav.y <= 1, 'rail not at the left edge');
        assert.ok(nav.height >= vp.height - 1, 'rail not full height');
        assert.ok(nav.width < 160, 'rail too wide');
      },
    },
  ];
  for (const l of layouts) {
    test(`layout, ${l.name}, touch targets and nothing hidden under the bar`, async (t) => {
      const { page } = await openPage(t, { device: l.device });
      await page.goto(server.pageUrl('wrongcode234'));   // refused: the notice and its button show too
      await waitState(page, 'refused');
      const vp = l.device.viewport;
      const nav = await page.locator('nav.tabs').boundingBox();
      l.check(nav, vp);

      const boxes = await page.locator('button:visible, a:visible').evaluateAll((els) =>
        els.map((e) => { const r = e.getBoundingClientRect(); return { text: e.textContent.trim(), w: r.width, h: r.height }; }));
      assert.ok(boxes.length >= OFFERED.length + 1);
      for (const b of boxes) assert.ok(b.w >= 44 && b.h >= 44, `"${b.text}" is ${b.w}x${b.h}`);

      // The view's content must not sit under the bar or rail.
      const body = page.locator('#view-apps .view-body');
      if (nav.width >= vp.width - 1) {
        // Shorten the screen so the page has to scroll, then look at its very end.
        await page.setViewportSize({ width: vp.width, height: 480 });
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        const bar = await page.locator('nav.tabs').boundingBox();
        const end = await body.boundingBox();
        assert.ok(end.y + end.height > 0, 'page did not need to scroll');
        assert.ok(end.y + end.height <= bar.y, 'content ends under the tab bar');
      } else {
        const content = await body.boundingBox();
        assert.ok(content.x >= nav.x + nav.width, 'content starts under the rail');
      }
    });
  }
});

describe('secure-only views on plain http', () => {
  test('the secure panel links to https on port + 2 with the same code, in the secure-only views alone', async (t) => {
    const { page } = await openPage(t);
    await page.goto(server.pageUrl());
    const expected = `https://127.0.0.1:${server.port + 2}/#k=${server.code}`;
    // Camera and voice need the secure page; nothing else leads the user through the secure link.
    for (const name of OFFERED) {
      await page.locator(`#tab-${name}`).click();
      const panel = page.locator(`#view-${name} [data-secure-panel]`);
      const secureOnly = ['camera', 'voice'].includes(name);
      assert.equal(await panel.count(), secureOnly ? 1 : 0, `${name} asks for the secure link`);
      if (secureOnly) assert.equal(await panel.locator('a').last().getAttribute('href'), expected);
    }
    // The panel as any view would show it.
    await page.locator('#tab-stats').click();
    await page.evaluate(() => document.querySelector('#view-stats .view-body')
      .appendChild(window.pallimor.securePanel('Voice notes')));
    const link = page.locator('#view-stats [data-secure-panel] a');
    assert.equal(await link.getAttribute('href'), expected);
    assert.ok(await link.isVisible());
  });
});
