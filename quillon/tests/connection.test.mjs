// The in-process bridge as the app sees it: the module loaded into this Node process, lines in
// and out as strings, on the Xvfb fixture (performDrag reads the pointer).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { Client, loadModule, modulePath } from './quillonClient.mjs';

const quillon = loadModule();

// Runs `body` (JavaScript with `q`, the test build, in scope) in a Node process of its own.
function inChild(body, nodeOptions = [], timeout = 60000) {
  const script = `const q = require(${JSON.stringify(modulePath('quillon_testing'))});\n${body}`;
  return spawnSync(process.execPath, [...nodeOptions, '-e', script], { encoding: 'utf8', timeout });
}

test('the schema lists windows then images, with their named types, in both builds', () => {
  for (const module of [quillon, loadModule('quillon')]) {
    const schema = JSON.parse(module.schema());
    assert.equal(schema.version, 1);
    assert.deepEqual(schema.groups.map((g) => g.name), ['windows', 'images']);
    assert.deepEqual(schema.groups[0].methods.map((m) => m.name),
                     ['setGlassEffect', 'setShadowAppearance', 'performDrag']);
    assert.deepEqual(schema.types.map((t) => t.name),
                     ['GlassEffect', 'GlassVibrancy', 'VibrancyMaterial', 'Appearance']);
    const image = schema.groups[1].methods[0].parameters[0].type;
    assert.deepEqual([image.kind, image.className, image.typeArguments, image.package],
                     ['instance', 'ObjectiveCObject', ['NSImage'], 'NativeBridgeNode']);
  }
});

test('pipelined calls are each answered once; lines reach the receiver in the order queued', async () => {
  const client = new Client(quillon);
  const answers = await Promise.all(
    Array.from({ length: 300 }, () => client.call('windows.performDrag', [4242])));
  assert.deepEqual(answers.map((a) => a.id), Array.from({ length: 300 }, (_, i) => i + 1));
  assert.ok(answers.every((a) => a.t === 'result' && a.value === null));
  assert.equal(client.lines.length, 300);

  const seen = [];
  const ordered = quillon.connect((line) => seen.push(line));
  for (let i = 0; i < 2000; i++) ordered.deliver(Buffer.from(`{"n":${i}}`));
  await new Promise((resolve) => setTimeout(resolve, 0));
  while (seen.length < 2000) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(seen.map((l) => JSON.parse(l).n), Array.from({ length: 2000 }, (_, i) => i));
  ordered.close();
  client.close();
});

test('lines queued while the receiver runs reach it after its microtasks, before the loop turns', async () => {
  // Answers that come during a delivery cost no wake-up of their own: they get the next job,
  // which Node runs right after this one's microtasks (so the calls those send go out first),
  // before the event loop goes on to its next phase.
  const seen = [];
  const handle = quillon.connect((line) => {
    seen.push(line);
    queueMicrotask(() => seen.push(`microtask after ${line}`));
    if (line === '1') setImmediate(() => seen.push('next phase'));
    const n = Number(line);
    if (n < 8) handle.deliver(Buffer.from(String(n + 1)));
  });
  try {
    handle.deliver(Buffer.from('1'));
    while (seen.length < 17) await new Promise((resolve) => setImmediate(resolve));
    const expected = [];
    for (let n = 1; n <= 8; n += 1) expected.push(String(n), `microtask after ${n}`);
    assert.deepEqual(seen, [...expected, 'next phase']);
  } finally {
    handle.close();
  }
});

test('lines of any length reach the bridge whole, also with long characters at their end', async () => {
  // Short lines are taken through a buffer of 16 KiB: a line cut there would not parse, and its
  // call would never be answered.
  const client = new Client(quillon);
  const head = JSON.stringify({ t: 'call', id: 1, method: 'windows.performDrag', args: [4242, ''] });
  const answers = [];
  for (const tail of ['é', '😀', 'x']) {
    for (let size = (16 << 10) - 12; size <= (16 << 10) + 4; size += 1) {
      const padding = 'a'.repeat(Math.max(0, size - Buffer.byteLength(head) - 3)) + tail;
      answers.push(client.call('windows.performDrag', [4242, padding]));
    }
  }
  const all = await Promise.all(answers);
  assert.ok(all.every((a) => a.t === all[0].t), JSON.stringify(all.map((a) => a.t)));
  client.close();
});

test('two connections never see each other\'s lines', async () => {
  const a = new Client(quillon);
  const b = new Client(quillon);
  await a.value('windows.performDrag', [1]);
  await b.value('windows.performDrag', [1]);
  await a.value('windows.performDrag', [1]);
  assert.equal(a.lines.length, 2);
  assert.equal(b.lines.length, 1);
  a.close();
  b.close();
});

