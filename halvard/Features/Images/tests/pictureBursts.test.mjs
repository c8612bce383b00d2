// Thumbnails and cursor rectangles in bursts, as an editor sends them (a media browser's
// thumbnails, the cursors of a recording), each burst against a halvard of its own over the real
// pipes: every call is answered once and as when it comes alone, while the service's threads and
// resident memory, read from /proc, stay within bounds that do not grow with the number of calls.
// Nothing is timed: a service that passes a bound is killed, and its case fails.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import os from 'node:os';
import { join } from 'node:path';

import { BridgeClient, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';
import { run, work } from '../../MediaFiles/tests/analysisClient.mjs';

const GiB = 2 ** 30;
// Its blocking work runs in at most 2 x cores places, beside its own few threads.
const kThreads = 2 * os.availableParallelism() + 40;

// 2000 x 2000 pictures with detail everywhere, so that each decode has real work: a photo as PNG
// and as JPEG, and a cursor-like shape with a soft shadow on a transparent ground.
const photoPng = join(work, 'photo.png');
const photoJpeg = join(work, 'photo.jpg');
const cursor = join(work, 'cursor.png');
run('convert', ['-size', '2000x2000', '-seed', '3', 'plasma:fractal', '-depth', '8', photoPng]);
run('convert', [photoPng, '-quality', '90', photoJpeg]);
run('convert', ['-size', '2000x2000', 'xc:none', '-fill', '#00000060', '-draw', 'circle 1010,1010 1010,1610',
                '-fill', 'black', '-draw', 'circle 1000,1000 1000,1580', cursor]);

const clients = [];
afterEach(() => { for (const client of clients.splice(0)) client.kill(); });

const isAnswer = (message) => message.t === 'result' || message.t === 'error';

// `calls` calls of `method` with the argument lists of `cases` in turn, in one write, against
// each case's answer alone (asked first, on another channel).
async function burst(method, cases, calls) {
  const client = new BridgeClient(halvard);
  clients.push(client);
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { threads: kThreads, rssBytes: 1.5 * GiB }, kill: () => { client.kill(); client.wake(); } });
  const alone = [];
  for (const [k, args] of cases.entries()) {
    const answer = await client.call(1, k + 1, method, args);
    assert.equal(answer.t, 'result', JSON.stringify(answer).slice(0, 300));
    alone.push(JSON.stringify(answer.value));
  }
  const lines = Array.from({ length: calls }, (_, i) =>
    `2\t${JSON.stringify({ t: 'call', id: i + 1, method, args: cases[i % cases.length] })}\n`);
  client.child.stdin.write(lines.join(''));
  const answers = () => client.on(2).filter(isAnswer);
  await client.until(() => (answers().length >= calls || peaks.exceeded !== null ? true : undefined),
                     `${calls} answers`);
  const peak = peaks.stop();
  assert.equal(peak.exceeded, null, `the service passed ${kThreads} threads or 1.5 GiB: ${peak.exceeded}`);
  const byId = new Map();
  for (const message of answers()) {
    assert.equal(byId.has(message.id), false, `a second answer to call ${message.id}`);
    byId.set(message.id, message);
  }
  assert.equal(byId.size, calls);
  for (let i = 0; i < calls; i += 1) {
    const answer = byId.get(i + 1);
    assert.equal(answer.t, 'result', `call ${i + 1}: ${JSON.stringify(answer).slice(0, 300)}`);
    assert.equal(JSON.stringify(answer.value), alone[i % cases.length], `call ${i + 1} gave another answer than alone`);
  }
  assert.equal(await client.end(), 0);
  return peak;
}

const peakText = ({ threads, rssBytes }) =>
  `peak ${threads} threads, ${(rssBytes / 2 ** 20).toFixed(0)} MiB resident`;

test('300 thumbnail calls of 2000 x 2000 pictures at once: each as alone, threads and memory bounded', async (t) => {
  t.diagnostic(peakText(await burst('images.getThumbnail', [[photoPng, 200], [photoJpeg, 200]], 300)));
});

test('300 visible-rect calls of a 2000 x 2000 cursor at once: each as alone, threads and memory bounded', async (t) => {
  t.diagnostic(peakText(await burst('cursors.getVisibleRect', [[cursor]], 300)));
});
