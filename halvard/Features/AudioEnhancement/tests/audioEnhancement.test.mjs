// Plays the application for the audioEnhancement group over the real pipes: one halvard per
// call, as for every dedicatedProcess group. Takes are made by espeak-ng and sox; outputs are
// checked with ffprobe and sox.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readFileSync, statSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { callback, signal, errorParts } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { nextOn, callOnce, progressOf } from './renderClient.mjs';

const dir = mkdtempSync(join(tmpdir(), 'audio-enhancement-'));
const cache = join(dir, 'cache', 'audio-render');
const take = join(dir, 'take.wav');
const shortTake = join(dir, 'short.wav');
const kTakeSeconds = 600;

const run = (command, args) => execFileSync(command, args, { cwd: dir, encoding: 'utf8' });
const probe = (file, entries) =>
  JSON.parse(run('ffprobe', ['-v', 'error', '-show_entries', entries, '-of', 'json', file]));

const kChain = [
  { type: 'resample', sampleRate: 48000 },
  { type: 'normalize', peakDb: -3, silentChannelBelowDb: 40 },
  { type: 'leveler', targetDb: -20, holdBelowSpeechDb: 10, floorDb: -60,
    gainRangeDb: { min: -10, max: 10 }, windowMs: 400, lookMs: 200, fallMs: 300, riseMs: 900 },
  { type: 'dynamicEq', frame: 2048, detectorHz: { low: 5000, high: 9000 }, allowedDb: 3,
    ratio: 4, maxCutDb: 12, cutHz: { low: 4000, high: 12000 }, taperOctaves: 0.5, attackMs: 5,
    releaseMs: 80 },
];
const kSounds = { speech: { type: 'classifySound', labels: ['speech'] }, speechConfidence: 0.5,
                  shortestCutMs: 500 };

before(() => {
  mkdirSync(cache, { recursive: true });
  run('espeak-ng', ['-w', 'words.wav', 'She sells sea shells by the sea shore. ' +
                    'The quick brown fox jumps over the lazy dog.']);
  run('sox', ['words.wav', '-r', '44100', '-c', '1', 'take.wav', 'pad', '0', '0.7',
              'repeat', '200', 'trim', '0', String(kTakeSeconds)]);
  assert.equal(Number(run('soxi', ['-s', 'take.wav'])), kTakeSeconds * 44100);
  run('sox', ['words.wav', '-r', '48000', '-c', '1', 'short.wav', 'pad', '0', '0.7', 'repeat', '2']);
});
after(() => rmSync(dir, { recursive: true, force: true }));

