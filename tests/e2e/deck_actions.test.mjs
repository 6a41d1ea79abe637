// Action keys on the deck against the real program and a private PulseAudio daemon: keys
// show the volume and mute state and follow a tap at once; a launch shows ✓ only once the
// computer says it worked, and a failure shows "!" with the computer's message; the chooser
// groups apps and actions by kind and searches them all.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmod, mkdir, mkdtemp, rm, unlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startServer } from './server.mjs';
import { startPulse } from './pulse.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

const run = promisify(execFile);

let fixture;
let pulse;
let server;
let browser;
let fine;
let doomed;
let doomedProgram;

async function pactl(...args) {
  const { stdout } = await run('pactl', [`--server=${pulse.server}`, ...args]);
  return stdout;
}

async function volume() {
  const match = /(\d+)%/.exec(await pactl('get-sink-volume', 'BlackHole'));
  return match ? Number(match[1]) : -1;
}

before(async () => {
  fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-actions-e2e-'));
  const entries = path.join(fixture, 'share', 'applications');
  await mkdir(entries, { recursive: true });
  doomedProgram = path.join(fixture, 'doomed.sh');
  await writeFile(doomedProgram, '#!/bin/sh\nexit 0\n');
  await chmod(doomedProgram, 0o755);
  fine = path.join(entries, 'fine.desktop');
  doomed = path.join(entries, 'doomed.desktop');
  await writeFile(fine, '[Desktop Entry]\nType=Application\nName=Fine\nExec=true\n');
  await writeFile(doomed, `[Desktop Entry]\nType=Application\nName=Doomed\nExec=${doomedProgram}\n`);
  pulse = await startPulse();
  await pactl('set-sink-volume', 'BlackHole', '50%');
  server = await startServer({ env: { XDG_DATA_DIRS: path.join(fixture, 'share'), PULSE_SERVER: pulse.server } });
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'),
    JSON.stringify(['pallimor:volume-up', 'pallimor:mute', fine, doomed]));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await pulse?.stop();
  if (fixture) await rm(fixture, { recursive: true, force: true });
});

// Every state a key takes, from the moment the page is drawn.
function recordKeyStates(page) {
  return page.addInitScript(() => {
    window.keyStates = {};
    new MutationObserver((changes) => changes.forEach((c) => {
      const label = c.target.querySelector && c.target.querySelector('.app-name');
      if (!label) return;
      (window.keyStates[label.textContent] = window.keyStates[label.textContent] || []).push(c.target.getAttribute('data-state'));
    })).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
  });
}

test('action keys show their state and follow a tap at once', async (t) => {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  const up = page.locator('.app-tile', { hasText: 'Volume up' });
  const mute = page.locator('.app-tile', { hasText: 'Mute' });
  await up.locator('.key-state', { hasText: '50%' }).waitFor();
  assert.equal(await up.getAttribute('aria-label'), 'Volume up, 50%');
  assert.equal(await mute.locator('.key-state').isVisible(), false, 'a sound that is on is not marked');

  await up.click();
  await up.locator('.key-state', { hasText: '55%' }).waitFor({ timeout: 3000 });
  await page.waitForFunction(() => document.querySelector('.app-tile[data-path="pallimor:volume-up"]')
    .getAttribute('data-state') === 'launched');
  assert.equal(await volume(), 55);

  await mute.click();
  await mute.locator('.key-state', { hasText: 'Muted' }).waitFor({ timeout: 3000 });
  assert.match(await pactl('get-sink-mute', 'BlackHole'), /yes/);

  // A change made on the computer shows within the refresh.
  await pactl('set-sink-volume', 'BlackHole', '30%');
  await up.locator('.key-state', { hasText: '30%' }).waitFor({ timeout: 5000 });
});

test('a launch that fails shows "!" with the message, never ✓', async (t) => {
  const { context, page } = await watchedPage(t, browser);
  await recordKeyStates(context);
  await page.goto(server.pageUrl());
  const key = page.getByRole('button', { name: 'Open Doomed' });
  await key.waitFor();
  // Its program goes after the computer listed it: the POST is still "ok", the launch fails.
  await unlink(doomedProgram);
  t.after(() => writeFile(doomedProgram, '#!/bin/sh\nexit 0\n').then(() => chmod(doomedProgram, 0o755)));
  await key.click();
  await page.waitForFunction(() => document.querySelector('.app-tile[data-path$="doomed.desktop"]')
    .getAttribute('data-state') === 'failed');
  const note = await key.locator('.key-note').innerText();
  assert.ok(note.length > 0, 'the key does not say why');
  assert.match(await page.locator('#toast').innerText(), /Couldn.t open Doomed: /);
  assert.ok(!(await page.evaluate(() => window.keyStates.Doomed)).includes('launched'), 'the key showed ✓');

  // An app that does open gets its ✓, and only then the message that it is opening.
  const fineKey = page.getByRole('button', { name: 'Open Fine' });
  await fineKey.click();
  await page.locator('#toast', { hasText: 'Fine is opening on the computer.' }).waitFor();
  assert.deepEqual((await page.evaluate(() => window.keyStates.Fine)).slice(0, 2), ['launching', 'launched']);
});

test('the chooser has a section per kind, searched together', async (t) => {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  await page.getByRole('button', { name: 'Open Fine' }).waitFor();
  await page.locator('#apps-edit').click();
  const headings = () => page.locator('#apps-all h2:visible').allInnerTexts();
  assert.deepEqual(await headings(), ['Apps', 'Sound', 'Media', 'Presentation', 'Session']);
  await page.locator('#apps-search').fill('vol');
  assert.deepEqual(await headings(), ['Sound']);
  assert.deepEqual(await page.locator('#apps-all .chooser-row:visible .label').allInnerTexts(), ['Volume up', 'Volume down']);
  await page.locator('#apps-search').fill('slide');
  assert.deepEqual(await page.locator('#apps-all .chooser-row:visible .label').allInnerTexts(), ['Next slide', 'Previous slide']);
});
