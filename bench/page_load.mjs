// How the phone page loads on an old phone: the served page's weight, and the time to the
// first real keys of the deck on a first and a second open, with Chromium slowed to an old
// phone (CPU × 6, 1.6 Mbit/s down, 150 ms round trip). Targets: ≤ 90 KB, first keys ≤ 1.2 s,
// second open ≤ 0.6 s (the 150 KB limit is the browser tests' own hard check).
//
//   node bench/page_load.mjs [runs]       (needs the build: build/pallimor and its page)

import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../tests/e2e/server.mjs';
import { launchBrowser, PHONE } from '../tests/e2e/browser.mjs';

const TARGET = { kb: 90, firstMs: 1200, secondMs: 600 };
const runs = Number(process.argv[2] ?? 5);

const fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-page-bench-'));
const entries = path.join(fixture, 'share', 'applications');
await mkdir(entries, { recursive: true });
const paths = [];
for (let i = 0; i < 23; i++) {
  const file = path.join(entries, `app${i}.desktop`);
  await writeFile(file, `[Desktop Entry]\nType=Application\nName=App ${i}\nExec=true\n`);
  paths.push(file);
}
const server = await startServer({ env: { XDG_DATA_DIRS: path.join(fixture, 'share'), XDG_DATA_HOME: path.join(fixture, 'u') } });
await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify(paths));
const browser = await launchBrowser();

const bytes = (await (await fetch(`${server.origin}/`)).arrayBuffer()).byteLength;

async function firstKeys(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 0.75e6 / 8 });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
  const start = Date.now();
  await page.goto(server.pageUrl(), { waitUntil: 'commit' });
  await page.locator('#apps-grid .app-tile').first().waitFor({ timeout: 30000 });
  return Date.now() - start;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const first = [];
const second = [];
for (let i = 0; i < runs; i++) {
  const context = await browser.newContext({ ...PHONE });
  first.push(await firstKeys(await context.newPage()));
  second.push(await firstKeys(await context.newPage()));   // the kept grid, same device
  await context.close();
}
await browser.close();
await server.stop();
await rm(fixture, { recursive: true, force: true });

const line = (what, value, target, unit) =>
  console.log(`${what.padEnd(22)} ${String(value).padStart(7)} ${unit}   target ≤ ${target} ${unit}   ${value <= target ? 'met' : 'MISSED'}`);
line('page', (bytes / 1024).toFixed(1), TARGET.kb, 'KB');
line('first keys, first open', median(first), TARGET.firstMs, 'ms');
line('first keys, second', median(second), TARGET.secondMs, 'ms');
console.log(`runs: first ${first.join(' ')} ms; second ${second.join(' ')} ms`);
