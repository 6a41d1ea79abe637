// Pictures of every view for a person to look at: each size, light and dark, written to the
// test output folder (PALLIMOR_TEST_OUTPUT, else test-output/screens beside the program).
// The checks here are only that each picture was taken of a drawn, working page.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { SCREENS, repoRoot, startServer } from './server.mjs';
import { launchBrowser, SIZES } from './browser.mjs';

const ICON = path.join(repoRoot, 'tests', 'fixtures', 'apps', 'cyan-48.png');
const UPOWER_DUMP = path.join(repoRoot, 'tests', 'fixtures', 'stats', 'CONSTRUCTED_upower_dump_laptop_plus_bt_devices.txt');
const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
const NAMES = ['Files', 'Terminal', 'Firefox Web Browser', 'Text Editor', 'Calculator', 'Settings',
  'Music', 'Photos', 'Mail', 'Calendar', 'Maps', 'Weather', 'Clocks', 'Videos', 'Software',
  'System Monitor', 'Disks', 'Screenshot', 'Notes', 'Contacts', 'Character Map', 'Fonts',
  'Image Viewer', 'Document Viewer', 'Archive Manager', 'Backups', 'Passwords and Keys', 'Remote Desktop'];

let fixture;
let server;
let browser;

before(async () => {
  fixture = await mkdtemp(path.join(os.tmpdir(), 'pallimor-screens-'));
  const entries = path.join(fixture, 'share', 'applications');
  await mkdir(entries, { recursive: true });
  const paths = [];
  for (const [i, name] of NAMES.entries()) {
    const file = path.join(entries, `app${i}.desktop`);
    // Some with a picture, some with a symbolic theme icon, some with none.
    const iconLine = i % 3 === 0 ? `Icon=${ICON}\n` : i % 3 === 1 ? 'Icon=folder-symbolic\n' : '';
    await writeFile(file, `[Desktop Entry]\nType=Application\nName=${name}\nExec=true\n${iconLine}`);
    paths.push(file);
  }
  // Batteries to show: the fixture's laptop and Bluetooth devices.
  const tools = path.join(fixture, 'bin');
  await mkdir(tools);
  await writeFile(path.join(tools, 'upower'), `#!/bin/sh\nexec cat '${UPOWER_DUMP}'\n`);
  await chmod(path.join(tools, 'upower'), 0o755);
  server = await startServer({
    env: { PATH: `${tools}:${path.join(repoRoot, 'tests', 'fixtures', 'offline')}:${process.env.PATH}`, XDG_DATA_DIRS: `${path.join(fixture, 'share')}:/usr/share`, XDG_DATA_HOME: path.join(fixture, 'user') },
  });
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify(paths.slice(0, 26)));
  await mkdir(SCREENS, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (fixture) await rm(fixture, { recursive: true, force: true });
});

test('each view at each size, light and dark', async (t) => {
  for (const [size, device] of Object.entries(SIZES)) {
    for (const scheme of ['light', 'dark']) {
      await t.test(`${size}, ${scheme}`, async (t) => {
        // Phones as iPhones, so the secure panel shows its iPhone steps.
        const ua = size === 'tablet' ? {} : { userAgent: IPHONE_UA };
        const context = await browser.newContext({ ...device, ...ua, colorScheme: scheme });
        t.after(() => context.close());
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (err) => errors.push(err.message));
        await page.goto(server.pageUrl());
        await page.locator('#status[data-state="connected"]').waitFor();
        const shot = async (what) => {
          const file = path.join(SCREENS, `${size.replace(/ /g, '-')}-${device.viewport.width}x${device.viewport.height}-${scheme}-${what}.png`);
          await page.screenshot({ path: file });
        };

        await page.locator('#apps-grid .app-tile').first().waitFor();
        await page.waitForFunction(() => document.querySelectorAll('#apps-grid .app-art.loaded').length >= 10);
        await shot('apps');
        await page.locator('#apps-grid .app-tile').first().click();
        await page.locator('#toast').waitFor();
        await shot('apps-launched');
        await page.locator('#apps-edit').click();
        await page.locator('#apps-chooser').waitFor();
        await page.waitForTimeout(300);
        await shot('chooser');
        await page.getByRole('button', { name: 'Cancel' }).click();
        await page.locator('#apps-arrange-open').click();
        await page.getByRole('button', { name: 'New page from Calendar' }).click();
        await page.getByRole('textbox', { name: 'Name of page 2' }).fill('Later');
        await shot('arrange');
        await page.getByRole('button', { name: 'Cancel' }).click();

        await page.locator('#tab-stats').click();
        await page.waitForFunction(() => /^\d/.test(document.querySelector('#stats-down .value').textContent));
        await page.locator('#stats-batteries li').first().waitFor();
        await shot('stats');
        await page.locator('#stats-batteries').scrollIntoViewIfNeeded();
        await shot('stats-batteries');

        // The computer out of reach: the banner, dimmed actions, figures marked old.
        await context.setOffline(true);
        await page.locator('#offline').waitFor();
        await page.evaluate(() => scrollTo(0, 0));
        await shot('stats-unreachable');
        await page.locator('#tab-apps').click();
        await shot('apps-unreachable');
        await context.setOffline(false);
        await page.locator('#status[data-state="connected"]').waitFor();
        await page.locator('#tab-stats').click();

        // The secure-link panel as an iPhone would show it, where a view needs it.
        await page.evaluate(() => {
          document.querySelectorAll('.view').forEach((v) => { v.hidden = true; });
          document.querySelector('main').appendChild(window.pallimor.securePanel('Voice notes'));
          scrollTo(0, 0);
        });
        await shot('secure-panel');
        assert.deepEqual(errors, [], 'the page threw');
      });
    }
  }
});
