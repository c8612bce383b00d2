// 80 personMatte.matteVideo calls in one write to one halvard, over the real pipes: every call is
// answered with its whole matte file while the service's threads and resident memory, read from
// /proc, stay under 100 threads and 1 GiB (past either it is killed, and the case fails). Nothing
// is timed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { BridgeClient, errorParts, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';
import { ffmpegFile, run, work } from '../../MediaFiles/tests/analysisClient.mjs';

const kCalls = 80;
const kMatteBytes = 1024 * 576;

const model = join(work, 'model');
run(join(process.env.TESSERINE_SOURCE_DIR ?? '.', 'scripts', 'make-standin-matte-model'), [model]);
const camera = ffmpegFile('camera.mp4', ['-f', 'lavfi', '-i', 'color=c=black:s=320x180:r=30',
  '-vf', 'drawbox=x=20:y=30:w=80:h=90:color=red:t=fill', '-frames:v', '8', '-c:v', 'libx264',
  '-pix_fmt', 'yuv420p']);

test(`${kCalls} matte runs at once stay under 100 threads and 1 GiB, and every one is answered`, async () => {
  const client = new BridgeClient(halvard);
  after(() => client.end());
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { threads: 100, rssBytes: 2 ** 30 }, kill: () => { client.kill(); client.wake(); } });
  const folder = join(work, 'mattes');
  mkdirSync(folder);
  const lines = [];
  for (let id = 1; id <= kCalls; id++) {
    lines.push(`1\t${JSON.stringify({ t: 'call', id, method: 'personMatte.matteVideo',
      args: [camera, model, join(folder, `${id}.raw`)] })}\n`);
  }
  client.child.stdin.write(lines.join(''));
  const answers = () => client.on(1).filter((m) => m.t === 'result' || m.t === 'error');
  await client.until(() => (answers().length >= kCalls || peaks.exceeded !== null ? true : undefined),
                     `${kCalls} answers`);
  assert.equal(peaks.exceeded, null, `the service passed a bound: ${peaks.exceeded}`);
  const byId = new Map(answers().map((m) => [m.id, m]));
  assert.equal(byId.size, kCalls);
  for (let id = 1; id <= kCalls; id++) {
    const m = byId.get(id);
    assert.equal(m.t, 'result', JSON.stringify(m.t === 'error' ? errorParts(m) : m));
    assert.equal(m.value.frameCount, 8);
    assert.equal(statSync(join(folder, `${id}.raw`)).size, 8 * kMatteBytes);
  }
});
