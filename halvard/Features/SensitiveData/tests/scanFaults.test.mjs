// sensitiveData.scan over the real pipes (one halvard per scan process, as the application runs
// the group) on recordings as they are found: a playlist listing its segments last first, headers
// whose durations stop short of the frames, frames too small for the scan's pictures; and its
// abort, already aborted when the call comes and during the scan. Every call is answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { AnalysisService, callback, ffmpegFile, signal, work } from
  '../../MediaFiles/tests/analysisClient.mjs';
import { lyingMovie, reversedPlaylist } from '../../../Shared/Media/tests/hostileRecordings.mjs';

const kFont = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
const kAddress = 'alice@example.com';

// `seconds` of 640x240 at 30 frames a second with the address on every frame, no B-frames (as the
// recorder codes), a key frame a second.
const page = (name, seconds) => ffmpegFile(name, [
  '-f', 'lavfi', '-i', `color=c=white:s=640x240:r=30:d=${seconds}`, '-vf',
  `drawtext=fontfile=${kFont}:text='${kAddress}':x=40:y=100:fontsize=24:fontcolor=black`,
  '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-bf', '0', '-g', '30']);
const movie = page('address.mp4', 4);

// The answer to call `id`, or {exited: status} when the scan's process ends without one.
async function answerOrExit(service, id) {
  return Promise.race([service.answer(id),
                       service.client.exited.then((status) => ({ exited: status }))]);
}

// One scan in a halvard of its own: its answer, and whether the process still answers after it.
async function scanAlone(args) {
  const service = new AnalysisService();
  try {
    const answer = await answerOrExit(service, service.send('sensitiveData.scan', args));
    const after = await answerOrExit(service, service.send('sensitiveData.prewarm', []));
    return { answer, answersAfter: 'value' in after };
  } finally {
    await service.end();
  }
}

// The address found once, on every one of the 120 frames: from 0 to the end of the last.
function assertWholeTake({ answer }) {
  assert.ok(answer.value, JSON.stringify(answer));
  const { detections, stats } = answer.value;
  assert.deepEqual(detections.map((d) => [d.kind, d.text, d.startMs, d.endMs]),
                   [['email', kAddress, 0, 4000]]);
  assert.equal(stats.videoDurationSeconds, 4);
  assert.equal(stats.decodedFrames, 120);
}

test('a playlist that lists its segments last first is scanned by their own times', async () => {
  assertWholeTake(await scanAlone([reversedPlaylist(movie, join(work, 'reversed'))]));
});

test('headers that say 1 s or 0 s over 4 s of frames do not cut the scan short', async () => {
  for (const seconds of [1, 0]) {
    const lying = lyingMovie(movie, join(work, `lying-${seconds}.mp4`), seconds);
    assertWholeTake(await scanAlone([lying]));
  }
});

test('movies of 1x1 and 3x3 are refused with the reason, and the service answers on', async () => {
  for (const size of ['1x1', '3x3']) {
    // 4:4:4, which the encoder takes at odd sizes.
    const tiny = ffmpegFile(`tiny-${size}.mp4`, ['-f', 'lavfi', '-i',
      'color=c=white:s=16x16:r=30:d=1', '-vf', `scale=${size.replace('x', ':')}`,
      '-c:v', 'libx264', '-pix_fmt', 'yuv444p']);
    const { answer, answersAfter } = await scanAlone([tiny]);
    assert.deepEqual(answer.error && [answer.error.name, answer.error.message],
                     ['SensitiveDataScanError', `Cannot decode ${tiny}: its frames are ${size}, ` +
                      'and the scan reads frames whose width and height are even'],
                     JSON.stringify(answer));
    assert.ok(answersAfter);
  }
});

test('an abort ends a scan with AbortError, already aborted or during the scan', async () => {
  const aborted = await scanAlone([movie, [], null, false, null, signal('s', true)]);
  assert.deepEqual(aborted.answer.error && [aborted.answer.error.name, aborted.answer.error.message],
                   ['AbortError', 'The operation was aborted'], JSON.stringify(aborted.answer));

  // Aborted once the decode phase has reported progress; the same process then scans again.
  const long = page('long.mp4', 16);
  const service = new AnalysisService();
  try {
    const id = service.send('sensitiveData.scan',
                            [long, [], null, false, callback('p', 'onProgress'), signal('t')]);
    await service.client.until(() => (service.invocations('p').length > 0 ? true : undefined),
                               'the first progress');
    service.abort('t');
    const answer = await answerOrExit(service, id);
    assert.deepEqual(answer.error && [answer.error.name, answer.error.message],
                     ['AbortError', 'The operation was aborted'], JSON.stringify(answer));
    const next = await answerOrExit(service, service.send('sensitiveData.scan', [movie]));
    assertWholeTake({ answer: next });
  } finally {
    await service.end();
  }
});
