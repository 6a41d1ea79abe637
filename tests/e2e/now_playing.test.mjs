// The Media view against the real program, with a stand-in playerctl (and dbus-send) first on
// PATH: it prints a fixture track in the poll's format and logs every command it is given.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startServer } from './server.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
// A 1×1 PNG: the cover the fixture track names with a file:// URL.
const COVER = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

let tools;
let server;
let browser;

// One player record: name, instance, status, title, artist, album, length (µs), position
// (µs), art URL, track id.
function record(fields) {
  return fields.join('\x1f') + '\x1e\n';
}

async function playing(fields) {
  await writeFile(path.join(tools, 'now'), fields ? record(fields) : '');
}

const track = (id, status, title) => ['spotify', 'spotify', status, title, 'Fixture Artist', 'Fixture Album',
  '215400000', '61000000', `file://${path.join(tools, 'cover.png')}`, id];

before(async () => {
  tools = await mkdtemp(path.join(os.tmpdir(), 'pallimor-media-tools-'));
  await writeFile(path.join(tools, 'cover.png'), COVER);
  const script = async (name, body) => {
    const file = path.join(tools, name);
    await writeFile(file, `#!/bin/sh\n${body}\n`);
    await chmod(file, 0o755);
  };
  await script('playerctl', [
    `[ "$1" = --all-players ] && exec cat ${quote(path.join(tools, 'now'))}`,
    `echo "$*" >> ${quote(path.join(tools, 'commands'))}`,
  ].join('\n'));
  await script('dbus-send', `echo "dbus-send $*" >> ${quote(path.join(tools, 'commands'))}`);
  await playing(track('/com/spotify/track/one', 'Playing', 'Fixture Song'));
  server = await startServer({ env: { PATH: `${tools}:${process.env.PATH}` } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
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

  // The computer says 1:01 every time; the bar runs on between its answers.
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
  assert.deepEqual((await commands()).slice(before), [
    '--player=spotify play-pause',
    '--player=spotify next',
    '--player=spotify previous',
    'dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.spotify /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Raise',
  ]);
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
