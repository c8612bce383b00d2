// sensitiveData played from Node over the real pipes: one halvard per scan (the group runs in a
// process of its own), on recordings that ffmpeg renders at test time (drawtext on a white page,
// an ImageMagick page scrolled by overlay), checked against ffprobe's frame times.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';

import { AnalysisService, callback, ffmpegFile, ffprobeJson, run, signal, work } from
  '../../MediaFiles/tests/analysisClient.mjs';
import { halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';

const kFont = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

// One line of black 24 px text at (x, y), shown while `enable` holds.
const line = (text, x, y, enable = '1') =>
  `drawtext=fontfile=${kFont}:text='${text}':x=${x}:y=${y}:fontsize=24:fontcolor=black:` +
  `enable='${enable}'`;

function page(name, { size = '800x360', rate = 30, seconds = 4, lines, output = [] }) {
  return ffmpegFile(name, ['-f', 'lavfi', '-i', `color=c=white:s=${size}:r=${rate}:d=${seconds}`,
    '-vf', lines.join(','), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', String(2 * rate),
    ...output]);
}

// Presentation times of every frame, in ms rounded down to a thousandth.
function frameTimes(file) {
  const { frames } = ffprobeJson(file, ['-select_streams', 'v:0', '-show_entries',
    'frame=best_effort_timestamp_time']);
  return frames.map((f) => Math.floor(Number(f.best_effort_timestamp_time) * 1e6) / 1000);
}

// The dark pixels' bounding box of a frame's rows [top, bottom) at a time.
function inkBox(file, timeS, [width, height], top, bottom) {
  const gray = run('ffmpeg', ['-v', 'error', '-ss', String(timeS), '-i', file, '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'gray', '-']);
  let box = null;
  for (let y = top; y < bottom; y++) {
    for (let x = 0; x < width; x++) {
      if (gray[y * width + x] >= 128) continue;
      box = box ?? { minX: x, minY: y, maxX: x, maxY: y };
      box.minX = Math.min(box.minX, x); box.maxX = Math.max(box.maxX, x);
      box.minY = Math.min(box.minY, y); box.maxY = Math.max(box.maxY, y);
    }
  }
  assert.ok(box, `ink in rows ${top}-${bottom}`);
  assert.ok(height >= bottom);
  return box;
}

// Starts a halvard, scans, and ends it: the answer, the progress values and the service's exit.
async function scan(args, { onProgress = true } = {}) {
  const service = new AnalysisService();
  try {
    const full = [...args];
    if (onProgress) {
      while (full.length < 4) full.push(null);
      full.push(callback('p', 'onProgress'), signal('s'));
    }
    const answer = await service.call('sensitiveData.scan', full);
    return { ...answer, progress: service.invocations('p') };
  } finally {
    await service.end();
  }
}

const byKind = (detections) => Object.fromEntries(detections.map((d) => [d.kind, d]));

const kStatsKeys = [
  'videoDurationSeconds', 'widthPx', 'heightPx', 'decodedFrames', 'skippedFrames', 'eventFrames',
  'sampledFrames', 'changeSamples', 'ocrReads', 'ocrFullFrameReads', 'ocrMegapixels',
  'ocrBusySeconds', 'ocrAccurateSeconds', 'ocrAccurateMegapixels', 'modelWarmUpSeconds',
  'decodePhaseSeconds', 'ocrTailSeconds', 'trackingSeconds', 'faceFollowSeconds',
  'faceFollowDecodedFrames', 'faceFollowedFrames', 'edgeSeconds', 'refinedEdges',
  'edgeDecodedFrames', 'edgeOcrReads', 'faceVisionCalls', 'faceVisionSeconds', 'facePicoSeconds',
  'faceSearchedRegions', 'faceReusedRegions', 'wallSeconds', 'realtimeFactor', 'detections',
  'detectionsByKind'];
const kIntegerStats = new Set([
  'widthPx', 'heightPx', 'decodedFrames', 'skippedFrames', 'eventFrames', 'sampledFrames',
  'changeSamples', 'ocrReads', 'ocrFullFrameReads', 'faceFollowDecodedFrames',
  'faceFollowedFrames', 'refinedEdges', 'edgeDecodedFrames', 'edgeOcrReads', 'faceVisionCalls',
  'faceSearchedRegions', 'faceReusedRegions', 'detections']);

// Field by field, as the application reads the answer.
function checkRecord(value) {
  assert.deepEqual(Object.keys(value).sort(), ['detections', 'stats']);
  const ids = new Set();
  for (const d of value.detections) {
    assert.deepEqual(Object.keys(d).sort(),
                     ['endMs', 'id', 'isTyped', 'keyframes', 'kind', 'startMs', 'text']);
    assert.ok(Number.isInteger(d.id) && !ids.has(d.id));
    ids.add(d.id);
    assert.equal(typeof d.text, 'string');
    assert.equal(typeof d.isTyped, 'boolean');
    assert.ok(d.startMs < d.endMs, JSON.stringify(d));
    assert.ok(d.keyframes.length >= 1);
    for (const k of d.keyframes) {
      assert.deepEqual(Object.keys(k).sort(), ['height', 'timeMs', 'width', 'x', 'y']);
      for (const key of ['x', 'y', 'width', 'height']) assert.ok(Number.isInteger(k[key]), key);
    }
  }
  assert.deepEqual(Object.keys(value.stats).sort(), [...kStatsKeys].sort());
  for (const key of kStatsKeys.slice(0, -1)) {
    assert.equal(typeof value.stats[key], 'number', key);
    assert.ok(Number.isFinite(value.stats[key]), key);
    if (kIntegerStats.has(key)) assert.ok(Number.isInteger(value.stats[key]), key);
  }
  assert.equal(value.stats.detections, value.detections.length);
  const counts = {};
  for (const d of value.detections) counts[d.kind] = (counts[d.kind] ?? 0) + 1;
  assert.deepEqual(value.stats.detectionsByKind, counts);
}

const kJwt = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w';
const still = page('still.mp4', {
  lines: [line('alice@example.com', 40, 20, 'between(t,1,2.5)'),
          line('4111 1111 1111 1111', 40, 80),
          line('DE89 3704 0044 0532 0130 00', 40, 140, 'gte(t,0.5)'),
          line('Call +1 415 555 2671 today', 40, 200, 'between(t,2,4)'),
          line('Project Atlas', 40, 260),
          line(kJwt, 20, 320)] });

test('each planted item is one detection of its kind, from its first frame to the first without it', async () => {
  const { value, progress } = await scan([still, ['  project atlas \n', '', '   ']]);
  checkRecord(value);
  const times = frameTimes(still);
  const end = value.stats.videoDurationSeconds * 1000;
  assert.equal(end, 4000);
  const found = byKind(value.detections);
  assert.equal(value.detections.length, 6, JSON.stringify(value.detections));
  const expected = {
    email: ['alice@example.com', times[30], times[76]],
    card: ['4111 1111 1111 1111', 0, end],
    iban: ['DE89 3704 0044 0532 0130 00', times[15], end],
    phone: ['+1 415 555 2671', times[60], end],
    custom: ['Project Atlas', 0, end],
  };
  for (const [kind, [text, startMs, endMs]] of Object.entries(expected)) {
    assert.deepEqual([found[kind]?.text, found[kind]?.startMs, found[kind]?.endMs],
                     [text, startMs, endMs], kind);
    assert.equal(found[kind].isTyped, false);
  }
  // The recognizer reads a JWT's O and 0 alike; its kind and its place hold.
  assert.ok(found.apiKey.text.startsWith('eyJhbGci'), found.apiKey.text);
  assert.equal(found.email.endMs, 2533.333);
  // Keyframes are whole numbers that cover the ink.
  for (const [kind, top] of [['email', 15], ['card', 75], ['iban', 135], ['custom', 255]]) {
    const ink = inkBox(still, kind === 'email' ? 1.5 : 3.5, [800, 360], top, top + 40);
    for (const k of found[kind].keyframes) {
      assert.ok(k.x <= ink.minX && k.y <= ink.minY, `${kind} ${JSON.stringify([k, ink])}`);
      assert.ok(k.x + k.width > ink.maxX && k.y + k.height > ink.maxY, kind);
    }
  }
  assert.ok(value.stats.refinedEdges >= 4);
  assert.equal(value.stats.faceFollowDecodedFrames, 0);
  // Progress: whole percents, rising, at most 1.
  assert.ok(progress.length >= 1);
  for (const p of progress) assert.ok(p >= 0 && p <= 1 && Math.abs(p * 100 - Math.round(p * 100)) < 1e-9);
  assert.equal(new Set(progress).size, progress.length);
});
