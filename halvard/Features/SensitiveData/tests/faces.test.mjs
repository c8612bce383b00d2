// Faces in sensitiveData.scan, played from Node over the real pipes: a portrait (the photo of
// python-matplotlib-data) on a flat page, still, then moving right, then still again, rendered by
// ffmpeg at test time; the face must be covered at every frame time by one steady detection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';

import { AnalysisService, ffmpegFile, ffprobeJson, work } from
  '../../MediaFiles/tests/analysisClient.mjs';

const kPortrait = '/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg';
// Where OpenCV's frontal-face cascade finds the portrait's face (x, y, side) and its allowance.
const kFace = { x: 155, y: 105, side: 222 };
const kFaceSlackPx = 25;
const kStartX = 100, kTop = 60, kSpeedPxPerS = 300;

// The portrait's left edge at a time: still for 2 s, 300 px/s for 1 s, then still.
const portraitX = (seconds) => kStartX + kSpeedPxPerS * Math.min(Math.max(seconds - 2, 0), 1);

// A selective cascade: eight depth-1 trees that alternate, the even ones passing when the pixel
// above the centre is at most the one below it, the odd ones when the left one is brighter than
// the right one (a flat window fails the second tree).
function cascadeFile() {
  const bytes = Buffer.alloc(16 + 8 * 16);
  bytes.writeInt32LE(1, 8);
  bytes.writeInt32LE(8, 12);
  for (let t = 0; t < 8; t++) {
    const at = 16 + 16 * t, d = 64 - 16 * Math.floor(t / 2), even = t % 2 === 0;
    const test = even ? [-d, 0, d, 0] : [0, -d, 0, d];
    test.forEach((v, i) => bytes.writeInt8(v, at + i));
    bytes.writeFloatLE(even ? -1 : 1, at + 4);
    bytes.writeFloatLE(even ? 1 : -1, at + 8);
    bytes.writeFloatLE(t - 0.5, at + 12);
  }
  const file = join(work, 'selective.cascade');
  writeFileSync(file, bytes);
  return file;
}

function frameTimesMs(file) {
  const { frames } = ffprobeJson(file, ['-select_streams', 'v:0', '-show_entries',
    'frame=best_effort_timestamp_time']);
  return frames.map((f) => Number(f.best_effort_timestamp_time) * 1000);
}

test('a face moving across the page is covered at every frame by one steady detection', async () => {
  const video = ffmpegFile('portrait.mp4', [
    '-f', 'lavfi', '-i', 'color=c=0xf4f4f4:s=1280x720:r=30:d=4', '-i', kPortrait,
    '-filter_complex',
    `[0][1]overlay=x='${kStartX}+${kSpeedPxPerS}*min(max(t-2\\,0)\\,1)':y=${kTop},format=yuv420p`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-g', '60', '-bf', '0']);
  const service = new AnalysisService();
  let answer;
  try {
    answer = await service.call('sensitiveData.scan', [video, [], cascadeFile()]);
  } finally {
    await service.end();
  }
  assert.equal(answer.error, undefined, JSON.stringify(answer.error));
  const { detections, stats } = answer.value;
  const faces = detections.filter((d) => d.kind === 'face');
  assert.equal(faces.length, 1, JSON.stringify(faces));
  const [face] = faces;
  assert.deepEqual([face.text, face.isTyped], ['face', false]);
  assert.ok(stats.faceVisionCalls > 0);
  assert.ok(stats.faceFollowDecodedFrames > 0);

  const times = frameTimesMs(video);
  assert.ok(face.startMs <= times[0] + 1, `starts at ${face.startMs}`);
  assert.ok(face.endMs >= times.at(-1), `ends at ${face.endMs}`);
  const keyframes = face.keyframes;
  for (const t of times) {
    const k = keyframes.findLast((c) => c.timeMs <= t + 0.001) ?? keyframes[0];
    const x = portraitX(t / 1000) + kFace.x, y = kTop + kFace.y;
    const inner = kFace.side - kFaceSlackPx;  // the face proper, within the cascade's wobble
    const m = (kFace.side - inner) / 2;
    assert.ok(k.x <= x + m && k.y <= y + m && k.x + k.width >= x + m + inner &&
              k.y + k.height >= y + m + inner, `frame at ${t} ms: ${JSON.stringify(k)}`);
    // 1.12 to 1.3 times the sighting square (1.25 times the face's side), rounded out.
    const square = 1.25 * kFace.side;
    assert.ok(k.width >= 1.12 * (square - 1.25 * kFaceSlackPx) &&
              k.width <= 1.3 * (square + 1.25 * kFaceSlackPx) + 2, `size ${k.width}`);
    assert.equal(k.width, k.height);
  }
  // Still stretches keep one square each: the first until the move, one after it has settled.
  assert.equal(keyframes.filter((k) => k.timeMs < 1900).length, 1, JSON.stringify(keyframes));
  assert.ok(keyframes.filter((k) => k.timeMs > 3400).length <= 1, JSON.stringify(keyframes));
});
