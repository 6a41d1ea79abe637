// The secure side of the page: on plain HTTP the secure-only views point to the https
// link (and, on an iPhone, to the trust profile); over HTTPS the page talks to the API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './server.mjs';
import { launchBrowser } from './browser.mjs';

const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';

let server, browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('plain HTTP: the voice view shows the secure link and, on an iPhone, the profile steps', async () => {
  const context = await browser.newContext({ userAgent: IPHONE, viewport: { width: 390, height: 844 } });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.port}/#k=${server.code}`);
  await page.click('#tab-voice');
  const panel = page.locator('#view-voice [data-secure-panel]');
  await panel.waitFor();
  assert.equal(await panel.locator('h2').textContent(), 'Use the secure link');
  const secure = `https://127.0.0.1:${server.securePort}/#k=${server.code}`;
  assert.equal(await panel.locator('a.button').getAttribute('href'), secure);
  assert.equal(await panel.locator('code.url').textContent(), secure);

  const profile = panel.locator('[data-profile-steps] a');
  assert.equal(await profile.getAttribute('href'), `http://127.0.0.1:${server.port}/pallimor.mobileconfig`);
  assert.match(await panel.locator('[data-profile-steps]').textContent(), /Certificate Trust Settings/);
  // The link leads to the real profile.
  const answer = await page.evaluate(async (url) => {
    const res = await fetch(url);
    return { status: res.status, type: res.headers.get('content-type'), text: await res.text() };
  }, await profile.getAttribute('href'));
  assert.equal(answer.status, 200);
  assert.equal(answer.type, 'application/x-apple-aspen-config');
  assert.match(answer.text, /<string>com\.apple\.security\.root<\/string>/);
  await context.close();
});

test('plain HTTP elsewhere: no profile steps, a word about the certificate warning', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.port}/#k=${server.code}`);
  await page.click('#tab-camera');
  const panel = page.locator('#view-camera [data-secure-panel]');
  await panel.waitFor();
  assert.equal(await panel.locator('[data-profile-steps]').count(), 0);
  assert.match(await panel.locator('.note').textContent(), /not private/);
  await context.close();
});

test('HTTPS: the page loads over TLS, calls the API and shows no secure-link panel', async () => {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  await page.goto(`https://127.0.0.1:${server.securePort}/#k=${server.code}`);
  await page.locator('#status[data-state="connected"]').waitFor();
  const info = await page.evaluate(() => window.pallimor.apiJSON('/info'));
  assert.deepEqual(info, { camera: false });
  assert.equal(await page.evaluate(() => location.protocol), 'https:');
  await page.click('#tab-voice');
  assert.equal(await page.locator('#view-voice [data-secure-panel]').count(), 0);
  await context.close();
});
