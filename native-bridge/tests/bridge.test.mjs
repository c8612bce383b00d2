// The test service over its real pipes: every message kind, the error texts, and bad input.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { BridgeClient, callback, errorParts, halvard, signal } from './bridgeClient.mjs';
import { ProcessPeaks } from './processPeaks.mjs';

describe('calls, results and errors', () => {
  let client;
  before(() => { client = new BridgeClient(); });
  after(() => client.kill());

  it('answers a call with its result, writing "/" unescaped inside values', async () => {
    client.send(1, { t: 'call', id: 1, method: 'tests.echo', args: ['a/b "q"'] });
    const raw = await client.nextRaw(1, (m) => m.id === 1);
    assert.equal(raw, '{"t":"result","id":1,"value":"a/b \\"q\\""}');
  });

  it('sends a typed error with its name, message and stack', async () => {
    const answer = await client.call(1, 2, 'tests.fail', ['bad/thing']);
    assert.equal(answer.t, 'error');
    assert.deepEqual(errorParts(answer), {
      name: 'TestError', message: 'bad/thing', stack: 'TestError: bad/thing\n    at Native' });
    const raw = await client.nextRaw(1, (m) => m.id === 2);
    assert.ok(raw.includes('"bad\\/thing"'), raw);  // error texts escape the solidus
  });

  it('cuts a message that quotes outside input of any size after 4096 bytes', async () => {
    const answer = await client.call(1, 20, 'tests.fail', ['x'.repeat(1 << 20)]);
    const { message, stack } = errorParts(answer);
    assert.equal(message, 'x'.repeat(4096) + '\u2026');
    assert.equal(stack, `TestError: ${message}\n    at Native`);
  });

  it('answers void with null, and a result that cannot be encoded with an error', async () => {
    assert.deepEqual(await client.call(1, 3, 'tests.log', ['x']), { t: 'result', id: 3, value: null });
    const failed = await client.call(1, 4, 'tests.notANumber', []);
    assert.equal(failed.t, 'error');
    assert.equal(errorParts(failed).name, 'Error');
  });

  it('refuses unknown functions and the wrong kind with exact texts', async () => {
    const cases = [
      ['call', 'x.y', 'error', 'No exposed function is called x.y; is the binary older than the schema?'],
      ['startEffect', 'x.y', 'effectFailed', 'No exposed function is called x.y; is the binary older than the schema?'],
      ['call', 'tests.ech', 'error', 'No exposed function is called tests.ech; is the binary older than the schema?'],
      ['call', 'tests.watch', 'error', 'tests.watch is an @Effect; start it as one'],
      ['startEffect', 'tests.echo', 'effectFailed', 'tests.echo is not an @Effect'],
    ];
    let id = 100;
    for (const [t, method, answer, text] of cases) {
      id += 1;
      client.send(2, { t, id, method, args: [] });
      const message = await client.next(2, (m) => m.id === id);
      assert.equal(message.t, answer);
      assert.deepEqual(errorParts(message), {
        name: 'NativeBridgeError', message: text, stack: `NativeBridgeError: ${text}\n    at Native` });
    }
  });

  it('reports bad arguments as TypeError with the argument path', async () => {
    const date = (tag, v) => [tag, v];
    const cases = [
      [{ method: 'tests.echo' }, 'Missing args'],
      [{ method: 'tests.echo', args: {} }, /^Expected Array<Any> for args: /],
      [{ method: 'tests.echo', args: [] }, 'Missing String for argument 0'],
      [{ method: 'tests.echo', args: [null] }, 'Missing String for argument 0'],
      [{ method: 'tests.echo', args: [5] }, /^Expected String for argument 0: /],
      [{ method: 'tests.open', args: [{}] }, 'Missing path for argument 0'],
      [{ method: 'tests.open', args: [{ path: 1 }] }, /^Expected String for argument 0\.path: /],
      [{ method: 'tests.fire', args: [callback('c'), 1.5] }, /^Parsed JSON number <1\.5> does not fit in Int32\..* for argument 1$/],
      [{ method: 'tests.typedValues', args: [date('$$tellaric:dates', 0)] },
        'Expected a $$tellaric:date value, got $$tellaric:dates for argument 0'],
      [{ method: 'tests.typedValues', args: [date('$$tellaric:date', 0), ['$$tellaric:bytes', 'no!']] },
        'Invalid base64 for argument 1'],
      [{ method: 'tests.typedValues', args: [date('$$tellaric:date', 0), ['$$tellaric:bytes', ''], ['$$tellaric:error', ['E']]] },
        'Missing String for argument 2[1][1]'],
      [{ method: 'tests.ask', args: [['$$tellaric:remote-callback', ['q', 'window']]] },
        /^Expected Double for argument 0\[1\]\[1\]: /],
      [{ method: 'tests.slow', args: [signal('s').slice(0, 1).concat([['s', null]])] },
        'Missing Bool for argument 0[1][2]'],
    ];
    let id = 200;
    for (const [message, text] of cases) {
      id += 1;
      const answer = await client.call(3, id, message.method, message.args);
      assert.equal(answer.t, 'error', JSON.stringify(message));
      const parts = errorParts(answer);
      assert.equal(parts.name, 'TypeError', JSON.stringify(message));
      if (text instanceof RegExp) assert.match(parts.message, text);
      else assert.equal(parts.message, text);
    }
  });

  it('applies defaults and optionals, and ignores surplus arguments', async () => {
    const cb = callback('p1');
    const cases = [
      ['tests.defaults', ['/tmp/p'], ['/tmp/p', 'no callback', 'no signal']],
      ['tests.defaults', ['/tmp/p', null, signal('d1')], ['/tmp/p', 'no callback', 'signal']],
      ['tests.defaults', ['/tmp/p', null, null, 5], ['/tmp/p', 'no callback', 'no signal']],
      ['tests.defaults', ['/tmp/p', cb], ['/tmp/p', 'callback', 'no signal']],
      ['tests.interval', [null, cb], 200],
      ['tests.interval', [150.5, cb], 150.5],
    ];
    let id = 300;
    for (const [method, args, value] of cases) {
      id += 1;
      assert.deepEqual(await client.call(4, id, method, args), { t: 'result', id, value });
    }
    for (const [method, args] of [['tests.defaults', [null]], ['tests.interval', []],
                                  ['tests.interval', ['150', cb]]]) {
      id += 1;
      const answer = await client.call(4, id, method, args);
      assert.equal(errorParts(answer).name, 'TypeError', `${method} ${JSON.stringify(args)}`);
    }
  });

  it('carries dates, bytes, errors and Float32Array', async () => {
    const answer = await client.call(5, 1, 'tests.typedValues', [
      ['$$tellaric:date', 1700000000123.375],
      ['$$tellaric:bytes', Buffer.from([0, 1, 2, 255]).toString('base64')],
      ['$$tellaric:error', ['RangeError', 'out of range']],
      [1, -2, 0.5],
    ]);
    assert.equal(answer.t, 'result', JSON.stringify(answer));
    const v = answer.value;
    assert.deepEqual(v.date, ['$$tellaric:date', 1700000000123.375]);
    assert.deepEqual(v.bytes, ['$$tellaric:bytes', 'AAEC/w==']);
    assert.equal(v.errorName, 'RangeError');
    assert.equal(v.errorMessage, 'out of range');
    assert.equal(v.hasStack, false);
    assert.equal(v.floats[0], '$$tellaric:float32-array');
    assert.equal(v.floats[1][0], '$$tellaric:bytes');
    const bytes = Buffer.from(v.floats[1][1], 'base64');
    assert.deepEqual(Array.from(new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4)),
                     [1, -2, 0.5]);
    const empty = await client.call(5, 2, 'tests.floats', [0]);
    assert.deepEqual(empty.value, ['$$tellaric:float32-array', ['$$tellaric:bytes', '']]);
  });
});

