// The personMatte group played over the real pipes against one halvard: its schema, the raw
// matte file of a lossless 95-frame video checked frame by frame against ffmpeg's decode under
// the stand-in model's rule, lane counts, refusals, and an abort and a full disk while the mattes
// are written, each of which leaves an earlier file as it was.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, statSync, writeFileSync, rmSync, cpSync }
  from 'node:fs';
import { dirname, join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { AnalysisService, ffmpegFile, run, work, signal } from
  '../../MediaFiles/tests/analysisClient.mjs';
import { halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';

const W = 1024, H = 576, MATTE = W * H;
const service = new AnalysisService();
after(() => service.end());

const model = join(work, 'model');
run(join(process.env.TESSERINE_SOURCE_DIR ?? '.', 'scripts', 'make-standin-matte-model'), [model]);

// Lossless RGB, every frame's red different: a ramp moving right by 7 a frame over a box.
function rgbVideo(name, frames, filters) {
  return ffmpegFile(name, ['-f', 'lavfi', '-i', `color=c=black:s=${W}x${H}:r=30,format=rgb24,${filters}`,
    '-frames:v', String(frames), '-c:v', 'libx264rgb', '-qp', '0']);
}
const video = rgbVideo('camera.mp4', 95, "geq=r='mod(X+7*N,256)':g='Y/3':b='X/4'");

// The stand-in's matte of ffmpeg's decode: the input pass's full red plane, whose 2 x 2 bilinear
// taps weigh each row and column 3/4 and its two neighbours 1/8 (edges clamped).
function expectedMattes(file) {
  const rgb = run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
  const frames = rgb.length / (MATTE * 3);
  const mattes = [];
  const across = new Float64Array(MATTE);
  for (let f = 0; f < frames; f++) {
    const red = (x, y) => rgb[(f * MATTE + y * W + x) * 3];
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        across[y * W + x] = 0.75 * red(x, y) + 0.125 * (red(Math.max(x - 1, 0), y) + red(Math.min(x + 1, W - 1), y));
      }
    }
    const matte = new Float64Array(MATTE);
    for (let y = 0; y < H; y++) {
      const up = Math.max(y - 1, 0) * W, down = Math.min(y + 1, H - 1) * W;
      for (let x = 0; x < W; x++) {
        matte[y * W + x] = 0.75 * across[y * W + x] + 0.125 * (across[up + x] + across[down + x]);
      }
    }
    mattes.push(matte);
  }
  return mattes;
}

test('the schema lists personMatte with its documentation and named types', () => {
  const result = spawnSync(halvard, ['schema'], { encoding: 'utf8' });
  assert.equal(result.status, 0);
  const schema = JSON.parse(result.stdout);
  const names = schema.groups.map((g) => g.name);
  assert.equal(names[names.indexOf('cursorAnalysis') + 1], 'personMatte');
  assert.ok(names.indexOf('personMatte') < names.indexOf('proResEncoding'));
  const group = schema.groups.find((g) => g.name === 'personMatte');
  assert.equal(group.isolation, 'shared');
  assert.equal(group.documentation, "The camera cutout's person matte, computed on the Neural Engine with " +
    "the model's exported Core ML programs\n(`tools/export_coreml` in the training toolkit, compiled into " +
    '`app/bin/arm64/person-matte/<model>/`).');
  assert.deepEqual(group.methods.map((m) => [m.name, m.kind, m.isThrowing]),
    [['isSupported', 'method', false], ['prewarm', 'method', true], ['matteVideo', 'method', true]]);
  const matteVideo = group.methods[2];
  assert.equal(matteVideo.documentation, 'Mattes every frame of a video and writes them to `outputPath` as raw ' +
    "576×1024 u8 frames in frame order: the\nquality gate's input (the network's mattes, before the flicker " +
    "filter and the chunk encoding the camera's cache\napplies). `laneCount` frames are in flight at once (default 4).");
  assert.match(group.methods[0].documentation, /^Whether this machine runs the camera matte .* Elsewhere the camera has no cutout\.$/s);
  assert.match(group.methods[1].documentation, /^Loads the bundled `model` once .* false where the matte does not run\.$/s);
  assert.deepEqual(matteVideo.parameters.map((p) => [p.name, p.hasDefaultValue]),
    [['videoPath', false], ['modelDirectoryPath', false], ['outputPath', false], ['window', true],
     ['laneCount', true], ['signal', true]]);
  assert.deepEqual(matteVideo.parameters[3].type, { kind: 'optional', wrapped: { kind: 'named', name: 'PersonMatteWindow' } });
  assert.deepEqual(matteVideo.result, { kind: 'named', name: 'PersonMatteSweepStats' });
  const types = Object.fromEntries(schema.types.map((t) => [t.name, t]));
  assert.equal(types.PersonMatteWindow.documentation, 'A rectangle in uv (0…1 of the frame).');
  assert.deepEqual(types.PersonMatteWindow.fields.map((f) => f.name), ['x', 'y', 'width', 'height']);
  assert.deepEqual(types.PersonMatteSweepStats.fields.map((f) => f.name),
    ['frameCount', 'seconds', 'framesPerSecond', 'width', 'height']);
  assert.equal(types.PersonMatteSweepStats.fields[1].documentation,
    'Wall time of the sweep (decoding, inference and writing), without loading the network.');
});

