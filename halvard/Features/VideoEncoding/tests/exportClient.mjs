// Plays the application for the export groups: makes shared surfaces with palimar, starts
// halvard (one process per call, as for every dedicatedProcess group), answers nextFrame with
// SurfaceHandles and collects progress, logs and the answer. Shared by the tests and the
// benchmark.
import { createRequire } from 'node:module';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { BridgeClient, binaryDir, halvard, callback, signal } from
  '../../../../native-bridge/tests/bridgeClient.mjs';

export { callback, signal };

// A surface registry of this run's own (mkdtemp makes it 0700), shared with the halvard it
// starts; set before palimar makes its first surface.
export const registry = mkdtempSync(join(tmpdir(), 'exports-registry-'));
process.env.TESSERINE_SURFACE_REGISTRY = registry;
// At the end the memory objects it names go too (surfaces still held at exit would otherwise
// outlive a registry no later creation sweeps).
process.on('exit', () => {
  for (const id of readdirSync(registry).filter((n) => n !== 'lock')) {
    const name = readFileSync(join(registry, id), 'utf8');
    if (/^[0-9a-f]{32}$/.test(name)) rmSync(`/dev/shm/tesserine-surface-${name}`, { force: true });
  }
  rmSync(registry, { recursive: true, force: true });
});

export const palimar = createRequire(import.meta.url)(join(binaryDir, 'bin', 'palimar.node'));

export function surfaceValue(made, key, widthPx, heightPx) {
  return ['$$tellaric:SurfaceHandle', { surfaceId: made.surfaceId, key, widthPx, heightPx }];
}

// A global surface of `format` ('i420' or 'bgra') holding `bytes` (the planes one after the
// other as palimar lays them out), with its handle value.
export function makeSurface(format, widthPx, heightPx, fill, key = `k-${Math.random()}`) {
  const made = palimar.createGlobalSurface({ widthPx, heightPx, format, rowAlignmentBytes: 16, key });
  const bytes = new Uint8Array(made.byteLength);
  fill(bytes, made.planes);
  palimar.writeSurface(made.handle, bytes);
  return { made, key, value: surfaceValue(made, key, widthPx, heightPx),
           release: () => palimar.release(made.handle) };
}

// Test pictures: smooth gradients with a square that moves with the frame number, so that the
// codecs have motion to code and decoded frames can be compared with a PSNR.
export function i420Frame(position, width, height) {
  const y = new Uint8Array(width * height);
  const cb = new Uint8Array((width / 2) * (height / 2));
  const cr = new Uint8Array((width / 2) * (height / 2));
  const square = (x, row) => {
    const left = (position * 2) % (width - 16);
    return x >= left && x < left + 16 && row >= 8 && row < 24;
  };
  for (let row = 0; row < height; row++) {
    for (let x = 0; x < width; x++) {
      y[row * width + x] = square(x, row) ? 235 : 30 + Math.round((180 * (x + row)) / (width + height));
    }
  }
  for (let row = 0; row < height / 2; row++) {
    for (let x = 0; x < width / 2; x++) {
      cb[row * (width / 2) + x] = 64 + Math.round((128 * x) / width);
      cr[row * (width / 2) + x] = 192 - Math.round((128 * row) / height);
    }
  }
  return { y, cb, cr };
}

export function bgraFrame(position, width, height) {
  const bytes = new Uint8Array(width * height * 4);
  for (let row = 0; row < height; row++) {
    for (let x = 0; x < width; x++) {
      const i = (row * width + x) * 4;
      const inSquare = x >= (position * 2) % (width - 16) && x < ((position * 2) % (width - 16)) + 16 &&
        row >= 8 && row < 24;
      bytes[i] = inSquare ? 240 : 40 + Math.round((160 * x) / width);       // B
      bytes[i + 1] = inSquare ? 240 : 60 + Math.round((120 * row) / height); // G
      bytes[i + 2] = inSquare ? 20 : 200 - Math.round((150 * x) / width);   // R
      bytes[i + 3] = 255;
    }
  }
  return bytes;
}

