// The nativeScrubbing group over the real pipes against one halvard, with palimar opening the
// landed surfaces: events in order, pixels and hashes against ffmpeg's NV12 decode, restarts of
// playback and jumps, the skim, the statistics, the registry and its errors, an HLS recording,
// surfaces cut short by another process, and the services' ends.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync }
  from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const { privateFolders, run, ScrubberClient } = await import('./scrubberClient.mjs');
const work = privateFolders('scrubbing');

const { BridgeClient, halvard, binaryDir, errorParts, within } =
  await import('../../../../native-bridge/tests/bridgeClient.mjs');
const palimar = createRequire(import.meta.url)(join(binaryDir, 'bin', 'palimar.node'));
const reader = join(binaryDir, 'tests', 'scrubbed_frame_reader');

const ffmpeg = (args) => run('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);

// 150 frames of 320 x 240 with B-frames and a keyframe every 30 frames.
const W = 320, H = 240;
const clip = join(work, 'clip.mp4');
ffmpeg(['-f', 'lavfi', '-i', `testsrc2=s=${W}x${H}:r=30`, '-frames:v', '150', '-c:v', 'libx264',
  '-bf', '2', '-g', '30', '-keyint_min', '30', '-sc_threshold', '0', '-pix_fmt', 'yuv420p', clip]);
const recordingDir = join(work, 'rec');
run('mkdir', [recordingDir]);
const recording = join(recordingDir, 'rec.m3u8');
ffmpeg(['-i', clip, '-c', 'copy', '-f', 'hls', '-hls_segment_type', 'fmp4', '-hls_time', '2',
  '-hls_playlist_type', 'vod', '-hls_fmp4_init_filename', 'init.mp4', '-hls_segment_filename',
  join(recordingDir, 'rec-%d.m4s'), recording]);
const audioOnly = join(work, 'sound.m4a');
ffmpeg(['-f', 'lavfi', '-i', 'sine=duration=1', '-c:a', 'aac', audioOnly]);

// ffmpeg's NV12 decode of every frame, in presentation order.
const frameBytes = W * H * 3 / 2;
const decoded = run('ffmpeg', ['-nostdin', '-v', 'error', '-i', clip, '-pix_fmt', 'nv12', '-f', 'rawvideo', '-']);
const ffprobeTimes = JSON.parse(run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
  'packet=pts_time', '-of', 'json', clip]).toString()).packets.map((p) => Number(p.pts_time) * 1000)
  .sort((a, b) => a - b);

const client = new BridgeClient(halvard);
after(() => client.end());
let effects = 0;
const open = (options, scrubberId = `s${effects + 1}`) =>
  new ScrubberClient(client, ++effects, scrubberId, options);
let calls = 0;
const call = async (method, args) => {
  const answer = await client.call(1, 3_000_000 + ++calls, `nativeScrubbing.${method}`, args);
  return answer.t === 'error' ? { error: errorParts(answer) } : { value: answer.value };
};

// The reader's view of a landed frame: its surface's key, pixel hash and comparison with ffmpeg.
function readLanded(event, frame, source = decoded) {
  const file = join(work, `frame-${frame}.nv12`);
  writeFileSync(file, source.subarray(frame * frameBytes, (frame + 1) * frameBytes));
  const out = run(reader, [String(event.surface.surfaceId), event.surface.key, file]).toString();
  return Object.fromEntries(out.trim().split('\n').map((l) => [l.split(' ')[0], l.split(' ').slice(1).join(' ')]));
}

test('the schema lists nativeScrubbing after personMatte with its four functions', () => {
  const schema = JSON.parse(run(halvard, ['schema']).toString());
  const names = schema.groups.map((g) => g.name);
  assert.equal(names[names.indexOf('personMatte') + 1], 'nativeScrubbing');
  const group = schema.groups.find((g) => g.name === 'nativeScrubbing');
  assert.equal(group.isolation, 'shared');
  assert.deepEqual(group.methods.map((m) => [m.name, m.kind, m.isThrowing]),
    [['watchVideoScrubber', 'effect', true], ['watchMattedVideoScrubber', 'effect', true],
     ['setVideoScrubberDemand', 'method', true], ['getVideoScrubberStats', 'method', true]]);
  const types = Object.fromEntries(schema.types.map((t) => [t.name, t]));
  for (const name of ['VideoScrubberOptions', 'MattedVideoScrubberOptions', 'VideoScrubberEvent',
                      'VideoScrubberStats', 'SharedSurfaceDescriptor', 'SharedSurfaceFormat']) {
    assert.ok(types[name], name);
  }
  assert.deepEqual(types.VideoScrubberEvent.cases.map((c) => c.name),
    ['opened', 'landed', 'evicted', 'retired', 'progress']);
});

