// Renders that failed, were killed or find a part file not their take's, and refusals that must
// name their cause, played over the real pipes; outputs checked with ffprobe, ffmpeg and sox.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { BridgeClient, halvard, callback, signal, errorParts, within } from
  '../../../../native-bridge/tests/bridgeClient.mjs';
import { nextOn, callOnce, untilEncoding } from './renderClient.mjs';
import { floatTake, SmallDisk } from './renderFixtures.mjs';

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
    // The last percent is written, then the encode begins.
    await nextOn(client, (m) => m.t === 'invoke' && m.args[0] === 1);
    await untilEncoding(client, cache);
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

describe('audioEnhancement.render on a full disk', () => {
  it('fails, leaves nothing that blocks its output, and renders once there is room', async (t) => {
    // A 3 s take: a part file of 1,152,008 bytes, an output of about 100 kB.
    const cases = [
      { name: 'no room for the magic', room: 0 },
      { name: 'room for half the frames', room: 600 * 1024 },
      { name: 'room for the frames, not the output', room: 1160 * 1024 },
    ];
    for (const { name, room } of cases) {
      const disk = new SmallDisk('4m');
      if (!disk.mounted) {
        t.skip(disk.why);
        return;
      }
      try {
        const output = join(disk.cache, 'out.m4a');
        disk.leave(room);
        const full = await callOnce('render', [threeSeconds, output, []]);
        assert.equal(full.answer.t, 'error', `${name}: ${JSON.stringify(full.answer)}`);
        assert.match(errorParts(full.answer).message, /No space left on device/, name);
        assert.ok(!existsSync(output), name);
        const state = await callOnce('renderState', [threeSeconds, output]);
        assert.equal(state.answer.t, 'result', `${name}: ${JSON.stringify(state.answer)}`);
        disk.free();
        const again = await callOnce('render', [threeSeconds, output, []]);
        assert.deepEqual(again.answer.value, { type: 'done' },
                         `${name}: ${JSON.stringify(again.answer)}`);
        assert.ok(Math.abs(durationOf(output) - 3) <= 0.001, `${name}: ${durationOf(output)} s`);
        assert.deepEqual(readdirSync(disk.cache), ['out.m4a'], name);
      } finally {
        disk.unmount();
      }
    }
  });
});

describe('audioEnhancement.render heard and bounded to the end', () => {
  it('stops while it encodes when the signal is aborted: partial, nothing at the output',
     async () => {
    // The shortest take whose encode lasts long enough for an abort to land in it.
    const minute = join(dir, 'minute.wav');
    run('sox', [take, minute, 'trim', '0', '60']);
    const output = join(cache, 'encode-aborted.m4a');
    const client = new BridgeClient(halvard);
    client.send(1, { t: 'call', id: 1, method: 'audioEnhancement.render',
                     args: [minute, output, kResample, callback('progress'), signal('stop')] });
    await nextOn(client, (m) => m.t === 'invoke' && m.args[0] === 1);
    await untilEncoding(client, cache);
    client.send(1, { t: 'abort', signalId: 'stop' });
    const answer = await nextOn(client, (m) => (m.t === 'result' || m.t === 'error') && m.id === 1);
    await client.end();
    assert.deepEqual(answer.value, { type: 'partial', progress01: 1 }, JSON.stringify(answer));
    assert.ok(!existsSync(output));
    const again = await callOnce('render', [minute, output, kResample]);
    assert.deepEqual(again.answer.value, { type: 'done' }, JSON.stringify(again.answer));
    assert.ok(Math.abs(durationOf(output) - 60) <= 0.001, `${durationOf(output)} s`);
  });

  it('renders loud float takes clipped to full scale, and a part file of them', async () => {
    // Each sample's size: at 1e7 and 1e8 the encoder spun for good, from 1e9 on it refused them.
    for (const size of ['1e7', '1e8', '1e9', '1e20']) {
      const loud = floatTake(join(dir, `loud-${size}.wav`), `${size}*sin(2*PI*440*t)`, 1);
      const output = join(cache, `loud-${size}.m4a`);
      const client = new BridgeClient(halvard);
      client.send(1, { t: 'call', id: 1, method: 'audioEnhancement.render',
                       args: [loud, output, []] });
      const answer = await within(
        nextOn(client, (m) => (m.t === 'result' || m.t === 'error') && m.id === 1), 60000,
        { t: 'none', what: 'no answer in 60 s: the encoder spins' });
      client.kill();
      await client.exited;
      assert.deepEqual(answer.value, { type: 'done' }, `${size}: ${JSON.stringify(answer)}`);
      const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', output, '-f', 'f32le', '-'],
                               { maxBuffer: 1 << 26 });
      // The sine clipped to full scale is a square wave of level 1.
      const samples = new Float32Array(new Uint8Array(pcm).buffer);
      const rms = Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / samples.length);
      assert.ok(rms > 0.8 && rms < 1.2, `${size}: level ${rms}`);
    }
    // A whole part file of such samples, as a render that failed to encode it left it.
    const kept = join(cache, 'kept-loud.m4a');
    writePartFile(`${kept}.part`, 3 * 48000, 1e9);
    const { answer } = await callOnce('render', [threeSeconds, kept, []]);
    assert.deepEqual(answer.value, { type: 'done' }, JSON.stringify(answer));
    assert.ok(!existsSync(`${kept}.part`));
  });

  it('refuses a take with a sample that is not a number, naming the take and the time',
     async () => {
    for (const [name, bad] of [['nan', '0/0'], ['inf', '1/0']]) {
      const broken = floatTake(join(dir, `${name}.wav`),
                               `if(eq(n,72000),${bad},0.5*sin(2*PI*440*t))`, 3);
      const output = join(cache, `${name}.m4a`);
      const { answer } = await callOnce('render', [broken, output, []]);
      assert.equal(errorParts(answer).name, 'AudioRenderError', JSON.stringify(answer));
      assert.equal(errorParts(answer).message, `${broken} holds a sample that is not a finite ` +
                   'number at 1.5 s: the take cannot be measured');
      assert.ok(!existsSync(output), name);
    }
  });
});