describe('large lines', () => {
  it('writes a multi-megabyte result whole while other channels keep answering', async () => {
    const client = new BridgeClient();
    try {
      const count = 1 << 20;
      client.send(1, { t: 'call', id: 1, method: 'tests.floats', args: [count] });
      const echoes = Array.from({ length: 50 }, (_, i) => client.call(2, i + 1, 'tests.echo', [`e${i}`]));
      const big = await client.next(1, (m) => m.t === 'result');
      for (const [i, echo] of (await Promise.all(echoes)).entries()) assert.equal(echo.value, `e${i}`);
      const bytes = Buffer.from(big.value[1][1], 'base64');
      const floats = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
      assert.equal(floats.length, count);
      assert.equal(floats[count - 1], (count - 1) * 0.5);
      assert.equal(floats[12345], 12345 * 0.5);
    } finally {
      client.kill();
    }
  });
});

describe('calls into JavaScript', () => {
  let client;
  before(() => { client = new BridgeClient(); });
  after(() => client.kill());

  it('awaits a JavaScript function, numbering invocations from 1', async () => {
    client.send(1, { t: 'call', id: 1, method: 'tests.ask', args: [callback('q/1', 'question')] });
    const raw = await client.nextRaw(1, (m) => m.t === 'invoke');
    assert.equal(raw, '{"t":"invoke","callbackId":"q\\/1","invocationId":1,"args":["how much?"]}');
    client.send(1, { t: 'callbackResult', invocationId: 1, value: 21 });
    client.send(1, { t: 'callbackResult', invocationId: 1, value: 99 });  // ignored
    client.send(1, { t: 'callbackResult', invocationId: 77, value: 1 });  // never asked
    assert.deepEqual(await client.next(1, (m) => m.t === 'result'), { t: 'result', id: 1, value: 42 });
    assert.deepEqual(await client.next(1, (m) => m.t === 'releaseCallback'),
                     { t: 'releaseCallback', callbackId: 'q/1' });
  });

  it('fails with the error JavaScript sent, or with the reading failure of its value', async () => {
    const cases = [
      [{ error: ['$$tellaric:error', ['RangeError', 'too big', 'RangeError: too big\n at x']] },
        { name: 'RangeError', message: 'too big' }],
      [{ error: ['$$tellaric:error', ['E', 'both sent']], value: 5 }, { name: 'E', message: 'both sent' }],
      [{}, { name: 'TypeError', message: 'Missing value' }],
      [{ value: 'six' }, { name: 'TypeError', message: /^Expected Double for value: / }],
      [{ error: 'nope' }, { name: 'TypeError', message: /^Expected Array<Any> for error: / }],
    ];
    let id = 10;
    for (const [answer, expected] of cases) {
      id += 1;
      client.send(2, { t: 'call', id, method: 'tests.ask', args: [callback(`c${id}`)] });
      const invoke = await client.next(2, (m) => m.t === 'invoke' && m.callbackId === `c${id}`);
      client.send(2, { t: 'callbackResult', invocationId: invoke.invocationId, ...answer });
      const parts = errorParts(await client.next(2, (m) => m.t === 'error' && m.id === id));
      assert.equal(parts.name, expected.name);
      if (expected.message instanceof RegExp) assert.match(parts.message, expected.message);
      else assert.equal(parts.message, expected.message);
    }
  });

  it('fires callbacks without invocation ids and logs the ones it cannot encode', async () => {
    client.send(3, { t: 'call', id: 1, method: 'tests.fire', args: [callback('cb'), 3] });
    assert.deepEqual(await client.next(3, (m) => m.t === 'result'), { t: 'result', id: 1, value: 3 });
    const invokes = client.on(3).filter((m) => m.t === 'invoke');
    assert.deepEqual(invokes, [0, 1, 2].map((i) => ({ t: 'invoke', callbackId: 'cb', invocationId: null, args: [i] })));
    const log = client.on(3).find((m) => m.t === 'log');
    assert.equal(log.level, 'error');
    assert.match(log.message, /^Calling JavaScript callback cb failed: /);
    await client.next(3, (m) => m.t === 'releaseCallback');
    const order = client.on(3).map((m) => m.t);
    assert.ok(order.indexOf('result') < order.indexOf('releaseCallback'), order.join());
  });

  it('sends the log lines of a call to its own channel', async () => {
    client.send(4, { t: 'call', id: 1, method: 'tests.log', args: ['a/b\nc'] });
    await client.next(4, (m) => m.t === 'result');
    const raw = client.messages.filter((e) => e.channel === 4 && e.message.t === 'log').map((e) => e.raw);
    assert.deepEqual(raw, ['{"t":"log","level":"info","message":"a\\/b\\nc"}',
                           '{"t":"log","level":"error","message":"second a\\/b\\nc"}']);
  });

  it('fails a waiting function when its channel closes, and answers nothing more', async () => {
    client.send(5, { t: 'call', id: 1, method: 'tests.ask', args: [callback('gone')] });
    await client.next(5, (m) => m.t === 'invoke');
    client.sendLine('5\t{"t":"close"}');
    // A new connection on the same channel starts its invocation ids at 1 again.
    client.send(5, { t: 'call', id: 2, method: 'tests.ask', args: [callback('again')] });
    const invoke = await client.next(5, (m) => m.t === 'invoke' && m.callbackId === 'again');
    assert.equal(invoke.invocationId, 1);
    client.send(5, { t: 'callbackResult', invocationId: 1, value: 1 });
    await client.next(5, (m) => m.t === 'result' && m.id === 2);
    assert.equal(client.on(5).filter((m) => m.id === 1).length, 0);
  });
});