test('playback lands every frame as ffmpeg decodes it, restarting only for the first demand and a jump', async () => {
  const s = open({ videoPath: clip });
  assert.deepEqual(await s.open(), { started: true });
  assert.equal(s.events[0].type, 'opened');
  assert.equal(s.opened.frameCount, 150);
  assert.deepEqual([s.opened.width, s.opened.height], [W, H]);
  assert.equal(s.opened.frameTimesMs.length, 150);
  s.opened.frameTimesMs.forEach((t, i) => assert.ok(Math.abs(t - ffprobeTimes[i]) < 1e-3, `time ${i}`));

  for (let f = 0; f <= 45; f++) {
    s.demand(f);
    await s.landed(f);
  }
  let stats = (await s.stats()).value;
  assert.equal(stats.streamRestartCount, 1, JSON.stringify(stats));
  assert.match(stats.recentRestarts[0], /^target 0 firstMissing [01] next no stream cached [01] pending 0$/);

  // The frames around the demand, each on a surface palimar opens and the reader compares.
  await s.until(() => ([45, 46, 47, 48, 49, 50, 51].every((f) => s.cached.has(f)) ? true : undefined), 'the window');
  for (const f of [44, 45, 48, 51]) {
    const event = s.cached.get(f);
    assert.ok(event, `frame ${f} cached`);
    assert.equal(event.surface.format, 'nv12');
    assert.match(event.contentHash, /^[0-9a-f]{16}$/);
    const handle = palimar.lookup(event.surface.surfaceId);
    assert.ok(handle, `surface ${event.surface.surfaceId}`);
    assert.deepEqual(palimar.describe(handle), { width: W, height: H, pixelFormat: 0x34323076,
                                                 surfaceId: event.surface.surfaceId });
    palimar.release(handle);
    const seen = readLanded(event, f);
    assert.equal(seen.key, event.surface.key);
    assert.equal(seen.equal, '', `frame ${f}: ${JSON.stringify(seen)}`);
    assert.equal(seen.hash, event.contentHash);
    assert.equal(seen.fileHash, event.contentHash);
  }

  // Back one frame at a time over cached frames: nothing is decoded and the stream stays. The
  // forward pass decodes a few frames past the window, and those may still land now (or their
  // events still be on the way): past the window, never one moved over.
  const seenBefore = s.events.length;
  for (let f = 44; f >= 38; f--) {
    assert.ok(s.cached.has(f), `frame ${f} cached`);
    s.demand(f);
  }
  await new Promise((r) => setTimeout(r, 200));
  s.pump();
  const lateLanded = s.events.slice(seenBefore).filter((e) => e.type === 'landed').map((e) => e.frameIndex);
  assert.ok(lateLanded.every((f) => f > 51), JSON.stringify(lateLanded));
  assert.equal((await s.stats()).value.streamRestartCount, 1);

  // A jump far ahead: one more restart, at the keyframe before the target.
  s.demand(130);
  await s.landed(130);
  stats = (await s.stats()).value;
  assert.equal(stats.streamRestartCount, 2);
  assert.match(stats.recentRestarts[1], /^target 130 firstMissing 130 next \d+ cached \d+ pending 0$/);
  assert.equal(readLanded(s.cached.get(130), 130).equal, '');

  // The statistics match the mirror the events make.
  await s.until(() => ([130, 131, 132, 133, 134, 135, 136].every((f) => s.cached.has(f)) ? true : undefined), 'window');
  await new Promise((r) => setTimeout(r, 200));
  stats = (await s.stats()).value;
  s.pump();
  assert.equal(stats.cachedFrameCount, s.cached.size);
  assert.equal(stats.pendingFrameCount, 0);
  assert.equal(stats.processedFrameCount, 0);
  assert.equal(stats.meanProcessingMs, 0);
  assert.deepEqual([stats.mattesComputed, stats.mattesFromMemory, stats.mattesFromDisk], [0, 0, 0]);
  assert.equal(stats.readFailureCount, 0);
  assert.equal('lastReadError' in stats, false);
  // Every landed frame's key names its surface id, and each retired key had been announced.
  const announced = new Map();
  for (const e of s.events) {
    if (e.type === 'landed') announced.set(e.surface.key, e.surface.surfaceId);
    if (e.type === 'retired') e.surfaceKeys.forEach((k) => assert.ok(announced.has(k), k));
  }

  // Stopping evicts every cached frame, in ascending order, and the id goes.
  const cachedAtStop = [...s.cached.keys()].sort((a, b) => a - b);
  const before = s.events.length;
  s.stop();
  await s.until(() => (s.cached.size === 0 ? true : undefined), 'the evictions');
  const evictions = s.events.slice(before).filter((e) => e.type === 'evicted').map((e) => e.frameIndex);
  assert.deepEqual(evictions, cachedAtStop);
  assert.deepEqual((await call('getVideoScrubberStats', [s.scrubberId])).error.message,
    `No native scrubber ${s.scrubberId}`);
});

