// axe-core over the page in each view and state a person meets, light and dark: nothing
// critical or serious may be found.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, startServer } from './server.mjs';
import { launchBrowser, PHONE, watchedPage } from './browser.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const ICON = path.join(repoRoot, 'tests', 'fixtures', 'apps', 'cyan-48.png');
const UPOWER_DUMP = path.join(repoRoot, 'tests', 'fixtures', 'stats', 'CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt');
const ANDROID_UA = 'Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36';

let fixture;
let server;
let browser;

before(async () => {
  fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-axe-'));
  const entries = path.join(fixture, 'share', 'applications');
  await mkdir(entries, { recursive: true });
  const paths = [];
  for (const [i, name] of ['Files', 'Calculator', 'LibreOffice Writer', 'Character Map', 'Terminal'].entries()) {
    const file = path.join(entries, `app${i}.desktop`);
    await writeFile(file, `[Desktop Entry]\nType=Application\nName=${name}\nExec=true\n${i % 2 ? `Icon=${ICON}\n` : ''}`);
    paths.push(file);
  }
  const tools = path.join(fixture, 'bin');
  await mkdir(tools);
  await writeFile(path.join(tools, 'upower'), `#!/bin/sh\nexec cat '${UPOWER_DUMP}'\n`);
  await chmod(path.join(tools, 'upower'), 0o755);
  server = await startServer({
    env: { PATH: `${tools}:${path.join(repoRoot, 'tests', 'fixtures', 'offline')}:${process.env.PATH}`,
      XDG_DATA_DIRS: path.join(fixture, 'share'), XDG_DATA_HOME: path.join(fixture, 'user') },
  });
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify(paths.slice(0, 4)));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (fixture) await rm(fixture, { recursive: true, force: true });
});

// Serious and critical findings as "rule: target" lines, so a failure says what and where.
async function findings(page) {
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}`));
}

// Each state: how to reach it from a connected phone page.
const STATES = [
  ['deck', async (page) => { await page.locator('#apps-grid .app-tile').first().waitFor(); }],
  ['chooser', async (page) => {
    await page.locator('#apps-edit').click();
    await page.locator('#apps-chooser').waitFor();
  }],
  ['arranging this device\u2019s pages', async (page) => {
    await page.locator('#apps-arrange-open').click();
    await page.getByRole('button', { name: 'New page from Character Map' }).click();
    await page.getByRole('textbox', { name: 'Name of page 2' }).fill('Tools');
  }],
  ['media, nothing playing', async (page) => {
    await page.locator('#tab-now-playing').click();
    await page.locator('#now-playing-card[data-state="empty"]').waitFor();
  }],
  ['stats and batteries', async (page) => {
    await page.locator('#tab-stats').click();
    await page.locator('#stats-batteries li').first().waitFor();
  }],
  ['voice, secure panel', async (page) => { await page.locator('#tab-voice').click(); }],
  ['camera, secure panel', async (page) => { await page.locator('#tab-camera').click(); }],
  ['unreachable', async (page, context) => {
    await page.locator('#apps-grid .app-tile').first().waitFor();
    await context.setOffline(true);
    await page.locator('#offline').waitFor();
  }],
];

test('no critical or serious findings in any view or state, light and dark', async (t) => {
  for (const scheme of ['dark', 'light']) {
    for (const [name, reach] of STATES) {
      await t.test(`${name}, ${scheme}`, async (t) => {
        const { context, page } = await watchedPage(t, browser, { ...PHONE, colorScheme: scheme });
        await page.goto(server.pageUrl());
        await page.locator('#status[data-state="connected"]').waitFor();
        await reach(page, context);
        assert.deepEqual(await findings(page), []);
      });
    }
    await t.test(`out-of-date link, ${scheme}`, async (t) => {
      const { page } = await watchedPage(t, browser, { ...PHONE, colorScheme: scheme });
      await page.goto(server.pageUrl('wrongcode234'));
      await page.locator('#notice').waitFor();
      assert.deepEqual(await findings(page), []);
    });
    await t.test(`Android's secure panel, ${scheme}`, async (t) => {
      const { page } = await watchedPage(t, browser, { ...PHONE, colorScheme: scheme, userAgent: ANDROID_UA });
      await page.goto(server.pageUrl());
      await page.locator('#tab-camera').click();
      await page.locator('#view-camera [data-certificate-steps]').waitFor();
      assert.deepEqual(await findings(page), []);
    });
  }
});
