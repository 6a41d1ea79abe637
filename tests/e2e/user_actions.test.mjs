// The user's own actions on the deck, against the real program: desktop entries written into
// a scratch actions folder show under "Your actions" in the chooser, and on the deck a
// command that works gets its ✓ while one that fails shows "!" with its exit status.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startServer } from './server.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

let fixture;
let server;
let browser;
let greets;
let breaks;

before(async () => {
  fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-user-actions-e2e-'));
  const actions = path.join(fixture, 'data', 'pallimor', 'actions');
  await mkdir(actions, { recursive: true });
  greets = path.join(actions, 'greets.desktop');
  breaks = path.join(actions, 'breaks.desktop');
  await writeFile(greets, '[Desktop Entry]\nType=Application\nName=Say hi\nExec=true\n');
  await writeFile(breaks, "[Desktop Entry]\nType=Application\nName=Break\nExec=sh -c 'echo no space left >&2; exit 2'\n");
  server = await startServer({
    env: { XDG_DATA_HOME: path.join(fixture, 'data'), XDG_DATA_DIRS: path.join(fixture, 'share') },
  });
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify([greets, breaks]));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (fixture) await rm(fixture, { recursive: true, force: true });
});

test('the user\'s actions show under "Your actions"; a failing one shows "!" and why', async (t) => {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  const hi = page.locator('.app-tile', { hasText: 'Say hi' });
  const broken = page.locator('.app-tile', { hasText: 'Break' });
  await hi.waitFor();

  await broken.click();
  await page.waitForFunction((p) => document.querySelector(`.app-tile[data-path="${p}"]`)
    .getAttribute('data-state') === 'failed', breaks);
  assert.equal(await broken.locator('.key-note').innerText(), 'Exited with status 2: no space left');
  assert.match(await page.locator('#toast').innerText(), /Couldn.t do Break: Exited with status 2/);

  await hi.click();
  await page.waitForFunction((p) => document.querySelector(`.app-tile[data-path="${p}"]`)
    .getAttribute('data-state') === 'launched', greets);

  await page.locator('#apps-edit').click();
  const section = page.locator('#apps-all .chooser-list[data-kind="user"]');
  assert.deepEqual(await page.locator('#apps-all h2:visible').allInnerTexts(), ['Sound', 'Media', 'Presentation', 'Session', 'Your actions']);
  assert.deepEqual(await section.locator('.chooser-row .label').allInnerTexts(), ['Break', 'Say hi']);
});