test('isSupported and prewarm answer false', async () => {
  assert.deepEqual(await service.call('personMatte.isSupported', ['small']), { value: false });
  assert.deepEqual(await service.call('personMatte.prewarm', ['small']), { value: false });
  const missing = await service.call('personMatte.isSupported', []);
  assert.equal(missing.error.name, 'TypeError');
});

test('matteVideo of 95 frames in 4 lanes writes every frame at its place', async () => {
  const output = join(work, 'mattes.raw');
  writeFileSync(output, Buffer.alloc(3 * MATTE + 17, 9));  // emptied first
  const answer = await service.call('personMatte.matteVideo', [video, model, output, null, 4, null]);
  assert.ok(answer.value, JSON.stringify(answer.error));
  const stats = answer.value;
  assert.deepEqual(Object.keys(stats), ['frameCount', 'seconds', 'framesPerSecond', 'width', 'height']);
  assert.equal(stats.frameCount, 95);
  assert.equal(stats.width, 1024);
  assert.equal(stats.height, 576);
  assert.ok(stats.seconds > 0);
  assert.ok(Math.abs(stats.framesPerSecond - 95 / stats.seconds) < 1e-6 * stats.framesPerSecond);
  const bytes = readFileSync(output);
  assert.equal(bytes.length, 95 * 589824);
  const expected = expectedMattes(video);
  assert.equal(expected.length, 95);
  for (let f = 0; f < 95; f++) {
    let worst = 0;
    for (let i = 0; i < MATTE; i++) worst = Math.max(worst, Math.abs(bytes[f * MATTE + i] - expected[f][i]));
    assert.ok(worst <= 1, `frame ${f} is ${worst} away from its matte`);
  }
});

test('lane counts: absent, null, 0 and -3 all matte every frame; a window crops the frame', async () => {
  const small = rgbVideo('small.mp4', 31, 'drawbox=x=256:y=0:w=512:h=576:c=red:t=fill');
  const output = join(work, 'small.raw');
  for (const args of [[], [null, null], [null, 0], [null, -3], [null, 2.0]]) {
    rmSync(output, { force: true });
    const answer = await service.call('personMatte.matteVideo', [small, model, output, ...args]);
    assert.equal(answer.value?.frameCount, 31, JSON.stringify([args, answer.error]));
    assert.equal(statSync(output).size, 31 * MATTE);
  }
  // The middle half of the frame is all red: so is every matte of that window, but for the
  // columns at its sides, whose taps reach the black beside it.
  const answer = await service.call('personMatte.matteVideo',
    [small, model, output, { x: 0.25, y: 0, width: 0.5, height: 1 }, 3]);
  assert.equal(answer.value.frameCount, 31);
  const bytes = readFileSync(output);
  assert.equal(bytes.length, 31 * MATTE);
  for (let i = 0; i < bytes.length; i++) {
    const x = i % W;
    if (x >= 2 && x < W - 2 && bytes[i] < 254) assert.fail(`byte ${i} is ${bytes[i]}`);
  }
  const fractional = await service.call('personMatte.matteVideo', [small, model, output, null, 2.5]);
  assert.equal(fractional.error.name, 'TypeError');
});

