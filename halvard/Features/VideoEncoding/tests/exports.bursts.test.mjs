// Every export call in bursts, as a client that sends them all at once would: each kind against a
// halvard of its own over the real pipes, the call made alone first, then 100 of it in one write.
// Every call of the burst is answered once, as the call alone was, and writes the same file
// (ffprobe reads the one made alone); the last of the burst, aborted while they wait in line,
// answer "AbortError" and write nothing. Meanwhile the service's threads and resident memory,
// read from /proc, stay within bounds that do not grow with the number of calls. Nothing is
// timed: a service that passes a bound is killed, and its case fails.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';

import { BridgeClient, errorParts, halvard, signal } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';
import { kinds, streamsOf, work } from './exportKinds.mjs';

const cores = os.availableParallelism();
// However many export calls wait, the service runs few of them at once, beside its own threads.
const kThreads = 2 * cores + 40;
const kRssBytes = 512 * 2 ** 20;
const kCalls = 100;
// The last calls of a burst: one whose signal has fired before it is sent, two aborted once sent.
const kAborted = 3;

const clients = [];
afterEach(() => { for (const client of clients.splice(0)) client.kill(); });

const isAnswer = (message) => message.t === 'result' || message.t === 'error';
const digest = (file) => createHash('sha1').update(readFileSync(file)).digest('hex');

// Runs `kind` alone, then in a burst, against one halvard watched against the bounds.
async function burst(kind, t) {
  const root = join(work, kind.method);
  mkdirSync(root);
  const client = new BridgeClient(halvard);
  clients.push(client);
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { threads: kThreads, rssBytes: kRssBytes }, kill: () => { client.kill(); client.wake(); } });
  const answers = new Map();  // channel: (id: answers)
  client.keep = (channel, message) => {
    if (message.t === 'invoke' && message.invocationId !== null) {
      client.send(channel, { t: 'callbackResult', invocationId: message.invocationId, ...kind.frame(message.args[0]) });
    } else if (isAnswer(message)) {
      if (!answers.has(channel)) answers.set(channel, new Map());
      const byId = answers.get(channel);
      byId.set(message.id, [...(byId.get(message.id) ?? []), message]);
    }
    return false;
  };
  const answered = (channel, count) => client.until(
    () => ((answers.get(channel)?.size ?? 0) >= count || peaks.exceeded !== null ? true : undefined),
    `${count} answers on channel ${channel}`);
  const call = (id, folder, abortSignal = null) =>
    ({ t: 'call', id, method: kind.method, args: [...kind.args(folder, id), null, abortSignal] });

  const alone = join(root, 'alone');
  mkdirSync(alone);
  client.send(1, call(1, alone));
  await answered(1, 1);
  assert.equal(peaks.exceeded, null, `the call alone passed the bounds: ${peaks.exceeded}`);
  const [first] = answers.get(1).get(1);
  assert.equal(first.t, 'result', JSON.stringify(first));
  assert.deepEqual(readdirSync(alone).sort(), Object.keys(kind.files).sort());
  for (const [name, check] of Object.entries(kind.files)) check(streamsOf(join(alone, name)));
  const expected = JSON.stringify(first.value).replaceAll(alone, '<folder>');

  const folders = Array.from({ length: kCalls }, (_, i) => join(root, `${i + 1}`));
  const lines = [];
  for (const [i, folder] of folders.entries()) {
    mkdirSync(folder);
    const id = i + 1;
    const aborted = id > kCalls - kAborted;
    lines.push(call(id, folder, aborted ? signal(`stop-${id}`, id === kCalls - kAborted + 1) : null));
    if (aborted && id !== kCalls - kAborted + 1) lines.push({ t: 'abort', signalId: `stop-${id}` });
  }
  client.child.stdin.write(lines.map((line) => `2\t${JSON.stringify(line)}\n`).join(''));
  await answered(2, kCalls);
  const peak = peaks.stop();
  t.diagnostic(`peak ${peak.threads} threads, ${(peak.rssBytes / 2 ** 20).toFixed(0)} MiB resident`);
  assert.equal(peak.exceeded, null, `the service passed ${kThreads} threads or 512 MiB: ${peak.exceeded}`);

  const byId = answers.get(2);
  assert.equal(byId.size, kCalls);
  for (const [i, folder] of folders.entries()) {
    const id = i + 1;
    const got = byId.get(id);
    assert.equal(got.length, 1, `call ${id} was answered ${got.length} times`);
    if (id > kCalls - kAborted) {
      assert.equal(got[0].t, 'error', `call ${id}, aborted in line: ${JSON.stringify(got[0])}`);
      assert.deepEqual(errorParts(got[0]).name, 'AbortError');
      assert.equal(errorParts(got[0]).message, 'The operation was aborted');
      assert.deepEqual(readdirSync(folder), [], `call ${id}, aborted in line, wrote files`);
      continue;
    }
    assert.equal(got[0].t, 'result', `call ${id}: ${JSON.stringify(got[0])}`);
    assert.equal(JSON.stringify(got[0].value).replaceAll(folder, '<folder>'), expected, `call ${id}'s answer`);
    assert.deepEqual(readdirSync(folder).sort(), Object.keys(kind.files).sort(), `call ${id}'s files`);
    for (const name of Object.keys(kind.files)) {
      assert.equal(digest(join(folder, name)), digest(join(alone, name)), `call ${id}'s ${name}`);
    }
  }
  assert.equal(await client.end(), 0);
}

for (const kind of kinds) {
  test(`${kCalls} calls of ${kind.name} in one write: each as alone, threads and memory bounded`,
       (t) => burst(kind, t));
}
