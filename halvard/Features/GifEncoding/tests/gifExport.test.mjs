// The gifEncoding group played from Node as the application plays it: BGRA surfaces made with
// palimar, halvard over the real pipes, the GIFs read back by giflib (gif_inspect, DGifSlurp)
// and by ffmpeg.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { binaryDir, errorParts, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import {
  ExportSession, capless, bgraFrame, fillPlanes, makeBgraSurface, makeI420Surface, makeSurface, registry,
} from '../../VideoEncoding/tests/exportClient.mjs';

// Rows of 200 bytes in surfaces whose rows are padded to 208: the stride is the surface's.
const W = 50;
const H = 36;

const dirs = [];
process.on('exit', () => { for (const dir of dirs) rmSync(dir, { recursive: true, force: true }); });

function workDir() {
  const dir = mkdtempSync(join(tmpdir(), 'gif-export-'));
  dirs.push(dir);
  return dir;
}

function gifJob(outputPath, change = {}) {
  return { outputPath, widthPx: W, heightPx: H, framesPerSecond: 30, frameCount: 12,
           paletteFrameCount: 3, quality: 'balanced', loops: true, ...change };
}

// Answers palette position q with frame q × stride of the GIF and encode position p with
// frame p; surfaces are made on first use and released by release().
function frameServer({ stride = 1, make = (p) => makeBgraSurface(p, W, H) } = {}) {
  const made = new Map();
  const serve = ({ pass, position }) => {
    const frame = pass === 'palette' ? position * stride : position;
    if (!made.has(frame)) made.set(frame, make(frame));
    return { value: made.get(frame).value };
  };
  serve.release = () => { for (const s of made.values()) s.release(); };
  return serve;
}

async function run(job, answer, options) {
  const session = new ExportSession('gifEncoding.encode', job, answer, options);
  const reply = await session.answer;
  await session.end();
  return { session, reply };
}

// What giflib makes of the file: {width, height, loopCount, colors, delays} and the frames
// composited onto the canvas (rgb24).
function giflib(file) {
  const frames = `${file}.frames`;
  const inspect = spawnSync(join(binaryDir, 'tests', 'gif_inspect'), [file, frames], { encoding: 'utf8' });
  assert.equal(inspect.status, 0, inspect.stderr);
  const info = JSON.parse(inspect.stdout);
  info.frames = readFileSync(frames);
  rmSync(frames);
  return info;
}

// What ffmpeg makes of it: the packet durations (1/100 s) and the decoded frames (rgb24).
function ffmpeg(file) {
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=duration', '-of', 'json', file],
    { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  const decode = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-fps_mode', 'passthrough',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 28 });
  assert.equal(decode.status, 0, String(decode.stderr));
  return { durations: JSON.parse(probe.stdout).packets.map((p) => Number(p.duration)), frames: decode.stdout };
}

function toOklab(r, g, b) {
  const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  const [R, G, B] = [lin(r), lin(g), lin(b)];
  const l = Math.cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
  const m = Math.cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
  const s = Math.cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
  return [0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s];
}

// Mean and largest OkLab distance between an rgb24 picture and a BGRA one.
function oklabError(rgb, bgra) {
  let sum = 0;
  let max = 0;
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
    const a = toOklab(rgb[i], rgb[i + 1], rgb[i + 2]);
    const b = toOklab(bgra[j + 2], bgra[j + 1], bgra[j]);
    const d = Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    sum += d;
    max = Math.max(max, d);
  }
  return { mean: sum / (rgb.length / 3), max };
}

// The GIF frame on screen at each source frame: frame p starts at round(p × 100 / fps)
// centiseconds, and the GIF frame shown then is the last one that started at or before it.
function shownFrames(delays, frameCount, fps) {
  const starts = [];
  let t = 0;
  for (const d of delays) { starts.push(t); t += d; }
  return [...Array(frameCount).keys()].map((p) => {
    const at = Math.round((p * 100) / fps);
    let k = 0;
    while (k + 1 < starts.length && starts[k + 1] <= at) k++;
    return k;
  });
}

const frameBytes = W * H * 3;

