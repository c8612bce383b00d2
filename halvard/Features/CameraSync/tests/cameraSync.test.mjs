// measureCameraDelay played over the real pipes, a halvard per call, on a talking portrait: the
// mouth of the matplotlib sample portrait opening by a speech-like envelope, and a tone that
// follows the same envelope 110 ms earlier.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { callOnce, callback, ffmpeg, run, signal, work } from '../../MediaConversion/tests/toolsClient.mjs';

const portrait = '/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg';
const camera = join(work, 'camera.mp4');
const microphone = join(work, 'microphone.wav');
run('/usr/bin/python3', ['halvard/Features/CameraSync/tests/make-talking-face.py', portrait, camera,
                         microphone, '110', '6']);

test('a camera 110 ms behind its microphone measures 110 ms, with progress from 0.1 up to the end', async () => {
  const answer = await callOnce('cameraSync.measureCameraDelay', [camera, microphone, callback('progress')]);
  assert.equal(answer.error, undefined, JSON.stringify(answer.error));
  const { delayMs, correlation, prominence, sampleCount } = answer.value;
  assert.ok(Math.abs(delayMs - 110) <= 15, `delayMs ${delayMs}`);
  assert.ok(correlation >= 0.1 && prominence >= 0.08, JSON.stringify(answer.value));
  assert.ok(sampleCount >= 150, `sampleCount ${sampleCount}`);
  const progress = answer.invocations.get('progress');
  assert.equal(progress[0], 0.1);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i] >= progress[i - 1]);
  assert.ok(progress.at(-1) > 0.95 && progress.at(-1) <= 1, `last ${progress.at(-1)}`);
});

test('a microphone file under 30 ms gives no delayMs key; unreadable files fail with CameraSyncError', async () => {
  const short = join(work, 'short.wav');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=220:sample_rate=8000:duration=0.02', short]);
  const clip = join(work, 'clip.mp4');
  ffmpeg(['-i', camera, '-t', '2.5', '-c', 'copy', clip]);
  const answer = await callOnce('cameraSync.measureCameraDelay', [clip, short, null, null]);
  assert.equal(answer.error, undefined, JSON.stringify(answer.error));
  assert.equal('delayMs' in answer.value, false, JSON.stringify(answer.value));
  assert.equal(answer.value.correlation, 0);

  const aborted = await callOnce('cameraSync.measureCameraDelay',
                                 [camera, microphone, null, signal('stop', true)]);
  assert.deepEqual([aborted.error?.name, aborted.error?.message],
                   ['AbortError', 'The operation was aborted']);

  // A missing file, either one, is missing: not a file without sound or picture.
  const missing = join(work, 'missing.wav');
  for (const args of [[camera, missing], [missing, microphone]]) {
    const failed = await callOnce('cameraSync.measureCameraDelay', args);
    assert.deepEqual([failed.error?.name, failed.error?.message], ['CameraSyncError',
      `Cannot measure the camera delay: ${missing} cannot be read: No such file or directory`]);
  }
  // A bare H.264 stream has no duration: no stretch plan can be made from it.
  const bare = join(work, 'bare.h264');
  ffmpeg(['-i', clip, '-c', 'copy', '-f', 'h264', bare]);
  const noDuration = await callOnce('cameraSync.measureCameraDelay', [bare, microphone]);
  assert.deepEqual([noDuration.error?.name, noDuration.error?.message],
                   ['CameraSyncError', `Cannot measure the camera delay: ${bare} has no usable duration`]);
  const noVideo = await callOnce('cameraSync.measureCameraDelay', [microphone, microphone]);
  assert.equal(noVideo.error.name, 'CameraSyncError');
  assert.match(noVideo.error.message, /has no video track/);
});
