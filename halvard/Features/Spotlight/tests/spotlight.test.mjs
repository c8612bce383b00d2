// searchFileNames played from Node over the real pipes against a halvard whose home folder is a
// small tree made here.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BridgeClient, callback, errorParts, halvard, signal } from
  '../../../../native-bridge/tests/bridgeClient.mjs';

const home = mkdtempSync(join(tmpdir(), 'spotlight-home-'));
const outside = mkdtempSync(join(tmpdir(), 'spotlight-outside-'));
process.on('exit', () => {
  chmodSync(join(home, 'locked'), 0o700);
  rmSync(home, { recursive: true, force: true });
  rmSync(outside, { recursive: true, force: true });
});
for (const folder of ['docs', 'docs/deep', 'many', 'locked']) mkdirSync(join(home, folder));
for (const file of ['docs/CAFE-1.txt', 'docs/deep/Cafe.md', 'docs/cafeteria.txt', 'docs/Caff.txt',
                    'notes.txt', 'locked/cafe-secret.txt']) {
  writeFileSync(join(home, file), 'x');
}
for (let i = 0; i < 6; ++i) writeFileSync(join(home, 'many', `report-${i}.pdf`), 'x');
writeFileSync(join(outside, 'cafe-outside.txt'), 'x');
symlinkSync(outside, join(home, 'link-out'));
chmodSync(join(home, 'locked'), 0);

const client = new BridgeClient(halvard, [], { HOME: home });
after(() => client.end());
let nextId = 1;

async function search(args, name) {
  const id = nextId++;
  const answer = await client.call(1, id, 'spotlight.searchFileNames', args);
  const paths = client.on(1).filter((m) => m.t === 'invoke' && m.callbackId === name)
    .map((m) => m.args[0]);
  return answer.t === 'error' ? { error: errorParts(answer), paths } : { value: answer.value, paths };
}

test('"café*" finds CAFE-1.txt and Cafe.md, case and accents ignored, links not followed', async () => {
  const found = await search(['café*', null, callback('cafe', 'onPath')], 'cafe');
  const running = process.getuid() === 0;  // root reads the locked folder too
  const expected = [join(home, 'docs/CAFE-1.txt'), join(home, 'docs/cafeteria.txt'),
                    join(home, 'docs/deep/Cafe.md'), ...(running ? [join(home, 'locked/cafe-secret.txt')] : [])];
  assert.deepEqual(found.paths.sort(), expected.sort());
  assert.deepEqual(found.value, { foundCount: expected.length, didHitLimit: false });
});

test('wildcards and literal names', async () => {
  const cases = [
    ['CAFE.md', [join(home, 'docs/deep/Cafe.md')]],
    ['caf?-1.TXT', [join(home, 'docs/CAFE-1.txt')]],
    ['*.md', [join(home, 'docs/deep/Cafe.md')]],
    ['cafe', []],
    ['[a-z]*', []],
    ['.*', []],
    ['$(touch x)*', []],
  ];
  for (const [i, [pattern, expected]] of cases.entries()) {
    const found = await search([pattern, 50, callback(`case-${i}`)], `case-${i}`);
    assert.deepEqual(found.paths.sort(), expected.sort(), pattern);
    assert.deepEqual(found.value, { foundCount: expected.length, didHitLimit: false }, pattern);
  }
});

test('the limit stops the search; limit 0 sends nothing', async () => {
  const limited = await search(['report-*', 2, callback('limited')], 'limited');
  assert.equal(limited.paths.length, 2);
  assert.deepEqual(limited.value, { foundCount: 2, didHitLimit: true });
  const exact = await search(['report-*', 6, callback('exact')], 'exact');
  assert.deepEqual(exact.value, { foundCount: 6, didHitLimit: false });
  const none = await search(['report-*', 0, callback('none')], 'none');
  assert.deepEqual([none.paths.length, none.value], [0, { foundCount: 0, didHitLimit: true }]);
});

test('an aborted signal resolves the search with what it has; no home folder fails to start', async () => {
  const aborted = await search(['*', 100000, callback('aborted'), signal('s1', true)], 'aborted');
  assert.ok(aborted.value.foundCount <= 100000, JSON.stringify(aborted));
  assert.equal(aborted.value.foundCount, aborted.paths.length);
  const homeless = new BridgeClient(halvard, [], { HOME: join(home, 'missing') });
  const answer = await homeless.call(1, 1, 'spotlight.searchFileNames', ['x', 1, callback('h')]);
  assert.deepEqual(errorParts(answer).message, 'Spotlight could not start the search (is indexing turned off?)');
  assert.equal(errorParts(answer).name, 'SpotlightError');
  await homeless.end();
});
