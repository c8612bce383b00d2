// Renders that failed, were killed or find a part file not their take's, and refusals that must
// name their cause, played over the real pipes; outputs checked with ffprobe, ffmpeg and sox.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync, readdirSync, readlinkSync }
  from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BridgeClient, halvard, callback, errorParts } from
  '../../../../native-bridge/tests/bridgeClient.mjs';
import { nextOn, callOnce } from './renderClient.mjs';

const dir = mkdtempSync(join(tmpdir(), 'render-faults-'));
const cache = join(dir, 'cache', 'audio-render');
const threeSeconds = join(dir, 'three.wav');
const take = join(dir, 'minutes.wav');  // long enough for a kill to land in its encode
const kTakeSeconds = 180;

const run = (command, args) => execFileSync(command, args, { cwd: dir, encoding: 'utf8' });
const probe = (file, entries) =>
  JSON.parse(run('ffprobe', ['-v', 'error', '-show_entries', entries, '-of', 'json', file]));

before(() => {
  mkdirSync(cache, { recursive: true });
  run('espeak-ng', ['-w', 'words.wav', 'She sells sea shells by the sea shore. ' +
                    'The quick brown fox jumps over the lazy dog.']);
  run('sox', ['words.wav', '-r', '48000', '-c', '2', 'three.wav', 'pad', '0', '3', 'trim', '0', '3']);
  run('sox', ['words.wav', '-r', '48000', '-c', '2', 'minutes.wav', 'pad', '0', '0.7', 'repeat',
              '60', 'trim', '0', String(kTakeSeconds)]);
});
after(() => rmSync(dir, { recursive: true, force: true }));

// A part file of `frames` stereo frames, each sample `value` (NaN among them from `nanFrom` on).
function writePartFile(path, frames, value, nanFrom = frames) {
  const samples = new Float32Array(2 * frames).fill(value);
  samples.fill(NaN, 2 * nanFrom);
  writeFileSync(path, Buffer.concat([Buffer.from('TQPART1\n', 'latin1'),
                                     Buffer.from(samples.buffer)]));
}
const durationOf = (file) => Number(probe(file, 'format=duration').format.duration);
const kResample = [{ type: 'resample', sampleRate: 48000 }];

describe('audioEnhancement.render over a failed, killed or foreign render', () => {
  it('refuses samples that are not finite, leaves no output, and renders the take next time',
     async () => {
    const output = join(cache, 'loud.m4a');
    const loud = await callOnce('render', [threeSeconds, output,
                                           [{ type: 'normalize', peakDb: 1000,
                                              silentChannelBelowDb: 40 }]]);
    assert.equal(loud.answer.t, 'error', JSON.stringify(loud.answer));
    assert.equal(errorParts(loud.answer).name, 'AudioRenderError');
    assert.match(errorParts(loud.answer).message, new RegExp(
      `^${threeSeconds} comes out of the chain with a sample that is not a finite number at `));
    assert.ok(!existsSync(output));
    const state = await callOnce('renderState', [threeSeconds, output]);
    assert.notEqual(state.answer.value.type, 'done');

    // A part file holding NaN (not made by any render): refused, emptied, and started over.
    const planted = join(cache, 'planted.m4a');
    writePartFile(`${planted}.part`, 3 * 48000, 0.25, 48000);
    const nan = await callOnce('render', [threeSeconds, planted, []]);
    assert.equal(nan.answer.t, 'error', JSON.stringify(nan.answer));
    assert.equal(errorParts(nan.answer).message, `${planted}.part holds a sample that is not a ` +
                 'finite number at 1.0 s: it was emptied, and the next render starts from the ' +
                 'beginning');
    assert.ok(!existsSync(planted));

    for (const target of [output, planted]) {
      const again = await callOnce('render', [threeSeconds, target, []]);
      assert.deepEqual(again.answer.value, { type: 'done' }, JSON.stringify(again.answer));
      assert.ok(Math.abs(durationOf(target) - 3) <= 0.001, `${durationOf(target)} s`);
      assert.ok(!existsSync(`${target}.part`));
    }
  });

  it('leaves nothing at the output when killed while it encodes, and encodes again next time',
     async () => {
    const output = join(cache, 'killed.m4a');
    const client = new BridgeClient(halvard);
    client.send(1, { t: 'call', id: 1, method: 'audioEnhancement.render',
                     args: [take, output, kResample, callback('progress')] });
    // The last percent is written; the encode has begun once the process holds a file of the
    // cache folder open other than the part file.
    await nextOn(client, (m) => m.t === 'invoke' && m.args[0] === 1);
    const encoding = () => readdirSync(`/proc/${client.child.pid}/fd`).some((fd) => {
      try {
        const target = readlinkSync(`/proc/${client.child.pid}/fd/${fd}`);
        return target.startsWith(`${cache}/`) && !target.endsWith('.part');
      } catch {
        return false;
      }
    });
    for (let tries = 0; !encoding(); tries++) {
      assert.ok(tries < 20000, 'the encode never began');
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
    client.kill();
    await client.exited;
    assert.ok(!existsSync(output));
    const state = await callOnce('renderState', [take, output]);
    assert.deepEqual(state.answer.value, { type: 'partial', progress01: 1 });
    const again = await callOnce('render', [take, output, kResample]);
    assert.deepEqual(again.answer.value, { type: 'done' }, JSON.stringify(again.answer));
    assert.ok(Math.abs(durationOf(output) - kTakeSeconds) <= 0.001, `${durationOf(output)} s`);
  });

  it("starts over from a part file longer than its take, to the take's length", async () => {
    const output = join(cache, 'replaced.m4a');
    writePartFile(`${output}.part`, 6 * 48000, 0.25);  // a 6 s take's, the take now 3 s
    const { answer } = await callOnce('render', [threeSeconds, output, []]);
    assert.deepEqual(answer.value, { type: 'done' }, JSON.stringify(answer));
    assert.ok(Math.abs(durationOf(output) - 3) <= 0.001, `${durationOf(output)} s`);
    // The take's own sound, not the part file's constant 0.25.
    const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', output, '-f', 'f32le', '-'],
                             { maxBuffer: 1 << 26 });
    const samples = new Float32Array(new Uint8Array(pcm).buffer);
    const peak = samples.reduce((most, v) => Math.max(most, Math.abs(v)), 0);
    assert.ok(peak > 0.3, `${peak}`);
  });
});

