// The Media view against the real program, with a stand-in MPRIS player on a private
// session bus: the test sets its track and status, and it logs every method it is called with.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { repoRoot, startServer } from './server.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

// A 1×1 PNG: the cover the fixture track names with a file:// URL.
const COVER = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let tools;
let bus;
let player;
let server;
let browser;

async function playing(state) {
  await writeFile(path.join(tools, 'state'), JSON.stringify(state ?? {}));
}

const track = (trackid, status, title) => ({
  status, title, trackid, artist: 'Fixture Artist', album: 'Fixture Album',
  length: 215400000, position: 61000000, artUrl: `file://${path.join(tools, 'cover.png')}`,
});

// Starts `command` and waits for the first line it prints.
async function started(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`${command} ended (${code}) before it was ready`)));
  });
  return { child, first };
}

before(async () => {
  tools = await mkdtemp(path.join(os.tmpdir(), 'pallimor-media-tools-'));
  await writeFile(path.join(tools, 'cover.png'), COVER);
  await playing(track('/com/spotify/track/one', 'Playing', 'Fixture Song'));
  bus = await started('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env);
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.first.trim() };
  player = await started('/usr/bin/python3', [path.join(repoRoot, 'tests', 'support', 'mpris_player.py'), 'spotify',
    path.join(tools, 'state'), path.join(tools, 'commands')], env);
  server = await startServer({ env: { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  player?.child.kill();
  bus?.child.kill();
  if (tools) await rm(tools, { recursive: true, force: true });
});

async function openMedia(t) {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  await page.locator('#tab-now-playing').click();
  return page;
}

const commands = async () => (await readFile(path.join(tools, 'commands'), 'utf8').catch(() => '')).split('\n').filter(Boolean);

async function until(check, what, limit = 15000) {
  const deadline = Date.now() + limit;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('shows the playing track with its cover and a moving progress bar', async (t) => {
  await playing(track('/com/spotify/track/one', 'Playing', 'Fixture Song'));
  const page = await openMedia(t);
  await page.waitForSelector('#now-playing-card[data-state="playing"]');
  assert.equal(await page.locator('#now-playing-title').innerText(), 'Fixture Song');
  assert.equal(await page.locator('#now-playing-artist').innerText(), 'Fixture Artist');
  assert.equal(await page.locator('#now-playing-album').innerText(), 'Fixture Album');
  assert.equal(await page.locator('#now-playing-app').innerText(), 'spotify');
  assert.equal(await page.locator('#now-playing-duration').innerText(), '3:35');
  assert.equal(await page.locator('#now-playing-playpause').getAttribute('aria-label'), 'Pause');

  // The cover is the fixture's picture, asked for with this track's id.
  await page.waitForSelector('#now-playing-art:not([hidden])');
  const width = await page.locator('#now-playing-art').evaluate((img) => img.naturalWidth);
  assert.equal(width, 1);
  const firstSrc = await page.locator('#now-playing-art').getAttribute('src');

  // The player said 1:01 when the track began; the position runs on from there.
  const progress = page.locator('#now-playing-progress');
  await until(async () => Number(await progress.getAttribute('aria-valuenow')) >= 62, 'the bar to move on');
  assert.equal(await progress.getAttribute('aria-valuemax'), '215');

  // A new track: new words, and its cover is fetched anew.
  await playing(track('/com/spotify/track/two', 'Paused', 'Second Song'));
  await page.waitForSelector('#now-playing-card[data-state="paused"]');
  assert.equal(await page.locator('#now-playing-title').innerText(), 'Second Song');
  assert.equal(await page.locator('#now-playing-playpause').getAttribute('aria-label'), 'Play');
  await until(async () => (await page.locator('#now-playing-art').getAttribute('src')) !== firstSrc, 'a new cover address');
  assert.match(await page.locator('#now-playing-art').getAttribute('src'), /^\/artwork\?k=.*&t=/);
  await page.waitForSelector('#now-playing-art:not([hidden])');
});

test('the buttons send their commands and answer the tap at once', async (t) => {
  await playing(track('/com/spotify/track/one', 'Playing', 'Fixture Song'));
  const page = await openMedia(t);
  await page.waitForSelector('#now-playing-card[data-state="playing"]');
  const before = (await commands()).length;

  await page.locator('#now-playing-playpause').click();
  // The button turns before the computer has answered.
  assert.equal(await page.locator('#now-playing-playpause').getAttribute('aria-label'), 'Play');
  await until(async () => (await commands()).length === before + 1, 'play-pause');
  await page.locator('#now-playing-next').click();
  await until(async () => (await commands()).length === before + 2, 'next');
  await page.locator('#now-playing-previous').click();
  await until(async () => (await commands()).length === before + 3, 'previous');
  await page.locator('#now-playing-open').click();
  await until(async () => (await commands()).length === before + 4, 'open');
  assert.deepEqual((await commands()).slice(before), ['PlayPause', 'Next', 'Previous', 'Raise']);
  assert.match(await page.locator('#now-playing-message').innerText(), /Opening the player/);
});

test('an empty state when nothing plays', async (t) => {
  await playing(null);
  const page = await openMedia(t);
  await page.waitForSelector('#now-playing-card[data-state="empty"]');
  assert.equal(await page.locator('#now-playing-empty').isVisible(), true);
  assert.match(await page.locator('#now-playing-empty').innerText(), /Nothing playing/);
  assert.equal(await page.locator('#now-playing-playpause').isDisabled(), true);
  assert.equal(await page.locator('#now-playing-open').isEnabled(), true);
});
