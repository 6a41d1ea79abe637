// The secure side of the page: on plain HTTP the secure-only views point to the https link
// (and, on an iPhone, to the trust profile); over HTTPS the page talks to the API.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './server.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';

let server;
let browser;

before(async () => {
  // An empty XDG_CONFIG_HOME counts as unset: the settings file stays in the test's home.
  server = await startServer({ env: { XDG_CONFIG_HOME: '' } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The panel a secure-only view shows on plain HTTP (no such view is offered yet, so the test
// draws it where a view would).
async function showSecurePanel(page, what) {
  await page.evaluate((w) => document.querySelector('#view-apps .view-body')
    .appendChild(window.pallimor.securePanel(w)), what);
  const panel = page.locator('#view-apps [data-secure-panel]');
  await panel.waitFor();
  return panel;
}

// A fresh page that fails the test on any script error.
async function openPage(t, options = {}) {
  return (await watchedPage(t, browser, options)).page;
}

test('plain HTTP on an iPhone: the secure link and the steps that install the profile', async (t) => {
  const page = await openPage(t, { userAgent: IPHONE_UA });
  await page.goto(server.pageUrl());
  const panel = await showSecurePanel(page, 'Voice notes');
  assert.equal(await panel.locator('h2').textContent(), 'Use the secure link');
  const secure = `https://127.0.0.1:${server.port + 2}/#k=${server.code}`;
  assert.equal(await panel.locator('#secure-link-voice-notes').getAttribute('href'), secure);
  // The code is never shown on screen.
  assert.doesNotMatch(await panel.innerText(), new RegExp(server.code));

  const steps = panel.locator('[data-profile-steps]');
  assert.match(await steps.textContent(), /Settings \u2192 General \u2192 About \u2192 Certificate Trust Settings/);
  // Steps first, the profile as the main button, the secure link as the last step.
  const profileButton = steps.locator('li').first().locator('a.button');
  assert.equal(await profileButton.getAttribute('class'), 'button');
  assert.equal(await steps.locator('li').last().locator('#secure-link-voice-notes').count(), 1);
  assert.ok(await profileButton.evaluate((b) => b.offsetHeight >= 44));
  const profile = await profileButton.getAttribute('href');
  assert.equal(profile, `http://127.0.0.1:${server.port}/pallimor.mobileconfig`);
  // The step leads to the real profile.
  const answer = await page.evaluate(async (url) => {
    const res = await fetch(url);
    return { status: res.status, type: res.headers.get('content-type'), text: await res.text() };
  }, profile);
  assert.equal(answer.status, 200);
  assert.equal(answer.type, 'application/x-apple-aspen-config');
  assert.match(answer.text, /<string>com\.apple\.security\.root<\/string>/);
});

test('plain HTTP elsewhere: no profile steps, a word about the certificate warning', async (t) => {
  const page = await openPage(t);
  await page.goto(server.pageUrl());
  const panel = await showSecurePanel(page, 'Camera and mic');
  assert.equal(await panel.locator('[data-profile-steps]').count(), 0);
  assert.match(await panel.locator('.note').textContent(), /not private/);
});

test('HTTPS: the page loads over TLS, calls the API and shows no secure-link panel', async (t) => {
  const page = await openPage(t, { ignoreHTTPSErrors: true });
  await page.goto(`https://127.0.0.1:${server.port + 2}/#k=${server.code}`);
  await page.locator('#status[data-state="connected"]').waitFor();
  assert.equal(await page.evaluate(() => location.protocol), 'https:');
  assert.deepEqual(await page.evaluate(() => window.pallimor.apiJSON('/info')), { camera: false });
  for (const name of ['apps', 'stats']) {
    await page.locator(`#tab-${name}`).click();
    assert.equal(await page.locator(`#view-${name} [data-secure-panel]`).count(), 0, name);
  }
});