test('invalid UTF-8 from native code reaches JavaScript as U+FFFD', async () => {
  const seen = [];
  const handle = quillon.connect((line) => seen.push(line));
  handle.deliver(Buffer.from([0x22, 0x61, 0xff, 0x62, 0xe2, 0x82, 0x22]));
  while (seen.length < 1) await new Promise((resolve) => setImmediate(resolve));
  assert.equal(seen[0], '"a\uFFFDb\uFFFD"');
  handle.close();
});

test('lines of every kind handed over together reach the receiver each exactly as sent', async () => {
  // Lines that wait together are handed over in one job, those of ASCII only made into strings
  // without decoding: each must come out whole and unchanged, whatever its characters.
  const kinds = ['', 'plain', 'é', '😀 first', 'a\u0000b', 'Ω'.repeat(40), '{"n":1}'];
  const sent = [];
  for (let i = 0; i < 1500; i += 1) sent.push(`${kinds[i % kinds.length]}${i}`);
  sent.splice(700, 0, 'x'.repeat(20000));
  const seen = [];
  const handle = quillon.connect((line) => seen.push(line));
  for (const line of sent) handle.deliver(Buffer.from(line));
  handle.deliver(Buffer.from([0x61, 0xff]));
  while (seen.length < sent.length + 1) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(seen, [...sent, 'a\uFFFD']);
  handle.close();
});

test('a receiver that throws is reported as uncaught, and the lines after it still arrive', () => {
  const child = inChild(`
    const seen = [];
    process.on('uncaughtException', (error) => seen.push('thrown: ' + error.message));
    const h = q.connect((line) => {
      seen.push(line);
      if (line === '2') throw new Error('at 2');
      if (seen.length === 5) { h.close(); console.log(seen.join(',')); }
    });
    for (const n of [1, 2, 3, 4]) h.deliver(Buffer.from(String(n)));`,
  // Node reports exceptions of Node-API callbacks as uncaught only with this policy.
  ['--force-node-api-uncaught-exceptions-policy=true']);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout.trim(), '1,2,thrown: at 2,3,4');
});

test('arguments of the wrong kind are refused; a line that is not JSON is logged, not thrown', () => {
  assert.throws(() => quillon.connect('not a function'), TypeError);
  const handle = quillon.connect(() => {});
  assert.throws(() => handle.send(42), TypeError);
  handle.close();

  const child = inChild(`
    const h = q.connect(() => {});
    console.log(String(h.send('not json')));
    h.close();`);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout.trim(), 'undefined');
  assert.match(child.stderr, /A message from TypeScript could not be read: /);
});

test('close() returns undefined once and throws the second time; later lines are reported lost', () => {
  const handle = quillon.connect(() => {});
  assert.equal(handle.close(), undefined);
  assert.throws(() => handle.close(), /The connection to JavaScript is closed/);

  // The closed queue no longer keeps the event loop alive: the child ends by itself.
  const child = inChild(`
    const h = q.connect(() => { throw new Error('no line may arrive'); });
    h.close();
    h.deliver(Buffer.from('{"t":"log"}'));
    h.deliver(Buffer.from('{"t":"log"}'));`);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stderr,
               'native-bridge: a line to JavaScript was lost: the queue is closed\n'.repeat(2));
});

test('a receiver that closes the connection gets none of the lines still waiting', async () => {
  const seen = [];
  const handle = quillon.connect((line) => {
    seen.push(line);
    if (line === '2') handle.close();
  });
  for (const n of [1, 2, 3, 4]) handle.deliver(Buffer.from(String(n)));
  while (seen.length < 2) await new Promise((resolve) => setImmediate(resolve));
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(seen, ['1', '2']);
});

test('an open connection keeps the event loop alive', () => {
  // Nothing but the time-out ends this child.
  const child = inChild(`q.connect(() => {}); console.log('connected');`, [], 8000);
  assert.equal(child.stdout.trim(), 'connected');
  assert.equal(child.signal, 'SIGTERM');
});

test('a call still running at close() never answers', async () => {
  const closing = new Client(quillon);
  const other = new Client(quillon);
  const window = 4242;  // no window: the call fails, on the main actor
  quillon.testing.pauseMainActor(300);
  closing.call('windows.setShadowAppearance', [window, 'dark']);
  closing.close();
  // The main actor is serial: once the other connection's call is answered, the first one ran.
  const [name] = await other.failure('windows.setShadowAppearance', [window, 'dark']);
  assert.equal(name, 'WindowsError');
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(closing.lines, []);
  other.close();
});