describe('abort signals', () => {
  let client;
  before(() => { client = new BridgeClient(); });
  after(() => client.kill());

  it('aborts a running call and releases its signal once', async () => {
    client.send(1, { t: 'call', id: 1, method: 'tests.slow', args: [signal('s/1')] });
    client.send(1, { t: 'abort', signalId: 'nobody' });
    client.send(1, { t: 'abort', signalId: 's/1' });
    client.send(1, { t: 'abort', signalId: 's/1' });
    const answer = await client.next(1, (m) => m.t === 'error');
    assert.deepEqual(answer.error, ['$$tellaric:error', ['AbortError', 'The operation was aborted',
                                                         'AbortError: The operation was aborted\n    at Native']]);
    const raw = await client.nextRaw(1, (m) => m.t === 'releaseAbortSignal');
    assert.equal(raw, '{"t":"releaseAbortSignal","signalId":"s\\/1"}');
  });

  it('starts a call whose signal arrived aborted as cancelled, with no release line', async () => {
    const answer = await client.call(2, 1, 'tests.slow', [signal('s2', true)]);
    assert.equal(errorParts(answer).name, 'AbortError');
    // Another call's full round trip, then no release for s2 was written.
    await client.call(2, 2, 'tests.echo', ['x']);
    assert.equal(client.on(2).filter((m) => m.t === 'releaseAbortSignal').length, 0);
  });

  it('reaches blocking work through its cancellation probe', async () => {
    client.send(3, { t: 'call', id: 1, method: 'tests.blocking', args: [signal('b')] });
    client.send(3, { t: 'abort', signalId: 'b' });
    assert.equal(errorParts(await client.next(3, (m) => m.t === 'error')).name, 'AbortError');
  });

  it('runs the group\'s handlers in order, logging to the channel', async () => {
    client.send(4, { t: 'call', id: 1, method: 'tests.onAbortLog', args: [signal('h')] });
    await client.next(4, (m) => m.t === 'log' && m.message === 'registered');
    client.send(4, { t: 'abort', signalId: 'h' });
    await client.next(4, (m) => m.t === 'error');
    const logs = client.on(4).filter((m) => m.t === 'log').map((m) => m.message);
    assert.deepEqual(logs, ['registered', 'handler A', 'handler B']);
  });
});

