// The audioPlayback group played from Node over the real pipes against halvard, into two null
// sinks of a private PulseAudio daemon whose monitors parec records; Goertzel filters tell the
// tones of a sox-made file apart (0-5 s 500 Hz, 5-10 s 1500 Hz).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os, { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';

import { BridgeClient, halvard, callback, errorParts } from
  '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';

const state = process.env.PLAYBACK_PULSE_STATE;
const pulseEnv = { ...process.env, PULSE_SERVER: readFileSync(join(state, 'server'), 'utf8').trim() };
const work = mkdtempSync(join(tmpdir(), 'audio-playback-'));

function run(program, args) {
  const result = spawnSync(program, args, { env: pulseEnv, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

function sox(args) { run('sox', args); }

// The tone file: 5 s of 500 Hz, then 5 s of 1500 Hz, at amplitude 0.5 on both channels.
const tone = join(work, 'tone.wav');
sox(['-n', '-r', '48000', '-c', '2', '-b', '16', join(work, 'low.wav'), 'synth', '5', 'sine', '500', 'vol', '0.5']);
sox(['-n', '-r', '48000', '-c', '2', '-b', '16', join(work, 'high.wav'), 'synth', '5', 'sine', '1500', 'vol', '0.5']);
sox([join(work, 'low.wav'), join(work, 'high.wav'), tone]);

for (const sink of ['playA', 'playB']) {
  run('pactl', ['load-module', 'module-null-sink', `sink_name=${sink}`, 'rate=48000']);
}
run('pactl', ['set-default-sink', 'playA']);

// Host time (getHostTimeMs's clock) from Node's own monotonic clock, once the offset is known.
let hostOffset = 0;
const hostNow = () => performance.now() + hostOffset;

// One monitor recording: mono frames and, for each chunk, the host time it arrived at.
class Monitor {
  constructor(sink) {
    this.frames = new Float32Array(48000 * 240);
    this.count = 0;
    this.marks = [];
    this.pending = Buffer.alloc(0);
    this.child = spawn('parec', ['-d', `${sink}.monitor`, '--format=float32le', '--rate=48000',
      '--channels=2', '--latency-msec=20'], { env: pulseEnv, stdio: ['ignore', 'pipe', 'inherit'] });
    this.child.stdout.on('data', (chunk) => {
      const data = Buffer.concat([this.pending, chunk]);
      const whole = data.length - (data.length % 8);
      for (let i = 0; i < whole && this.count < this.frames.length; i += 8) {
        this.frames[this.count++] = (data.readFloatLE(i) + data.readFloatLE(i + 4)) / 2;
      }
      this.pending = data.subarray(whole);
      this.marks.push({ frame: this.count, host: hostNow() });
    });
  }

  async ready() {
    for (let i = 0; i < 100 && this.count < 4800; ++i) await sleep(50);
    assert.ok(this.count >= 4800, 'the monitor delivers');
  }

  // The frame that arrived at host time h (interpolated between chunk arrivals).
  frameAt(h) {
    const marks = this.marks;
    if (!marks.length || h <= marks[0].host) return 0;
    for (let i = 1; i < marks.length; ++i) {
      if (marks[i].host >= h) {
        const a = marks[i - 1], b = marks[i];
        return Math.round(a.frame + (b.frame - a.frame) * (h - a.host) / Math.max(1e-9, b.host - a.host));
      }
    }
    return this.count;
  }

  // 20 ms windows between two host times: their RMS and the strongest of 500, 1000, 1500 Hz.
  windows(fromHost, toHost) {
    const out = [];
    const end = this.frameAt(toHost);
    for (let start = this.frameAt(fromHost); start + 960 <= end; start += 960) {
      const w = this.frames.subarray(start, start + 960);
      let sum = 0;
      for (const x of w) sum += x * x;
      const rms = Math.sqrt(sum / 960);
      const powers = [500, 1000, 1500].map((f) => goertzel(w, f));
      const strongest = [500, 1000, 1500][powers.indexOf(Math.max(...powers))];
      out.push({ host: fromHost + (start - this.frameAt(fromHost)) / 48, rms,
                 tone: rms > 0.05 ? strongest : 0 });
    }
    return out;
  }

  stop() { this.child.kill('SIGTERM'); }
}

function goertzel(samples, frequency) {
  const k = 2 * Math.cos(2 * Math.PI * frequency / 48000);
  let s1 = 0, s2 = 0;
  for (const x of samples) {
    const s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Runs of one tone (0: silence) lasting at least `shortest` windows, with their lengths in ms.
// With a 20 ms output buffer a heavily loaded machine drops out now and then (the server runs
// short of data), so the tone sequences ignore anything shorter than 120 ms.
function runs(windows, shortest = 6) {
  const out = [];
  for (const w of windows) {
    const last = out[out.length - 1];
    if (last && last.tone === w.tone) last.ms += 20;
    else out.push({ tone: w.tone, ms: 20, host: w.host });
  }
  // A short run between two of one tone (a dropout of a loaded machine) joins them.
  const merged = [];
  for (const r of out.filter((r) => r.ms >= shortest * 20)) {
    const last = merged[merged.length - 1];
    if (last && last.tone === r.tone) last.ms = r.host + r.ms - last.host;
    else merged.push({ ...r });
  }
  return merged;
}
// The tones in the order they sound; silence between two runs of one tone (a dropout of a loaded
// machine, or a block that came late) does not part them.
function sounding(windows) {
  const out = [];
  for (const r of runs(windows).filter((r) => r.tone !== 0)) {
    const last = out[out.length - 1];
    if (last && last.tone === r.tone) last.ms = r.host + r.ms - last.host;
    else out.push({ ...r });
  }
  return out;
}
// How long a tone sounds, counted in windows: a dropout delays the sound but loses none of it.
const toneMs = (windows, tone) => windows.filter((w) => w.tone === tone).length * 20;
const loudShare = (windows) => windows.filter((w) => w.tone !== 0).length / Math.max(1, windows.length);

const client = new BridgeClient(halvard, [], { PULSE_SERVER: pulseEnv.PULSE_SERVER });
let nextId = 100;
let lastGeneration = 0;
async function call(method, args) {
  if (method === 'setAudioPlayerTransport') lastGeneration = args[1].generation;
  const answer = await client.call(1, nextId++, `audioPlayback.${method}`, args);
  return answer.t === 'error' ? { error: errorParts(answer) } : { value: answer.value };
}
const events = (callbackId) => client.on(1)
  .filter((m) => m.t === 'invoke' && m.callbackId === callbackId).map((m) => m.args[0]);
const clocks = (callbackId, generation) => events(callbackId)
  .filter((e) => e.type === 'clock' && e.generation === generation);

// Waits until the player's clock reports a timeline time that `reached` accepts, at least `ms`
// and at most a minute: on a loaded machine the output's dropouts hold the timeline back, so a
// fixed wait could end before the sound it listens for was played.
async function playUntil(generation, reached, ms) {
  const began = performance.now();
  await sleep(ms);
  while (performance.now() - began < 60000) {
    const ticks = clocks('ev', generation);
    if (ticks.length && reached(ticks[ticks.length - 1].timeMs)) return;
    await sleep(50);
  }
}

const segments = (path = tone) => [{ path, track: 'voiceover', fromMs: 0, insertAtMs: 0, speed: 1, volume: 1 }];
const transport = (isPlaying, timeMs, rate, generation) => ({ isPlaying, timeMs, rate, generation });

// Every test starts from a stopped, quiet player, whatever the one before left behind: a stop of
// the generation sent last (an equal generation is applied).
async function quiet() {
  await call('setAudioPlayerTransport', ['editor', transport(false, 0, 1, lastGeneration)]);
  await sleep(300);
}

let monitorA, monitorB;

before(async () => {
  monitorA = new Monitor('playA');
  monitorB = new Monitor('playB');
  const t0 = performance.now();
  const { value: host } = await call('getHostTimeMs', []);
  hostOffset = host - (t0 + performance.now()) / 2;
  client.send(1, { t: 'startEffect', id: 1, method: 'audioPlayback.watchAudioPlayer',
                   args: [{ playerId: 'editor' }, callback('ev')] });
  await client.until(() => (events('ev').some((e) => e.type === 'started') ? true : undefined),
                     'started');
  assert.deepEqual((await call('setAudioPlayerSegments', ['editor', segments()])).value, null);
  await Promise.all([monitorA.ready(), monitorB.ready()]);
});

after(async () => {
  monitorA?.stop();
  monitorB?.stop();
  await client.end();
  rmSync(work, { recursive: true, force: true });
});

test('plays forwards at rate 1 with clock events on the host clock, and a stop is silent', async () => {
  const from = hostNow();
  await call('setAudioPlayerTransport', ['editor', transport(true, 0, 1, 1)]);
  await playUntil(1, (t) => t >= 6000, 6000);
  const stopAt = hostNow();
  await call('setAudioPlayerTransport', ['editor', transport(false, 6000, 1, 2)]);
  const clocksAtStop = clocks('ev', 1).length;
  const { value: hostAfter } = await call('getHostTimeMs', []);
  await sleep(600);

  const played = monitorA.windows(from, stopAt);
  const heard = sounding(played);
  assert.deepEqual(heard.map((r) => r.tone), [500, 1500], JSON.stringify(heard));
  assert.ok(Math.abs(toneMs(played, 500) - 5000) <= 300, `500 Hz for ${toneMs(played, 500)} ms`);
  // Silent once the queued audio and the output's buffer have played out (with 100 ms for the
  // monitor's own delivery).
  const afterStop = monitorA.windows(stopAt + 150, stopAt + 550);
  assert.equal(loudShare(afterStop), 0, JSON.stringify(afterStop.filter((w) => w.tone)));

  const ticks = clocks('ev', 1);
  assert.ok(ticks.length >= 100, `${ticks.length} clock events`);
  assert.ok(clocks('ev', 1).length <= clocksAtStop + 1, 'the clock events end with the stop');
  // Over each second of events. A dropout only ever holds the timeline back for its length (and
  // the clock says so, as it should), so the upper tenth of the seconds shows the rate. The
  // clock follows the sink as it takes the audio: on a loaded machine the upper tenth once read
  // 0.975 (a starved server, or a dropout in nearly every second); a wrong rate (another sample
  // rate, a stretch left on) is off by far more.
  const slopes = ticks.slice(20).map((t, i) =>
    (t.timeMs - ticks[i].timeMs) / (t.hostTimeMs - ticks[i].hostTimeMs)).sort((a, b) => a - b);
  const slope = slopes[Math.floor(slopes.length * 0.9)];
  const spread = [0, 0.5, 1].map((q) => slopes[Math.min(slopes.length - 1,
    Math.floor(slopes.length * q))].toFixed(4));
  assert.ok(Math.abs(slope - 1) <= 0.04, `timeMs per host ms ${slope} (min, median, max ${spread})`);
  const last = ticks[ticks.length - 1];
  assert.ok(Math.abs(last.hostTimeMs - hostAfter) <= 500, `${last.hostTimeMs} vs ${hostAfter}`);
  const gaps = ticks.slice(1).map((t, i) => t.hostTimeMs - ticks[i].hostTimeMs).sort((a, b) => a - b);
  const median = gaps[gaps.length >> 1];
  assert.ok(median >= 45 && median <= 80, `median gap ${median} ms`);
  assert.ok(ticks.every((t) => t.rate === 1));
  assert.deepEqual(Object.keys(ticks[0]), ['type', 'generation', 'timeMs', 'hostTimeMs', 'rate']);
});

test('plays backwards from 10 s and forwards at rate 2 with the pitch kept', async () => {
  await quiet();
  let from = hostNow();
  await call('setAudioPlayerTransport', ['editor', transport(true, 10000, -1, 3)]);
  await playUntil(3, (t) => t <= 4000, 6000);
  let to = hostNow();
  const reversed = monitorA.windows(from, to);
  const backwards = sounding(reversed);
  assert.deepEqual(backwards.map((r) => r.tone), [1500, 500], JSON.stringify(backwards));
  assert.ok(Math.abs(toneMs(reversed, 1500) - 5000) <= 300, `1500 Hz for ${toneMs(reversed, 1500)} ms`);
  assert.ok(clocks('ev', 3).every((t) => t.rate === -1) && clocks('ev', 3).length > 50);

  from = hostNow();
  await call('setAudioPlayerTransport', ['editor', transport(true, 0, 2, 4)]);
  await playUntil(4, (t) => t >= 7000, 3500);
  to = hostNow();
  await call('setAudioPlayerTransport', ['editor', transport(false, 0, 1, 5)]);
  const fast = monitorA.windows(from, to);
  const doubled = sounding(fast);
  assert.deepEqual(doubled.map((r) => r.tone), [500, 1500], JSON.stringify(doubled));
  assert.ok(Math.abs(toneMs(fast, 500) - 2500) <= 300, `500 Hz for ${toneMs(fast, 500)} ms`);
  await sleep(300);
});

test('scrubbing while stopped: a snippet after a rest, and a drag that sounds until it rests', async () => {
  await quiet();
  await sleep(100);
  const clickAt = hostNow();
  await call('scrubAudioPlayer', ['editor', { timeMs: 2000 }]);
  await sleep(600);
  const click = runs(monitorA.windows(clickAt, clickAt + 600), 1).filter((r) => r.tone !== 0);
  const clickMs = click.reduce((sum, r) => sum + r.ms, 0);
  assert.ok(clickMs >= 60 && clickMs <= 160, `the snippet sounds ${clickMs} ms: ${JSON.stringify(click)}`);

  const dragFrom = hostNow();
  let timeMs = 6000;
  for (let i = 0; i < 60; ++i) {
    client.send(1, { t: 'call', id: nextId++, method: 'audioPlayback.scrubAudioPlayer',
                     args: ['editor', { timeMs, hostTimeMs: hostNow() }] });
    timeMs += 16;
    await sleep(16);
  }
  // The last move is answered before the rest is timed from it: on a loaded machine the moves
  // sent before it may still be queued in the service.
  await call('scrubAudioPlayer', ['editor', { timeMs, hostTimeMs: hostNow() }]);
  const lastMove = hostNow();
  await sleep(2000);
  const during = monitorA.windows(dragFrom + 100, lastMove);
  // Throughout: never quiet for longer than a dropout of the output (the voice takes longer than
  // that to fall silent).
  const longestQuiet = Math.max(0, ...runs(during, 1).filter((r) => r.tone === 0).map((r) => r.ms));
  assert.ok(longestQuiet <= 100, `quiet for ${longestQuiet} ms during the drag`);
  assert.ok(loudShare(during) >= 0.6, `the drag sounds ${loudShare(during)} of the time`);
  // At the pitch of 6 s throughout. A few windows of another pitch are let pass (at most the
  // click's 100 ms snippet): under load an underrun in the middle of the snippet can hold its
  // tail back until the drag begins; a drag that played from the wrong place sounds for longer.
  const offPitch = during.filter((w) => w.tone && w.tone !== 1500);
  assert.ok(runs(during).every((r) => r.tone === 0 || r.tone === 1500) && offPitch.length <= 5,
            `at the pitch of 6 s: ${JSON.stringify(offPitch)} of ${during.length} windows`);
  // Then the voice rests and stays quiet. (It rests 0.3 s after the last move, which the scripted
  // output's tests time exactly; here the server's buffer grows after each underrun of a loaded
  // machine, and what it holds still plays, so the quiet is looked for a second later.)
  const resting = monitorA.windows(lastMove + 1200, lastMove + 2000);
  assert.equal(loudShare(resting), 0, JSON.stringify(resting.filter((w) => w.tone)));
  assert.equal(clocks('ev', 5).length, 0, 'no clock while stopped');
});

test('volume 0 is silent while the clock goes on, and 1.7 plays at full volume', async () => {
  await quiet();
  await call('setAudioPlayerVolume', ['editor', 0]);
  const from = hostNow();
  await call('setAudioPlayerTransport', ['editor', transport(true, 0, 1, 6)]);
  await sleep(1500);
  const mid = hostNow();
  assert.equal(loudShare(monitorA.windows(from + 100, mid)), 0);
  assert.ok(clocks('ev', 6).length >= 20, `${clocks('ev', 6).length} clock events at volume 0`);
  await call('setAudioPlayerVolume', ['editor', 1.7]);
  await sleep(1000);
  // Full volume is the file's own level (1.7 plays at 1, unclipped). A dropout of a loaded
  // machine only ever lowers a window's level, so the upper tenth of the windows shows it.
  const loud = monitorA.windows(mid + 200, hostNow());
  const levels = loud.map((w) => w.rms).sort((a, b) => a - b);
  const rms = levels[Math.floor(levels.length * 0.9)];
  assert.ok(Math.abs(rms - 0.5 / Math.SQRT2) <= 0.02,
            `RMS ${rms} (min, median, max ${[0, 0.5, 1].map((q) =>
              levels[Math.min(levels.length - 1, Math.floor(levels.length * q))].toFixed(3))})`);

  // Playing at rate 0 is a stop: silence, and no clock.
  await call('setAudioPlayerTransport', ['editor', transport(true, 1000, 0, 7)]);
  const stoppedAt = hostNow();
  await sleep(600);
  assert.equal(loudShare(monitorA.windows(stoppedAt + 150, hostNow())), 0);
  assert.equal(clocks('ev', 7).length, 0);
});

test('a stream moved to another sink restarts there and that sink hears the mix', async () => {
  await call('setAudioPlayerTransport', ['editor', transport(true, 0, 1, 8)]);
  await sleep(300);
  const inputs = run('pactl', ['list', 'short', 'sink-inputs']).trim().split('\n');
  assert.equal(inputs.length, 1, inputs.join('\n'));
  run('pactl', ['move-sink-input', inputs[0].split('\t')[0], 'playB']);
  const movedAt = hostNow();
  await sleep(1500);
  const now = hostNow();
  assert.ok(loudShare(monitorB.windows(movedAt + 300, now)) >= 0.85, 'playB hears the mix');
  assert.equal(loudShare(monitorA.windows(movedAt + 300, now)), 0, 'playA is quiet');
  const sinkB = run('pactl', ['list', 'short', 'sinks']).split('\n')
    .find((l) => l.includes('playB')).split('\t')[0];
  const after = run('pactl', ['list', 'short', 'sink-inputs']).trim().split('\n');
  assert.equal(after.length, 1);
  assert.notEqual(after[0].split('\t')[0], inputs[0].split('\t')[0], 'a new stream: restarted');
  assert.equal(after[0].split('\t')[1], sinkB);
  await call('setAudioPlayerTransport', ['editor', transport(false, 0, 1, 8)]);
  await sleep(300);
});

test('players by id: a second watch replaces the first, ended ids fail, bad segments keep the sound', async () => {
  await quiet();
  // The first plays on (to the sink it was moved to) until the second replaces it.
  await call('setAudioPlayerTransport', ['editor', transport(true, 0, 1, 9)]);
  await sleep(500);
  client.send(1, { t: 'startEffect', id: 2, method: 'audioPlayback.watchAudioPlayer',
                   args: [{ playerId: 'editor' }, callback('ev2')] });
  await client.until(() => (events('ev2').some((e) => e.type === 'started') ? true : undefined),
                     'the second started');
  const replacedAt = hostNow();
  const firstClocks = clocks('ev', 9).length;
  assert.ok(firstClocks > 3);
  await sleep(600);
  assert.ok(clocks('ev', 9).length <= firstClocks + 1, 'the first player stopped');
  assert.equal(loudShare(monitorB.windows(replacedAt + 200, hostNow())), 0);
  assert.equal((await call('setAudioPlayerSegments', ['editor', segments()])).value, null);
  await call('setAudioPlayerTransport', ['editor', transport(true, 0, 1, 1)]);
  client.send(1, { t: 'stopEffect', id: 1 });
  await sleep(1000);
  assert.ok(clocks('ev2', 1).length > 5, 'the second player plays');
  const missing = join(work, 'missing.wav');
  const failed = await call('setAudioPlayerSegments', ['editor', segments(missing)]);
  assert.deepEqual(failed.error && [failed.error.name, failed.error.message],
                   ['AudioPlaybackError', `Cannot read the audio of ${missing}: no such file`]);
  const from = hostNow();
  await sleep(800);
  // A new player plays to the default sink.
  assert.ok(loudShare(monitorA.windows(from, hostNow())) >= 0.85, 'the sound goes on');
  client.send(1, { t: 'stopEffect', id: 2 });
  await sleep(200);
  for (const [method, args] of [['setAudioPlayerVolume', ['editor', 1]],
                                ['setAudioPlayerTransport', ['editor', transport(false, 0, 1, 10)]],
                                ['scrubAudioPlayer', ['other', { timeMs: 0 }]]]) {
    const { error } = await call(method, args);
    assert.equal(error.name, 'AudioPlaybackError');
    assert.equal(error.message, `No audio player ${args[0]}`);
  }
});

test('1,000 segment lists in one write: each answered, the service\'s threads bounded', async (t) => {
  // Each list reads its files: blocking work, which waits for a place without a thread.
  const limit = 2 * os.availableParallelism() + 40;
  client.send(1, { t: 'startEffect', id: 3, method: 'audioPlayback.watchAudioPlayer',
                   args: [{ playerId: 'burst' }, callback('ev3')] });
  await client.until(() => (events('ev3').some((e) => e.type === 'started') ? true : undefined),
                     'the burst player started');
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { threads: limit }, kill: () => { client.kill(); client.wake(); } });
  const calls = 1000;
  const first = nextId;
  nextId += calls;
  client.child.stdin.write(Array.from({ length: calls }, (_, i) => `1\t${JSON.stringify({
    t: 'call', id: first + i, method: 'audioPlayback.setAudioPlayerSegments',
    args: ['burst', segments()] })}\n`).join(''));
  const answered = () => client.on(1).filter((m) => (m.t === 'result' || m.t === 'error') &&
                                               m.id >= first && m.id < first + calls);
  await client.until(() => (answered().length >= calls || peaks.exceeded !== null ? true : undefined),
                     `${calls} answers`);
  const peak = peaks.stop();
  t.diagnostic(`peak ${peak.threads} threads`);
  assert.equal(peak.exceeded, null, `the service passed ${limit} threads: ${peak.exceeded}`);
  for (const answer of answered()) assert.equal(answer.t, 'result', JSON.stringify(answer));
  client.send(1, { t: 'stopEffect', id: 3 });
});