test('a moving playhead lands the nearest keyframe before the demanded frame', async () => {
  const s = open({ videoPath: clip });
  await s.open();
  // Frame 50: keyframes at 30 and 60, 60 is nearer; the demand has only just changed.
  s.demand(50);
  await s.landed(50);
  const landed = s.events.filter((e) => e.type === 'landed').map((e) => e.frameIndex);
  assert.equal(landed[0], 60, JSON.stringify(landed));
  assert.ok(landed.indexOf(50) > 0);
  s.stop();
});

test('a second scrubber under the same id takes over; the first one\'s stop leaves it', async () => {
  const first = open({ videoPath: clip }, 'shared-id');
  await first.open();
  first.demand(10);
  await first.landed(10);
  const second = open({ videoPath: clip, cacheFrameCount: 8 }, 'shared-id');
  await second.open();
  // The first one stopped decoding: it evicts what it held.
  await first.until(() => (first.cached.size === 0 ? true : undefined), 'the first scrubber emptied');
  second.demand(20);
  await second.landed(20);
  first.stop();
  await new Promise((r) => setTimeout(r, 100));
  assert.ok((await call('getVideoScrubberStats', ['shared-id'])).value);
  // A set-up that fails registers nothing and sends nothing; the open scrubber stays.
  const broken = open({ videoPath: audioOnly }, 'shared-id');
  const opened = await broken.open();
  assert.ok(opened.failed);
  assert.equal(broken.events.length, 0);
  second.demand(100);
  await second.landed(100);
  second.stop();
  await second.until(() => (second.cached.size === 0 ? true : undefined), 'the second scrubber emptied');
  assert.equal((await call('setVideoScrubberDemand', ['shared-id', 0])).error.message,
    'No native scrubber shared-id');
});

test('a GIF whose screen claims 65535x65535 fails to open instead of restarting for ever', async () => {
  const gif = join(work, 'huge.gif');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=64x48:rate=10:duration=1', gif]);
  const bytes = readFileSync(gif);
  bytes.writeUInt16LE(65535, 6);  // the logical screen's width and height
  bytes.writeUInt16LE(65535, 8);
  writeFileSync(gif, bytes);
  const s = open({ videoPath: gif });
  const opened = await s.open();
  assert.deepEqual(opened.failed && errorParts({ error: opened.failed }).message, 'The decoder failed (2)',
    JSON.stringify(s.events));
  assert.equal(s.events.length, 0);
});

test('unknown ids fail with the group\'s error', async () => {
  for (const [method, args] of [['setVideoScrubberDemand', ['never', 1500]],
                                ['getVideoScrubberStats', ['never']]]) {
    const { error } = await call(method, args);
    assert.deepEqual([error.name, error.message], ['NativeScrubbingError', 'No native scrubber never']);
  }
});