describe('blocking calls', () => {
  let client;
  before(() => { client = new BridgeClient(); });
  after(() => client.kill());

  const parked = (id, ms, ...rest) => JSON.stringify({ t: 'call', id, method: 'tests.parked', args: [ms, ...rest] });
  const answers = (channel) => client.on(channel).filter((m) => m.t === 'result' || m.t === 'error');

  it('run in their places, in order of arrival; the rest wait without a thread', async () => {
    const [, places, before] = (await client.call(1, 1, 'tests.parked', [0])).value;
    // Three rounds of places, the last call aborted while it waits, a light call after them, and
    // a light call doing blocking work.
    const calls = 3 * places + 1;
    const lines = [];
    for (let id = 2; id <= calls; id += 1) lines.push(parked(id, 150));
    lines.push(parked(calls + 1, 150, signal('waiting')), JSON.stringify({ t: 'abort', signalId: 'waiting' }),
               JSON.stringify({ t: 'call', id: calls + 2, method: 'tests.echo', args: ['light'] }),
               JSON.stringify({ t: 'call', id: calls + 3, method: 'tests.parkedInLightCall', args: [0] }));
    const peaks = new ProcessPeaks(client.child.pid);
    client.child.stdin.write(lines.map((line) => `1\t${line}\n`).join(''));
    const light = await client.next(1, (m) => m.id === calls + 2, 'the light call');
    assert.equal(light.value, 'light');
    assert.ok(answers(1).length < calls, 'the light call waited behind blocking ones');
    // The light call's blocking work takes the first place to free, not one behind the burst.
    const lightWork = await client.next(1, (m) => m.id === calls + 3, 'the light call\'s blocking work');
    assert.equal(lightWork.t, 'result');
    const parkedBefore = answers(1).filter((m) => m.id > 1 && m.id <= calls).length;
    assert.ok(parkedBefore < 2 * places, `${parkedBefore} blocking calls answered before it`);
    await client.until(() => (answers(1).length >= calls + 3 ? true : undefined), 'every answer');
    const { threads } = peaks.stop();
    assert.ok(threads < places + 32, `${threads} threads for ${calls} blocking calls in ${places} places`);
    const aborted = answers(1).find((m) => m.id === calls + 1);
    assert.equal(errorParts(aborted).name, 'AbortError');
    const results = answers(1).filter((m) => m.t === 'result' && m.id > 1 && m.id <= calls);
    assert.equal(results.length, calls - 1);
    for (const { value: [inUse, capacity] } of results) assert.ok(inUse <= capacity, `${inUse} in use`);
    // The aborted call never started its work.
    const [, , startedNow] = (await client.call(1, calls + 4, 'tests.parked', [0])).value;
    assert.equal(startedNow, before + calls + 1);  // with the light call's
    assert.equal(client.on(1).filter((m) => m.t === 'releaseAbortSignal').length, 1);
  });

  it('with places of their own wait for those, however many come', async () => {
    const lines = [];
    for (let id = 1; id <= 12; id += 1) {
      lines.push(JSON.stringify({ t: 'call', id, method: 'tests.parkedInTwoPlaces', args: [60] }));
    }
    const peaks = new ProcessPeaks(client.child.pid);
    client.child.stdin.write(lines.map((line) => `4\t${line}\n`).join(''));
    await client.until(() => (answers(4).length >= 12 ? true : undefined), 'every answer');
    const { threads } = peaks.stop();
    const results = answers(4).filter((m) => m.t === 'result');
    assert.equal(results.length, 12);
    for (const { value: [inUse, capacity, inPlace] } of results) {
      assert.equal(capacity, 2);
      assert.ok(inUse >= 1 && inUse <= 2, `${inUse} of its own places in use`);
      assert.equal(inPlace, 1, 'its blocking work ran in its place');
    }
    assert.ok(threads < 40, `${threads} threads for 12 calls in two places`);
  });

  it('that answer their own abort are run cancelled when aborted in line', async () => {
    const [, places] = (await client.call(5, 1, 'tests.parked', [0])).value;
    const lines = [];
    for (let id = 2; id <= places + 1; id += 1) lines.push(parked(id, 300));
    lines.push(JSON.stringify({ t: 'call', id: 100, method: 'tests.parkedResolving', args: [5000, signal('r')] }),
               JSON.stringify({ t: 'abort', signalId: 'r' }));
    client.child.stdin.write(lines.map((line) => `5\t${line}\n`).join(''));
    const resolved = await client.next(5, (m) => m.id === 100, 'the aborted call in line');
    assert.deepEqual([resolved.t, resolved.value], ['result', 'cancelled']);
    // Answered while every place was still held.
    assert.equal(answers(5).filter((m) => m.id > 1 && m.id <= places + 1).length, 0);
    await client.until(() => (answers(5).length >= places + 2 ? true : undefined), 'every answer');
  });

  it('waiting for a place are cancelled by the close of their channel', async () => {
    const [, places, before] = (await client.call(2, 1, 'tests.parked', [0])).value;
    const lines = [];
    for (let id = 2; id <= 2 * places + 1; id += 1) lines.push(`2\t${parked(id, 150)}`);
    lines.push('2\t{"t":"close"}');
    client.child.stdin.write(lines.join('\n') + '\n');
    // Only the calls in a place when the channel closed ran: at most one a place (on a loaded
    // machine the close may be read before every place was taken), never those waiting in line.
    const [, , started] = (await client.call(3, 1, 'tests.parked', [0])).value;
    assert.ok(started - before - 1 <= places, `${started - before - 1} of ${2 * places} calls ran`);
    assert.deepEqual(client.on(2).filter((m) => m.id !== 1), []);
  });
});

