// playSound played from Node over the real pipes against a halvard on the desktop tests'
// PulseAudio daemon; parec records the null sink's monitor, sox makes the tone.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { BridgeClient, errorParts, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { run, work } from '../../MediaFiles/tests/analysisClient.mjs';

const server = readFileSync(join(process.env.DESKTOP_PULSE_STATE, 'server'), 'utf8').trim();
const env = { PULSE_SERVER: server };
const pactl = (...args) => run('pactl', args, { env: { ...process.env, ...env }, encoding: 'utf8' });

before(() => {
  if (!pactl('list', 'short', 'sinks').includes('nullsink')) {
    pactl('load-module', 'module-null-sink', 'sink_name=nullsink', 'rate=48000');
  }
  pactl('set-default-sink', 'nullsink');
});

const client = new BridgeClient(halvard, [], env);
after(() => client.end());
let nextId = 1;
const play = (args, who = client) => who.call(1, nextId++, 'sounds.playSound', args);

// A 1.5 s tone of 440 Hz with peaks at 0.8 of full scale.
const tone = join(work, 'tone.wav');
run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', '1', tone, 'synth', '1.5', 'sine', '440', 'vol', '0.8']);

// Polls `probe` until it holds; the bound is a failure guard only.
async function eventually(probe, what) {
  for (let i = 0; i < 400; ++i) {
    if (probe()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`never: ${what}`);
}

// Records the monitor until stopped; resolves with its float samples once it has delivered some.
function record() {
  const parec = spawn('parec', ['-d', 'nullsink.monitor', '--raw', '--format=float32le', '--rate=48000',
                                '--channels=1', '--latency-msec=20'], { env: { ...process.env, ...env } });
  const chunks = [];
  parec.stdout.on('data', (chunk) => chunks.push(chunk));
  const delivering = new Promise((resolve) => parec.stdout.once('data', resolve));
  const ended = new Promise((resolve) => parec.on('exit', resolve));
  return {
    delivering,
    async stop() {
      parec.kill();
      await ended;
      const bytes = Buffer.concat(chunks);
      return new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
    },
  };
}

test('a 1.5 s tone at volume 0.5 resolves once played, and the sink hears it 6 dB down', async () => {
  const recording = record();
  await recording.delivering;
  const started = process.hrtime.bigint();
  const answer = await play([tone, 0.5]);
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(answer.value, null, JSON.stringify(answer));
  // The call cannot end before the sound has had its length (a lower bound only).
  assert.ok(elapsedMs >= 1450, `resolved after ${elapsedMs} ms`);
  const samples = await recording.stop();
  let peak = 0;
  let loud = 0;
  for (const s of samples) {
    peak = Math.max(peak, Math.abs(s));
    if (Math.abs(s) > 0.2) ++loud;
  }
  const gainDb = 20 * Math.log10(peak / 0.8);
  assert.ok(Math.abs(gainDb + 6.02) < 0.5, `peak ${peak}: ${gainDb.toFixed(2)} dB`);
  // Most of a 1.5 s sine's samples at 0.4 peak lie above 0.2: about 2/3 of 72000.
  assert.ok(loud > 40000, `${loud} loud samples`);
});

test('a file that is not audio fails; without a sound server the sound will not start', async () => {
  const missing = await play([join(work, 'missing.wav')]);
  assert.ok(missing.error, JSON.stringify(missing));
  const silent = await play([tone, -1]);
  assert.equal(silent.value, null, 'a volume below 0 plays silently to the end');
  const serverless = new BridgeClient(halvard, [], { PULSE_SERVER: `unix:${join(work, 'no-server')}` });
  const answer = await serverless.call(1, 1, 'sounds.playSound', [tone, null]);
  assert.deepEqual([errorParts(answer).name, errorParts(answer).message], ['SoundsError', `Could not play ${tone}`]);
  await serverless.end();
});

test('closing the channel during playback stops the sound', async () => {
  // A minute of tone: had the close not stopped it, its stream would stay on the sink that long.
  const long = join(work, 'long.wav');
  run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', '1', long, 'synth', '60', 'sine', '440', 'vol', '0.8']);
  const streams = () => pactl('list', 'short', 'sink-inputs').trim().split('\n').filter(Boolean).length;
  assert.equal(streams(), 0);
  client.send(2, { t: 'call', id: 1, method: 'sounds.playSound', args: [long, 1] });
  await eventually(() => streams() === 1, 'the sound on the sink');
  client.send(2, { t: 'close' });
  await eventually(() => streams() === 0, 'the sound stopped');
  // The service goes on, on its other channel.
  assert.equal((await play([tone, 0])).value, null);
});
