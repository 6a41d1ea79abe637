// The Apps view against the real program, with fixture desktop entries found through
// XDG_DATA_DIRS: choose apps, see their icons, tap to launch, hold to edit.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { watch } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startServer } from './server.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

const ICON = path.join(repoRoot, 'tests', 'fixtures', 'apps', 'cyan-48.png');

let fixture;
let server;
let browser;
let marker;

function desktopEntry(name, exec, extra = '') {
  return `[Desktop Entry]\nType=Application\nName=${name}\nExec=${exec}\n${extra}`;
}

before(async () => {
  fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-apps-e2e-'));
  const entries = path.join(fixture, 'share', 'applications');
  await mkdir(entries, { recursive: true });
  await mkdir(path.join(fixture, 'out'));
  marker = path.join(fixture, 'out', 'launched');
  const script = path.join(fixture, 'launched.sh');
  await writeFile(script, '#!/bin/sh\necho launched > "$1.part" && mv "$1.part" "$1"\n');
  await chmod(script, 0o755);
  await writeFile(path.join(entries, 'marker.desktop'), desktopEntry('Marker', `${script} ${marker}`, `Icon=${ICON}\n`));
  await writeFile(path.join(entries, 'notes.desktop'), desktopEntry('Notes Pad', 'true'));
  await writeFile(path.join(entries, 'calc.desktop'), desktopEntry('Calculator', 'true'));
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

async function openApps(t) {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  await page.locator('#tab-apps').click();
  return page;
}

// Resolves once `file` exists (the launched script renames it into place).
function fileAppears(file, timeout = 10000) {
  return new Promise((resolve, reject) => {
    const watcher = watch(path.dirname(file), () => {
      if (existsSync(file)) { finish(); resolve(); }
    });
    const timer = setTimeout(() => { finish(); reject(new Error(`${file} did not appear`)); }, timeout);
    function finish() { clearTimeout(timer); watcher.close(); }
    if (existsSync(file)) { finish(); resolve(); }
  });
}

test('an empty grid invites choosing; the chooser searches, saves and says how many were kept', async (t) => {
  const page = await openApps(t);
  await page.locator('#apps-choose').click();
  await page.locator('#apps-search').fill('calc');
  // Search hides the rows that do not match (the actions have sections of their own).
  const rows = page.locator('#apps-all [data-kind="app"] .chooser-row:visible');
  assert.deepEqual(await rows.locator('.label').allInnerTexts(), ['Calculator']);
  await page.locator('#apps-search').fill('');
  assert.deepEqual(await rows.locator('.label').allInnerTexts(), ['Calculator', 'Marker', 'Notes Pad']);

  await page.getByRole('button', { name: 'Add Marker' }).click();
  await page.getByRole('button', { name: 'Add Calculator' }).click();
  // Drag Calculator above Marker by its handle, with the mouse.
  const handle = await page.getByRole('button', { name: 'Move Calculator', exact: true }).boundingBox();
  const first = await page.locator('#apps-picked .chooser-row').first().boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2, first.y + 4, { steps: 8 });
  await page.mouse.up();
  assert.deepEqual(await page.locator('#apps-picked .label').allInnerTexts(), ['Calculator', 'Marker']);
  await page.locator('#apps-save').click();
  await page.locator('#toast', { hasText: 'Saved 2 apps.' }).waitFor();

  const stored = JSON.parse(await readFile(path.join(server.home, '.pallimor', 'launcher.json'), 'utf8'));
  assert.deepEqual(stored.map((p) => path.basename(p)), ['calc.desktop', 'marker.desktop']);
  assert.deepEqual(await page.locator('#apps-grid .app-name').allInnerTexts(), ['Calculator', 'Marker']);
});

test('the grid shows the app\u2019s icon, a tap launches it, holding opens the chooser', async (t) => {
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'),
    JSON.stringify([path.join(fixture, 'share', 'applications', 'marker.desktop')]));
  const page = await openApps(t);
  const launches = [];
  page.on('request', (req) => { if (new URL(req.url()).pathname === '/launch') launches.push(req.postData()); });
  const tile = page.getByRole('button', { name: 'Open Marker' });
  const img = tile.locator('img');
  await img.waitFor({ state: 'visible' });
  // The icon is the fixture picture, drawn by the computer at least as sharp as the key shows it.
  const pixel = await img.evaluate((image) => {
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(image, 0, 0);
    const half = Math.floor(image.naturalWidth / 2);
    return { w: image.naturalWidth, h: image.naturalHeight, shown: image.getBoundingClientRect().width * devicePixelRatio,
      rgba: Array.from(g.getImageData(half, half, 1, 1).data) };
  });
  assert.equal(pixel.w, pixel.h);
  assert.ok(pixel.w >= pixel.shown, `a ${pixel.w}-pixel picture shown ${pixel.shown} pixels wide`);
  assert.deepEqual(pixel.rgba, [0x22, 0xd3, 0xee, 255]);

  assert.equal(existsSync(marker), false);
  const appeared = fileAppears(marker);
  await tile.click();
  await appeared;
  await page.locator('#toast', { hasText: 'Marker is opening on the computer.' }).waitFor();

  assert.equal(launches.length, 1);

  // Holding a tile opens the chooser, not a second launch.
  const box = await tile.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.locator('#apps-chooser').waitFor();
  await page.mouse.up();
  assert.deepEqual(await page.locator('#apps-picked .label').allInnerTexts(), ['Marker']);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('#apps-grid').waitFor();
  // Requests leave in order: once a later one is answered, a launch from the hold would show.
  await page.evaluate(() => window.pallimor.apiJSON('/launcher'));
  assert.equal(launches.length, 1, 'holding launched the app');
});
