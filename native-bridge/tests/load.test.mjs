// The test service under load and at its edges, over the real pipes: many calls in flight on
// several channels, late aborts beside unrelated calls, the end of input with work still running,
// and tasks that cannot start.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, describe, it } from 'node:test';

import { BridgeClient, errorParts, signal, testService } from './bridgeClient.mjs';

// The text tests.sized gives for (length, seed).
function sized(length, seed) {
  const letters = [];
  for (let i = 0; i < 26; i += 1) letters.push(String.fromCharCode(97 + ((seed + i) % 26)));
  const cycle = letters.join('');
  return cycle.repeat(Math.ceil(length / 26)).slice(0, length);
}

// Every client a test starts; one left running by a failure is killed after it.
const clients = [];
const start = (...args) => {
  const client = new BridgeClient(...args);
  clients.push(client);
  return client;
};
afterEach(() => { for (const client of clients.splice(0)) client.kill(); });

describe('many calls in flight', () => {
  it('answers 1,000 calls on 4 channels once each, whole, on their own channel', async () => {
    const client = start();
    const kSizes = [10, 100, 1000, 10_000, 100_000, 1_000_000];
    const calls = [];
    for (let i = 0; i < 1000; i += 1) {
      const length = i % 125 === 7 ? 4 * 1024 * 1024 : kSizes[i % kSizes.length];
      calls.push({ channel: 1 + (i % 4), id: 1 + Math.floor(i / 4), length, seed: i % 26 });
    }
    // All sent before any answer is read: every call is in flight at once.
    client.child.stdin.write(calls.map((c) => `${c.channel}\t${JSON.stringify(
      { t: 'call', id: c.id, method: 'tests.sized', args: [c.length, c.seed] })}\n`).join(''));
    await client.until(() => (client.messages.length >= calls.length ? true : undefined),
                       'every answer');
    assert.equal(client.messages.length, calls.length);
    const answers = new Map();
    for (const { channel, message } of client.messages) {
      const key = `${channel}:${message.id}`;
      assert.equal(answers.has(key), false, `a second answer for ${key}`);
      answers.set(key, message);
    }
    for (const c of calls) {
      const answer = answers.get(`${c.channel}:${c.id}`);
      assert.ok(answer, `no answer for call ${c.id} on channel ${c.channel}`);
      assert.equal(answer.t, 'result');
      assert.equal(answer.value.length, c.length);
      assert.equal(answer.value, sized(c.length, c.seed), `call ${c.id} on channel ${c.channel}`);
    }
    assert.equal(await client.end(), 0);
  });
});

describe('late aborts', () => {
  it('never cancel an unrelated call, over many rounds', async () => {
    const client = start();
    const kRounds = 3000;
    const kBatch = 100;
    for (let first = 0; first < kRounds; first += kBatch) {
      const lines = [];
      for (let round = first; round < first + kBatch; round += 1) {
        // A call with a signal that is aborted as the call ends, then a call without one.
        const channel = 1 + (round % 3);
        lines.push(`${channel}\t${JSON.stringify({ t: 'call', id: 2 * round, method: 'tests.defaults',
                                                   args: ['p', null, signal(`s${round}`)] })}`);
        lines.push(`${channel}\t${JSON.stringify({ t: 'abort', signalId: `s${round}` })}`);
        lines.push(`${channel}\t${JSON.stringify({ t: 'call', id: 2 * round + 1,
                                                   method: 'tests.echo', args: ['x'] })}`);
      }
      client.child.stdin.write(lines.join('\n') + '\n');
      await client.until(() => {
        const answers = client.messages.filter((e) => e.message.t === 'result' || e.message.t === 'error');
        return answers.length >= 2 * (first + kBatch) ? true : undefined;
      }, `the answers of rounds up to ${first + kBatch}`);
    }
    const unrelated = client.messages.filter((e) => e.message.id % 2 === 1);
    assert.equal(unrelated.length, kRounds);
    for (const { message } of unrelated) {
      assert.deepEqual(message, { t: 'result', id: message.id, value: 'x' });
    }
    assert.equal(await client.end(), 0);
  });
});

describe('end of input with work still running', () => {
  it('waits for cancelled calls and effects setting up, so their clean-ups run', async () => {
    const folder = mkdtempSync(path.join(os.tmpdir(), 'bridge-exit-'));
    try {
      const cases = [
        ['a call that takes its time to clean up once cancelled',
          (marker) => ({ t: 'call', id: 1, method: 'tests.slowCleanup', args: [marker, 300] })],
        ['an effect still setting up',
          (marker) => ({ t: 'startEffect', id: 1, method: 'tests.slowSetUp', args: [marker, 300] })],
      ];
      for (const [what, message] of cases) {
        const marker = path.join(folder, `${what.replace(/ /g, '-')}.marker`);
        const client = start();
        client.send(1, message(marker));
        // The reader has the message once an answer to a later one arrives.
        await client.call(2, 1, 'tests.echo', ['ready']);
        assert.equal(await client.end(), 0, what);
        assert.equal(existsSync(marker) && readFileSync(marker, 'utf8'), 'cleaned', what);
        assert.deepEqual(client.on(1), [], what);  // nothing is sent after the close
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

const kNoStart = 'The task could not be started: a thread could not be started: Resource temporarily unavailable';

describe('tasks that cannot start', () => {
  it('answer each call and effect, and leave no id running', async () => {
    const failing = start(testService, [], { BRIDGE_TEST_FAIL_THREAD_STARTS: '1' });
    const cases = [
      [{ t: 'call', id: 1, method: 'tests.echo', args: ['x'] }, ['error']],
      [{ t: 'startEffect', id: 2, method: 'tests.countdown',
         args: [['$$tellaric:remote-callback', ['t', null]], 1] }, ['effectStarted', 'effectFailed']],
      [{ t: 'startEffect', id: 3, method: 'tests.watch',
         args: [['$$tellaric:remote-callback', ['w', null]]] }, ['effectFailed']],
      // The same id again: answered again, not refused as already running.
      [{ t: 'call', id: 1, method: 'tests.echo', args: ['x'] }, ['error']],
    ];
    let seen = 0;
    for (const [message, kinds] of cases) {
      failing.send(1, message);
      const expected = seen + kinds.length;
      await failing.until(() => (failing.on(1).filter((m) => m.id !== undefined).length >= expected
        ? true : undefined), `the answer to ${JSON.stringify(message)}`);
      const answers = failing.on(1).filter((m) => m.id !== undefined).slice(seen);
      assert.deepEqual(answers.map((m) => [m.t, m.id]), kinds.map((k) => [k, message.id]));
      assert.deepEqual(errorParts(answers.at(-1)), { name: 'Error', message: kNoStart,
                                                     stack: `Error: ${kNoStart}\n    at Native` });
      seen = expected;
    }
    assert.equal(await failing.end(), 0);
  });
});