describe('serial calls', () => {
  let client;
  before(() => { client = new BridgeClient(); });
  after(() => client.kill());

  const call = (id, method, args = []) => JSON.stringify({ t: 'call', id, method, args });
  const answers = (channel) => client.on(channel).filter((m) => m.t === 'result' || m.t === 'error');

  it('wait in their queue without a thread each, run there in order, and answer once', async () => {
    const [first] = (await client.call(1, 1, 'tests.serial', [])).value;
    // The queue is held while 5,000 calls wait behind it, one of them aborted while it waits;
    // light calls are answered meanwhile.
    const calls = 5000;
    const lines = [call(2, 'tests.serialHold', [1000])];
    for (let id = 3; id < 3 + calls; id += 1) {
      lines.push(id === 100 ? call(id, 'tests.serial', [signal('waiting')]) : call(id, 'tests.serial'));
    }
    lines.push(JSON.stringify({ t: 'abort', signalId: 'waiting' }), call(calls + 3, 'tests.echo', ['light']));
    const peaks = new ProcessPeaks(client.child.pid);
    client.child.stdin.write(lines.map((line) => `1\t${line}\n`).join(''));
    const light = await client.next(1, (m) => m.id === calls + 3, 'the light call');
    assert.equal(light.value, 'light');
    const aborted = await client.next(1, (m) => m.id === 100, 'the aborted call');
    assert.equal(errorParts(aborted).name, 'AbortError');
    // Both came while the queue was still held.
    assert.ok(answers(1).filter((m) => m.id >= 2 && m.id < 3 + calls && m.id !== 100).length === 0,
              'a serial call was answered before the hold ended');
    await client.until(() => (answers(1).length >= calls + 3 ? true : undefined), 'every answer');
    const { threads } = peaks.stop();
    assert.ok(threads < 40, `${threads} threads for ${calls} serial calls`);
    const byId = new Map();
    for (const m of answers(1)) {
      assert.equal(byId.has(m.id), false, `a second answer to call ${m.id}`);
      byId.set(m.id, m);
    }
    // In the order they came, each on the queue; the aborted one never ran.
    let turn = first + 1;
    for (let id = 2; id < 3 + calls; id += 1) {
      if (id === 100) continue;
      assert.deepEqual(byId.get(id).value, [turn, 1], `call ${id}`);
      turn += 1;
    }
    assert.equal(client.on(1).filter((m) => m.t === 'releaseAbortSignal').length, 1);
  });

  it('start cancelled with a signal that came aborted, and never run once their channel closed', async () => {
    const [before] = (await client.call(2, 1, 'tests.serial', [])).value;
    const aborted = await client.call(2, 2, 'tests.serial', [signal('gone', true)]);
    assert.equal(errorParts(aborted).name, 'AbortError');
    // The queue is held from another channel while 1,000 calls wait behind it; then their
    // channel closes.
    const lines = [`4\t${call(1, 'tests.serialHold', [200])}`];
    for (let id = 3; id < 1003; id += 1) lines.push(`2\t${call(id, 'tests.serial')}`);
    lines.push('2\t{"t":"close"}');
    client.child.stdin.write(lines.map((line) => `${line}\n`).join(''));
    // Only the hold took a turn.
    const [after] = (await client.call(3, 1, 'tests.serial', [])).value;
    assert.equal(after, before + 2);
    assert.deepEqual(client.on(2).filter((m) => m.t === 'result' || m.t === 'error').map((m) => m.id), [1, 2]);
  });
});