test('refusals: no refiner, the video itself as output, a missing folder for the output', async () => {
  const broken = join(work, 'broken-model');
  cpSync(model, broken, { recursive: true });
  rmSync(join(broken, 'refiner.mlmodelc'), { recursive: true });
  const untouched = join(work, 'untouched.raw');
  let answer = await service.call('personMatte.matteVideo', [video, broken, untouched]);
  assert.equal(answer.error.name, 'PersonMatteError');
  assert.equal(answer.error.message, `No compiled matte program ${join(broken, 'refiner.mlmodelc')}`);
  assert.equal(existsSync(untouched), false);

  const before = readFileSync(video);
  for (const output of [video, join(work, '.', 'camera.mp4')]) {
    answer = await service.call('personMatte.matteVideo', [video, model, output]);
    assert.equal(answer.error?.name, 'PersonMatteError');
    assert.equal(answer.error.message, 'Cannot read the video: the output path names the video itself');
  }
  assert.ok(readFileSync(video).equals(before), 'the video is intact');
  // A recording: neither its playlist nor one of its segment files may be the output.
  const hls = join(work, 'hls');
  run('mkdir', ['-p', hls]);
  const playlist = join(hls, 'camera.m3u8');
  run('ffmpeg', ['-v', 'error', '-i', video, '-c', 'copy', '-f', 'hls', '-hls_segment_type', 'fmp4',
                 '-hls_time', '1', '-hls_playlist_type', 'vod', playlist]);
  const segment = join(hls, 'camera0.m4s');
  const segmentBefore = readFileSync(segment);
  for (const output of [playlist, segment, join(hls, 'init.mp4')]) {
    answer = await service.call('personMatte.matteVideo', [playlist, model, output]);
    assert.equal(answer.error?.message, 'Cannot read the video: the output path names the video itself', output);
  }
  assert.ok(readFileSync(segment).equals(segmentBefore), 'the segment is intact');

  answer = await service.call('personMatte.matteVideo', [video, model, join(work, 'no', 'out.raw')]);
  assert.equal(answer.error.name, 'PlatformError');
  assert.equal(answer.error.message,
               `${join(work, 'no')}: No such file or directory (the folder of ${join(work, 'no', 'out.raw')})`);

  answer = await service.call('personMatte.matteVideo', [join(work, 'absent.mp4'), model, untouched]);
  assert.ok(answer.error, 'a missing video fails');
  assert.equal(existsSync(untouched), false);
});

// The names in a folder, but for `except`.
const namesBeside = (folder, except) => readdirSync(folder).filter((n) => n !== except);

// Whether the service has begun writing mattes for `output`: into a file of its own beside it
// (open, unnamed or named, with bytes in it), or into `output` itself when that has changed.
function writingMattes(pid, output, before) {
  const folder = dirname(output);
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let target;
    try {
      target = readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (target.startsWith(`${folder}/`) && statSync(`/proc/${pid}/fd/${fd}`).size > 0 &&
          target !== video && !target.startsWith(model)) {
        return true;
      }
    } catch {
      // closed meanwhile
    }
  }
  return existsSync(output) && !readFileSync(output).equals(before);
}

test('an abort while the mattes are written answers AbortError and leaves the earlier file', async () => {
  const long = rgbVideo('long.mp4', 600, 'drawbox=x=100:y=100:w=300:h=300:c=red:t=fill');
  const folder = join(work, 'aborted');
  mkdirSync(folder);
  const output = join(folder, 'long.raw');
  const earlier = Buffer.alloc(2 * MATTE + 5, 7);
  writeFileSync(output, earlier);
  const id = service.send('personMatte.matteVideo', [long, model, output, null, 1, signal('stop')]);
  while (!writingMattes(service.client.child.pid, output, earlier)) {
    await new Promise((r) => setTimeout(r, 20));
  }
  service.abort('stop');
  const answer = await service.answer(id);
  assert.deepEqual(answer.error && [answer.error.name, answer.error.message],
                   ['AbortError', 'The operation was aborted'], JSON.stringify(answer));
  assert.ok(readFileSync(output).equals(earlier), 'the earlier file is as it was');
  assert.deepEqual(namesBeside(folder, 'long.raw'), []);
});

test('a disk that fills while the mattes are written fails the call and leaves the earlier file', async (t) => {
  const disk = join(work, 'disk');
  mkdirSync(disk);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', disk], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    t.skip(`a tmpfs cannot be mounted here: ${mounted.stderr.trim()}`);
    return;
  }
  try {
    const output = join(disk, 'mattes.raw');
    const earlier = Buffer.alloc(MATTE + 3);
    for (let i = 0; i < earlier.length; i++) earlier[i] = (i * 31) % 251;
    writeFileSync(output, earlier);
    // 95 mattes take 56 MB.
    const answer = await service.call('personMatte.matteVideo', [video, model, output]);
    assert.deepEqual(answer.error && [answer.error.name, answer.error.message],
                     ['PlatformError', `${output}: No space left on device`], JSON.stringify(answer));
    assert.ok(readFileSync(output).equals(earlier), 'the earlier file is as it was');
    assert.deepEqual(namesBeside(disk, 'mattes.raw'), []);
  } finally {
    spawnSync('umount', ['-l', disk]);
  }
});
