// The matted scrubber over the real pipes, with the stand-in matte model beside halvard: the
// sweep's progress up to complete, chunk files ffprobe reads, BGRA frames whose alpha the
// compositor gives again from the stored matte, frames that wait for their chunk, the counts.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const { privateFolders, run, ScrubberClient } = await import('./scrubberClient.mjs');
const work = privateFolders('matted');

const { BridgeClient, halvard, binaryDir, errorParts } =
  await import('../../../../native-bridge/tests/bridgeClient.mjs');
const reader = join(binaryDir, 'tests', 'scrubbed_frame_reader');

// The stand-in model where halvard looks for bundled models.
const model = 'standin-scrubbing';
const modelDir = join(binaryDir, 'bin', 'arm64', 'person-matte', model);
if (!existsSync(join(modelDir, 'refiner.mlmodelc'))) {
  mkdirSync(join(binaryDir, 'bin', 'arm64', 'person-matte'), { recursive: true });
  run(join(process.env.TESSERINE_SOURCE_DIR ?? '.', 'scripts', 'make-standin-matte-model'), [modelDir]);
}

// A camera video inside a project: 75 frames (chunks of 30, 30 and 15), a red box moving.
const project = join(work, 'take.tesserine');
mkdirSync(project);
const camera = join(project, 'camera.mp4');
run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=black:s=256x144:r=30',
  '-vf', "drawbox=x='20+60*t':y=30:w=80:h=90:color=red:t=fill", '-frames:v', '75',
  '-c:v', 'libx264', '-g', '30', '-pix_fmt', 'yuv420p', camera]);
const cacheRoot = join(project, 'cache', 'camera-matte');

const client = new BridgeClient(halvard);
after(() => client.end());
let effects = 0;
const open = (options, scrubberId) => new ScrubberClient(client, ++effects, scrubberId,
  { videoPath: camera, model, ...options }, 'nativeScrubbing.watchMattedVideoScrubber');

const progressOf = (s) => s.events.filter((e) => e.type === 'progress');

test('the sweep stores every chunk while the live frames land matted', async () => {
  const s = open({}, 'camera');
  assert.deepEqual(await s.open(), { started: true });
  assert.equal(s.events[0].type, 'opened');
  assert.equal(s.opened.frameCount, 75);
  s.demand(10);
  const landed = await s.landed(10);
  assert.equal(landed.surface.format, 'bgra');
  assert.equal('contentHash' in landed, false);
  await s.until(() => progressOf(s).some((p) => p.storedChunkCount === 3) ? true : undefined, 'complete');
  const progress = progressOf(s);
  assert.deepEqual(progress[0], { type: 'progress', storedChunkCount: 0, chunkCount: 3 });
  assert.deepEqual(progress.map((p) => p.storedChunkCount), [0, 1, 2, 3]);

  const identities = readdirSync(cacheRoot).filter((n) => n.startsWith('matte-'));
  assert.equal(identities.length, 1);
  const folder = join(cacheRoot, identities[0]);
  for (const [chunk, frames] of [[0, 30], [1, 30], [2, 15]]) {
    const file = join(folder, `chunk-${String(chunk).padStart(6, '0')}.mp4`);
    const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
      'stream=width,height,nb_read_frames,codec_name', '-of', 'json', file]).toString()).streams[0];
    assert.deepEqual([probe.codec_name, probe.width, probe.height, Number(probe.nb_read_frames)],
                     ['h264', 1024, 576, frames]);
  }

  const stats = (await s.stats()).value;
  assert.ok(stats.processedFrameCount >= 1);
  assert.equal(stats.mattesComputed + stats.mattesFromMemory + stats.mattesFromDisk,
               stats.processedFrameCount, JSON.stringify(stats));
  s.stop();
});

test('frames that wait for stored mattes carry the stored matte in their alpha', async () => {
  const s = open({ shouldWaitForStoredMattes: true }, 'export');
  await s.open();
  // The cache is complete: one progress report, and every matte comes from disk or memory.
  await s.until(() => progressOf(s).length ? true : undefined, 'progress');
  assert.deepEqual(progressOf(s), [{ type: 'progress', storedChunkCount: 3, chunkCount: 3 }]);
  s.demand(40);
  const event = await s.landed(40);
  const stats = (await s.stats()).value;
  assert.equal(stats.mattesComputed, 0);
  assert.ok(stats.mattesFromDisk >= 1);

  // The stored matte of frame 40 (chunk 1, its 11th), as ffmpeg decodes the chunk file.
  const folder = join(cacheRoot, readdirSync(cacheRoot).find((n) => n.startsWith('matte-')));
  const mattes = run('ffmpeg', ['-nostdin', '-v', 'error', '-i', join(folder, 'chunk-000001.mp4'),
    '-pix_fmt', 'gray', '-f', 'rawvideo', '-']);
  const matteFile = join(work, 'matte-40.gray');
  writeFileSync(matteFile, mattes.subarray(10 * 1024 * 576, 11 * 1024 * 576));
  const windowFile = readdirSync(cacheRoot).find((n) => n.startsWith('window-'));
  const rect = JSON.parse(readFileSync(join(cacheRoot, windowFile), 'utf8'));
  const out = run(reader, [String(event.surface.surfaceId), event.surface.key, matteFile, 'matte',
    String(rect.x), String(rect.y), String(rect.width), String(rect.height)]).toString();
  assert.match(out, /^equal$/m, out);
  s.stop();
});

test('with a cache still empty, a waiting frame lands only once its chunk is stored', async () => {
  const fresh = join(project, 'camera-2.mp4');
  run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', camera, '-vf', 'hflip', '-c:v', 'libx264',
    '-g', '30', '-pix_fmt', 'yuv420p', fresh]);
  const s = new ScrubberClient(client, ++effects, 'export-fresh',
    { videoPath: fresh, model, shouldWaitForStoredMattes: true },
    'nativeScrubbing.watchMattedVideoScrubber');
  await s.open();
  s.demand(40);
  await s.landed(40);
  const landedAt = s.events.findIndex((e) => e.type === 'landed' && e.frameIndex === 40);
  const storedBefore = s.events.slice(0, landedAt).filter((e) => e.type === 'progress')
    .map((e) => e.storedChunkCount);
  assert.equal(storedBefore[0], 0);
  assert.ok(Math.max(...storedBefore) >= 1, JSON.stringify(storedBefore));
  const stats = (await s.stats()).value;
  assert.equal(stats.mattesComputed, 0, JSON.stringify(stats));
  assert.ok(stats.mattesFromDisk >= 1);
  s.stop();
});

test('a model folder that is not beside halvard fails the set-up with the model error', async () => {
  const s = open({ model: 'no-such-model' }, 'missing');
  const { failed } = await s.open();
  assert.ok(failed);
  const { message } = errorParts({ error: failed });
  assert.match(message, /^No compiled matte program person-matte\/no-such-model next to /);
  assert.equal(s.events.length, 0);
});