describe('effects', () => {
  let client;
  before(() => { client = new BridgeClient(); });
  after(() => client.kill());

  it('sets up, reports started, and cleans up once when stopped', async () => {
    client.send(1, { t: 'startEffect', id: 1, method: 'tests.watch', args: [callback('w')] });
    await client.next(1, (m) => m.t === 'effectStarted' && m.id === 1);
    client.send(1, { t: 'stopEffect', id: 1 });
    client.send(1, { t: 'stopEffect', id: 1 });
    await client.next(1, (m) => m.t === 'releaseCallback');
    const events = client.on(1).filter((m) => m.t === 'invoke').map((m) => m.args[0]);
    assert.deepEqual(events, ['setUp', 'cleanup']);
  });

  it('reports a failed set-up', async () => {
    client.send(2, { t: 'startEffect', id: 1, method: 'tests.brokenWatch', args: [] });
    const failed = await client.next(2, (m) => m.t === 'effectFailed');
    assert.deepEqual(errorParts(failed).message, 'no watching today');
  });

  it('runs an effect to completion between effectStarted and effectEnded', async () => {
    client.send(3, { t: 'startEffect', id: 7, method: 'tests.countdown', args: [callback('t'), 2] });
    await client.next(3, (m) => m.t === 'effectEnded');
    const kinds = client.on(3).filter((m) => m.t !== 'releaseCallback').map((m) => m.t + (m.args ?? ''));
    assert.deepEqual(kinds, ['effectStarted', 'invoke2', 'invoke1', 'log', 'effectEnded']);
  });

  it('stops a running effect without an ended line', async () => {
    client.send(4, { t: 'startEffect', id: 1, method: 'tests.countdown', args: [callback('t'), -1] });
    await client.next(4, (m) => m.t === 'effectStarted');
    client.send(4, { t: 'stopEffect', id: 1 });
    await client.next(4, (m) => m.t === 'releaseCallback');
    await client.call(4, 9, 'tests.echo', ['after']);
    assert.deepEqual(client.on(4).map((m) => m.t), ['effectStarted', 'releaseCallback', 'result']);
  });
});