// Writes planes given tightly packed into palimar's padded layout.
export function fillPlanes(packedPlanes) {
  return (bytes, planes) => {
    planes.forEach((plane, index) => {
      const source = packedPlanes[index];
      const rowBytes = source.length / plane.heightPx;
      for (let row = 0; row < plane.heightPx; row++) {
        bytes.set(source.subarray(row * rowBytes, (row + 1) * rowBytes),
                  plane.offsetBytes + row * plane.bytesPerRow);
      }
    });
  };
}

export function makeI420Surface(position, width, height) {
  const { y, cb, cr } = i420Frame(position, width, height);
  return makeSurface('i420', width, height, fillPlanes([y, cb, cr]));
}

export function makeBgraSurface(position, width, height) {
  return makeSurface('bgra', width, height, fillPlanes([bgraFrame(position, width, height)]));
}

// Serves surfaces made on first request; all released by release().
export function surfaceServer(make) {
  const made = new Map();
  const serve = (position) => {
    if (!made.has(position)) made.set(position, make(position));
    return { value: made.get(position).value };
  };
  serve.release = () => { for (const s of made.values()) s.release(); };
  return serve;
}

// One halvard process playing one call. `answer(position)` gives the value to answer
// nextFrame(position) with: {value} or {error}, or undefined to leave the request unanswered.
// With `awaitAnswer` false the call is sent without waiting for its answer (`answer` is null),
// for sessions that end without one.
// halvard as a user without root's capabilities runs it (as it is when the tests run unprivileged):
// a file of mode 0444 is one it may not write. The program and its arguments.
export const capless = process.getuid() === 0
  ? ['setpriv', ['--bounding-set=-all', '--inh-caps=-all', '--ambient-caps=-all', halvard]]
  : [halvard, []];

export class ExportSession {
  // `command`: the program and arguments that start halvard (capless, for one).
  constructor(method, job, answer,
    { progress = true, signalId, aborted = false, awaitAnswer = true, env = {},
      command = [halvard, []] } = {}) {
    this.client = new BridgeClient(command[0], command[1], env);
    this.requests = [];     // positions in the order they were asked for
    this.outstanding = 0;
    this.maxOutstanding = 0;
    this.unanswered = [];
    this.progress = [];
    this.logs = [];
    let seen = 0;
    this.client.waiters.add(() => {
      while (seen < this.client.messages.length) {
        const { channel, message } = this.client.messages[seen++];
        if (channel !== 1) continue;
        if (message.t === 'log') this.logs.push(message);
        if (message.t !== 'invoke') continue;
        if (message.callbackId === 'progress') {
          this.progress.push(message.args[0]);
          continue;
        }
        const position = message.args[0];
        this.requests.push(position);
        this.outstanding += 1;
        this.maxOutstanding = Math.max(this.maxOutstanding, this.outstanding);
        const reply = answer(position);
        if (reply === undefined) {
          this.unanswered.push(message.invocationId);
          continue;
        }
        this.outstanding -= 1;
        this.client.send(1, { t: 'callbackResult', invocationId: message.invocationId, ...reply });
      }
    });
    const args = [job, callback('next', 'nextFrame')];
    args.push(progress ? callback('progress', 'onProgress') : null);
    if (signalId) args.push(signal(signalId, aborted));
    if (awaitAnswer) {
      this.answer = this.client.call(1, 1, method, args);
    } else {
      this.answer = null;
      this.client.send(1, { t: 'call', id: 1, method, args });
    }
  }

  abort(signalId) {
    this.client.send(1, { t: 'abort', signalId });
  }

  async end() {
    await this.client.end();
  }
}

export function ffprobe(file, entries, extra = []) {
  const run = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', ...extra,
    '-show_entries', entries, '-of', 'json', file], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`ffprobe ${file}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// Decodes every frame of `file` into raw bytes (ffmpeg -xerror: a damaged stream fails): in
// `pixelFormat` with the scale options given for the conversion, or as decoded when
// `pixelFormat` is null (full-range 4:2:0 stays as it is).
export function decodeFrames(file, pixelFormat, filter = []) {
  const format = pixelFormat ? ['-pix_fmt', pixelFormat] : [];
  const run = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, ...filter,
    '-f', 'rawvideo', ...format, '-'], { maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`ffmpeg ${file}: ${run.stderr}`);
  return run.stdout;
}

export function psnr(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += (a[i] - b[i]) ** 2;
  const mse = sum / a.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}
