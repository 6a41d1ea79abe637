// Checks of the page file itself: what the phone downloads and what old browsers can parse.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { parse } from 'acorn';
import { repoRoot } from './server.mjs';

const pagePath = path.join(repoRoot, 'web', 'index.html');

test('the page is one small file with its scripts inside', async () => {
  const html = await readFile(pagePath, 'utf8');
  assert.ok(Buffer.byteLength(html) < 150 * 1024, 'over 150 KB');
  assert.doesNotMatch(html, /<script[^>]*\ssrc=/i, 'loads a script file');
  assert.doesNotMatch(html, /<link[^>]*rel=["']?stylesheet/i, 'loads a style sheet');
});

test('its scripts use no syntax newer than ES2017 and no modules', async () => {
  const html = await readFile(pagePath, 'utf8');
  const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.ok(scripts.length > 0);
  for (const [, attrs, code] of scripts) {
    assert.doesNotMatch(attrs, /type=["']?module/i);
    // acorn rejects anything past the given edition, e.g. ?. or ?? or catch without a binding.
    assert.doesNotThrow(() => parse(code, { ecmaVersion: 2017, sourceType: 'script' }));
  }
});