describe('bad input', () => {
  let client;
  before(() => { client = new BridgeClient(); });
  after(() => client.kill());

  it('reports lines that are not channel lines and goes on', async () => {
    const long = 'x'.repeat(100);
    for (const line of ['', 'no tab', 'abc\t{}', '\t{}', ' 7\t{}', '7 \t{}', long]) client.sendLine(line);
    client.sendLine('+7\t{"t":"call","id":1,"method":"tests.echo","args":["plus"]}');
    client.sendLine('-3\t{"t":"call","id":1,"method":"tests.echo","args":["minus"]}');
    assert.equal((await client.next(7, (m) => m.t === 'result')).value, 'plus');
    assert.equal((await client.next(-3, (m) => m.t === 'result')).value, 'minus');
    for (const quoted of ['', 'no tab', 'abc\t{}', '\t{}', ' 7\t{}', '7 \t{}', 'x'.repeat(80)]) {
      await client.stderrContains(`Not a channel line: ${quoted}\n`);
    }
    assert.ok(!client.stderr.includes('x'.repeat(81)));
  });

  it('logs messages it cannot read on stderr and answers nothing', async () => {
    const bad = ['not json', '[1]', '{}', '{"t":5}', '{"t":"nope"}', '{"t":"close","x":1}',
                 '{"t":"call","id":"1","method":"a.b","args":[]}', '{"t":"call","id":1}',
                 '{"t":"abort"}', '{"t":"callbackResult","invocationId":"1"}', '{"t":"stopEffect"}'];
    for (const message of bad) client.send(11, message);
    client.send(11, { t: 'callbackResult', invocationId: 5, value: 1 });
    client.send(11, { t: 'stopEffect', id: 5 });
    client.send(11, { t: 'abort', signalId: 'x' });
    await client.call(11, 1, 'tests.echo', ['still here']);
    assert.deepEqual(client.on(11).map((m) => m.t), ['result']);
    // stderr is a pipe of its own: wait for its lines rather than assume they came first.
    const unreadable = () => client.stderr.split('\n')
      .filter((l) => l.startsWith('[error] A message from TypeScript could not be read: ')).length;
    await client.until(() => (unreadable() >= bad.length ? true : undefined), 'the unreadable lines');
    assert.equal(unreadable(), bad.length, client.stderr);
    assert.ok(client.stderr.includes('[error] A message from TypeScript could not be read: Unexpected value: message kind close\n'));
    assert.ok(client.stderr.includes('[error] A message from TypeScript could not be read: Unexpected value: message kind nope\n'));
  });

  it('closes only on the exact close line', async () => {
    client.sendLine('8\t{"t":"close"}');  // no connection yet: nothing happens
    client.send(8, { t: 'startEffect', id: 1, method: 'tests.watch', args: [callback('c8')] });
    await client.next(8, (m) => m.t === 'effectStarted');
    const kindClose = () => client.stderr.split('message kind close\n').length;
    const before = kindClose();
    client.sendLine('8\t{"t": "close"}');  // a message of kind close, not a close
    await client.until(() => (kindClose() > before ? true : undefined), 'the kind close line');
    assert.equal(client.on(8).filter((m) => m.args?.[0] === 'cleanup').length, 0);
    client.sendLine('8\t{"t":"close"}');
    // Closed: the clean-up runs, but nothing reaches the channel any more.
    await client.call(9, 1, 'tests.echo', ['other channel']);
    assert.deepEqual(client.on(8).map((m) => m.t), ['invoke', 'effectStarted']);
  });

  it('takes invalid UTF-8 as replacement characters', async () => {
    client.child.stdin.write(Buffer.concat([Buffer.from('12\t{"t":"call","id":1,"method":"tests.echo","args":["a'),
                                            Buffer.from([0xff]), Buffer.from('b"]}\r\n')]));
    assert.equal((await client.next(12, (m) => m.t === 'result')).value, 'a\ufffdb');
  });

  // JSON.stringify writes a lone surrogate as its escape; arguments may nest deeper than the
  // reader goes. Both services answer such calls; only a message whose id cannot be read stays
  // unanswered.
  for (const [service, binary, method, answerText] of [
    ['the test service', undefined, 'tests.echo', (m) => m.value],
    ['halvard', halvard, 'mediaFiles.probe', (m) => errorParts(m).message],
  ]) {
    it(`${service} reads a lone surrogate as U+FFFD and refuses a call nested too deep by name`, async () => {
      const other = new BridgeClient(binary);
      try {
        const deep = JSON.parse('['.repeat(600) + ']'.repeat(600));
        const lines = [
          JSON.stringify({ t: 'call', id: 1, method, args: ['/x-\ud800-\udc00y'] }),
          JSON.stringify({ t: 'call', id: 2, method, args: [deep] }),
          JSON.stringify({ t: 'startEffect', id: 3, method: 'x.y', args: [deep] }),
          JSON.stringify({ id: 4, args: { deep }, method, t: 'call' }),
          JSON.stringify({ t: 'call', id: '5', method, args: [deep] }),
          JSON.stringify({ t: 'call', id: 6, method, args: ['after'] }),
        ];
        other.child.stdin.write(lines.map((line) => `1\t${line}\n`).join(''));
        const surrogate = await other.next(1, (m) => m.id === 1, 'the call with lone surrogates');
        assert.ok(answerText(surrogate).includes('/x-\ufffd-\ufffdy'), JSON.stringify(surrogate));
        await other.next(1, (m) => m.id === 6, 'the call after the deep ones');
        const depth = 'The message nests deeper than 512 levels, more than can be read';
        for (const [id, t] of [[2, 'error'], [3, 'effectFailed'], [4, 'error']]) {
          const answer = other.on(1).find((m) => m.id === id);
          assert.equal(answer?.t, t, `message ${id}: ${JSON.stringify(answer)}`);
          assert.deepEqual(errorParts(answer), { name: 'TypeError', message: depth,
                                                 stack: `TypeError: ${depth}\n    at Native` });
        }
        // An id that is no number names nothing to answer: the message stays unreadable.
        assert.equal(other.on(1).find((m) => m.id === '5'), undefined);
        await other.stderrContains('nesting is deeper than 512 levels');
      } finally {
        other.kill();
      }
    });
  }
});

