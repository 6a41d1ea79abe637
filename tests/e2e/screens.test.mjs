// Pictures of every view for a person to look at: each size, light and dark, written to the
// test output folder (PALLIMOR_TEST_OUTPUT, else test-output/screens beside the program).
// The checks here are only that each picture was taken of a drawn, working page.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { programPath, repoRoot, startServer } from './server.mjs';
import { launchBrowser, SIZES } from './browser.mjs';

const ICON = path.join(repoRoot, 'tests', 'fixtures', 'apps', 'cyan-48.png');
const OUT = process.env.PALLIMOR_TEST_OUTPUT
  ? path.join(process.env.PALLIMOR_TEST_OUTPUT, 'screens')
  : path.join(path.dirname(programPath()), 'test-output', 'screens');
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
  server = await startServer({
    env: { XDG_DATA_DIRS: `${path.join(fixture, 'share')}:/usr/share`, XDG_DATA_HOME: path.join(fixture, 'user') },
  });
  await writeFile(path.join(server.home, '.pallimor', 'launcher.json'), JSON.stringify(paths.slice(0, 26)));
  await mkdir(OUT, { recursive: true });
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
        const context = await browser.newContext({ ...device, colorScheme: scheme });
        t.after(() => context.close());
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (err) => errors.push(err.message));
        await page.goto(server.pageUrl());
        await page.locator('#status[data-state="connected"]').waitFor();
        const shot = async (what) => {
          const file = path.join(OUT, `${size.replace(/ /g, '-')}-${device.viewport.width}x${device.viewport.height}-${scheme}-${what}.png`);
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

        await page.locator('#tab-stats').click();
        await page.waitForFunction(() => /^\d/.test(document.querySelector('#stats-down .value').textContent));
        await shot('stats');

        // The secure-link panel as an iPhone would show it, where a view needs it.
        await page.evaluate(() => {
          const body = document.querySelector('#view-stats .view-body');
          body.textContent = '';
          body.appendChild(window.pallimor.securePanel('Voice notes'));
        });
        await shot('secure-panel');
        assert.deepEqual(errors, [], 'the page threw');
      });
    }
  }
});
