// How the deck is laid out on each device, against the real program: a device's own order,
// pages and page names stay on that device and over the computer's shared grid, which they
// never change; and key names have room on every screen size.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startServer } from './server.mjs';
import { launchBrowser, PHONE, SIZES, watchedPage } from './browser.mjs';

const NAMES = ['Files', 'Calculator', 'Character Map', 'LibreOffice Writer', 'Terminal', 'Text Editor'];

let fixture;
let server;
let browser;
let grid;

const entry = (name) => path.join(fixture, 'share', 'applications', `${name.replace(/ /g, '-')}.desktop`);

before(async () => {
  fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-layout-e2e-'));
  await mkdir(path.join(fixture, 'share', 'applications'), { recursive: true });
  for (const name of NAMES) await writeFile(entry(name), `[Desktop Entry]\nType=Application\nName=${name}\nExec=true\n`);
  server = await startServer({
    env: { XDG_DATA_DIRS: path.join(fixture, 'share'), XDG_DATA_HOME: path.join(fixture, 'user') },
  });
  grid = path.join(server.home, '.pallimor', 'launcher.json');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (fixture) await rm(fixture, { recursive: true, force: true });
});

const saveGrid = (names) => writeFile(grid, JSON.stringify(names.map(entry)));

async function device(t, options = {}) {
  const { context, page } = await watchedPage(t, browser, { ...PHONE, ...options });
  const saves = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/launcher' && r.method() === 'POST') saves.push(r.url());
  });
  return { context, page, saves };
}

async function openDeck(page) {
  await page.goto(server.pageUrl());
  await page.waitForSelector('#view-apps .view-body[data-loaded="true"]');
  await page.locator('#apps-grid .app-tile').first().waitFor();
}

// The deck's pages as the device shows them: [name, [key names]].
function pages(page) {
  return page.locator('#apps-grid .deck-page').evaluateAll((list) => list.map((p) =>
    [p.getAttribute('data-name'), [...p.querySelectorAll('.app-name')].map((n) => n.textContent)]));
}

