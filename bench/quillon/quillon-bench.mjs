// windows.performDrag with the button up (answered at once) through quillon's in-process
// connection, beside an echo over Node's child-process IPC channel (process.send, JSON) as the
// yardstick: round-trip latency (median, p99) one call at a time, and calls per second with 64
// in flight. Each transport runs three rounds, interleaved; the best figure of each kind counts
// (the machine is shared). The client's own cost, with no transport at all, is measured beside
// them as the ceiling.
import { fork } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

import { answerResolver } from '../../native-bridge/tests/channelLines.mjs';
import { perCall, processCounters } from '../bridge/procStats.mjs';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const binaryDir = process.env.TESSERINE_BINARY_DIR ?? path.resolve(here, '../../build');
const quillon = createRequire(import.meta.url)(path.join(binaryDir, 'bin', 'quillon.node'));

const kLatencyCalls = Number(process.env.BENCH_LATENCY_CALLS ?? 5000);
const kThroughputCalls = Number(process.env.BENCH_THROUGHPUT_CALLS ?? 50000);
const kInFlight = 64;
const kRounds = Number(process.env.BENCH_ROUNDS ?? 3);

// The app's way: one connection, each call a JSON line, each answer a JSON line. Both clients
// here do the least a client must per call: one promise, its resolver kept by id; an answer
// resolves with its value. Result lines are read from their fixed form and only the value is
// parsed (every other message is parsed whole).
class QuillonTransport {
  constructor() {
    this.waiting = new Map();
    this.nextId = 1;
    this.handle = quillon.connect(answerResolver(this.waiting));
  }
  call() {
    const id = this.nextId++;
    this.handle.send(`{"t":"call","id":${id},"method":"windows.performDrag","args":[${id}]}`);
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }
  close() {
    this.handle.close();
  }
}

class IpcTransport {
  constructor() {
    this.child = fork(path.join(here, '../bridge/ipc-child.mjs'), [], { serialization: 'json' });
    this.waiting = new Map();
    this.nextId = 1;
    this.child.on('message', (message) => {
      const resolve = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      resolve(message.value);
    });
  }
  call() {
    const id = this.nextId++;
    this.child.send({ id, method: 'echo', arg: id });
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }
  close() {
    this.child.send({ method: 'exit' });
  }
}

// The client's own share of a call: the same client against a stand-in on the Node thread that
// answers each call, in the form quillon does, in the next turn of the event loop. No transport
// makes the client go faster than this; it is printed as the ceiling, not compared.
class ClientAloneTransport {
  constructor() {
    this.waiting = new Map();
    this.nextId = 1;
    this.asked = [];
    this.sent = 0;  // the call lines' lengths, so that making them is not left out
    this.receive = answerResolver(this.waiting);
    this.answer = () => {
      const asked = this.asked;
      this.asked = [];
      for (const id of asked) this.receive(`{"t":"result","id":${id},"value":null}`);
    };
  }
  call() {
    const id = this.nextId++;
    const line = `{"t":"call","id":${id},"method":"windows.performDrag","args":[${id}]}`;
    this.sent += line.length;
    if (this.asked.push(id) === 1) setImmediate(this.answer);
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }
  close() {}
}

async function measure(transport) {
  for (let i = 0; i < 500; i += 1) await transport.call();
  const samples = new Float64Array(kLatencyCalls);
  for (let i = 0; i < kLatencyCalls; i += 1) {
    const start = process.hrtime.bigint();
    await transport.call();
    samples[i] = Number(process.hrtime.bigint() - start) / 1000;
  }
  samples.sort();
  const median = samples[Math.floor(kLatencyCalls / 2)];
  const p99 = samples[Math.floor(kLatencyCalls * 0.99)];
  const sequential = 1e6 / (samples.reduce((a, b) => a + b, 0) / kLatencyCalls);

  let started = 0;
  const client0 = processCounters(process.pid);
  const child0 = transport.child === undefined ? undefined : processCounters(transport.child.pid);
  const t0 = process.hrtime.bigint();
  const lane = async () => {
    while (started < kThroughputCalls) {
      started += 1;
      await transport.call();
    }
  };
  await Promise.all(Array.from({ length: kInFlight }, lane));
  const callsPerSecond = kThroughputCalls / (Number(process.hrtime.bigint() - t0) / 1e9);
  let perCallText = `this process ${perCall(client0, processCounters(process.pid), kThroughputCalls)}`;
  if (child0 !== undefined) {
    perCallText += `; child ${perCall(child0, processCounters(transport.child.pid), kThroughputCalls)}`;
  }
  transport.close();
  return { median, p99, sequential, callsPerSecond, perCallText };
}

const transports = {
  quillon: () => new QuillonTransport(),
  ipc: () => new IpcTransport(),
  alone: () => new ClientAloneTransport(),
};
// BENCH_ONLY=name,name measures only those transports (for profiling one of them).
const only = process.env.BENCH_ONLY?.split(',');
const best = {};
for (let round = 0; round < kRounds; round += 1) {
  for (const [name, make] of Object.entries(transports)) {
    if (only !== undefined && !only.includes(name)) continue;
    const r = await measure(make());
    console.log(`round ${round + 1} ${name}: ${Math.round(r.callsPerSecond)} calls/s @64, ` +
                `${Math.round(r.sequential)} @1 (median ${r.median.toFixed(1)} µs), per call ${r.perCallText}`);
    const b = best[name];
    best[name] = b === undefined ? r : {
      median: Math.min(b.median, r.median),
      p99: Math.min(b.p99, r.p99),
      sequential: Math.max(b.sequential, r.sequential),
      callsPerSecond: Math.max(b.callsPerSecond, r.callsPerSecond),
    };
  }
}

if (only !== undefined) process.exit(0);
const row = (name, r) => console.log(
  `${name.padEnd(40)} ${r.median.toFixed(1).padStart(9)} ${r.p99.toFixed(1).padStart(9)} ` +
  `${Math.round(r.sequential).toString().padStart(11)} ` +
  `${Math.round(r.callsPerSecond).toString().padStart(12)}`);
console.log(`best of ${kRounds} rounds${''.padEnd(26)} ${'median µs'.padStart(9)} ` +
            `${'p99 µs'.padStart(9)} ${'calls/s @1'.padStart(11)} ${'calls/s @64'.padStart(12)}`);
row('quillon windows.performDrag (button up)', best.quillon);
row('node IPC process.send echo (json)', best.ipc);
row('the client alone (answered on its thread)', best.alone);
const ratio = (a, b) => (a / b).toFixed(2);
console.log(`quillon vs node IPC: calls/s @1 ${ratio(best.quillon.sequential, best.ipc.sequential)}x, ` +
            `calls/s @64 ${ratio(best.quillon.callsPerSecond, best.ipc.callsPerSecond)}x, ` +
            `median ${ratio(best.ipc.median, best.quillon.median)}x faster, ` +
            `p99 ${ratio(best.ipc.p99, best.quillon.p99)}x faster`);
console.log(`the client alone vs node IPC: calls/s @64 ${ratio(best.alone.callsPerSecond, best.ipc.callsPerSecond)}x ` +
            `(quillon reaches ${Math.round(100 * best.quillon.callsPerSecond / best.alone.callsPerSecond)}% of it)`);
console.log('goal: calls/s >= 3x node IPC, p99 below it');
