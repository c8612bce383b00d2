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

// The movie as a VOD fMP4 playlist of 1 s segments, in a folder of its own.
function fmp4Playlist(mp4, folderName) {
  const folder = join(work, folderName);
  mkdirSync(folder, { recursive: true });
  const playlist = join(folder, 'screen.m3u8');
  run('ffmpeg', ['-v', 'error', '-y', '-i', mp4, '-c', 'copy', '-f', 'hls', '-hls_time', '1',
    '-hls_playlist_type', 'vod', '-hls_segment_type', 'fmp4', '-hls_fmp4_init_filename',
    'screen-init.mp4', playlist]);
  return playlist;
}

// Presentation times of every frame, in ms rounded down to a thousandth, exactly from ffprobe's
// time stamps and time base (its printed seconds are rounded to microseconds).
function frameTimes(file) {
  const { frames, streams } = ffprobeJson(file, ['-select_streams', 'v:0', '-show_entries',
    'frame=best_effort_timestamp:stream=time_base']);
  const [num, den] = streams[0].time_base.split('/').map(BigInt);
  return frames.map((f) => Number(BigInt(f.best_effort_timestamp) * 1000000n * num / den) / 1000);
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

test('at 60 fps in an HLS recording, and typed or scrolled, items keep their frames', async () => {
  // No B-frames, as the recorder codes: the segments' times are the movie's.
  const mp4 = page('sixty.mp4', { rate: 60, seconds: 3, output: ['-bf', '0'],
    lines: [line('bob@example.org', 40, 60, 'between(t,0.75,1.5)')] });
  const playlist = fmp4Playlist(mp4, 'hls');
  const times = frameTimes(playlist);
  const hls = await scan([playlist]);
  checkRecord(hls.value);
  assert.deepEqual(hls.value.detections.map((d) => [d.kind, d.text, d.startMs, d.endMs]),
                   [['email', 'bob@example.org', times[45], times[91]]]);
  assert.deepEqual([times[45], times[91]], [750, 1516.666]);  // 1516.6666… ms

  // Typed one character every 100 ms from 0.5 s; complete from 2.0 s.
  const typed = 'dave@example.org';
  const typing = [...typed].map((_, k) => line(typed.slice(0, k + 1), 40, 100,
    k + 1 < typed.length ? `between(t,${0.5 + k * 0.1},${0.5 + (k + 1) * 0.1 - 0.001})`
                         : `gte(t,${0.5 + k * 0.1})`));
  const typedFile = page('typed.mp4', { seconds: 3, lines: typing });
  const t = byKind((await scan([typedFile])).value.detections);
  assert.equal(t.email?.text, typed);
  assert.equal(t.email.isTyped, true);
  assert.equal(t.email.endMs, 3000);

  // A page scrolled 20 px a frame from 1 s: the cover follows it up the frame; a card number
  // comes up into the frame from its bottom.
  const pagePng = join(work, 'page.png');
  run('/usr/bin/convert', ['-size', '800x1200', 'xc:white', '-font', 'DejaVu-Sans', '-pointsize',
    '24', '-fill', 'black', '-annotate', '+40+300', 'Write to carol@example.net today',
    '-annotate', '+40+1000', 'Card 4111 1111 1111 1111', pagePng]);
  const scrolled = ffmpegFile('scrolled.mp4', ['-f', 'lavfi', '-i', 'color=c=white:s=800x360:r=30:d=3',
    '-loop', '1', '-i', pagePng, '-filter_complex',
    "[1:v]crop=800:360:0:'if(lt(t,1),0,min((t-1)*600,840))'[p];[0:v][p]overlay=0:0:shortest=1",
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '60']);
  const s = byKind((await scan([scrolled])).value.detections);
  assert.equal(s.email?.text, 'carol@example.net');
  assert.equal(s.email.startMs, 0);
  const ys = s.email.keyframes.map((k) => k.y);
  assert.ok(ys.length >= 2 && ys.at(-1) < ys[0] - 100, JSON.stringify(s.email.keyframes));
  // Each edge falls on the frame at which the item's ink, in its cover's columns, leaves the
  // frame or first enters it (or one frame later, where a faint row of it still shows).
  const [w, h] = [800, 360];
  const pixels = run('ffmpeg', ['-v', 'error', '-i', scrolled, '-f', 'rawvideo', '-pix_fmt',
    'gray', '-']);
  const at = frameTimes(scrolled);
  const shows = (n, { x, width }) => {
    for (let y = 0; y < h; y++) {
      for (let c = Math.max(x, 0); c < Math.min(x + width, w); c++) {
        if (pixels[(n * h + y) * w + c] < 128) return true;
      }
    }
    return false;
  };
  const frames = at.map((_, n) => n);
  const gone = frames.find((n) => at[n] > 1000 && !shows(n, s.email.keyframes[0]));
  assert.ok(s.email.endMs >= at[gone] && s.email.endMs <= at[gone + 1],
            `${s.email.endMs} ${at[gone]}`);
  assert.equal(s.card?.text.replaceAll(' ', ''), '4111111111111111');
  const shown = frames.find((n) => n > gone && shows(n, s.card.keyframes.at(-1)));
  assert.ok(s.card.startMs >= at[shown - 1] && s.card.startMs <= at[shown],
            `${s.card.startMs} ${at[shown]}`);
});

// The frames whose box (x, y, width, height) holds ink, as ffmpeg decodes them.
function inkFrames(file, [x, y, width, height]) {
  const gray = run('ffmpeg', ['-v', 'error', '-i', file, '-vf', `crop=${width}:${height}:${x}:${y}`,
    '-f', 'rawvideo', '-pix_fmt', 'gray', '-']);
  const size = width * height;
  const frames = [];
  for (let n = 0; n * size < gray.length; n++) {
    if (gray.subarray(n * size, (n + 1) * size).some((v) => v < 128)) frames.push(n);
  }
  return frames;
}

// Pages of 1200x380 at 60 fps, each with one item drawn from frame `first` to frame `last` at
// (30, y), scanned in one process one after the other (as the group admits), and the first page
// again as an fMP4 playlist: every detection's edges lie within half a frame of the item's first
// frame with ink and of the first after it without, as ffmpeg decodes them. Answers what came out
// otherwise.
async function misplacedEdges(cases) {
  const videos = [];
  for (const [name, seconds, text, y, first, last] of cases) {
    const mp4 = page(name, {
      size: '1200x380', rate: 60, seconds, output: ['-bf', '0', '-preset', 'ultrafast'],
      lines: [line(text, 30, y, `between(n,${first},${last})`)] });
    videos.push([mp4, seconds, text, y]);
  }
  videos.push([fmp4Playlist(videos[0][0], `${cases[0][0]}-hls`), ...videos[0].slice(1)]);
  const frame = 1000 / 60;
  const wrong = [];
  const service = new AnalysisService();
  try {
    for (const [file, seconds, text, y] of videos) {
      const drawn = inkFrames(file, [20, y - 5, 300, 40]);
      const times = frameTimes(file);
      const start = times[drawn[0]];
      const end = times[drawn.at(-1) + 1] ?? seconds * 1000;
      const { value } = await service.call('sensitiveData.scan', [file]);
      const found = value.detections.map((d) => [d.text, d.startMs, d.endMs]);
      const [what, startMs, endMs] = found[0] ?? [];
      if (found.length !== 1 || what !== text || !(Math.abs(startMs - start) < frame / 2) ||
          !(Math.abs(endMs - end) < frame / 2)) {
        wrong.push(`${file}: ${JSON.stringify(found)}, drawn ${start}-${end}`);
      }
    }
  } finally {
    await service.end();
  }
  return wrong;
}

test('an item first shown in the last frames before a chunk starts begins at its first frame', async () => {
  // Chunks of 4 s: shown from one frame before 4 s, two before, and one before 8 s.
  assert.deepEqual(await misplacedEdges([
    ['edge-4s.mp4', 8, 'eli38@example.com', 20, 239, 329],
    ['edge-two.mp4', 8, 'eli38@example.com', 20, 238, 329],
    ['edge-8s.mp4', 16, 'eli38@example.com', 20, 479, 569],
  ]), []);
});

test('an item that leaves the screen near the recording\'s end ends at its first frame without it', async () => {
  // Its rows go back to the look read before it came: 2 s before the end, later on other rows,
  // and in the last frame.
  assert.deepEqual(await misplacedEdges([
    ['gone-6s.mp4', 8, 'eli92@example.com', 230, 311, 359],
    ['gone-row200.mp4', 8, 'eli92@example.com', 200, 311, 400],
    ['gone-row260.mp4', 8, 'eli92@example.com', 260, 311, 475],
    ['gone-last.mp4', 8, 'eli92@example.com', 230, 311, 478],
  ]), []);
});

test('one scan per process; phrases, nulls, starring and prewarm', async () => {
  const service = new AnalysisService();
  try {
    // Optional arguments as nulls, a seventh ignored; no progress asked.
    const nulls = [still, null, null, true, null, null, 'extra'];
    const first = service.send('sensitiveData.scan', nulls);
    const second = service.send('sensitiveData.scan', [still]);
    const warm = service.send('sensitiveData.prewarm', [1, 2]);
    assert.deepEqual(await service.answer(warm), { value: null });
    // The two calls run on threads of their own, so either may be the one that starts first:
    // exactly one is refused.
    const answers = [await service.answer(first), await service.answer(second)];
    const busy = answers.filter((a) => a.error);
    assert.equal(busy.length, 1, JSON.stringify(answers.map((a) => a.error ?? 'a record')));
    assert.deepEqual(busy[0].error, { name: 'SensitiveDataScanError',
      message: 'A scan is already running in this process', stack: busy[0].error.stack });
    const redacted = answers[0].error
      ? await service.answer(service.send('sensitiveData.scan', nulls)) : answers[0];
    checkRecord(redacted.value);
    const found = byKind(redacted.value.detections);
    assert.equal(found.email.text, 'al' + '*'.repeat(15));
    assert.equal(found.custom, undefined);  // no phrases given
    assert.deepEqual(service.invocations('p'), []);
    // Once it has ended, the same process takes the next scan (its abort: scanFaults.test.mjs).
    const id = service.send('sensitiveData.scan', [still, ['Atlas'], null, false,
      callback('q', 'onProgress'), signal('z')]);
    const full = await service.answer(id);
    assert.deepEqual(full.value.detections.map((d) => d.kind).sort(),
                     ['apiKey', 'card', 'custom', 'email', 'iban', 'phone']);
    // The whole-run counters of the process grow; the others are of one run.
    assert.ok(full.value.stats.ocrAccurateSeconds >= redacted.value.stats.ocrAccurateSeconds);
    assert.equal(full.value.stats.decodedFrames, redacted.value.stats.decodedFrames);
  } finally {
    await service.end();
  }
});

test('bad arguments and videos are errors, and the schema describes the group', async () => {
  const missing = await scan([], { onProgress: false });
  assert.equal(missing.error.name, 'TypeError');
  const wrong = await scan([still, 'not a list'], { onProgress: false });
  assert.equal(wrong.error.name, 'TypeError');
  const absent = await scan([join(work, 'absent.mp4')], { onProgress: false });
  assert.deepEqual([absent.error.name, absent.error.message], ['SensitiveDataScanError',
    `Cannot read ${join(work, 'absent.mp4')}: No such file or directory`]);
  const cascade = await scan([still, [], work], { onProgress: false });
  assert.deepEqual([cascade.error.name, cascade.error.message],
                   ['SensitiveDataScanError', `Cannot read the face cascade at ${work}`]);
  // A cascade of one tree of depth 1: every face step runs and no face is reported.
  const cascadeBytes = Buffer.alloc(32);
  cascadeBytes.writeInt32LE(1, 8);
  cascadeBytes.writeInt32LE(1, 12);
  const file = join(work, 'facefinder.cascade');
  writeFileSync(file, cascadeBytes);
  const trailing = join(work, 'trailing.cascade');
  writeFileSync(trailing, Buffer.concat([cascadeBytes, Buffer.alloc(1)]));
  assert.equal((await scan([still, [], trailing], { onProgress: false })).error.message,
               `Not a pico cascade (trailing bytes): ${trailing}`);
  const faces = await scan([still, [], file], { onProgress: false });
  assert.equal(faces.value.detections.filter((d) => d.kind === 'face').length, 0);
  assert.equal(faces.value.stats.faceFollowDecodedFrames, 0);

  const schemaRun = spawnSync(halvard, ['schema'], { encoding: 'utf8' });
  assert.equal(schemaRun.status, 0);
  const schema = JSON.parse(schemaRun.stdout);
  const names = schema.groups.map((g) => g.name);
  assert.ok(names.indexOf('audioEnhancement') < names.indexOf('sensitiveData'));
  assert.ok(names.indexOf('sensitiveData') < names.indexOf('gifEncoding'));
  const group = schema.groups.find((g) => g.name === 'sensitiveData');
  assert.equal(group.isolation, 'dedicatedProcess');
  assert.match(group.documentation, /^Finds sensitive data .* global to the process\.$/s);
  assert.deepEqual(group.methods.map((m) => [m.name, m.kind, m.isThrowing]),
                   [['scan', 'method', true], ['prewarm', 'method', true]]);
  const [scanMethod, prewarm] = group.methods;
  assert.deepEqual(scanMethod.parameters.map((p) => [p.name, p.hasDefaultValue]),
    [['videoPath', false], ['customPhrases', true], ['faceCascadePath', true],
     ['isTextRedacted', true], ['onProgress', true], ['signal', true]]);
  assert.deepEqual(scanMethod.result, { kind: 'named', name: 'SensitiveDataScan' });
  assert.deepEqual(prewarm.parameters, []);
  const types = Object.fromEntries(schema.types.map((t) => [t.name, t]));
  assert.deepEqual(types.SensitiveDataScan.fields.map((f) => f.name), ['detections', 'stats']);
  assert.deepEqual(types.SensitiveDataDetection.fields.map((f) => f.name),
                   ['id', 'kind', 'text', 'startMs', 'endMs', 'isTyped', 'keyframes']);
  assert.equal(types.SensitiveDataDetection.documentation,
               'One sensitive item: what it is, and where its cover goes while it is visible.');
  assert.deepEqual(types.SensitiveDataKeyframe.fields.map((f) => f.name),
                   ['timeMs', 'x', 'y', 'width', 'height']);
  assert.deepEqual(types.SensitiveDataScanStats.fields.map((f) => f.name), kStatsKeys);
  assert.equal(types.SensitiveDataScanStats.fields.at(-1).type.kind, 'record');
});