describe('each device arranges its own pages', () => {
  test('kept on the device, over the shared grid, never saved to the computer; reset follows the computer again', async (t) => {
    await saveGrid(['Files', 'Calculator', 'Character Map', 'LibreOffice Writer']);
    const before = await readFile(grid, 'utf8');
    const phone = await device(t);
    await openDeck(phone.page);
    await phone.page.locator('#apps-arrange-open').click();
    await phone.page.locator('#apps-arrange').waitFor();

    // Calculator first, a new page from LibreOffice Writer, and both pages named.
    const earlier = phone.page.getByRole('button', { name: 'Move Calculator earlier' });
    await earlier.click();
    assert.ok(await earlier.evaluate((b) => b.disabled), 'the first key can still move earlier');
    assert.equal(await phone.page.evaluate(() => document.activeElement.getAttribute('aria-label')),
      'Move Calculator later', 'focus left the key that moved');
    await phone.page.getByRole('button', { name: 'New page from LibreOffice Writer' }).click();
    await phone.page.getByRole('textbox', { name: 'Name of page 1' }).fill('Work');
    await phone.page.getByRole('textbox', { name: 'Name of page 2' }).fill('Tools');
    // Across a page break and back again.
    await phone.page.getByRole('button', { name: 'Move Character Map later' }).click();
    assert.equal(await phone.page.locator('.arrange-page').nth(1).locator('.label').first().innerText(), 'Character Map');
    await phone.page.getByRole('button', { name: 'Move Character Map earlier' }).click();
    await phone.page.getByRole('button', { name: 'Done' }).click();

    const arranged = [['Work', ['Calculator', 'Files', 'Character Map']], ['Tools', ['LibreOffice Writer']]];
    assert.deepEqual(await pages(phone.page), arranged);
    assert.equal(await phone.page.locator('#apps-page-name').innerText(), 'Work');
    assert.equal(await phone.page.locator('#apps-dots .dot').nth(1).getAttribute('aria-label'), 'Page 2 of 2: Tools');
    await phone.page.reload();
    await openDeck(phone.page);
    assert.deepEqual(await pages(phone.page), arranged, 'the arrangement was not kept');

    // Another device still gets the computer's grid, which nothing changed.
    const tablet = await device(t, SIZES.tablet);
    await openDeck(tablet.page);
    assert.deepEqual(await pages(tablet.page), [['', ['Files', 'Calculator', 'Character Map', 'LibreOffice Writer']]]);
    assert.equal(await readFile(grid, 'utf8'), before);
    assert.deepEqual([...phone.saves, ...tablet.saves], []);
    // The chooser says which device has an order of its own.
    for (const [who, own] of [[phone, true], [tablet, false]]) {
      await who.page.locator('#apps-edit').click();
      assert.equal(await who.page.locator('#apps-own-order').isVisible(), own);
      await who.page.getByRole('button', { name: 'Cancel' }).click();
    }

    // The computer's grid changes: a key goes, two come, at the end of the arranged last page.
    await saveGrid(['Files', 'Character Map', 'LibreOffice Writer', 'Terminal', 'Text Editor']);
    await phone.page.reload();
    await openDeck(phone.page);
    assert.deepEqual(await pages(phone.page),
      [['Work', ['Files', 'Character Map']], ['Tools', ['LibreOffice Writer', 'Terminal', 'Text Editor']]]);

    // Back to the computer's layout: one page in its order, and its later reorders followed.
    await phone.page.locator('#apps-arrange-open').click();
    await phone.page.getByRole('button', { name: 'Reset to the computer\u2019s layout' }).click();
    assert.equal(await phone.page.locator('.arrange-page').count(), 1);
    await phone.page.getByRole('button', { name: 'Done' }).click();
    await saveGrid(['Text Editor', 'Files', 'Character Map', 'LibreOffice Writer', 'Terminal']);
    await phone.page.reload();
    await openDeck(phone.page);
    assert.deepEqual(await pages(phone.page),
      [['', ['Text Editor', 'Files', 'Character Map', 'LibreOffice Writer', 'Terminal']]]);
    assert.deepEqual(phone.saves, []);
  });

  test('Cancel keeps the arrangement as it was', async (t) => {
    await saveGrid(['Files', 'Calculator']);
    const { page } = await device(t);
    await openDeck(page);
    await page.locator('#apps-arrange-open').click();
    await page.getByRole('button', { name: 'Move Calculator earlier' }).click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(await pages(page), [['', ['Files', 'Calculator']]]);
  });

  test('on a phone on its side the editor keeps Done and the move buttons in view', async (t) => {
    await saveGrid(NAMES);
    const { page } = await device(t, SIZES['phone landscape']);
    await openDeck(page);
    await page.locator('#apps-arrange-open').click();
    for (const control of [page.getByRole('button', { name: 'Done' }), page.getByRole('button', { name: 'Move Calculator earlier' })]) {
      const box = await control.boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 390 && box.x + box.width <= 844, 'out of view');
      assert.ok(box.width >= 44 && box.height >= 44, 'smaller than a finger');
    }
  });
});

test('key names have room for their two lines at every size', async (t) => {
  await saveGrid(NAMES);
  for (const [size, options] of Object.entries(SIZES)) {
    await t.test(size, async (t) => {
      const { page } = await device(t, options);
      await openDeck(page);
      const cramped = await page.locator('#apps-grid .app-tile').evaluateAll((keys) => keys.flatMap((key) => {
        const label = key.querySelector('.app-name').getBoundingClientRect();
        const box = key.getBoundingClientRect();
        // Clear of the key's rounded bottom edge, not merely inside it.
        return label.bottom > box.bottom - 6 || label.top < box.top ? [`${key.title}: ${Math.round(box.bottom - label.bottom)} px`] : [];
      }));
      assert.deepEqual(cramped, []);
    });
  }
});
