// The Stats view against the real program, with fake battery and speed-test tools first on PATH.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startServer } from './server.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

const fixtures = path.join(repoRoot, 'tests', 'fixtures', 'stats');
const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;

let tools;
let server;
let browser;

before(async () => {
  tools = await mkdtemp(path.join(os.tmpdir(), 'pallimor-stats-tools-'));
  // Each speed test waits until the test writes to this pipe, so its running state can be seen.
  execFileSync('mkfifo', [path.join(tools, 'release')]);
  const script = async (name, body) => {
    const file = path.join(tools, name);
    await writeFile(file, `#!/bin/sh\n${body}\n`);
    await chmod(file, 0o755);
  };
  await script('upower', `[ "$*" = --dump ] || exit 2\nexec cat ${quote(path.join(fixtures, 'CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt'))}`);
  await script('speedtest-cli', [
    '[ "$*" = --json ] || exit 2',
    `echo run >> ${quote(path.join(tools, 'runs'))}`,
    `cat ${quote(path.join(tools, 'release'))} > /dev/null`,
    `exec cat ${quote(path.join(fixtures, 'speedtest_cli_json_macos_us.json'))}`,
  ].join('\n'));
  server = await startServer({ env: { PATH: `${tools}:${process.env.PATH}` } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (tools) await rm(tools, { recursive: true, force: true });
});

async function openStats(t, { clock = false } = {}) {
  const { page } = await watchedPage(t, browser);
  const requests = [];
  page.on('request', (req) => requests.push(new URL(req.url()).pathname));
  if (clock) await page.clock.install();
  await page.goto(server.pageUrl());
  await page.locator('#tab-stats').click();
  return { page, requests };
}

const runs = async () => (await readFile(path.join(tools, 'runs'), 'utf8').catch(() => '')).split('\n').filter(Boolean).length;

async function until(check, what, limit = 20000) {
  const deadline = Date.now() + limit;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Lets the blocked speed-test tool finish (opening the pipe waits for the tool to read it).
const releaseTool = () => writeFileSync(path.join(tools, 'release'), 'go\n');

test('shows rates, the one-minute chart and the batteries', async (t) => {
  const { page } = await openStats(t);

  const down = page.locator('#stats-down');
  await page.waitForFunction(() => /^\d/.test(document.querySelector('#stats-down .value').textContent));
  assert.match(await down.innerText(), /Download\s+\d+(\.\d+)?\s*(Mbit|kbit)\/s/);
  assert.match(await page.locator('#stats-up').innerText(), /Upload\s+\d+(\.\d+)?\s*(Mbit|kbit)\/s/);
  // The program samples once a second, so the chart gains points while the view is shown.
  await page.waitForSelector('#stats-chart:not([data-points="0"])');
  assert.ok(Number(await page.locator('#stats-chart').getAttribute('data-points')) >= 1);

  const rows = page.locator('#stats-batteries li');
  await rows.first().waitFor();
  const mouse = rows.filter({ hasText: 'DA V2 Pro' });
  assert.equal(await mouse.getAttribute('data-kind'), 'mouse');
  assert.match(await mouse.innerText(), /93%/);
  assert.equal(await mouse.locator('[role=progressbar]').getAttribute('aria-valuenow'), '93');
  const headset = rows.filter({ hasText: 'WH-1000XM4' });
  assert.equal(await headset.getAttribute('data-kind'), 'headphones');
  assert.match(await headset.innerText(), /70%/);
});

test('the speed test shows its running state, then its result and age', async (t) => {
  const { page } = await openStats(t);
  const card = page.locator('#stats-speed');
  const button = page.locator('#stats-speedtest');

  // The first test starts by itself a few seconds after the program.
  await page.waitForSelector('#stats-speed[data-running="true"]', { timeout: 20000 });
  assert.equal(await button.isDisabled(), true);
  assert.match(await button.innerText(), /Testing/);
  await until(async () => (await runs()) === 1, 'the first test');
  releaseTool();
  await page.waitForSelector('#stats-speed[data-running="false"]');
  assert.match(await card.innerText(), /62\.7\s*Mbit\/s/);
  assert.match(await card.innerText(), /11\.8\s*Mbit\/s/);
  assert.match(await card.innerText(), /15\s*ms/);
  assert.match(await page.locator('#stats-speed-note').innerText(), /Tested just now/);

  // Asking again: running at once, one more run of the tool, then a fresh result.
  await button.click();
  assert.equal(await card.getAttribute('data-running'), 'true');
  await until(async () => (await runs()) === 2, 'the requested test');
  releaseTool();
  await page.waitForSelector('#stats-speed[data-running="false"]');
  assert.equal(await button.isDisabled(), false);
  assert.match(await page.locator('#stats-speed-note').innerText(), /Tested just now/);
  assert.equal(await runs(), 2);
});

test('polls about once a second while shown and not at all while hidden', async (t) => {
  const { page, requests } = await openStats(t, { clock: true });
  const stats = () => requests.filter((p) => p === '/stats').length;
  await until(async () => stats() >= 1, 'the first poll');
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/stats');
  for (let i = 0; i < 20 && stats() < 2; i++) await page.clock.runFor(250);
  await answered;
  assert.ok(stats() >= 2, 'no second poll after a second');

  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const whileHidden = stats();
  await page.clock.runFor(30000);
  assert.equal(stats(), whileHidden, 'polled while hidden');

  // Another tab: the Stats view stops there too.
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await until(async () => stats() > whileHidden, 'a poll after coming back');
  await page.locator('#tab-apps').click();
  const afterLeaving = stats();
  await page.clock.runFor(30000);
  assert.ok(stats() <= afterLeaving + 1, 'kept polling on another tab');
});