describe('end of input', () => {
  it('closes every connection, runs clean-ups and exits with 0', async () => {
    const client = new BridgeClient();
    client.send(1, { t: 'startEffect', id: 1, method: 'tests.watch', args: [callback('w')] });
    client.send(2, { t: 'call', id: 1, method: 'tests.slow', args: [] });
    await client.next(1, (m) => m.t === 'effectStarted');
    assert.equal(await client.end(), 0);
    // Closed connections send nothing, so the clean-up's callback line never appears.
    assert.deepEqual(client.on(1).map((m) => m.t), ['invoke', 'effectStarted']);
    assert.deepEqual(client.on(2), []);
  });

  // A client still answering when its service goes (a test that kills it mid-call) writes into a
  // closed pipe before Node has seen the exit; that must stay the client's error, not end the test
  // process with an unhandled 'error' event.
  it('keeps the error of a write to a service that has gone', async () => {
    const stops = [
      ['killed', (c) => {
        c.kill();
        // Dead but not yet reaped: Node has not seen the exit, so the write reaches the pipe. The
        // first thread shows as a zombie while the others may still be ending, holding the pipe
        // open (a write then fills the pipe with no error): wait until it is the only one left.
        const proc = `/proc/${c.child.pid}`;
        while (!/\) [ZX] /.test(readFileSync(`${proc}/stat`, 'utf8')) ||
               readdirSync(`${proc}/task`).length > 1) { /* wait for the kill to land */ }
      }, 'EPIPE'],
      ['input ended', (c) => c.child.stdin.end(), 'ERR_STREAM_WRITE_AFTER_END'],
    ];
    for (const [name, stop, code] of stops) {
      const client = new BridgeClient();
      stop(client);
      client.send(1, { t: 'call', id: 1, method: 'tests.echo', args: ['a'] });
      await client.until(() => client.stdinError ?? undefined, `the write error (${name})`);
      assert.equal(client.stdinError.code, code, name);
      await client.exited;
    }
  });
});
