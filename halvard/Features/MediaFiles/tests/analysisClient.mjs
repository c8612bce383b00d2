// Plays the application for the media analysis groups against one long-lived halvard: numbered
// calls on channel 1, fixture files made with ffmpeg and sox in a folder of the run's own, and
// the independent readers (ffprobe, soxi, identify) the tests check against.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { BridgeClient, halvard, callback, signal, errorParts, within } from
  '../../../../native-bridge/tests/bridgeClient.mjs';

export { callback, signal, errorParts, within };

export const work = mkdtempSync(join(tmpdir(), 'media-analysis-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

export function run(program, args, options = {}) {
  const result = spawnSync(program, args, { maxBuffer: 1 << 28, ...options });
  if (result.status !== 0) {
    throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  }
  return result.stdout;
}

// A file of the run's folder made by ffmpeg from `args` (inputs and options before the output).
export function ffmpegFile(name, args) {
  const file = join(work, name);
  run('ffmpeg', ['-v', 'error', '-y', ...args, file]);
  return file;
}

export function ffprobeJson(file, args) {
  return JSON.parse(run('ffprobe', ['-v', 'error', ...args, '-of', 'json', file], { encoding: 'utf8' }));
}

// halvard as a user without root's capabilities runs it (as it is when the tests run unprivileged):
// a file of mode 0444 is one it may not write. The program and its arguments.
export const capless = process.getuid() === 0
  ? ['setpriv', ['--bounding-set=-all', '--inh-caps=-all', '--ambient-caps=-all', halvard]]
  : [halvard, []];

// One halvard for the whole file's tests (started by `command`, the program and its arguments);
// call() numbers the calls.
export class AnalysisService {
  constructor(command = [halvard, []]) {
    this.client = new BridgeClient(command[0], command[1]);
    this.nextId = 1;
  }

  // Sends a call and answers {value} or {error: {name, message}}.
  async call(method, args) {
    const answer = await this.client.call(1, this.nextId++, method, args);
    if (answer.t === 'error') return { error: errorParts(answer) };
    return { value: answer.value };
  }

  // Sends a call without waiting; returns its id.
  send(method, args) {
    const id = this.nextId++;
    this.client.send(1, { t: 'call', id, method, args });
    return id;
  }

  answer(id) {
    return this.client.next(1, (m) => (m.t === 'result' || m.t === 'error') && m.id === id,
                            `the answer to call ${id}`)
      .then((m) => (m.t === 'error' ? { error: errorParts(m) } : { value: m.value }));
  }

  // The values of invocations of the callback `callbackId`, in order.
  invocations(callbackId) {
    return this.client.on(1).filter((m) => m.t === 'invoke' && m.callbackId === callbackId)
      .map((m) => m.args[0]);
  }

  abort(signalId) {
    this.client.send(1, { t: 'abort', signalId });
  }

  async end() {
    return this.client.end();
  }
}

// The floats of a Float32Array result value.
export function float32Values(value) {
  const [tag, bytes] = value;
  if (tag !== '$$tellaric:float32-array') throw new Error(`not a float32 array: ${JSON.stringify(value)}`);
  const buffer = Buffer.from(bytes[1], 'base64');
  return new Float32Array(buffer.buffer, buffer.byteOffset, buffer.length / 4);
}
