// The secure side of the page: on plain HTTP the secure-only views point to the https link
// (and, on an iPhone, to the trust profile); over HTTPS the page talks to the API.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { startServer } from './server.mjs';
import { launchBrowser, watchedPage } from './browser.mjs';

const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';

const ANDROID_UA = 'Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) ' +
  'Chrome/120.0.0.0 Mobile Safari/537.36';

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

test('plain HTTP on Android: the certificate with the code, the steps to install it, then the secure link', async (t) => {
  const page = await openPage(t, { userAgent: ANDROID_UA });
  await page.goto(server.pageUrl());
  const panel = await showSecurePanel(page, 'Camera and mic');
  const steps = panel.locator('[data-certificate-steps] li');
  assert.equal(await steps.count(), 3);
  assert.match(await steps.nth(1).innerText(), /Settings → Security → Encryption & credentials → Install a certificate → CA certificate/);
  const cert = steps.nth(0).getByRole('link', { name: 'Get the certificate' });
  const href = await cert.getAttribute('href');
  assert.equal(href, `${server.origin}/pallimor-ca.cer?k=${server.code}`);
  assert.equal(await steps.nth(2).locator('a').getAttribute('href'), `https://127.0.0.1:${server.port + 2}/#k=${server.code}`);
  assert.equal(await panel.locator('[data-profile-steps]').count(), 0);

  // The step leads to the computer's own certificate, as Android installs it.
  const answer = await page.evaluate(async (url) => {
    const res = await fetch(url);
    return { status: res.status, type: res.headers.get('content-type'), bytes: [...new Uint8Array(await res.arrayBuffer())] };
  }, href);
  assert.equal(answer.status, 200);
  assert.equal(answer.type, 'application/x-x509-ca-cert');
  const onDisk = await readFile(path.join(server.home, '.pallimor', 'tls', 'pallimor-ca.cer'));
  assert.deepEqual(Buffer.from(answer.bytes), onDisk);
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