test('GIFs read back by giflib and ffmpeg: requests, frames, delays, loops, pixels, progress', async (t) => {
  const cases = [
    { name: 'balanced, looping, 10 palette and 90 encode frames', quality: 'balanced', loops: true,
      paletteFrameCount: 10, frameCount: 90, fps: 30, stride: 9 },
    { name: 'high, playing once, at 12.5 frames a second', quality: 'high', loops: false,
      paletteFrameCount: 4, frameCount: 25, fps: 12.5, stride: 6 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const dir = workDir();
      const out = join(dir, 'clip.gif');
      writeFileSync(out, 'an older export');
      writeFileSync(`${out}.partial`, 'left by an older run');
      const serve = frameServer({ stride: c.stride });
      const job = gifJob(out, { quality: c.quality, loops: c.loops, frameCount: c.frameCount,
                                paletteFrameCount: c.paletteFrameCount, framesPerSecond: c.fps });
      const { session, reply } = await run(job, serve);
      serve.release();
      assert.equal(reply.t, 'result', JSON.stringify(reply));
      assert.deepEqual(session.requests, [
        ...[...Array(c.paletteFrameCount).keys()].map((position) => ({ pass: 'palette', position })),
        ...[...Array(c.frameCount).keys()].map((position) => ({ pass: 'encode', position })),
      ]);
      assert.equal(session.maxOutstanding, 1);
      assert.deepEqual(readdirSync(dir), ['clip.gif']);

      const gif = giflib(out);
      assert.deepEqual(reply.value, { bytes: statSync(out).size, writtenFrameCount: gif.delays.length });
      assert.deepEqual([gif.width, gif.height, gif.loopCount], [W, H, c.loops ? 0 : -1]);
      assert.ok(gif.colors >= 16, `${gif.colors} colours`);
      assert.equal(gif.delays.reduce((a, b) => a + b, 0), Math.round((c.frameCount * 100) / c.fps));
      const ff = ffmpeg(out);
      assert.deepEqual(ff.durations, gif.delays);
      assert.equal(ff.frames.length, gif.frames.length);
      assert.ok(ff.frames.equals(gif.frames), 'ffmpeg and giflib composite the frames alike');

      const shown = shownFrames(gif.delays, c.frameCount, c.fps);
      for (let p = 0; p < c.frameCount; p++) {
        const k = shown[p];
        const { mean, max } = oklabError(gif.frames.subarray(k * frameBytes, (k + 1) * frameBytes),
                                         bgraFrame(p, W, H));
        assert.ok(mean < 0.02 && max < 0.12, `frame ${p} (GIF frame ${k}): mean ${mean}, max ${max}`);
      }

      const total = c.paletteFrameCount + c.frameCount;
      assert.ok(session.progress.every((v, i) => i === 0 || v > session.progress[i - 1]));
      assert.ok(session.progress.includes(c.paletteFrameCount / total), JSON.stringify(session.progress));
      assert.ok(session.progress.filter((v) => v <= c.paletteFrameCount / total).length >= 1);
      assert.equal(session.progress.at(-1), 1);
    });
  }
});

