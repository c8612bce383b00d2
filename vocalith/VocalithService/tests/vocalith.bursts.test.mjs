// Noise-removal renders at once in one vocalith (the test build, beside full-size weights), over
// the real pipes: every render done, while the service's resident memory, read from /proc, stays
// under a bound that does not grow with the renders. Nothing is timed: a service that passes the
// bound is killed, and the case fails.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BridgeClient, binaryDir } from '../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../native-bridge/tests/processPeaks.mjs';

const testBuild = join(binaryDir, 'tests', 'speech-service', 'vocalith');
const GiB = 2 ** 30;
const kRenders = 8;

const dir = mkdtempSync(join(tmpdir(), 'vocalith-bursts-'));
after(() => rmSync(dir, { recursive: true, force: true }));

test(`${kRenders} mossFormer2 renders at once: each done, under 1.5 GiB`, async (t) => {
  const cache = join(dir, 'cache', 'audio-render');
  mkdirSync(cache, { recursive: true });
  // One window of the network: the shortest take that loads and runs it.
  const take = join(dir, 'take.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '2', take, 'synth', '1', 'pinknoise', 'vol',
                       '0.1']);
  const client = new BridgeClient(testBuild);
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { rssBytes: 1.5 * GiB }, kill: () => { client.kill(); client.wake(); } });
  for (let i = 1; i <= kRenders; i += 1) {
    client.send(1, { t: 'call', id: i, method: 'audioEnhancement.render',
                     args: [take, join(cache, `clean${i}.m4a`), [{ type: 'mossFormer2' }]] });
  }
  const answers = () => client.on(1).filter((m) => m.t === 'result' || m.t === 'error');
  await client.until(
    () => (answers().length >= kRenders || peaks.exceeded !== null ? true : undefined),
    `${kRenders} answers`);
  const peak = peaks.stop();
  t.diagnostic(`peak ${(peak.rssBytes / 2 ** 20).toFixed(0)} MiB resident, ${peak.threads} threads`);
  assert.equal(peak.exceeded, null, `vocalith passed 1.5 GiB: ${peak.exceeded}`);
  assert.equal(answers().length, kRenders);
  for (const answer of answers()) {
    assert.deepEqual(answer.value, { type: 'done' }, `${JSON.stringify(answer)} ${client.stderr}`);
  }
  assert.equal(await client.end(), 0);
});
