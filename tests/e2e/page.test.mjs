// Checks of the page itself: what the phone downloads and what old browsers can parse. The page
// is the one the program serves, as the build assembled it from web/src.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { parse } from 'acorn';
import { startServer } from './server.mjs';

let server;
let html;

before(async () => {
  server = await startServer();
  const res = await fetch(`${server.origin}/`);
  assert.equal(res.status, 200);
  html = await res.text();
});

after(async () => {
  await server?.stop();
});

test('the page is one small file with its scripts inside', async () => {
  assert.ok(Buffer.byteLength(html) < 150 * 1024, 'over 150 KB');
  assert.doesNotMatch(html, /<script[^>]*\ssrc=/i, 'loads a script file');
  assert.doesNotMatch(html, /<link[^>]*rel=["']?stylesheet/i, 'loads a style sheet');
});

test('every custom property the style sheet reads is defined there or set by a script', async () => {
  // The build renames the style sheet's own properties; a name missed on one side would leave
  // a colour or a size unset.
  const style = [...html.matchAll(/<style>([\s\S]*?)<\/style>/gi)].map((m) => m[1]).join('\n');
  const scripts = [...html.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => m[1]).join('\n');
  const read = new Set([...style.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]));
  assert.ok(read.size > 10);
  for (const name of read) {
    const defined = new RegExp(`${name}\\s*:`).test(style) || scripts.includes(`'${name}'`) || scripts.includes(`"${name}"`);
    assert.ok(defined, `${name} is read but never set`);
  }
});

test('its scripts use no syntax newer than ES2017 and no modules', async () => {
  const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.ok(scripts.length > 0);
  for (const [, attrs, code] of scripts) {
    assert.doesNotMatch(attrs, /type=["']?module/i);
    // acorn rejects anything past the given edition, e.g. ?. or ?? or catch without a binding.
    assert.doesNotThrow(() => parse(code, { ecmaVersion: 2017, sourceType: 'script' }));
  }
});

test('the page is assembled whole and its sources are not served', async () => {
  assert.doesNotMatch(html, /@include/, 'a source was not inlined');
  for (const source of ['/src/index.html', '/src/core.js', '/src/style.css', '/src/views/apps.js',
    '/core.js', '/style.css', '/views/apps.js']) {
    const res = await fetch(`${server.origin}${source}?k=${encodeURIComponent(server.code)}`);
    await res.arrayBuffer();
    assert.notEqual(res.status, 200, `${source} is served`);
  }
});
