// A client that plays the application: it spawns a service, writes channel lines to its standard
// input and reads the channel lines it writes to file descriptor 3.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';

import { ChannelLineReader } from './channelLines.mjs';

export const binaryDir = process.env.TESSERINE_BINARY_DIR ?? path.resolve('build');
export const testService = path.join(binaryDir, 'tests', 'bridge_test_service');
export const halvard = path.join(binaryDir, 'bin', 'halvard');

// One call through `halvard call METHOD ARGS`, as a user types it: the finished child's status,
// stdout and stderr (text). `env`, when given, is the child's whole environment.
export const callFromCommandLine = (method, args, env) =>
  spawnSync(halvard, ['call', method, JSON.stringify(args)],
            { encoding: 'utf8', timeout: 60000, ...(env && { env }) });

export const callback = (id, name) =>
  ['$$tellaric:remote-callback', name === undefined ? [id, null] : [id, null, name]];
export const signal = (id, aborted = false) => ['$$tellaric:abort-signal', [id, null, aborted]];

// How long a wait for answers may take before it counts as a hang. Generous: on a loaded machine
// a service can take a minute over a few hundred megabytes of answers, or a long export.
const kWaitMs = 180000;

export class BridgeClient {
  constructor(binary = testService, args = [], env = {}) {
    this.child = spawn(binary, args, { stdio: ['pipe', 'inherit', 'pipe', 'pipe'],
                                       env: { ...process.env, ...env } });
    this.messages = [];  // {channel, message, raw}
    this.rawLines = [];
    this.stderr = '';
    this.waiters = new Set();
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    // A write that reaches a service which has gone (killed, or its input ended) fails with EPIPE
    // or a write after end; the client keeps the error for the test to read rather than let an
    // unhandled 'error' event end the whole test process.
    this.stdinError = null;
    this.child.stdin.on('error', (error) => {
      this.stdinError ??= error;
      this.wake();
    });
    // When set, keep(channel, message) tells which messages are kept; a test of many large
    // answers looks at them there and keeps none.
    this.keep = undefined;
    const lines = new ChannelLineReader((channel, raw) => {
      const message = JSON.parse(raw);
      if (this.keep === undefined || this.keep(channel, message)) {
        this.rawLines.push(Number.isNaN(channel) ? raw : `${channel}\t${raw}`);
        this.messages.push({ channel, raw, message });
      }
      this.wake();
    });
    this.child.stdio[3].on('data', (chunk) => lines.push(chunk));
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
      this.wake();
    });
  }

  wake() {
    for (const waiter of [...this.waiters]) waiter();
  }

  // Resolves once check() gives a value other than undefined.
  until(check, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters.delete(probe);
        reject(new Error(`timed out waiting for ${what}; lines: ${this.rawLines.join('\n')}` +
                         `\nstderr: ${this.stderr}` +
                         (this.stdinError ? `\nwriting: ${this.stdinError.message}` : '')));
      }, kWaitMs);
      const probe = () => {
        const found = check();
        if (found === undefined) return;
        clearTimeout(timer);
        this.waiters.delete(probe);
        resolve(found);
      };
      this.waiters.add(probe);
      probe();
    });
  }

  // The first message on `channel` for which match(message) holds.
  next(channel, match, what = 'a message') {
    return this.until(
      () => this.messages.find((e) => e.channel === channel && match(e.message)),
      what).then((e) => e.message);
  }

  // Like next, but gives the raw JSON text of the message.
  nextRaw(channel, match, what = 'a message') {
    return this.until(
      () => this.messages.find((e) => e.channel === channel && match(e.message)),
      what).then((e) => e.raw);
  }

  on(channel) {
    return this.messages.filter((e) => e.channel === channel).map((e) => e.message);
  }

  stderrContains(text) {
    return this.until(() => (this.stderr.includes(text) ? true : undefined), `stderr: ${text}`);
  }

  sendLine(line) {
    this.child.stdin.write(line + '\n');
  }

  send(channel, message) {
    this.sendLine(`${channel}\t${typeof message === 'string' ? message : JSON.stringify(message)}`);
  }

  // Sends a call and waits for its result or error line.
  async call(channel, id, method, args) {
    this.send(channel, { t: 'call', id, method, args });
    return this.next(channel, (m) => (m.t === 'result' || m.t === 'error') && m.id === id,
                     `the answer to call ${id}`);
  }

  async end() {
    this.child.stdin.end();
    return this.exited;
  }

  kill() {
    this.child.kill('SIGKILL');
  }
}

// The promise's value, or `late` when it has not settled within `ms`. The timer is cleared either
// way: left running, it would keep the test's process up until it fires.
export async function within(promise, ms, late) {
  let timer;
  const deadline = new Promise((resolve) => { timer = setTimeout(() => resolve(late), ms); });
  try {
    return await Promise.race([promise, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

// Reads a tagged error value into its three parts.
export function errorParts(message) {
  const [tag, [name, text, stack]] = message.error;
  if (tag !== '$$tellaric:error') throw new Error(`not an error value: ${JSON.stringify(message)}`);
  return { name, message: text, stack };
}
