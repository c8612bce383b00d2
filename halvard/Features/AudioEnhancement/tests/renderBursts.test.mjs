// A burst of renders in one service, halvard's and vocalith's, over the real pipes: every call
// answered, each output whole, while the service's threads, read from /proc, stay within a
// bound that does not grow with the calls. Nothing is timed: a service that passes the bound is
// killed, and its case fails.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';

import { BridgeClient, binaryDir, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';

const cores = os.availableParallelism();
// Renders wait in line for a place each, with a few threads of their own, beside the service's.
const kThreads = 2 * cores + 40;
const kCalls = 300;

const dir = mkdtempSync(join(os.tmpdir(), 'render-bursts-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const take = join(dir, 'take.wav');
execFileSync('sox', ['-n', '-r', '48000', '-c', '2', take, 'synth', '1', 'pinknoise', 'vol', '0.3']);

const services = {
  halvard,
  vocalith: join(binaryDir, 'tests', 'speech-service', 'vocalith'),
};

for (const [name, binary] of Object.entries(services)) {
  test(`${kCalls} plain renders in one ${name}: each done, at most ${kThreads} threads`, async (t) => {
    const cache = join(dir, name, 'cache', 'audio-render');
    mkdirSync(cache, { recursive: true });
    const client = new BridgeClient(binary);
    const peaks = new ProcessPeaks(client.child.pid, {
      limits: { threads: kThreads }, kill: () => { client.kill(); client.wake(); } });
    const lines = Array.from({ length: kCalls }, (_, i) => `1\t${JSON.stringify({
      t: 'call', id: i + 1, method: 'audioEnhancement.render',
      args: [take, join(cache, `out${i + 1}.m4a`), []] })}\n`);
    client.child.stdin.write(lines.join(''));
    const answers = () => client.on(1).filter((m) => m.t === 'result' || m.t === 'error');
    await client.until(
      () => (answers().length >= kCalls || peaks.exceeded !== null ? true : undefined),
      `${kCalls} answers`);
    const peak = peaks.stop();
    t.diagnostic(`peak ${peak.threads} threads, ${(peak.rssBytes / 2 ** 20).toFixed(0)} MiB resident`);
    assert.equal(peak.exceeded, null, `${name} passed ${kThreads} threads: ${peak.exceeded}`);
    const ids = new Set(answers().map((m) => m.id));
    assert.equal(ids.size, kCalls, 'every call answered once');
    for (const answer of answers()) {
      assert.deepEqual(answer.value, { type: 'done' }, JSON.stringify(answer));
    }
    const last = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries',
      'format=duration', '-of', 'json', join(cache, `out${kCalls}.m4a`)], { encoding: 'utf8' }));
    assert.ok(Math.abs(Number(last.format.duration) - 1) <= 0.001, JSON.stringify(last));
    assert.equal(await client.end(), 0);
  });
}