test('an HLS recording scrubs as one movie', async () => {
  const s = open({ videoPath: recording, prefetchAheadFrameCount: 0 });
  await s.open();
  assert.equal(s.opened.frameCount, 150);
  for (const f of [100, 3, 149]) {
    s.demand(f);
    const event = await s.landed(f);
    assert.equal(readLanded(event, f).equal, '', `frame ${f}`);
  }
  s.stop();
});

// The memory objects a registry names: 32 hexadecimal digits each.
const memoryNames = (registry) => readdirSync(registry).filter((n) => n !== 'lock')
  .map((id) => readFileSync(join(registry, id), 'utf8')).filter((m) => /^[0-9a-f]{32}$/.test(m));
const memoryPath = (name) => `/dev/shm/tesserine-surface-${name}`;

test('surfaces another process cuts short are reported and replaced: scrubbing goes on', async () => {
  const s = open({ videoPath: clip, cacheFrameCount: 16, prefetchAheadFrameCount: 4 });
  await s.open();
  s.demand(0);
  await s.until(() => ([0, 1, 2, 3, 4].every((f) => s.cached.has(f)) ? true : undefined), 'the window');
  const before = s.cached.get(0);
  // Every surface of the registry (those of the cache and the pool's free ones) cut to a page, as
  // any process of the user may.
  let cut = 0;
  for (const name of memoryNames(process.env.TESSERINE_SURFACE_REGISTRY)) {
    if (existsSync(memoryPath(name))) {
      truncateSync(memoryPath(name), 4096);
      cut++;
    }
  }
  assert.ok(cut >= 5, `${cut} surfaces cut`);
  // The frames at the demand lost their surfaces: they land again, on whole ones.
  const again = await within(s.until(() => {
    const e = s.cached.get(0);
    return e && e !== before ? e : undefined;
  }, 'frame 0 again'), 20000, null);
  assert.ok(again, `frame 0 lands again: ${JSON.stringify((await s.stats()).value)}`);
  assert.equal(readLanded(again, 0).equal, '');
  // Jumps land every frame, on surfaces that hold it, and the stream stays near the demand.
  for (const f of [40, 90, 149, 20]) {
    s.pump();
    assert.ok(!s.cached.has(f), `frame ${f} is not cached before its demand`);
    s.demand(f);
    const event = await within(s.landed(f), 20000, null);
    assert.ok(event, `frame ${f}: ${JSON.stringify((await s.stats()).value)}`);
    const seen = readLanded(event, f);
    assert.equal(seen.equal, "", `frame ${f}: ${JSON.stringify(seen)} ${JSON.stringify(event)}`);
  }
  const stats = (await s.stats()).value;
  assert.ok(stats.readFailureCount >= 1, JSON.stringify(stats));
  assert.match(stats.lastReadError, /^Surface \d+ was cut short .*by another process/);
  s.stop();
});

test('a service that ends in order leaves no surface behind: its input closed, or SIGTERM', async () => {
  for (const end of ['input', 'SIGTERM']) {
    const registry = mkdtempSync(join(tmpdir(), 'scrubbing-end-'));
    let names = [];
    try {
      const service = new BridgeClient(halvard, [], { TESSERINE_SURFACE_REGISTRY: registry });
      const s = new ScrubberClient(service, 1, 'ending', { videoPath: clip });
      assert.deepEqual(await s.open(), { started: true });
      s.demand(0);
      await s.landed(0);
      s.demand(100);
      await s.landed(100);
      // Mid-scrub: the demand moves on as the service ends.
      s.demand(120);
      names = memoryNames(registry);
      assert.ok(names.length >= 5, `${names.length} surfaces`);
      if (end === 'input') {
        assert.equal(await service.end(), 0);
      } else {
        service.child.kill('SIGTERM');
        await service.exited;
        assert.equal(service.child.signalCode, 'SIGTERM', 'it still ends by the signal');
      }
      assert.deepEqual(names.filter((n) => existsSync(memoryPath(n))), [], end);
      assert.deepEqual(memoryNames(registry), [], end);
    } finally {
      for (const name of [...names, ...memoryNames(registry)]) rmSync(memoryPath(name), { force: true });
      rmSync(registry, { recursive: true, force: true });
    }
  }
});
