// detectContentChanges played over the real pipes on a lossless video made by ffmpeg: blue at
// 25 frames a second, with a white box over (20, 20, 100, 100) from 1 s until before 2 s.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { AnalysisService, ffmpegFile, run, work, signal, within } from
  '../../MediaFiles/tests/analysisClient.mjs';

const service = new AnalysisService();
after(() => service.end());

const video = ffmpegFile('box.mp4', [
  '-f', 'lavfi', '-i',
  "color=c=blue:s=320x240:r=25:d=3,format=yuv420p," +
  "drawbox=x=20:y=20:w=100:h=100:c=white:t=fill:enable='between(t,1,1.99)'",
  '-c:v', 'libx264', '-qp', '0', '-g', '10']);

const box = { x: 20, y: 20, width: 100, height: 100 };
const corner = { x: 200, y: 150, width: 100, height: 80 };

test('changes come back per mask, in mask order, an open one closed at the mask end', async () => {
  const answer = await service.call('maskTracking.detectContentChanges', [video, [
    { startTimeMs: 0, endTimeMs: 3000, bounds: box },
    { startTimeMs: 500, endTimeMs: 1500, bounds: box },
    { startTimeMs: 0, endTimeMs: 3000, bounds: corner },
    { startTimeMs: 0, endTimeMs: 100, bounds: box },  // takes no sample
  ]]);
  assert.deepEqual(answer.value, {
    matchesStartContent: false,
    // The box shows from 1000; back at 2000, the mean of three scores is similar at 2200.
    contentChanges: [{ startTimeMs: 1000, endTimeMs: 2200 }, { startTimeMs: 1000, endTimeMs: 1500 }],
  });
});

test('an HLS recording of the same video gives the same change', async () => {
  const folder = join(work, 'hls');
  mkdirSync(folder);
  const playlist = join(folder, 'screen.m3u8');
  run('ffmpeg', ['-v', 'error', '-i', video, '-c', 'copy', '-f', 'hls', '-hls_segment_type', 'fmp4',
                 '-hls_time', '1', '-hls_playlist_type', 'vod', playlist]);
  const answer = await service.call('maskTracking.detectContentChanges', [playlist,
    [{ startTimeMs: 0, endTimeMs: 3000, bounds: box }]]);
  assert.deepEqual(answer.value,
                   { matchesStartContent: false, contentChanges: [{ startTimeMs: 1000, endTimeMs: 2200 }] });
});

test('a steady region, no masks, and a mask outside the picture match their start', async () => {
  for (const masks of [[{ startTimeMs: 0, endTimeMs: 3000, bounds: corner }], [],
                       [{ startTimeMs: 0, endTimeMs: 3000, bounds: { x: 400, y: 0, width: 10, height: 10 } }]]) {
    const answer = await service.call('maskTracking.detectContentChanges', [video, masks, null]);
    assert.deepEqual(answer.value, { matchesStartContent: true, contentChanges: [] }, JSON.stringify(masks));
  }
});

test('no frame at a mask start fails with the mask tracking error, and the service goes on', async () => {
  const missing = join(work, 'missing.mp4');
  const cases = [
    [missing, 0, `No frame at 0.0 ms of ${missing} to compare with`],
    [video, 5000.5, `No frame at 5000.5 ms of ${video} to compare with`],
  ];
  for (const [path, startTimeMs, message] of cases) {
    const answer = await service.call('maskTracking.detectContentChanges', [path,
      [{ startTimeMs, endTimeMs: startTimeMs + 1000, bounds: box }]]);
    assert.equal(answer.error.name, 'MaskTrackingError');
    assert.equal(answer.error.message, message);
  }
});

test('an abort that fired before the call ends it with AbortError', async () => {
  const answer = await service.call('maskTracking.detectContentChanges', [video,
    [{ startTimeMs: 0, endTimeMs: 3000, bounds: box }], signal('gone', true)]);
  assert.equal(answer.error.name, 'AbortError');
  assert.equal(answer.error.message, 'The operation was aborted');
});

test('times before the video start at its first frame, at once', async () => {
  const id = service.send('maskTracking.detectContentChanges', [video, [
    { startTimeMs: -1e9, endTimeMs: -5, bounds: box },      // wholly before: no sample
    { startTimeMs: -1e9, endTimeMs: 3000, bounds: box },    // from the first frame, as from 0
    { startTimeMs: -950, endTimeMs: 1e300, bounds: box },   // its grid kept: 50, 150, ...
  ]]);
  const answer = await within(service.answer(id), 10000, { error: { message: 'no answer in 10 s' } });
  assert.deepEqual(answer.value, {
    matchesStartContent: false,
    contentChanges: [{ startTimeMs: 1000, endTimeMs: 2200 }, { startTimeMs: 1050, endTimeMs: 2250 }],
  }, JSON.stringify(answer));
});

// Masks over one stretch share its decoded frames: many masks answer as each does alone.
test('400 masks over one short video answer as each mask alone', async () => {
  // Twenty masks over the box, each on its own sample grid; each finds the box once.
  const distinct = Array.from({ length: 20 }, (_, j) =>
    ({ startTimeMs: j * 37, endTimeMs: 3000, bounds: box }));
  const alone = await service.call('maskTracking.detectContentChanges', [video, distinct]);
  assert.equal(alone.value.contentChanges.length, 20);
  const many = Array.from({ length: 400 }, (_, i) => distinct[i % 20]);
  const answer = await service.call('maskTracking.detectContentChanges', [video, many]);
  assert.deepEqual(answer.value, { matchesStartContent: false, contentChanges:
    Array.from({ length: 400 }, (_, i) => alone.value.contentChanges[i % 20]) });
});
