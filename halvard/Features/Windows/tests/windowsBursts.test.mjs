// Bursts of window calls and watches against a halvard each over the real pipes, without an X
// server (each listing fails at once to connect and lists nothing): every call is answered once
// and every watch reports, while the service's threads, read from /proc, stay within a bound that
// does not grow with their number. The listings wait on the lister's queue, not on a thread each.
// Nothing is timed: a service that passes the bound is killed, and its case fails.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import os from 'node:os';

import { BridgeClient, callback, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';

const kThreads = 2 * os.availableParallelism() + 40;

const clients = [];
afterEach(() => { for (const client of clients.splice(0)) client.kill(); });

// Effects set up in tasks of the bridge's pool, which starts workers for a deep queue of short
// jobs and keeps up to 64 of them idle: a burst of watch starts may meet that many, and no more
// than that come with the watches themselves.
const kPoolWorkers = 64;

function start(threads = kThreads) {
  const client = new BridgeClient(halvard, [], { DISPLAY: '' });
  clients.push(client);
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { threads }, kill: () => { client.kill(); client.wake(); } });
  return { client, peaks };
}

test('50,000 window listings at once: each answered once, threads bounded', async (t) => {
  const { client, peaks } = start();
  const calls = 50000;
  const lines = [];
  for (let id = 1; id <= calls; id += 1) {
    const call = id % 2 === 0 ? { method: 'windows.getCapturableWindow', args: [id] }
                              : { method: 'windows.listCapturableWindows', args: [] };
    lines.push(`1\t${JSON.stringify({ t: 'call', id, ...call })}\n`);
  }
  const seen = new Map();
  client.keep = (channel, message) => {
    if (message.t === 'result') seen.set(message.id, (seen.get(message.id) ?? 0) + 1);
    return message.t !== 'result';
  };
  client.child.stdin.write(lines.join(''));
  await client.until(() => (seen.size >= calls || peaks.exceeded !== null ? true : undefined),
                     `${calls} answers`);
  const peak = peaks.stop();
  t.diagnostic(`peak ${peak.threads} threads`);
  assert.equal(peak.exceeded, null, `the service passed ${kThreads} threads: ${peak.exceeded}`);
  assert.deepEqual(client.on(1), [], 'a call failed');
  assert.equal(seen.size, calls);
  assert.ok([...seen.values()].every((n) => n === 1), 'a call was answered twice');
  assert.equal(await client.end(), 0);
});

test('1,000 watches started at once: each reports, threads bounded, and all stop', async (t) => {
  const bound = kThreads + kPoolWorkers;
  const { client, peaks } = start(bound);
  const watches = 1000;
  const lines = [];
  for (let id = 1; id <= watches; id += 1) {
    lines.push(`1\t${JSON.stringify({ t: 'startEffect', id, method: 'windows.watchCapturableWindows',
                                      args: [16, callback(`w${id}`)] })}\n`);
  }
  client.child.stdin.write(lines.join(''));
  const reported = () => new Set(client.on(1).filter((m) => m.t === 'invoke').map((m) => m.callbackId));
  await client.until(() => (reported().size >= watches || peaks.exceeded !== null ? true : undefined),
                     `${watches} watches reporting`);
  const started = client.on(1).filter((m) => m.t === 'effectStarted').length;
  client.child.stdin.write(Array.from({ length: watches },
    (_, i) => `1\t${JSON.stringify({ t: 'stopEffect', id: i + 1 })}\n`).join(''));
  const released = () => client.on(1).filter((m) => m.t === 'releaseCallback').length;
  await client.until(() => (released() >= watches || peaks.exceeded !== null ? true : undefined),
                     'every watch stopped');
  const peak = peaks.stop();
  t.diagnostic(`peak ${peak.threads} threads`);
  assert.equal(peak.exceeded, null, `the service passed ${bound} threads: ${peak.exceeded}`);
  assert.equal(started, watches);
  // Without a server each watch's first list is empty.
  for (const m of client.on(1).filter((m) => m.t === 'invoke')) assert.deepEqual(m.args, [[]]);
  assert.equal(await client.end(), 0);
});
