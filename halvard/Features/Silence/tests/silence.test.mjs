// detectSilence played over the real pipes on files made by sox.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { AnalysisService, run, work } from '../../MediaFiles/tests/analysisClient.mjs';

const service = new AnalysisService();
after(() => service.end());

// 0.5 s tone, 0.3 s digital silence, 0.5 s tone, at 44.1 kHz: 10 ms windows of 441 samples.
function toneGapTone() {
  const tone = join(work, 'tone.wav');
  const gap = join(work, 'gap.wav');
  const file = join(work, 'tone-gap.wav');
  run('sox', ['-D', '-n', '-r', '44100', '-b', '16', '-c', '1', tone, 'synth', '0.5', 'sine', '440']);
  run('sox', ['-D', '-n', '-r', '44100', '-b', '16', '-c', '1', gap, 'trim', '0', '0.3']);
  run('sox', ['-D', tone, gap, tone, file]);
  return file;
}

const file = toneGapTone();

test('the quiet stretch comes back exactly, kept at its own length and dropped one window shorter', async () => {
  const kept = await service.call('silence.detectSilence', [file, 0.1, 300, 10]);
  assert.deepEqual(kept.value, [{ startMs: 500, endMs: 800, avgAmplitude: 0, durationMs: 300 }]);
  const dropped = await service.call('silence.detectSilence', [file, 0.1, 310, 10, null]);
  assert.deepEqual(dropped.value, []);
  const none = await service.call('silence.detectSilence', [file, 0, 10, 10]);
  assert.deepEqual(none.value, []);
});

test('options are checked in order before the file is read', async () => {
  const cases = [
    [[-0.1, 10, 10], 'thresholdRatio01 is not 0...1'],
    [[1.5, 10, 10], 'thresholdRatio01 is not 0...1'],
    [[2, 10, 0], 'thresholdRatio01 is not 0...1'],
    [[0.5, 0, 0], 'minSilenceDurationMs is not positive'],
    [[0.5, 10, 0], 'windowSizeMs is not positive'],
  ];
  for (const [options, message] of cases) {
    const answer = await service.call('silence.detectSilence', ['/no/such/file.wav', ...options]);
    assert.deepEqual(answer.error, { name: 'SilenceError', message, stack: answer.error.stack },
                     JSON.stringify(options));
  }
});

test('a window too large for 64 bits fails the call, and the service goes on', async () => {
  const huge = await service.call('silence.detectSilence', [file, 0.1, 10, 2 ** 62]);
  assert.equal(huge.error.name, 'SilenceError');
  const fraction = await service.call('silence.detectSilence', [file, 0.1, 10, 10.5]);
  assert.ok(fraction.error, 'a window with a fraction fails the decoding');
  const missing = await service.call('silence.detectSilence', [join(work, 'missing.wav'), 0.1, 10, 10]);
  assert.equal(missing.error.message,
               `${join(work, 'missing.wav')} cannot be read: No such file or directory`);
  const again = await service.call('silence.detectSilence', [file, 0.1, 300, 10]);
  assert.equal(again.value.length, 1);
});

test('a sample that is not a number counts as silence and never makes a tone quiet', async () => {
  // 0.5 s tone, 0.3 s of digital silence, 0.5 s tone at 44.1 kHz, as above but in floats; one
  // sample of the first tone +inf, NaN, or 0.
  const take = (name, bad) => {
    const path = join(work, name);
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
                   `aevalsrc='if(eq(n,11025),${bad},if(between(n,22050,35279),0,` +
                   `0.5*sin(2*PI*440*t)))':s=44100:d=1.3`, '-c:a', 'pcm_f32le', path]);
    return path;
  };
  const quiet = [{ startMs: 500, endMs: 800, avgAmplitude: 0, durationMs: 300 }];
  for (const [name, bad] of [['zero', '0'], ['inf', '1/0'], ['minus-inf', '-1/0'], ['nan', '0/0']]) {
    const answer = await service.call('silence.detectSilence', [take(`${name}.wav`, bad), 0.1, 300, 10]);
    assert.deepEqual(answer.value, quiet, `${name}: ${JSON.stringify(answer)}`);
  }
});