// Workers that loaded quillon.node (and nothing else did) end while answers of their calls are
// under way: terminated, closed and then terminated, ending themselves, or terminated once their
// connection was dropped without close() and collected. The answers for an environment that is
// gone are dropped, and the connection leaves nothing open in the worker's event loop; Node lives
// on, with an X server and without one.
test('workers ended with calls under way leave Node alive, with and without an X server', () => {
  const worker = `
    const { parentPort, workerData } = require('node:worker_threads');
    const quillon = require(${JSON.stringify(modulePath('quillon'))});
    let connection = quillon.connect(() => {});
    let id = 0;
    const call = (method, args) => connection.send(JSON.stringify({ t: 'call', id: ++id, method, args }));
    const burst = () => {
      if (connection === null) return;
      for (let i = 0; i < 50; i++) {
        call('windows.setShadowAppearance', [4242, 'dark']);  // answered from the main actor
        call('windows.performDrag', [4242]);                  // answered at once
      }
      setImmediate(burst);
    };
    burst();
    if (workerData.end === 'close') setTimeout(() => connection.close(), workerData.after);
    if (workerData.end === 'exit') setTimeout(() => process.exit(0), workerData.after);
    if (workerData.end === 'drop') {
      setTimeout(async () => {
        connection = null;
        for (let i = 0; i < 4; i++) {
          globalThis.gc();
          await new Promise((resolve) => setImmediate(resolve));
        }
        parentPort.postMessage('dropped');
      }, workerData.after);
    }
    parentPort.postMessage('calling');`;
  const script = `
    const { Worker } = require('node:worker_threads');
    const ends = ['terminate', 'close', 'exit', 'drop'];
    const one = (i) => new Promise((resolve, reject) => {
      const end = ends[i % 4];
      const after = (i * 7) % 20;
      const w = new Worker(${JSON.stringify(worker)}, { eval: true, workerData: { end, after } });
      w.on('message', (message) => {
        if (end === 'drop' ? message === 'dropped' : end !== 'exit') {
          setTimeout(() => w.terminate(), end === 'drop' ? 0 : after + 2);
        }
      });
      w.on('error', reject);
      w.on('exit', resolve);
    });
    (async () => {
      for (let i = 0; i < 24; i += 4) await Promise.all([0, 1, 2, 3].map((k) => one(i + k)));
      console.log('alive after 24 workers');
    })();`;
  for (const display of [process.env.DISPLAY, undefined]) {
    const env = { ...process.env };
    if (display === undefined) delete env.DISPLAY;
    const child = spawnSync(process.execPath, ['--expose-gc', '-e', script],
                            { encoding: 'utf8', env, timeout: 120000 });
    assert.equal(child.signal, null, `${display}: ${child.stderr}`);
    assert.equal(child.status, 0, `${display}: ${child.stderr}`);
    assert.equal(child.stdout.trim(), 'alive after 24 workers');
  }
});

// JSON.stringify writes a lone surrogate as its escape, and arguments may nest deeper than the
// reader goes: both calls are answered, the surrogate read as U+FFFD and the deep one refused by
// its depth; only a message whose id cannot be read stays unanswered.
test('a lone surrogate reads as U+FFFD; a call nested too deep is refused by its depth', { timeout: 60000 }, async () => {
  const client = new Client(quillon);
  const [, text] = await client.failure('windows.setShadowAppearance', [1, 'a\ud800b\udc00']);
  assert.equal(text, 'a\ufffdb\ufffd is not a Appearance for argument 1');
  const deep = JSON.parse('['.repeat(600) + ']'.repeat(600));
  const depth = 'The message nests deeper than 512 levels, more than can be read';
  assert.deepEqual(await client.failure('windows.performDrag', [deep]), ['TypeError', depth]);
  assert.deepEqual(await client.failure('images.setAppearanceVariants', [{ deep }, 1]),
                   ['TypeError', depth]);
  client.close();
});

// A bad argument of any size is quoted by its first 64 bytes and "…", in the message and the
// stack alike, whether quillon's own decoding or the bridge refuses it.
test('an error quotes a huge bad argument cut short', async () => {
  const client = new Client(quillon);
  const huge = 'é'.repeat(4 << 20);  // 8 MiB of two-byte characters
  const quoted = 'é'.repeat(32) + '\u2026';
  const cases = [
    ['windows.setShadowAppearance', [1, huge], `${quoted} is not a Appearance for argument 1`],
    ['windows.setGlassEffect', [1, { cornerRadius: 1, vibrancy: { material: huge, opacity: 1 },
      isSubdued: false }], `Cannot initialize VibrancyMaterial from invalid String value ${quoted}` +
      ' for argument 1.vibrancy.material'],
    [`windows.${huge}`, [1], `No exposed function is called windows.${'é'.repeat(28)}\u2026; ` +
      'is the binary older than the schema?'],
    ['images.setAppearanceVariants', [[`$$tellaric:${huge}`, 1], 1],
      `Expected a $$tellaric:ObjectiveCObject value, got $$tellaric:${'é'.repeat(26)}\u2026 for ` +
      'argument 0'],
  ];
  for (const [method, args, message] of cases) {
    const answer = await client.call(method, args);
    const [, text, stack] = answer.error[1];
    assert.equal(text, message);
    assert.ok(stack.includes(message));
    assert.ok(client.lines.at(-1).length < 1000, `${client.lines.at(-1).length} characters`);
  }
  client.close();
});
