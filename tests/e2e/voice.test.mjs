// Voice notes in a real browser against the real program: Chromium's fake microphone plays
// speech made by flite; the page records it, the computer writes it down (live over the
// media socket while recording, then from the upload), and the edited text becomes a note
// file.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { watch } from 'node:fs';
import { mkdtemp, readdir, readFile, rm, mkdir } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { SCREENS, startServer } from './server.mjs';
import { launchBrowser, SIZES, watchedPage } from './browser.mjs';

let work;
let server;
let browser;

before(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), 'pallimor-voice-'));
  const speech = path.join(work, 'speech.wav');
  execFileSync('flite', ['-voice', 'kal16', '-t', 'Remember to buy milk and bread tomorrow.', '-o', speech]);
  server = await startServer({ env: { TMPDIR: work } });
  browser = await launchBrowser({ args: [
    '--use-fake-ui-for-media-stream',
    '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${speech}`,
  ] });
  await mkdir(SCREENS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

function secureUrl() { return `https://127.0.0.1:${server.port + 2}/#k=${server.code}`; }

async function voicePage(t, options = {}, script = null) {
  const { page } = await watchedPage(t, browser, { ignoreHTTPSErrors: true, ...options });
  if (script) await page.addInitScript(script);
  await page.goto(secureUrl());
  await page.locator('#status[data-state="connected"]').waitFor();
  await page.locator('#tab-voice').click();
  await page.locator('#voice-record').waitFor();
  return page;
}

async function notes() {
  try { return (await readdir(path.join(server.home, 'Notes'))).sort(); } catch { return []; }
}

// Records for `ms` and waits for the answer; returns the text box's value.
async function recordFor(page, ms) {
  await page.locator('#voice-record').click();
  await page.locator('.voice[data-state="recording"]').waitFor();
  // The meter moves with the speech.
  await page.waitForFunction(() => Number(document.querySelector('#voice-meter').getAttribute('aria-valuenow')) > 5);
  await page.waitForTimeout(ms);
  await page.locator('#voice-record').click();
  await page.locator('.voice[data-state="idle"]').waitFor({ timeout: 60000 });
  return page.locator('#voice-text').inputValue();
}

test('record, the words come back, edit, save: a note file with the text in Markdown', async (t) => {
  // Opening the view asks the computer to load its speech engine before the first word.
  const { page: probe } = await watchedPage(t, browser, { ignoreHTTPSErrors: true });
  const prepared = probe.waitForRequest((r) => r.method() === 'POST' && /\/transcribe\?.*prepare=1/.test(r.url()));
  await probe.goto(secureUrl());
  await probe.locator('#tab-voice').click();
  assert.equal((await (await prepared).response()).status(), 200);
  await probe.close();

  const page = await voicePage(t);
  const heard = await recordFor(page, 4500);
  assert.match(heard, /milk/, `heard: ${heard}`);
  assert.equal(await page.locator('#voice-message').getAttribute('data-kind'), '');
  // The recording's temporary file is gone once the text is back.
  assert.deepEqual((await readdir(work)).filter((f) => f.startsWith('zevo-note-')), []);

  const edited = `Shopping: ${heard}\nand eggs`;
  await page.locator('#voice-text').fill(edited);
  await page.locator('#voice-save').click();
  await page.locator('#toast-text', { hasText: 'Saved as a note' }).waitFor();
  assert.equal(await page.locator('#voice-text').inputValue(), '');
  assert.ok(await page.locator('#voice-save').isDisabled());
  const files = await notes();
  assert.equal(files.length, 1);
  assert.match(files[0], /^\d{4}-\d\d-\d\d \d\d-\d\d-\d\d Shopping /);
  // As Markdown: the line break a hard one, nothing in the words read as markup.
  assert.equal(await readFile(path.join(server.home, 'Notes', files[0]), 'utf8'), `Shopping: ${heard}\\\nand eggs`);
});

// The recordings the computer decodes from uploads: the transcriber writes each to a file first.
function decodedRecordings(t) {
  const decoded = [];
  const watcher = watch(work, (event, name) => {
    if (name && name.startsWith('zevo-note-') && !decoded.includes(name)) decoded.push(name);
  });
  t.after(() => watcher.close());
  return decoded;
}

test('the words appear while recording, the final text at once, and the upload of it is not decoded again', async (t) => {
  const page = await voicePage(t);
  const decoded = decodedRecordings(t);
  await page.locator('#voice-record').click();
  await page.locator('.voice[data-state="recording"]').waitFor();
  const words = () => document.querySelector('.voice').getAttribute('data-state') === 'recording' &&
    /milk/i.test(document.querySelector('#voice-text').value);
  await page.waitForFunction(words, null, { timeout: 30000 });
  const partial = await page.locator('#voice-text').inputValue();
  assert.ok(!/\.$/.test(partial), `words so far, not yet a sentence: ${partial}`);
  assert.equal(await page.locator('#voice-text').getAttribute('readonly'), '');
  await page.locator('#voice-record').click();
  await page.locator('.voice[data-state="idle"]').waitFor({ timeout: 60000 });
  const heard = await page.locator('#voice-text').inputValue();
  assert.match(heard, /^Remember .*milk.*\.$/, `heard: ${heard}`);
  assert.deepEqual(decoded, []);
  assert.equal(await page.locator('#voice-text').getAttribute('readonly'), null);

  const earlier = await notes();
  await page.locator('#voice-save').click();
  await page.locator('#toast-text', { hasText: 'Saved as a note' }).waitFor();
  const added = (await notes()).filter((f) => !earlier.includes(f));
  assert.equal(added.length, 1);
  assert.equal(await readFile(path.join(server.home, 'Notes', added[0]), 'utf8'), heard);
});

test('a socket dropped mid-note: the words heard stay, the next go on after them, the upload gives the whole', async (t) => {
  // The page's sockets, for the test to drop.
  const page = await voicePage(t, {}, () => {
    const Real = window.WebSocket;
    window.openSockets = [];
    window.WebSocket = class extends Real {
      constructor(...args) { super(...args); window.openSockets.push(this); }
    };
  });
  const decoded = decodedRecordings(t);
  const text = () => page.locator('#voice-text').inputValue();
  await page.locator('#voice-record').click();
  await page.waitForFunction(() => /milk/i.test(document.querySelector('#voice-text').value), null, { timeout: 30000 });
  await page.evaluate(() => window.openSockets.forEach((s) => s.close()));
  const kept = await text();
  // Back on a new connection, the words go on after those kept.
  await page.waitForFunction((k) => {
    const now = document.querySelector('#voice-text').value;
    return now.startsWith(k) && now.length > k.length + 3 && window.openSockets.length === 2;
  }, kept, { timeout: 30000 });
  await page.locator('#voice-record').click();
  await page.locator('.voice[data-state="idle"]').waitFor({ timeout: 60000 });
  // The live words were two dictations, not the recording: the upload was decoded afresh.
  const heard = await text();
  assert.match(heard, /^Remember .*milk.*\.$/, `heard: ${heard}`);
  assert.equal(decoded.length, 1);
  assert.equal(await page.locator('#voice-message').getAttribute('data-kind'), '');
});

test('without WebSocket the upload alone writes the note down', async (t) => {
  const page = await voicePage(t, {}, () => { delete window.WebSocket; });
  const decoded = decodedRecordings(t);
  const heard = await recordFor(page, 3000);
  assert.match(heard, /milk/, `heard: ${heard}`);
  assert.equal(decoded.length, 1);
});

test('Open notes asks the computer to show them; a server message is shown as it comes', async (t) => {
  const page = await voicePage(t);
  await page.locator('#voice-open').click();
  await page.locator('#toast-text', { hasText: 'Opening the notes on the computer' }).waitFor();
  // A blank note is refused by the computer and the page says why (Save stays off for blank
  // text, so the request is made directly).
  const refused = await page.evaluate(() => window.pallimor.api('/note', { method: 'POST', form: { text: '  ' } })
    .then(() => 'ok', (err) => `${err.status} ${err.message}`));
  assert.equal(refused, '400 empty note');
});

test('plain HTTP: the view explains how to open the secure link', async (t) => {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  await page.locator('#tab-voice').click();
  const panel = page.locator('#view-voice [data-secure-panel]');
  await panel.waitFor();
  assert.equal(await panel.locator(`a[href="${secureUrl()}"]`).count(), 1);
  assert.equal(await page.locator('#voice-record').count(), 0);
});

test('pictures of the view at each size, light and dark', async (t) => {
  for (const [size, device] of Object.entries(SIZES)) {
    for (const scheme of ['light', 'dark']) {
      const page = await voicePage(t, { ...device, colorScheme: scheme });
      const shot = (what) => page.screenshot({
        path: path.join(SCREENS, `${size.replace(/ /g, '-')}-${device.viewport.width}x${device.viewport.height}-${scheme}-${what}.png`),
      });
      await shot('voice');
      await page.locator('#voice-record').click();
      await page.waitForFunction(() => Number(document.querySelector('#voice-meter').getAttribute('aria-valuenow')) > 5);
      await shot('voice-recording');
      await page.waitForTimeout(1500);
      await page.locator('#voice-record').click();
      await page.locator('.voice[data-state="idle"]').waitFor({ timeout: 60000 });
      await shot('voice-heard');
      // Every button stays reachable and at least 44 px tall.
      for (const id of ['#voice-record', '#voice-save', '#voice-open']) {
        const box = await page.locator(id).boundingBox();
        assert.ok(box.height >= 44 && box.y + box.height <= device.viewport.height + 400, `${id} at ${size}`);
      }
    }
  }
});
