// Plays a renderer's scrubber client against halvard: opens a scrubber as an effect, mirrors its
// cache from the events and sets its demand, as the application's NativeVideoScrubberClient does.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { callback } from '../../../../native-bridge/tests/bridgeClient.mjs';

// A surface registry of the run's own (for halvard, palimar and the readers the run starts, set
// before any of them) and a scratch folder; both go at exit, with the memory the registry names.
export function privateFolders(name) {
  const registry = mkdtempSync(join(tmpdir(), `${name}-registry-`));
  process.env.TESSERINE_SURFACE_REGISTRY = registry;
  const work = mkdtempSync(join(tmpdir(), `${name}-`));
  process.on('exit', () => {
    for (const id of readdirSync(registry).filter((n) => n !== 'lock')) {
      const memory = readFileSync(join(registry, id), 'utf8');
      if (/^[0-9a-f]{32}$/.test(memory)) rmSync(`/dev/shm/tesserine-surface-${memory}`, { force: true });
    }
    rmSync(registry, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  });
  return work;
}

// A program's standard output; throws with its standard error when it fails.
export function run(program, args) {
  const result = spawnSync(program, args, { maxBuffer: 1 << 28 });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

const now = () => Number(process.hrtime.bigint()) / 1e6;
let nextCallId = 1;

export class ScrubberClient {
  // `client` is a BridgeClient on halvard; `effectId` a number of the caller's.
  constructor(client, effectId, scrubberId, options, method = 'nativeScrubbing.watchVideoScrubber') {
    this.client = client;
    this.effectId = effectId;
    this.scrubberId = scrubberId;
    this.callbackId = `scrubber-${effectId}`;
    this.events = [];
    this.cached = new Map();  // frame index -> landed event
    this.landedAt = new Map();
    this.seen = 0;
    client.send(1, { t: 'startEffect', id: effectId, method,
                     args: [{ scrubberId, ...options }, callback(this.callbackId)] });
  }

  // Takes in the events that arrived.
  pump() {
    const messages = this.client.messages;
    for (; this.seen < messages.length; this.seen++) {
      const m = messages[this.seen].message;
      if (m.t !== 'invoke' || m.callbackId !== this.callbackId) continue;
      const e = m.args[0];
      this.events.push(e);
      if (e.type === 'opened') this.opened = e;
      if (e.type === 'landed') {
        this.cached.set(e.frameIndex, e);
        this.landedAt.set(e.frameIndex, now());
      }
      if (e.type === 'evicted') this.cached.delete(e.frameIndex);
    }
  }

  // Resolves with the effect's first answer: {started} or {failed: error}.
  async open() {
    const m = await this.client.next(1, (x) => (x.t === 'effectStarted' || x.t === 'effectFailed') &&
                                          x.id === this.effectId, `effect ${this.effectId}`);
    this.pump();
    return m.t === 'effectStarted' ? { started: true } : { failed: m.error };
  }

  demandTime(timeMs) {
    const id = 1_000_000 + nextCallId++;
    this.client.send(1, { t: 'call', id, method: 'nativeScrubbing.setVideoScrubberDemand',
                          args: [this.scrubberId, timeMs] });
    return id;
  }

  demand(frame) {
    return this.demandTime(this.opened.frameTimesMs[frame]);
  }

  until(check, what) {
    return this.client.until(() => {
      this.pump();
      return check();
    }, what);
  }

  landed(frame) {
    return this.until(() => this.cached.get(frame), `frame ${frame} landed`);
  }

  async stats() {
    const id = 2_000_000 + nextCallId++;
    const answer = await this.client.call(1, id, 'nativeScrubbing.getVideoScrubberStats',
                                          [this.scrubberId]);
    return answer;
  }

  stop() {
    this.client.send(1, { t: 'stopEffect', id: this.effectId });
  }
}

export { now };
