// Both Node addons load into a plain Node process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const bin = path.join(process.env.TESSERINE_BINARY_DIR ?? 'build', 'bin');

for (const name of ['quillon', 'palimar']) {
  test(`${name}.node loads`, () => {
    const mod = require(path.join(bin, `${name}.node`));
    assert.equal(typeof mod, 'object');
  });
}
