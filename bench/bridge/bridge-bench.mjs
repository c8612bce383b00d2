// Round-trip latency, calls per second with 64 in flight, and MB/s of a Float32Array result,
// for the call bridge (the test service over stdin and descriptor 3) and, in the same run, for
// Node's own child-process IPC channel (process.send) as the yardstick. Each transport runs
// three rounds, interleaved, and the best figure of each kind counts (the machine is shared).
// The bridge is measured with two clients: one writing each call line at once, and one that
// joins the lines of one tick into a single write, as a client with many calls in flight may.
import { fork, spawn } from 'node:child_process';
import path from 'node:path';
import { ChannelLineReader, answerResolver } from '../../native-bridge/tests/channelLines.mjs';
import { perCall, processCounters } from './procStats.mjs';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const binaryDir = process.env.TESSERINE_BINARY_DIR ?? path.resolve(here, '../../build');
const service = path.join(binaryDir, 'tests', 'bridge_test_service');

const kLatencyCalls = Number(process.env.BENCH_LATENCY_CALLS ?? 3000);
const kThroughputCalls = Number(process.env.BENCH_THROUGHPUT_CALLS ?? 30000);
const kInFlight = 64;
const kFloats = 1 << 20;  // 4 MiB of floats per result
const kFloatResults = Number(process.env.BENCH_FLOAT_RESULTS ?? 12);

// The bridge client: channel lines out on stdin, in on descriptor 3. Both it and the yardstick
// below do the least a client must per call: one promise, its resolver kept by id, one line out;
// an answer resolves with its value. The bridge client reads result lines from their fixed form
// and parses only the value (every other message is parsed whole); with joinWrites it sends the
// calls of one run of microtasks (the next calls of the callers that one read resumed) in one
// write, as a client with many calls in flight may.
class BridgeTransport {
  constructor({ joinWrites }) {
    this.joinWrites = joinWrites;
    this.unwritten = '';
    this.child = spawn(service, [], { stdio: ['pipe', 'inherit', 'inherit', 'pipe'] });
    this.waiting = new Map();
    this.nextId = 1;
    this.flush = () => {
      this.child.stdin.write(this.unwritten);
      this.unwritten = '';
    };
    const answer = answerResolver(this.waiting);
    const lines = new ChannelLineReader((channel, message) => answer(message));
    this.child.stdio[3].on('data', (chunk) => lines.push(chunk));
  }
  call(method, arg) {
    const id = this.nextId++;
    const line = `1\t{"t":"call","id":${id},"method":"tests.${method}","args":[${JSON.stringify(arg)}]}\n`;
    if (!this.joinWrites) {
      this.child.stdin.write(line);
    } else {
      if (this.unwritten.length === 0) queueMicrotask(this.flush);
      this.unwritten += line;
    }
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }
  floats(value) {
    const bytes = Buffer.from(value[1][1], 'base64');
    return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  }
  close() {
    this.child.stdin.end();
  }
}

// The yardstick: the same calls over process.send.
class IpcTransport {
  constructor(serialization) {
    this.child = fork(path.join(here, 'ipc-child.mjs'), [], { serialization });
    this.serialization = serialization;
    this.waiting = new Map();
    this.nextId = 1;
    this.child.on('message', (message) => {
      const resolve = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      resolve(message.value);
    });
  }
  call(method, arg) {
    const id = this.nextId++;
    this.child.send({ id, method, arg });
    return new Promise((resolve) => this.waiting.set(id, resolve));
  }
  floats(value) {
    // JSON serialization turns a typed array into an object of indexes.
    return value instanceof Float32Array ? value : Float32Array.from(Object.values(value));
  }
  close() {
    this.child.send({ method: 'exit' });
  }
}