describe('audioEnhancement.render', () => {
  it('pauses at a signal, is refused to a second render, and resumes to a 48 kHz AAC', async () => {
    const output = join(cache, 'take.m4a');
    const part = `${output}.part`;
    let second;
    let state;
    const first = await callOnce(
      'render', [take, output, kChain, callback('progress'), signal('stop')], (client) => {
        (async () => {
          await nextOn(client, (m) => m.t === 'invoke' && m.args[0] >= 0.05);
          second = await callOnce('render', [take, output, kChain]);
          state = await callOnce('renderState', [take, output]);
          await nextOn(client, (m) => m.t === 'invoke' && m.args[0] >= 0.4);
          client.send(1, { t: 'abort', signalId: 'stop' });
        })();
      });
    assert.equal(second.answer.t, 'error');
    assert.deepEqual(errorParts(second.answer).name, 'AudioRenderError');
    assert.equal(errorParts(second.answer).message, `${part} is being written by another render`);
    assert.equal(state.answer.value.type, 'partial');

    assert.equal(first.answer.t, 'result', JSON.stringify(first.answer));
    const held = first.answer.value;
    assert.equal(held.type, 'partial');
    assert.ok(held.progress01 >= 0.4, `${held.progress01}`);
    const reports = progressOf(first.client);
    assert.deepEqual(reports, reports.map((_, i) => (i + 1) / 100), 'once per whole percent');

    // The part file: the magic, then f32le stereo frames, as many as the share of the take.
    const bytes = readFileSync(part);
    assert.equal(bytes.subarray(0, 8).toString('latin1'), 'TQPART1\n');
    const soxSamples = Number(/Samples read:\s+(\d+)/.exec(execFileSync(
      'sh', ['-c', `tail -c +9 '${part}' | sox -t f32 -r 48000 -c 2 - -n stat 2>&1`],
      { encoding: 'utf8' }))[1]);
    assert.equal(soxSamples / 2, Math.floor((bytes.length - 8) / 8));
    assert.ok(Math.abs(soxSamples / 2 - held.progress01 * kTakeSeconds * 48000) <= 1);
    const heldPercent = Math.floor(held.progress01 * 100);

    const resumed = await callOnce('render', [take, output, kChain, callback('progress'), null]);
    assert.deepEqual(resumed.answer.value, { type: 'done' });
    const again = progressOf(resumed.client);
    assert.ok(again[0] * 100 > heldPercent, `${again[0]} after ${heldPercent} %`);
    assert.equal(again.at(-1), 1);
    assert.ok(!existsSync(part));

    const facts = probe(output, 'stream=codec_name,sample_rate,channels,bit_rate:format=duration');
    const stream = facts.streams[0];
    assert.equal(stream.codec_name, 'aac');
    assert.equal(stream.sample_rate, '48000');
    assert.equal(stream.channels, 2);
    assert.ok(Math.abs(Number(stream.bit_rate) - 256000) < 20000, stream.bit_rate);
    assert.ok(Math.abs(Number(facts.format.duration) - kTakeSeconds) <= 0.001,
              facts.format.duration);

    const done = await callOnce('render', [take, output, [{ type: 'mossFormer2' }]]);
    assert.deepEqual(done.answer.value, { type: 'done' });
  });

  it('answers the render cache rules and decoding errors as the call error', async () => {
    const cases = [
      { args: [shortTake, join(dir, 'out.m4a'), []],
        message: `${join(dir, 'out.m4a')} is not under a cache folder` },
      { args: [shortTake, join(cache, 'range.m4a'), [{ ...kChain[3], cutHz: { low: 5, high: 2 } }]],
        message: '5.0 to 2.0 is not a range' },
      { args: [shortTake, join(cache, 'model.m4a'), [{ type: 'mossFormer2' }]],
        message: 'mossFormer2 runs a speech model, and only the vocalith service has them' },
    ];
    for (const c of cases) {
      const { answer } = await callOnce('render', c.args);
      assert.equal(answer.t, 'error');
      assert.deepEqual(errorParts(answer).name, 'AudioRenderError');
      assert.equal(errorParts(answer).message, c.message);
    }
    const { answer } = await callOnce('render', [shortTake, join(cache, 'x.m4a'),
                                                 [{ type: 'Normalize' }]]);
    assert.equal(answer.t, 'error');
    assert.match(errorParts(answer).message, /Normalize is not a AudioProcessor/);
    assert.equal(statSync(join(cache, 'model.m4a.part')).size, 8);
  });

  it('renders takes of 9, 32 and 64 channels that name no layout, their mean on both sides', async () => {
    const rms = (samples, from, step) => {
      let sum = 0;
      for (let i = from; i < samples.length; i += step) sum += samples[i] ** 2;
      return Math.sqrt(sum / (samples.length / step));
    };
    const floats = (file, args) => {
      const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, ...args, '-f', 'f32le', '-'],
                               { maxBuffer: 1 << 26 });
      return new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    };
    for (const channels of [9, 32, 64]) {
      const channelTake = join(dir, `channels-${channels}.wav`);
      const tones = Array.from({ length: channels }, (_, i) => ['sine', String(100 + 37 * i)]).flat();
      run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', String(channels), channelTake,
                  'synth', '1', ...tones, 'vol', '0.5']);
      const output = join(cache, `channels-${channels}.m4a`);
      const { answer } = await callOnce('render', [channelTake, output,
                                                   [{ type: 'resample', sampleRate: 48000 }]]);
      assert.deepEqual(answer, { t: 'result', id: 1, value: { type: 'done' } }, `${channels}`);
      const facts = probe(output, 'stream=codec_name,sample_rate,channels:format=duration');
      assert.deepEqual(facts.streams, [{ codec_name: 'aac', sample_rate: '48000', channels: 2 }]);
      assert.ok(Math.abs(Number(facts.format.duration) - 1) <= 0.001, facts.format.duration);
      const mean = `mono|c0<${Array.from({ length: channels }, (_, i) => `c${i}`).join('+')}`;
      const expected = rms(floats(channelTake, ['-af', `pan=${mean}`]), 0, 1);
      const sides = floats(output, []);
      for (const side of [0, 1]) {
        const db = 20 * Math.log10(rms(sides, side, 2) / expected);
        assert.ok(Math.abs(db) < 0.2, `${channels} channels, side ${side}: ${db} dB off the mean`);
      }
    }
  });
});

describe('audioEnhancement.renderState and classifySound', () => {
  it('reads nothing for an output never rendered, wherever it lies', async () => {
    const { answer } = await callOnce('renderState', [shortTake, join(dir, 'elsewhere.m4a')]);
    assert.deepEqual(answer.value, { type: 'nothing' });
  });

  it('classifies the take itself in its own milliseconds, and needs vocalith for a model', async () => {
    const length = Number(probe(shortTake, 'format=duration').format.duration) * 1000;
    const { answer } = await callOnce('classifySound', [shortTake, [], kSounds]);
    assert.equal(answer.t, 'result', JSON.stringify(answer));
    assert.ok(answer.value.length > 0);
    let end = 0;
    for (const span of answer.value) {
      assert.ok(span.startTimeMs >= end && span.endTimeMs > span.startTimeMs, JSON.stringify(span));
      end = span.endTimeMs;
    }
    assert.ok(end <= length + 1, `${end} ms of ${length}`);
    const model = await callOnce('classifySound', [shortTake, [kChain[1], {
      type: 'tfRestormer', bandEndsBelowPeakDb: 60, pauseBelowSpeechDb: 20,
      pauseLevelDb: { min: -60, max: -40 }, shortestSilenceMs: 300, keptAroundSpeechMs: 100,
      fadeMs: 10 }], kSounds]);
    assert.equal(errorParts(model.answer).message,
                 'tfRestormer runs a speech model, and only the vocalith service has them');
  });
});