describe('audioEnhancement.render refusals that name their cause', () => {
  it('refuses the cache folder itself as an output, and reads no state there', async () => {
    for (const folder of [`${cache}/`, `${cache}/.`]) {
      const { answer } = await callOnce('render', [threeSeconds, folder, []]);
      assert.equal(errorParts(answer).message, `${folder} is not under a cache folder`);
      const state = await callOnce('renderState', [threeSeconds, folder]);
      assert.deepEqual(state.answer.value, { type: 'nothing' });
    }
    assert.ok(!existsSync(join(cache, '.part')));
  });

  it('refuses a look-ahead too long for memory at once, under a 3 GiB address space', async () => {
    const client = new BridgeClient('sh', ['-c', 'ulimit -v 3145728 && exec "$0"', halvard]);
    const leveler = { type: 'leveler', targetDb: -20, holdBelowSpeechDb: 10, floorDb: -60,
                      gainRangeDb: { min: -10, max: 10 }, windowMs: 400, lookMs: 1e9, fallMs: 300,
                      riseMs: 900 };
    const answer = await client.call(1, 1, 'audioEnhancement.render',
                                     [threeSeconds, join(cache, 'look.m4a'), [leveler]]);
    await client.end();
    assert.equal(errorParts(answer).name, 'AudioRenderError');
    assert.equal(errorParts(answer).message,
                 'leveler lookMs 1000000000.0 is more than 60000.0, the most it can hold');
  });

  it('says which rate is wrong and where in chain errors', async () => {
    const at44 = join(dir, 'at44.wav');
    run('sox', [threeSeconds, '-r', '44100', at44]);
    const leveler = { type: 'leveler', targetDb: -20, holdBelowSpeechDb: 10, floorDb: -60,
                      gainRangeDb: { min: -10, max: 10 }, windowMs: 400, lookMs: 200, fallMs: -300,
                      riseMs: 900 };
    const cases = [
      { chain: [{ ...leveler, fallMs: 300 }],
        message: 'wrongSampleRate: audio at 44100 Hz reached a processor that takes 48000 Hz ' +
                 `only: a resample to 48000 Hz must come before it (rendering ${at44})` },
      { chain: [{ type: 'resample', sampleRate: 1 }],
        message: 'noConverter: no converter from 44100 Hz to 1 Hz: a resample changes the rate ' +
                 `by a factor of 64 at most (rendering ${at44})` },
      { chain: [...kResample, leveler],
        message: 'notADuration: -300 ms is not a duration: a time is a finite number of 0 ms or ' +
                 `more (processor 2 of the list, leveler; rendering ${at44})` },
    ];
    for (const [i, c] of cases.entries()) {
      const { answer } = await callOnce('render', [at44, join(cache, `chain${i}.m4a`), c.chain]);
      assert.equal(errorParts(answer).name, 'AudioChainError');
      assert.equal(errorParts(answer).message, c.message);
    }
  });
});
