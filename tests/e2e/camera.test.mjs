// The Camera view on the secure page in Chromium with a fake camera and microphone: both
// stream to the real program, which serves the pictures at /camera.jpg and plays the sound
// into a PulseAudio sink of the test's own. Also its pictures at each size, light and dark.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { SCREENS, startServer } from './server.mjs';
import { launchBrowser, SIZES, watchedPage } from './browser.mjs';
import { rms, startPulse } from './pulse.mjs';

let pulse;
let server;
let browser;
let folder;

// Two seconds of a 440 Hz tone as a 48 kHz mono WAV file, for the fake microphone.
function toneWav(seconds = 2, rate = 48000) {
  const frames = seconds * rate;
  const wav = Buffer.alloc(44 + frames * 2);
  wav.write('RIFF', 0); wav.writeUInt32LE(36 + frames * 2, 4); wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24); wav.writeUInt32LE(rate * 2, 28); wav.writeUInt16LE(2, 32); wav.writeUInt16LE(16, 34);
  wav.write('data', 36); wav.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) wav.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * 440 * i / rate)), 44 + 2 * i);
  return wav;
}

before(async () => {
  folder = await mkdtemp(path.join(os.tmpdir(), 'pallimor-camera-'));
  const wav = path.join(folder, 'tone.wav');
  await writeFile(wav, toneWav());
  pulse = await startPulse();
  server = await startServer({ env: { PULSE_SERVER: pulse.server, XDG_CONFIG_HOME: '' } });
  browser = await launchBrowser({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`, '--ignore-certificate-errors'] });
  await mkdir(SCREENS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await pulse?.stop();
  if (folder) await rm(folder, { recursive: true, force: true });
});

const secureUrl = () => `https://127.0.0.1:${server.port + 2}/#k=${server.code}`;

async function until(check, what, limit = 15000) {
  for (const end = Date.now() + limit; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    const value = await check();
    if (value) return value;
  }
  throw new Error(`${what} did not happen\n--- program output ---\n${server.output()}`);
}

async function cameraJpeg() {
  const res = await fetch(`${server.origin}/camera.jpg?k=${server.code}`);
  return Buffer.from(await res.arrayBuffer());
}

test('camera and microphone stream to the computer and stop cleanly', async (t) => {
  const { page } = await watchedPage(t, browser, { ignoreHTTPSErrors: true });
  await page.goto(secureUrl());
  await page.locator('#tab-camera').click();
  assert.equal(await page.locator('#cam-obs-link').inputValue(), `http://localhost:${server.port}/camera.mjpg?k=${server.code}`);

  await page.locator('#cam-start').click();
  await page.locator('#mic-start').click();
  await page.locator('#cam-state[data-state="live"]').waitFor();
  await page.locator('#mic-state[data-state="live"]').waitFor();
  await until(() => server.output().includes('Phone streaming from 127.0.0.1:'), 'the phone authenticating');

  const jpeg = await until(async () => { const b = await cameraJpeg(); return b.length > 1000 && b; }, 'a picture');
  assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  assert.deepEqual([...jpeg.subarray(-2)], [0xff, 0xd9]);
  assert.deepEqual(await (await fetch(`${server.origin}/info?k=${server.code}`)).json(), { camera: true });
  await until(() => page.locator('#cam-info').evaluate((e) => /^\d+ fps/.test(e.textContent) && e.textContent),
    'the rate shown');

  const recording = pulse.record();
  await new Promise((r) => setTimeout(r, 1500));
  const heard = await recording.stop();
  assert.ok(heard.length > 8000, `recorded ${heard.length} samples`);
  assert.ok(rms(heard) > 0.02, `the sink heard only silence (rms ${rms(heard)})`);

  await page.locator('#cam-start').click();
  await page.locator('#mic-start').click();
  await page.locator('#cam-state[data-state="off"]').waitFor();
  await page.locator('#mic-state[data-state="off"]').waitFor();
  await until(() => server.output().includes('Phone stopped streaming'), 'the phone leaving');
  assert.equal(await page.evaluate(() => document.querySelector('#cam-preview').srcObject), null);
});

test('while streaming, every view shows it in the header, and its Stop ends both', async (t) => {
  const { page } = await watchedPage(t, browser, { ignoreHTTPSErrors: true });
  await page.goto(secureUrl());
  await page.locator('#tab-camera').click();
  const live = page.locator('#live');
  assert.equal(await live.isVisible(), false);
  await page.locator('#cam-start').click();
  await page.locator('#mic-start').click();
  await page.locator('#cam-state[data-state="live"]').waitFor();
  for (const tab of ['apps', 'now-playing', 'stats', 'voice']) {
    await page.locator(`#tab-${tab}`).click();
    assert.ok(await live.isVisible(), `nothing shows on ${tab}`);
    assert.match(await live.innerText(), /Camera · Mic/);
  }
  await live.getByRole('button', { name: /^Stop/ }).click();
  await live.waitFor({ state: 'hidden' });
  await page.locator('#tab-camera').click();
  await page.locator('#cam-state[data-state="off"]').waitFor();
  await page.locator('#mic-state[data-state="off"]').waitFor();
});

test('the socket comes back after the computer restarts', async (t) => {
  const { page } = await watchedPage(t, browser, { ignoreHTTPSErrors: true });
  await page.goto(secureUrl());
  await page.locator('#tab-camera').click();
  await page.locator('#cam-start').click();
  await page.locator('#cam-state[data-state="live"]').waitFor();
  await server.kill();
  await page.locator('#cam-state[data-state="retrying"]').waitFor();
  await server.start();
  await page.locator('#cam-state[data-state="live"]').waitFor({ timeout: 20000 });
  await until(async () => (await cameraJpeg()).length > 1000, 'a picture after the restart');
  await page.locator('#cam-start').click();
});

test('plain HTTP shows the way to the secure page instead', async (t) => {
  const { page } = await watchedPage(t, browser);
  await page.goto(server.pageUrl());
  await page.locator('#tab-camera').click();
  await page.locator('#view-camera [data-secure-panel]').waitFor();
  assert.equal(await page.locator('#cam-start').count(), 0);
});

test('pictures of the Camera view at each size, light and dark', async (t) => {
  for (const [size, device] of Object.entries(SIZES)) {
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext({ ...device, colorScheme: scheme, ignoreHTTPSErrors: true });
      const { page } = await watchedPage(t, browser, {}, context);
      await page.goto(secureUrl());
      await page.locator('#tab-camera').click();
      await page.locator('#cam-start').click();
      await page.locator('#mic-start').click();
      await page.locator('#cam-state[data-state="live"]').waitFor();
      await page.locator('#mic-state[data-state="live"]').waitFor();
      await page.waitForTimeout(1500);
      const name = `${size.replace(/ /g, '-')}-${device.viewport.width}x${device.viewport.height}-${scheme}-camera`;
      await page.evaluate(() => scrollTo(0, 0));
      await page.screenshot({ path: path.join(SCREENS, `${name}.png`) });
      await page.locator('#cam-obs').scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(SCREENS, `${name}-obs.png`) });
      await context.close();
    }
  }
});
