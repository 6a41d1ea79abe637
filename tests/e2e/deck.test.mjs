// The Apps view as a deck, against the real program with 300 fixture apps: keys that fill the
// screen, failures where the finger is, the chooser deep in a long list, a second open that
// shows the keys it kept, and an old iPhone without Pointer Events.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, unlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startServer } from './server.mjs';
import { launchBrowser, PHONE, SIZES, watchedPage } from './browser.mjs';

const ICON = path.join(repoRoot, 'tests', 'fixtures', 'apps', 'cyan-48.png');
const APP_COUNT = 300;
const BIG_TABLET = { viewport: { width: 1366, height: 1024 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
const IOS12_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 12_5_7 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/12.1.2 Mobile/15E148 Safari/604.1';


let fixture;
let entries;
let server;
let browser;

const name = (i) => `App ${String(i).padStart(3, '0')}`;
const entryPath = (i) => path.join(entries, `app${String(i).padStart(3, '0')}.desktop`);

before(async () => {
  fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-deck-e2e-'));
  entries = path.join(fixture, 'share', 'applications');
  await mkdir(entries, { recursive: true });
  for (let i = 0; i < APP_COUNT; i++) {
    await writeFile(entryPath(i),
      `[Desktop Entry]\nType=Application\nName=${name(i)}\nExec=true\n${i % 3 === 0 ? `Icon=${ICON}\n` : ''}`);
  }
  server = await startServer({
    env: { XDG_DATA_DIRS: path.join(fixture, 'share'), XDG_DATA_HOME: path.join(fixture, 'user') },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (fixture) await rm(fixture, { recursive: true, force: true });
});

async function saveGrid(indices) {
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify(indices.map(entryPath)));
}

async function openDeck(t, device = PHONE, { context: shared, init } = {}) {
  const context = shared ?? await browser.newContext({ ...device });
  if (!shared) t.after(() => context.close());
  if (init) await context.addInitScript(init);
  return watchedPage(t, browser, {}, context);
}

// Keys wholly on screen: inside the viewport, above the tab bar, on the page shown.
function wholeKeys(page) {
  return page.evaluate(() => {
    const nav = document.querySelector('.tabs').getBoundingClientRect();
    const bottom = nav.width >= innerWidth - 1 ? nav.top : innerHeight;
    // The pages clip what is scrolled away, which a key's own box does not show.
    const pages = document.querySelector('#apps-grid').getBoundingClientRect();
    const left = Math.max(pages.left, nav.width >= innerWidth - 1 ? 0 : nav.right);
    const right = Math.min(pages.right, innerWidth);
    return [...document.querySelectorAll('#apps-grid .app-tile')].filter((k) => {
      const r = k.getBoundingClientRect();
      return r.width > 0 && r.top >= 0 && r.left >= left - 1 && r.right <= right + 1 && r.bottom <= bottom;
    }).map((k) => k.getAttribute('aria-label'));
  });
}

describe('the deck', () => {
  before(() => saveGrid(Array.from({ length: 60 }, (_, i) => i)));

  test('fills the screen with whole keys, at least four columns, more on pages with dots', async (t) => {
    const cases = [
      { size: 'small phone', atLeast: 12 },
      { size: 'phone', atLeast: 20 },
      { size: 'tablet', atLeast: 20, keyAtLeast: 110 },
      { size: 'phone landscape', atLeast: 10 },
      { size: 'big tablet', atLeast: 20, keyAtLeast: 110 },
    ];
    for (const c of cases) {
      await t.test(c.size, async (t) => {
        const { page } = await openDeck(t, SIZES[c.size] ?? BIG_TABLET);
        await page.goto(server.pageUrl());
        await page.locator('#apps-grid .app-tile').first().waitFor();
        const shown = await wholeKeys(page);
        assert.ok(shown.length >= c.atLeast, `${shown.length} whole keys`);
        assert.equal(shown[0], `Open ${name(0)}`, 'the grid starts at its first app');
        const cols = await page.evaluate(() => {
          const tops = [...document.querySelectorAll('#apps-grid .deck-page:first-child .app-tile')]
            .map((k) => Math.round(k.getBoundingClientRect().top));
          return tops.filter((top) => top === tops[0]).length;
        });
        assert.ok(cols >= 4, `${cols} columns`);
        if (c.keyAtLeast) {
          const key = await page.locator('#apps-grid .app-tile').first().boundingBox();
          assert.ok(key.width >= c.keyAtLeast, `keys only ${key.width} px wide`);
        }
        // Sixty apps need more than one page: dots, and a swipe brings the next keys.
        const pages = await page.locator('#apps-grid .deck-page').count();
        assert.ok(pages > 1);
        assert.equal(await page.locator('#apps-dots .dot').count(), pages);
        await page.locator('#apps-grid').evaluate((p) => { p.scrollLeft = p.clientWidth; });
        await page.waitForFunction(() => document.querySelector('#apps-dots').getAttribute('data-page') === '1');
        const next = await wholeKeys(page);
        assert.equal(next[0], `Open ${name(shown.length)}`, 'the second page goes on where the first ended');
      });
    }
  });

  test('a failed launch is marked on its key and told above the tab bar until dismissed', async (t) => {
    const doomed = 250;
    await saveGrid([doomed, ...Array.from({ length: 40 }, (_, i) => i)]);
    const { page } = await openDeck(t, SIZES['small phone']);
    await page.goto(server.pageUrl());
    const key = page.getByRole('button', { name: `Open ${name(doomed)}` });
    await key.waitFor();
    // The app goes away after the page listed it: the computer refuses to launch it.
    await unlink(entryPath(doomed));
    t.after(() => writeFile(entryPath(doomed), `[Desktop Entry]\nType=Application\nName=${name(doomed)}\nExec=true\n`));
    await key.click();
    const toast = page.locator('#toast');
    await toast.waitFor();
    assert.match(await toast.innerText(), new RegExp(`Couldn.t open ${name(doomed)}: unknown app`));
    assert.equal(await key.getAttribute('data-state'), 'failed');
    // The message rises into place; where it stands is read once it has.
    await toast.evaluate((e) => Promise.all(e.getAnimations().map((a) => a.finished)));
    const box = await toast.boundingBox();
    const nav = await page.locator('nav.tabs').boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= nav.y, 'the message is not in view above the tab bar');
    assert.equal(await page.evaluate(() => scrollY), 0, 'the page scrolled');
    // Errors stay until read.
    await page.waitForTimeout(3500);
    assert.ok(await toast.isVisible(), 'the failure went away by itself');
    await toast.getByRole('button', { name: 'OK', exact: true }).click();
    assert.equal(await toast.isVisible(), false);
  });

  test('the grid is asked for alongside /info, with placeholder keys until it comes', async (t) => {
    const { page } = await openDeck(t, PHONE);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    t.after(() => release());
    await page.route((url) => url.pathname === '/info' || url.pathname === '/launcher',
      async (route) => { await held; await route.continue().catch(() => {}); });
    const asked = page.waitForRequest((r) => new URL(r.url()).pathname === '/launcher', { timeout: 30000 });
    await page.goto(server.pageUrl());
    await asked;   // while /info is still unanswered
    assert.ok(await page.locator('#apps-deck .app-tile.placeholder').count() > 0, 'a blank screen while waiting');
  });

  test('a second open shows the kept keys and icons before the computer answers', async (t) => {
    await saveGrid([0, 3, 1]);
    const { context, page } = await openDeck(t, PHONE);
    await page.goto(server.pageUrl());
    await page.locator(`#apps-grid [aria-label="Open ${name(3)}"] img:visible`).waitFor();
    // Pictures are written to the browser's storage a moment after they show.
    const kept = () => page.evaluate(() => new Promise((resolve) => {
      const open = indexedDB.open('pallimor');
      open.onsuccess = () => {
        const count = open.result.transaction('icons').objectStore('icons').count();
        count.onsuccess = () => { resolve(count.result); open.result.close(); };
      };
    }));
    // A guard, not a measure of speed: a busy machine may take a while to keep them.
    for (const until = Date.now() + 60000; (await kept()) < 3 && Date.now() < until;) await page.waitForTimeout(50);
    await page.close();

    const { page: again } = await openDeck(t, PHONE, { context });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    t.after(() => release());
    const icons = [];
    again.on('request', (r) => { if (new URL(r.url()).pathname === '/icon') icons.push(r.url()); });
    await again.route((url) => url.pathname === '/launcher', async (route) => { await held; await route.continue().catch(() => {}); });
    await again.goto(server.pageUrl());
    await again.locator('#apps-grid .app-tile').first().waitFor({ timeout: 30000 });
    assert.deepEqual(await again.locator('#apps-grid .app-name').allInnerTexts(), [name(0), name(3), name(1)]);
    // The icon comes from the browser's own storage, not from the computer.
    await again.locator(`#apps-grid [aria-label="Open ${name(3)}"] img:visible`).waitFor();
    assert.deepEqual(icons, []);
    release();
    await again.waitForSelector('#view-apps .view-body[data-loaded="true"]');
    assert.deepEqual(await again.locator('#apps-grid .app-name').allInnerTexts(), [name(0), name(3), name(1)]);
  });

  test('a second open draws the kept keys before the main script, where the live ones then stand', async (t) => {
    await saveGrid(Array.from({ length: 30 }, (_, i) => i));
    const keys = (page) => page.evaluate(() => [...document.querySelectorAll('#apps-grid .app-tile')].map((k) => {
      const r = k.getBoundingClientRect();
      return `${k.getAttribute('aria-label')} ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}x${Math.round(r.height)}`;
    }));
    // The deck may be drawn again once the bars around it have settled: the keys are read once
    // the kept picture is of the deck shown and they stay where they are.
    const settled = async (page) => {
      await page.locator('#view-apps .view-body[data-loaded="true"]').waitFor();
      for (let last = null; ;) {
        const now = await keys(page);
        const same = await page.evaluate(() => JSON.parse(localStorage.getItem('pallimor.deckPicture') || '{}').style ===
          document.querySelector('#view-apps .view-body').getAttribute('style'));
        if (same && JSON.stringify(now) === JSON.stringify(last)) return now;
        last = now;
        await page.waitForTimeout(300);
      }
    };
    for (const size of ['phone', 'phone landscape']) {
      await t.test(size, async (t) => {
        const { context, page } = await openDeck(t, SIZES[size]);
        await page.goto(server.pageUrl());
        const live = await settled(page);
        await page.close();

        // The page without its main script: only the kept picture can draw keys.
        const { page: early } = await openDeck(t, SIZES[size], { context });
        await early.route((url) => url.pathname === '/', async (route) => {
          const res = await route.fetch();
          const html = (await res.text()).replace(/(<\/script>)<script>[\s\S]*?<\/script>/, '$1');
          assert.ok(html.includes('pallimor.deckPicture') && !html.includes('pallimor.grid'), 'the scripts are not as expected');
          await route.fulfill({ response: res, body: html });
        });
        await early.goto(server.pageUrl());
        assert.deepEqual(await keys(early), live);
        assert.equal(await early.locator('#tab-apps').getAttribute('aria-selected'), 'true');

        // With the main script the live deck takes the picture's place, once.
        const { page: full } = await openDeck(t, SIZES[size], { context });
        await full.goto(server.pageUrl());
        assert.deepEqual(await settled(full), live);
        assert.equal(await full.locator('#apps-grid').count(), 1);
      });
    }
  });

  test('the grid is asked for before the main script arrives, and only once', async (t) => {
    await saveGrid([0, 1, 2]);
    const { page } = await openDeck(t, PHONE);
    const asked = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/launcher') asked.push(r.url()); });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    t.after(() => release());
    // The page is sent in two parts; the second, with the main script, waits.
    await page.route((url) => url.pathname === '/', async (route) => {
      const res = await route.fetch();
      const html = await res.text();
      const main = html.indexOf('</script><script>') + '</script>'.length;
      assert.ok(main > 100, 'the page has no first script');
      await route.fulfill({ response: res, body: html.slice(0, main) });
      await held;
    });
    await page.goto(server.pageUrl(), { waitUntil: 'commit' });
    await page.waitForFunction(() => !!window.pallimorFirst);
    for (const until = Date.now() + 60000; !asked.length && Date.now() < until;) await page.waitForTimeout(50);
    assert.deepEqual(asked.map((u) => new URL(u).search), [`?k=${server.code}`]);

    // The whole page takes up that answer rather than asking again.
    asked.length = 0;
    release();
    await page.unroute('**');
    const { page: whole } = await openDeck(t, PHONE);
    whole.on('request', (r) => { if (new URL(r.url()).pathname === '/launcher') asked.push(r.url()); });
    await whole.goto(server.pageUrl());
    await whole.locator('#view-apps .view-body[data-loaded="true"]').waitFor();
    assert.deepEqual(await whole.locator('#apps-grid .app-name').allInnerTexts(), [name(0), name(1), name(2)]);
    assert.equal(asked.length, 1, `asked ${asked.length} times`);
  });

  test('another screen size or another last tab leaves the kept picture unused', async (t) => {
    await saveGrid([0, 1, 2]);
    const { context, page } = await openDeck(t, PHONE);
    await page.goto(server.pageUrl());
    await page.locator('#view-apps .view-body[data-loaded="true"]').waitFor();
    await page.setViewportSize({ width: 500, height: 844 });
    // A picture of a wider deck would put keys in the wrong places on the phone.
    await page.evaluate(() => {
      const kept = JSON.parse(localStorage.getItem('pallimor.deckPicture'));
      kept.w = 500;
      localStorage.setItem('pallimor.deckPicture', JSON.stringify(kept));
    });
    await page.close();
    const stripped = async (p) => {
      await p.route((url) => url.pathname === '/', async (route) => {
        const res = await route.fetch();
        await route.fulfill({ response: res, body: (await res.text()).replace(/(<\/script>)<script>[\s\S]*?<\/script>/, '$1') });
      });
    };
    const { page: other } = await openDeck(t, PHONE, { context });
    await stripped(other);
    await other.goto(server.pageUrl());
    assert.equal(await other.locator('#apps-grid .app-tile').count(), 0, 'drawn for another screen size');
    assert.equal(await other.locator('#view-apps').isHidden(), true);
    await other.close();

    const { page: stats } = await openDeck(t, PHONE, { context });
    await stats.goto(server.pageUrl());
    await stats.locator('#view-apps .view-body[data-loaded="true"]').waitFor();
    await stats.locator('#tab-stats').click();
    await stats.close();
    const { page: back } = await openDeck(t, PHONE, { context });
    await stripped(back);
    await back.goto(server.pageUrl());
    assert.equal(await back.locator('#apps-grid .app-tile').count(), 0, 'the deck drawn over another tab');
  });
});

describe('the chooser', () => {
  test('deep in a long list the picked app is marked and Save stays in reach', async (t) => {
    await saveGrid([0]);
    const { page } = await openDeck(t, SIZES['small phone']);
    await page.goto(server.pageUrl());
    await page.locator('#apps-edit').click();
    const last = page.getByRole('button', { name: `Add ${name(APP_COUNT - 1)}` });
    await last.scrollIntoViewIfNeeded();
    await last.click();
    const row = page.locator('#apps-all [data-kind="app"] .chooser-row').last();
    assert.equal(await row.getAttribute('data-picked'), 'true');
    assert.match(await row.locator('.pick').innerText(), /Added/);
    assert.ok(await page.evaluate(() => scrollY) > 10000, 'not deep in the list');
    const save = page.locator('#apps-save');
    const box = await save.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 568, `Save is at ${box.y}`);
    await save.click();
    await page.locator('#toast', { hasText: 'Saved 2 apps.' }).waitFor();
    const stored = JSON.parse(await readFile(path.join(server.home, '.pallimor', 'launcher.json'), 'utf8'));
    assert.deepEqual(stored, [entryPath(0), entryPath(APP_COUNT - 1)]);
  });

  test('search hides rows without rebuilding the list', async (t) => {
    await saveGrid([]);
    const { page } = await openDeck(t, PHONE);
    await page.goto(server.pageUrl());
    await page.locator('#apps-choose').click();
    await page.evaluate(() => { window.firstRow = document.querySelector('#apps-all .chooser-row'); });
    await page.locator('#apps-search').fill('App 12');
    assert.deepEqual(await page.locator('#apps-all .chooser-row:visible .label').allInnerTexts(),
      Array.from({ length: 10 }, (_, i) => name(120 + i)));
    await page.locator('#apps-search').fill('');
    await page.getByRole('button', { name: `Add ${name(5)}` }).click();
    assert.ok(await page.evaluate(() => window.firstRow === document.querySelector('#apps-all .chooser-row')),
      'the list was drawn anew');
  });
});

describe('an old iPhone (iOS 12: no Pointer Events)', () => {
  test('holding a key opens the chooser, a tap launches, a drag reorders by touch', async (t) => {
    await saveGrid([0, 1, 2]);
    const noPointer = () => { delete window.PointerEvent; };
    const { page } = await openDeck(t, { ...PHONE, userAgent: IOS12_UA }, { init: noPointer });
    await page.goto(server.pageUrl());
    assert.equal(await page.evaluate(() => typeof window.PointerEvent), 'undefined');
    const launches = [];
    page.on('request', (r) => { if (new URL(r.url()).pathname === '/launch') launches.push(r.postData()); });
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent',
      { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });

    const key = page.getByRole('button', { name: `Open ${name(1)}` });
    await key.waitFor();
    const k = await key.boundingBox();
    await touch('touchStart', k.x + k.width / 2, k.y + k.height / 2);
    // Pressed at once.
    assert.ok(await key.evaluate((n) => n.classList.contains('pressed')));
    await page.locator('#apps-chooser').waitFor();
    await touch('touchEnd');
    assert.deepEqual(await page.locator('#apps-picked .label').allInnerTexts(), [name(0), name(1), name(2)]);

    // Drag the first row below the third by its handle.
    const handle = page.getByRole('button', { name: `Move ${name(0)}`, exact: true });
    const h = await handle.boundingBox();
    const third = await page.locator('#apps-picked .chooser-row').nth(2).boundingBox();
    await touch('touchStart', h.x + h.width / 2, h.y + h.height / 2);
    for (let y = h.y + h.height / 2; y <= third.y + third.height * 0.9; y += 8) await touch('touchMove', h.x + h.width / 2, y);
    await touch('touchEnd');
    assert.deepEqual(await page.locator('#apps-picked .label').allInnerTexts(), [name(1), name(2), name(0)]);
    await page.locator('#apps-save').click();
    await page.locator('#apps-grid').waitFor();
    assert.deepEqual(await page.locator('#apps-grid .app-name').allInnerTexts(), [name(1), name(2), name(0)]);

    // A plain tap launches once.
    await page.getByRole('button', { name: `Open ${name(2)}` }).tap();
    await page.locator('#toast', { hasText: `${name(2)} is opening on the computer.` }).waitFor();
    assert.equal(launches.length, 1, 'the hold launched too, or the tap did not');
  });
});