// Four flat quadrants: colours the palette holds exactly, so nothing is left to repaint.
function quadrants(width, height) {
  const bytes = new Uint8Array(width * height * 4);
  const colours = [[30, 60, 200], [220, 180, 20], [90, 200, 90], [250, 250, 250]];
  for (let row = 0; row < height; row++) {
    for (let x = 0; x < width; x++) {
      const [b, g, r] = colours[(row < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
      bytes.set([b, g, r, 255], (row * width + x) * 4);
    }
  }
  return bytes;
}

test('edge jobs: frames that never change, the smallest surface, no frames', async (t) => {
  const still = makeSurface('bgra', W, H, fillPlanes([quadrants(W, H)]));
  const cases = [
    { name: 'every frame alike lasts as one', job: { frameCount: 20, framesPerSecond: 10 },
      serve: () => ({ value: still.value }), delays: [200] },
    { name: 'a 3×2 GIF', job: { widthPx: 3, heightPx: 2, frameCount: 4, paletteFrameCount: 4, framesPerSecond: 4 },
      make: (p) => makeSurface('bgra', 3, 2, fillPlanes([new Uint8Array(24).fill(p * 60)])),
      size: [3, 2], delays: [25, 25, 25, 25] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const dir = workDir();
      const out = join(dir, 'edge.gif');
      const serve = c.serve ?? frameServer({ make: c.make });
      const { session, reply } = await run(gifJob(out, c.job), serve);
      serve.release?.();
      assert.equal(reply.t, 'result', JSON.stringify(reply));
      const gif = giflib(out);
      assert.deepEqual([gif.width, gif.height], c.size ?? [W, H]);
      assert.deepEqual(reply.value, { bytes: statSync(out).size, writtenFrameCount: gif.delays.length });
      assert.deepEqual(gif.delays, c.delays);
      assert.deepEqual(ffmpeg(out).durations, c.delays);
      assert.equal(session.requests.length, (c.job.paletteFrameCount ?? 3) + c.job.frameCount);
      assert.equal(session.progress.at(-1), 1);
      assert.deepEqual(readdirSync(dir), ['edge.gif']);
    });
  }
  still.release();

  // No frame at all would make a GIF without an image (giflib's DGifSlurp refuses one): the job is
  // refused before any request, the earlier GIF kept byte for byte.
  const dir = workDir();
  const out = join(dir, 'kept.gif');
  const serve = frameServer();
  assert.equal((await run(gifJob(out), serve)).reply.t, 'result');
  const earlier = readFileSync(out);
  for (const loops of [true, false]) {
    const { session, reply } = await run(gifJob(out, { frameCount: 0, loops }), serve);
    const parts = errorParts(reply);
    assert.deepEqual([parts.name, parts.message, session.requests], ['GifEncodingError',
      'The GIF job is not valid: no picture was pushed: there is no video to finish', []]);
  }
  serve.release();
  assert.deepEqual(readdirSync(dir), ['kept.gif']);
  assert.ok(readFileSync(out).equals(earlier));
});

test('a job the encoder cannot turn into a GIF is refused before any request or file', async () => {
  const dir = workDir();
  const out = join(dir, 'a.gif');
  const cases = [
    [{ widthPx: 0 }, `0×${H} is not a size from 1×1 to 65535×65535`],
    [{ heightPx: 65536 }, `${W}×65536 is not a size from 1×1 to 65535×65535`],
    [{ widthPx: -3 }, `-3×${H} is not a size from 1×1 to 65535×65535`],
    [{ frameCount: -1 }, 'a frame count of -1 is not one from 1 to 2147483647'],
    [{ paletteFrameCount: 0 }, 'a palette frame count of 0 is not one from 1 to 2147483647 (the palette needs a sample)'],
    [{ framesPerSecond: 0 }, '0 frames per second is not a positive finite rate'],
    [{ framesPerSecond: -2.5 }, '-2.5 frames per second is not a positive finite rate'],
    [{ outputPath: '' }, 'it has no output path'],
  ];
  // Each in a halvard of its own, all at once: a refused job asks for nothing and writes nothing.
  const refused = await Promise.all(cases.map(([change]) => run(gifJob(out, change), () => ({ error: 'unused' }))));
  for (const [[, detail], { session, reply }] of cases.map((c, i) => [c, refused[i]])) {
    const parts = errorParts(reply);
    assert.deepEqual([parts.name, parts.message], ['GifEncodingError', `The GIF job is not valid: ${detail}`]);
    assert.deepEqual(session.requests, []);
  }
  const { reply } = await run(gifJob(out, { quality: 'best' }), () => ({ error: 'unused' }));
  assert.match(errorParts(reply).message, /GifQuality/);
  assert.deepEqual(readdirSync(dir), []);
});

// A GIF delay says at most 655.35 s: at 1e-9 frames per second each frame would need over a
// million frames that change nothing to carry its time. Rates that slow are refused before any
// frame is asked for; at the slowest rate taken every frame is one GIF frame.
test('a frame rate whose frames outlast a GIF delay is refused; the slowest one taken writes a frame each', async () => {
  const dir = workDir();
  const out = join(dir, 'slow.gif');
  const tail = ' frames per second makes frames longer than a GIF shows (655.35 s); the rate takes 100/65535 or more';
  const rates = [[1e-9, '1e-09'], [0.0015, '0.0015'], [100 / 65536, '0.00152587890625']];
  const refused = await Promise.all(rates.map(([framesPerSecond]) =>
    run(gifJob(out, { framesPerSecond, frameCount: 10 }), () => ({ error: 'unused' }))));
  for (const [[, text], { session, reply }] of rates.map((r, i) => [r, refused[i]])) {
    const parts = errorParts(reply);
    assert.deepEqual([parts.name, parts.message], ['GifEncodingError', `The GIF job is not valid: ${text}${tail}`]);
    assert.deepEqual(session.requests, []);
  }
  assert.deepEqual(readdirSync(dir), []);
  const frames = new Map();
  const serve = ({ position }) => {
    if (!frames.has(position)) frames.set(position, makeBgraSurface(position, W, H));
    return { value: frames.get(position).value };
  };
  const { reply } = await run(gifJob(out, { framesPerSecond: 100 / 65535, frameCount: 10 }), serve);
  for (const frame of frames.values()) frame.release();
  assert.equal(reply.t, 'result', JSON.stringify(reply));
  assert.equal(reply.value.writtenFrameCount, 10);
  assert.ok(statSync(out).size < 1_000_000, `${statSync(out).size} bytes`);
});

// Each case ends an export part way; the existing output stays as it was and no partial file
// is left.
test('failures and aborts in either pass leave the output untouched and no partial file', async (t) => {
  const narrow = makeBgraSurface(0, W - 1, H);
  const planar = makeI420Surface(0, W + 2, H);  // rows even for 4:2:0; checked against W + 2
  const cases = [
    { name: 'a narrower surface in the palette pass', at: { pass: 'palette', position: 1 },
      reply: { value: narrow.value }, error: ['GifEncodingError', `A frame does not fit the GIF: ${W - 1}×${H} 'BGRA' for a ${W}×${H} BGRA GIF`] },
    { name: 'a narrower surface in the encode pass', at: { pass: 'encode', position: 5 },
      reply: { value: narrow.value }, error: ['GifEncodingError', `A frame does not fit the GIF: ${W - 1}×${H} 'BGRA' for a ${W}×${H} BGRA GIF`] },
    { name: 'a 4:2:0 surface of the right size', widthPx: W + 2, at: { pass: 'encode', position: 2 },
      reply: { value: planar.value }, error: ['GifEncodingError', `A frame does not fit the GIF: ${W + 2}×${H} 'f420' for a ${W + 2}×${H} BGRA GIF`] },
    { name: 'nextFrame rejected in the palette pass', at: { pass: 'palette', position: 0 },
      reply: { error: ['$$tellaric:error', ['RangeError', 'no palette frame']] }, error: ['RangeError', 'no palette frame'] },
    { name: 'nextFrame rejected in the encode pass', at: { pass: 'encode', position: 7 },
      reply: { error: ['$$tellaric:error', ['RangeError', 'no frame 7']] }, error: ['RangeError', 'no frame 7'] },
    { name: 'an abort in the palette pass while a frame is out', abortAt: { pass: 'palette', position: 2 },
      error: ['AbortError', 'The operation was aborted'] },
    { name: 'an abort in the encode pass while a frame is out', abortAt: { pass: 'encode', position: 6 },
      error: ['AbortError', 'The operation was aborted'] },
    { name: 'an abort that fired before the call started', aborted: true,
      error: ['AbortError', 'The operation was aborted'] },
    { name: 'a missing folder', folder: 'missing',
      error: ['GifEncodingError', (out) => `Cannot write ${out}.partial`] },
    { name: 'a folder at the output path', outputIsFolder: true,
      error: ['GifEncodingError', (out) => `Cannot write ${out}`] },
  ];
  const same = (a, b) => a && a.pass === b.pass && a.position === b.position;
  for (const c of cases) {
    await t.test(c.name, async () => {
      const dir = workDir();
      const out = join(dir, c.folder ?? '', 'clip.gif');
      if (c.outputIsFolder) mkdirSync(out);
      else if (!c.folder) writeFileSync(out, 'the export before');
      const serve = frameServer({ make: (p) => makeBgraSurface(p, c.widthPx ?? W, H) });
      let session;
      const answer = (request) => {
        if (same(c.at, request)) return c.reply;
        if (same(c.abortAt, request)) {
          setImmediate(() => session.abort('stop'));
          return undefined;
        }
        return serve(request);
      };
      session = new ExportSession('gifEncoding.encode', gifJob(out, { widthPx: c.widthPx ?? W }), answer,
        { signalId: 'stop', aborted: c.aborted });
      const parts = errorParts(await session.answer);
      await session.end();
      serve.release();
      const message = typeof c.error[1] === 'function' ? c.error[1](out) : c.error[1];
      assert.deepEqual([parts.name, parts.message], [c.error[0], message]);
      if (c.outputIsFolder) {
        assert.deepEqual([readdirSync(dir), statSync(out).isDirectory()], [['clip.gif'], true]);
      } else if (c.folder) {
        assert.deepEqual(readdirSync(dir), []);
      } else {
        assert.deepEqual(readdirSync(dir), ['clip.gif']);
        assert.equal(readFileSync(out, 'utf8'), 'the export before');
      }
      if (c.abortAt) assert.ok(same(session.requests.at(-1), c.abortAt));
      if (c.aborted) assert.deepEqual(session.requests, []);
    });
  }
  narrow.release();
  planar.release();
});

// The service killed in the encode pass, with frames written: its file had no name yet, so none
// is left, and the next export of that output writes it whole.
test('a GIF export killed part way (SIGKILL, SIGTERM) leaves no file beside its output', async (t) => {
  for (const killSignal of ['SIGKILL', 'SIGTERM']) {
    await t.test(killSignal, async () => {
      const dir = workDir();
      const out = join(dir, 'clip.gif');
      writeFileSync(out, 'the export before');
      const serve = frameServer();
      let session;
      const answer = (request) => {
        if (request.pass === 'palette' || request.position < 8) return serve(request);
        setImmediate(() => session.client.child.kill(killSignal));
        return undefined;
      };
      session = new ExportSession('gifEncoding.encode', gifJob(out, { frameCount: 30 }), answer,
        { awaitAnswer: false });
      await session.client.exited;
      assert.deepEqual(readdirSync(dir), ['clip.gif']);
      assert.equal(readFileSync(out, 'utf8'), 'the export before');
      const { reply } = await run(gifJob(out), serve);
      serve.release();
      assert.equal(reply.t, 'result', JSON.stringify(reply));
      assert.deepEqual(readdirSync(dir), ['clip.gif']);
    });
  }
});

// Another process cuts the large frame of the encode pass to nothing a moment (0.3 to 3 ms) after
// it was handed over, while the service reads it: the pages that went read as zeros, and the
// export fails with the surface's error rather than write a GIF of them; the earlier GIF stays.
test('a frame whose surface is cut while it is read fails the export, every time', async () => {
  const side = 2048;
  const dir = workDir();
  const out = join(dir, 'clip.gif');
  writeFileSync(out, 'the export before');
  for (let trial = 0; trial < 10; trial++) {
    const palette = makeBgraSurface(trial + 1, side, side);
    const frame = makeBgraSurface(trial, side, side);
    const object = `/dev/shm/tesserine-surface-${readFileSync(join(registry, String(frame.made.surfaceId)), 'utf8')}`;
    const delayNs = BigInt(Math.round((0.3 + Math.random() * 2.7) * 1e6));
    let cut = false;
    const { reply } = await run(gifJob(out, { widthPx: side, heightPx: side, frameCount: 1, paletteFrameCount: 1 }), ({ pass }) => {
      if (pass === 'palette') return { value: palette.value };
      if (!cut) {
        cut = true;
        // Once the answer is on its way.
        setImmediate(() => {
          const end = process.hrtime.bigint() + delayNs;
          while (process.hrtime.bigint() < end);
          truncateSync(object, 0);
        });
      }
      return { value: frame.value };
    });
    frame.release();
    palette.release();
    const parts = errorParts(reply);
    const what = `trial ${trial}: ${JSON.stringify(reply)}`;
    // Cut under the service's read, or before it looked the surface up.
    if (parts.name === 'GifEncodingError') {
      assert.match(parts.message, new RegExp('^A frame does not fit the GIF: its surface (was cut short while it was read|' +
        `does not lock for reading) \\(Surface ${frame.made.surfaceId} was cut short `), what);
    } else {
      assert.equal(parts.name, 'SurfaceError', what);
    }
    assert.deepEqual(readdirSync(dir), ['clip.gif'], what);
    assert.equal(readFileSync(out, 'utf8'), 'the export before', what);
  }
});

// The output is looked at before a frame is asked for: one that could not take the GIF (a folder,
// a file of mode 0444 for a user without root's capabilities, a missing folder) fails the call at
// once with the error its making or its move would give, and stays as it was.
test('an output that cannot take the GIF fails the call before any frame and stays as it was', async () => {
  const dir = workDir();
  const readOnly = join(dir, 'read-only.gif');
  const folder = join(dir, 'folder.gif');
  const missing = join(dir, 'missing', 'clip.gif');
  mkdirSync(folder);
  writeFileSync(readOnly, 'the export before');
  chmodSync(readOnly, 0o444);
  const serve = frameServer();
  for (const [target, command, message] of [[folder, undefined, `Cannot write ${folder}`],
                                            [readOnly, capless, `Cannot write ${readOnly}`],
                                            [missing, undefined, `Cannot write ${missing}.partial`]]) {
    const { session, reply } = await run(gifJob(target), serve, { command });
    const parts = errorParts(reply);
    assert.deepEqual([parts.name, parts.message, session.requests], ['GifEncodingError', message, []], target);
    assert.equal(readFileSync(readOnly, 'utf8'), 'the export before');
    assert.deepEqual([readdirSync(dir).sort(), readdirSync(folder)], [['folder.gif', 'read-only.gif'], []], target);
  }
  // A writable earlier file is replaced by the same user.
  const writable = join(dir, 'writable.gif');
  writeFileSync(writable, 'the export before');
  const { reply } = await run(gifJob(writable), serve, { command: capless });
  serve.release();
  assert.equal(reply.t, 'result', JSON.stringify(reply));
  assert.equal(giflib(writable).delays.length, reply.value.writtenFrameCount);
  assert.deepEqual(readdirSync(dir).sort(), ['folder.gif', 'read-only.gif', 'writable.gif']);
});

test('two exports to one path at once each write a file of their own', async () => {
  const dir = workDir();
  const out = join(dir, 'same.gif');
  mkdirSync(`${out}.partial`);  // a folder under the old fixed name is never removed
  const serve = frameServer();
  const sessions = [0, 1].map(() => new ExportSession('gifEncoding.encode', gifJob(out, { frameCount: 30 }), serve));
  const replies = await Promise.all(sessions.map((s) => s.answer));
  await Promise.all(sessions.map((s) => s.end()));
  serve.release();
  for (const reply of replies) assert.equal(reply.t, 'result', JSON.stringify(reply));
  assert.deepEqual(readdirSync(dir).sort(), ['same.gif', 'same.gif.partial']);
  const gif = giflib(out);
  assert.deepEqual(replies[0].value, { bytes: statSync(out).size, writtenFrameCount: gif.delays.length });
  assert.deepEqual(replies[0].value, replies[1].value);
});

test('the schema publishes gifEncoding as a dedicated process with its types', () => {
  const run = spawnSync(halvard, ['schema'], { encoding: 'utf8' });
  assert.equal(run.status, 0);
  const schema = JSON.parse(run.stdout);
  const names = schema.groups.map((g) => g.name);
  assert.ok(names.indexOf('gifEncoding') < names.indexOf('proResEncoding'));
  const group = schema.groups.find((g) => g.name === 'gifEncoding');
  assert.equal(group.isolation, 'dedicatedProcess');
  assert.equal(group.documentation.length, 403);
  assert.match(group.documentation, /^THE GIF export: .* \(a long job\)\.$/s);
  assert.deepEqual(group.methods.map((m) => [m.name, m.kind, m.isThrowing]), [['encode', 'method', true]]);
  const [method] = group.methods;
  assert.equal(method.documentation.length, 406);
  assert.deepEqual(method.result, { kind: 'named', name: 'GifEncodingResult' });
  assert.deepEqual(method.parameters.map((p) => [p.name, p.hasDefaultValue]),
                   [['job', false], ['nextFrame', false], ['onProgress', true], ['signal', true]]);
  assert.deepEqual(method.parameters[1].type.argument, { kind: 'named', name: 'GifFrameRequest' });
  assert.equal(method.parameters[1].type.result.className, 'SurfaceHandle');
  const types = Object.fromEntries(schema.types.map((t) => [t.name, t]));
  for (const name of ['GifEncodingJob', 'GifQuality', 'GifFramePass', 'GifFrameRequest', 'GifEncodingResult']) {
    assert.ok(types[name], name);
  }
  assert.equal(types.GifQuality.documentation,
    '`balanced`: the default compromise; `high`: larger files, fewer artifacts.');
  assert.deepEqual(types.GifEncodingJob.fields.map((f) => f.name),
    ['outputPath', 'widthPx', 'heightPx', 'framesPerSecond', 'frameCount', 'paletteFrameCount', 'quality', 'loops']);
});
