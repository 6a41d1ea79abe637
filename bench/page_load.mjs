// How the phone page loads on an old phone: the served page's weight, and the time to the
// first real keys of the deck on a first and a second open, with Chromium slowed to an old
// phone (CPU × 6, 1.6 Mbit/s down, 150 ms round trip). Targets: ≤ 90 KB, first keys ≤ 1.2 s,
// second open ≤ 0.6 s; the 150 KB hard limit is shown too (the browser tests fail past it).
// A second open draws the kept deck before the page's main script has arrived, so the time
// until that script has started and the keys work is shown beside it.
//
// Times run from the request for the page to the first frame that shows the keys, read by
// the page itself (its clock is the machine's): the test driver's own polling of a page whose
// processor is slowed six times adds up to a few hundred milliseconds and blurs differences,
// so what it sees is printed apart, as "driver".
//
//   node bench/page_load.mjs [runs] [other-program]    (needs the build: build/pallimor and its page)
//
// With another program (e.g. another build's pallimor, which serves its own page), the two
// pages are measured in turns in one run, so both meet the same load on the machine; the
// machine's load average is printed with the figures.

import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { programPath, startServer } from '../tests/e2e/server.mjs';
import { launchBrowser, PHONE } from '../tests/e2e/browser.mjs';

const TARGET = { kb: 90, limitKb: 150, firstMs: 1200, secondMs: 600 };
const runs = Number(process.argv[2] ?? 5);
const programs = [programPath(), ...(process.argv[3] ? [path.resolve(process.argv[3])] : [])];

const fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-page-bench-'));
const entries = path.join(fixture, 'share', 'applications');
await mkdir(entries, { recursive: true });
const paths = [];
for (let i = 0; i < 23; i++) {
  const file = path.join(entries, `app${i}.desktop`);
  await writeFile(file, `[Desktop Entry]\nType=Application\nName=App ${i}\nExec=true\n`);
  paths.push(file);
}

const subjects = [];
for (const program of programs) {
  process.env.PALLIMOR_BIN = program;
  const server = await startServer({ env: { XDG_DATA_DIRS: path.join(fixture, 'share'), XDG_DATA_HOME: path.join(fixture, 'u') } });
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify(paths));
  const bytes = (await (await fetch(`${server.origin}/`)).arrayBuffer()).byteLength;
  subjects.push({ program, server, bytes, first: [], second: [], working: [], driver: [] });
}
const browser = await launchBrowser();

async function firstKeys(page, server, s, working) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 0.75e6 / 8 });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
  // Each frame until they are there: are there keys yet, and has the main script started?
  await page.addInitScript(() => {
    const now = () => performance.timeOrigin + performance.now();
    (function frame() {
      if (!window.benchKeys && document.querySelector('#apps-grid .app-tile')) window.benchKeys = now();
      if (!window.benchWorking && window.pallimor) window.benchWorking = now();
      if (!window.benchKeys || !window.benchWorking) requestAnimationFrame(frame);
    })();
  });
  const start = Date.now();
  await page.goto(server.pageUrl(), { waitUntil: 'commit' });
  await page.locator('#apps-grid .app-tile').first().waitFor({ timeout: 30000 });
  s.driver.push(Date.now() - start);
  // The main script has started once it has set up the page's console handle.
  await page.waitForFunction(() => window.benchKeys && window.benchWorking, null, { timeout: 30000 });
  const [keys, ready] = await page.evaluate(() => [window.benchKeys, window.benchWorking]);
  if (working) working.push(Math.round(ready - start));
  return Math.round(keys - start);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const loads = [os.loadavg()[0]];
for (let i = 0; i < runs; i++) {
  for (const s of subjects) {
    const context = await browser.newContext({ ...PHONE });
    s.first.push(await firstKeys(await context.newPage(), s.server, s));
    s.second.push(await firstKeys(await context.newPage(), s.server, s, s.working));   // the kept grid, same device
    await context.close();
  }
  loads.push(os.loadavg()[0]);
}
await browser.close();
for (const s of subjects) await s.server.stop();
await rm(fixture, { recursive: true, force: true });

const line = (what, value, target, unit) =>
  console.log(`${what.padEnd(22)} ${String(value).padStart(7)} ${unit}   target ≤ ${target} ${unit}   ${value <= target ? 'met' : 'MISSED'}`);
for (const s of subjects) {
  console.log(`${s.program}:`);
  line('page', (s.bytes / 1024).toFixed(1), TARGET.kb, 'KB');
  line('page, hard limit', (s.bytes / 1024).toFixed(1), TARGET.limitKb, 'KB');
  line('first keys, first open', median(s.first), TARGET.firstMs, 'ms');
  line('first keys, second', median(s.second), TARGET.secondMs, 'ms');
  console.log(`second open, keys work: ${median(s.working)} ms (runs ${s.working.join(' ')})`);
  console.log(`page ${s.bytes} bytes; runs: first ${s.first.join(' ')} ms; second ${s.second.join(' ')} ms`);
  console.log(`driver saw keys (first, second open alternating): ${s.driver.join(' ')} ms`);
}
console.log(`load average (1 min) while measuring: ${loads.map((l) => l.toFixed(2)).join(' ')} on ${os.cpus().length} cores`);