async function measure(transport) {
  for (let i = 0; i < 200; i += 1) await transport.call('echo', 'warm up');

  const samples = new Float64Array(kLatencyCalls);
  for (let i = 0; i < kLatencyCalls; i += 1) {
    const start = process.hrtime.bigint();
    await transport.call('echo', 'hello');
    samples[i] = Number(process.hrtime.bigint() - start) / 1000;
  }
  samples.sort();
  const median = samples[Math.floor(kLatencyCalls / 2)];
  const p99 = samples[Math.floor(kLatencyCalls * 0.99)];

  let started = 0;
  const pid = transport.child.pid;
  const client0 = processCounters(process.pid);
  const service0 = processCounters(pid);
  const t0 = process.hrtime.bigint();
  const lane = async () => {
    while (started < kThroughputCalls) {
      started += 1;
      await transport.call('echo', 'hello');
    }
  };
  await Promise.all(Array.from({ length: kInFlight }, lane));
  const callsPerSecond = kThroughputCalls / (Number(process.hrtime.bigint() - t0) / 1e9);
  const perCallText = `client ${perCall(client0, processCounters(process.pid), kThroughputCalls)}; ` +
                      `service ${perCall(service0, processCounters(pid), kThroughputCalls)}`;

  await transport.call('floats', 16);
  const t1 = process.hrtime.bigint();
  for (let i = 0; i < kFloatResults; i += 1) {
    const floats = transport.floats(await transport.call('floats', kFloats));
    if (floats.length !== kFloats || floats[kFloats - 1] !== (kFloats - 1) * 0.5) {
      throw new Error('wrong floats');
    }
  }
  const megabytesPerSecond = (kFloatResults * kFloats * 4) / 1e6 / (Number(process.hrtime.bigint() - t1) / 1e9);
  transport.close();
  return { median, p99, callsPerSecond, megabytesPerSecond, perCallText };
}

const kRounds = Number(process.env.BENCH_ROUNDS ?? 3);
const transports = {
  bridge: () => new BridgeTransport({ joinWrites: false }),
  bridgeJoined: () => new BridgeTransport({ joinWrites: true }),
  ipc: () => new IpcTransport('json'),
  ipcAdvanced: () => new IpcTransport('advanced'),
};
// BENCH_ONLY=name,name measures only those transports (for profiling one of them).
const only = process.env.BENCH_ONLY?.split(',');
const best = {};
for (let round = 0; round < kRounds; round += 1) {
  for (const [name, make] of Object.entries(transports)) {
    if (only !== undefined && !only.includes(name)) continue;
    const r = await measure(make());
    console.log(`round ${round + 1} ${name}: ${Math.round(r.callsPerSecond)} calls/s @64, ` +
                `median ${r.median.toFixed(1)} µs, p99 ${r.p99.toFixed(1)} µs, per call ${r.perCallText}`);
    const b = best[name];
    best[name] = b === undefined ? r : {
      median: Math.min(b.median, r.median),
      p99: Math.min(b.p99, r.p99),
      callsPerSecond: Math.max(b.callsPerSecond, r.callsPerSecond),
      megabytesPerSecond: Math.max(b.megabytesPerSecond, r.megabytesPerSecond),
    };
  }
}
const { bridge, bridgeJoined, ipc, ipcAdvanced } = best;
if (only !== undefined) process.exit(0);

const row = (name, r) => console.log(
  `${name.padEnd(34)} ${r.median.toFixed(1).padStart(9)} ${r.p99.toFixed(1).padStart(9)} ` +
  `${Math.round(r.callsPerSecond).toString().padStart(12)} ${r.megabytesPerSecond.toFixed(1).padStart(10)}`);
console.log(`best of ${kRounds} rounds${''.padEnd(20)} ${'median µs'.padStart(9)} ${'p99 µs'.padStart(9)} ` +
            `${'calls/s @64'.padStart(12)} ${'MB/s f32'.padStart(10)}`);
row('bridge (stdin / fd 3)', bridge);
row('bridge, client joins its writes', bridgeJoined);
row('node IPC process.send (json)', ipc);
row('node IPC (advanced)', ipcAdvanced);
const ratio = (a, b) => (a / b).toFixed(2);
const compare = (name, r, yardstick) => console.log(
  `${name.padEnd(34)} latency ${ratio(yardstick.median, r.median)}x faster, ` +
  `p99 ${ratio(yardstick.p99, r.p99)}x, calls/s ${ratio(r.callsPerSecond, yardstick.callsPerSecond)}x, ` +
  `MB/s ${ratio(r.megabytesPerSecond, yardstick.megabytesPerSecond)}x`);
compare('bridge vs node IPC (json):', bridge, ipc);
compare('joined bridge vs node IPC (json):', bridgeJoined, ipc);
compare('bridge vs node IPC (advanced):', bridge, ipcAdvanced);
console.log('goals against node IPC (json): calls/s >= 2x, p99 below, MB/s >= 5x');
