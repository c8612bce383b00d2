// The export groups played from Node as the application plays them: surfaces made with palimar,
// halvard over the real pipes, movies checked with ffprobe and decoded with ffmpeg.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
  writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

import { binaryDir, errorParts, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import {
  ExportSession, capless, registry, bgraFrame, decodeFrames, ffprobe, i420Frame, makeBgraSurface, makeI420Surface,
  makeSurface, fillPlanes, psnr, surfaceServer,
} from './exportClient.mjs';

const W = 64;
const H = 48;

const dirs = [];
process.on('exit', () => { for (const dir of dirs) rmSync(dir, { recursive: true, force: true }); });

function workDir() {
  const dir = mkdtempSync(join(tmpdir(), 'exports-'));
  dirs.push(dir);
  return dir;
}

function hardware(outputPath, codec, rate = 2_000_000) {
  return { outputPath, codec, encoder: 'hardware', rateMode: 'bitrate', rate };
}

function videoJob(outputs, extra = {}) {
  return { widthPx: W, heightPx: H, framesPerSecond: 30, frameCount: 75, outputs, ...extra };
}

// Refused jobs, each in a halvard of its own, all at once: a refusal asks for no frame and
// writes no file, so the sessions cannot meet. Their answers and requests, in the jobs' order.
function refusals(method, jobs) {
  return Promise.all(jobs.map(async (job) => {
    const session = new ExportSession(method, job, () => ({ error: 'unused' }));
    const answer = await session.answer;
    await session.end();
    return { answer, requests: session.requests };
  }));
}

function keyFrameGaps(file) {
  const frames = ffprobe(file, 'frame=key_frame').frames;
  const keys = frames.map((f, i) => (f.key_frame ? i : -1)).filter((i) => i >= 0);
  return { keys, gaps: keys.slice(1).map((k, i) => k - keys[i]), count: frames.length };
}

test('H.264 and HEVC outputs of one export: streams, tags, key frames, pixels, progress', async () => {
  const dir = workDir();
  const h264 = join(dir, 'clip.mp4');
  const hevc = join(dir, 'clip-hevc.mp4');
  writeFileSync(h264, 'an older export');
  const serve = surfaceServer((p) => makeI420Surface(p, W, H));
  const session = new ExportSession('videoEncoding.encode',
    videoJob([hardware(h264, 'h264'), hardware(hevc, 'h265')], { framesAhead: 3 }), serve);
  const answer = await session.answer;
  await session.end();
  serve.release();
  assert.equal(answer.t, 'result', JSON.stringify(answer));
  assert.deepEqual(answer.value, [
    { outputPath: h264, bytes: statSync(h264).size },
    { outputPath: hevc, bytes: statSync(hevc).size },
  ]);
  assert.deepEqual(readdirSync(dir).sort(), ['clip-hevc.mp4', 'clip.mp4']);
  // Every frame asked for once, never more than framesAhead at a time. (Requests made at the
  // same moment run on tasks of their own, so their invocations may cross on the wire.)
  assert.deepEqual([...session.requests].sort((a, b) => a - b), [...Array(75).keys()]);
  assert.ok(session.maxOutstanding <= 3, `${session.maxOutstanding} requests out`);
  assert.equal(session.progress.at(-1), 1);
  assert.ok(session.progress[0] <= 1 / 75 + 1e-9);
  assert.match(session.logs.find((l) => l.level === 'info').message,
    /^Video encode 75 frames 64×48: \d+\.\d\d s waiting for frames, \d+\.\d\d s encoding$/);

  const source = Buffer.concat([...Array(75).keys()].flatMap((p) => {
    const { y, cb, cr } = i420Frame(p, W, H);
    return [y, cb, cr];
  }));
  for (const [file, codec, profile] of [[h264, 'h264', 'High'], [hevc, 'hevc', 'Main']]) {
    const stream = ffprobe(file, 'stream=codec_name,profile,width,height,nb_read_frames,' +
      'r_frame_rate,avg_frame_rate,color_primaries,color_transfer,color_space,color_range',
      ['-count_frames']).streams[0];
    assert.deepEqual(stream, {
      codec_name: codec, profile, width: W, height: H, r_frame_rate: '30/1', avg_frame_rate: '30/1',
      color_range: 'pc', color_space: 'bt709', color_transfer: 'bt709', color_primaries: 'bt709',
      nb_read_frames: '75',
    });
    const { keys, gaps } = keyFrameGaps(file);
    assert.equal(keys[0], 0);
    assert.ok(gaps.every((g) => g <= 60), `key frames at ${keys}`);
    const decoded = decodeFrames(file, null);
    assert.equal(decoded.length, source.length);
    assert.ok(psnr(decoded, source) > 38, `${codec}: PSNR ${psnr(decoded, source)}`);
  }
});

test('ProRes flavours: profile, size, frames, rate, BT.709 tags and pixels', async () => {
  const dir = workDir();
  const frames = 10;
  const source = Buffer.concat([...Array(frames).keys()].map((p) => bgraFrame(p, W, H)));
  const serve = surfaceServer((p) => makeBgraSurface(p, W, H));
  // The four flavours' exports run at once, each in a halvard of its own.
  const flavours = [['422-lt', 'LT'], ['422', 'Standard'], ['422-hq', 'HQ'], ['4444', '4444']];
  const exported = await Promise.all(flavours.map(async ([profile]) => {
    const file = join(dir, `clip-${profile}.mov`);
    const session = new ExportSession('proResEncoding.encode', {
      outputPath: file, widthPx: W, heightPx: H, framesPerSecond: 25, frameCount: frames, profile,
    }, serve);
    const answer = await session.answer;
    await session.end();
    return { file, session, answer };
  }));
  for (const [[profile, name], { file, session, answer }] of flavours.map((f, i) => [f, exported[i]])) {
    assert.equal(answer.t, 'result', JSON.stringify(answer));
    assert.deepEqual(answer.value, { bytes: statSync(file).size });
    assert.deepEqual(session.requests, [...Array(frames).keys()]);
    assert.equal(session.maxOutstanding, 1);
    assert.equal(session.progress.at(-1), 1);
    const stream = ffprobe(file, 'stream=codec_name,profile,width,height,nb_read_frames,' +
      'r_frame_rate,color_primaries,color_transfer,color_space', ['-count_frames']).streams[0];
    assert.deepEqual(stream, {
      codec_name: 'prores', profile: name, width: W, height: H, r_frame_rate: '25/1',
      color_space: 'bt709', color_transfer: 'bt709', color_primaries: 'bt709', nb_read_frames: `${frames}`,
    }, profile);
    const decoded = decodeFrames(file, 'bgra',
      ['-vf', 'scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int']);
    assert.equal(decoded.length, source.length);
    assert.ok(psnr(decoded, source) > 34, `${profile}: PSNR ${psnr(decoded, source)}`);
  }
  serve.release();
  assert.equal(readdirSync(dir).length, 4);
});

test('a refused job touches no file and asks for no frame', async () => {
  const dir = workDir();
  const out = join(dir, 'a.mp4');
  const cases = [
    [videoJob([]), 'an export has no video output'],
    [videoJob([], { widthPx: 1 }), 'an export has no video output'],
    [videoJob([hardware(out, 'h264')], { widthPx: 1921, heightPx: 1080 }), '1921×1080 is not an even size'],
    [videoJob([hardware(out, 'h264')], { widthPx: 0 }), '0×48 is not an even size'],
    [videoJob([hardware(out, 'h264')], { widthPx: 8, heightPx: 8 }),
      '8×8 is outside the sizes the encoders take (16×16 to 8192×8192)'],
    [videoJob([hardware(out, 'h264')], { framesPerSecond: 1000 }),
      '1000 frames per second is more than the encoders take (240)'],
    [videoJob([hardware(out, 'h264')], { frameCount: -1 }), 'a frame count of -1 is negative'],
    [videoJob([{ ...hardware(out, 'h265'), encoder: 'video-encoder' }]), 'h265 has no Tesserine encoder'],
    [videoJob([hardware(out, 'h264'), { ...hardware(join(dir, 'b.mp4'), 'h264'), rateMode: 'crf' }]),
      'the hardware encoder takes a bitrate, in bits per second'],
    [videoJob([hardware(out, 'h264', 5e9)]),
      'a bit rate of 5000000000 is not one the encoder takes (up to 1000000000)'],
    [videoJob([hardware(out, 'h264'), hardware(join(dir, 'a.mov'), 'h265')]),
      `the outputs ${out} and ${join(dir, 'a.mov')} would share one temporary file`],
    [videoJob([hardware(out, 'h264'), hardware(join(dir, '.', 'a.mp4'), 'h265')]),
      `the outputs ${out} and ${join(dir, '.', 'a.mp4')} would share one temporary file`],
  ];
  writeFileSync(join(dir, '.a.encoding.mp4'), 'left by an older build');
  const refused = await refusals('videoEncoding.encode', cases.map(([job]) => job));
  for (const [[, message], { answer, requests }] of cases.map((c, i) => [c, refused[i]])) {
    assert.deepEqual(errorParts(answer), { name: 'VideoEncodingError', message, stack: errorParts(answer).stack },
      message);
    assert.deepEqual(requests, []);
  }
  assert.deepEqual(readdirSync(dir), ['.a.encoding.mp4']);

  const proRes = (change) => ({ outputPath: join(dir, 'p.mov'), widthPx: W, heightPx: H,
    framesPerSecond: 25, frameCount: 3, profile: '422', ...change });
  const proResCases = [
    [proRes({ framesPerSecond: 0 }), 'ProResEncodingError', '0 frames per second is not a rate from 1 to 240'],
    [proRes({ frameCount: -5 }), 'ProResEncodingError', 'a frame count of -5 is negative'],
    [proRes({ widthPx: 63 }), 'ProResEncodingError', '63×48 is not an even size from 16×16 to 8192×8192'],
    [proRes({ profile: '422-HQ' }), 'TypeError', /ProResProfile/],
  ];
  const proResRefused = await refusals('proResEncoding.encode', proResCases.map(([job]) => job));
  for (const [[, name, message], { answer }] of proResCases.map((c, i) => [c, proResRefused[i]])) {
    const parts = errorParts(answer);
    assert.equal(parts.name, name);
    if (message instanceof RegExp) assert.match(parts.message, message);
    else assert.equal(parts.message, message);
  }
  assert.deepEqual(readdirSync(dir), ['.a.encoding.mp4']);
});

// Rates, look-aheads and paths the encoders cannot honour are refused before any frame is asked
// for and before any file is written: no 1 fps movie for a rate of 0, no movie in halvard's
// working folder for a relative path.
test('out-of-range rates, look-aheads and relative paths are refused before any frame', async () => {
  const dir = workDir();
  const out = join(dir, 'a.mp4');
  const linked = (rateMode, rate) => ({ outputPath: out, codec: 'h264', encoder: 'video-encoder', rateMode, rate });
  const cases = [
    [videoJob([hardware(out, 'h264')], { framesPerSecond: 0 }), '0 frames per second is not a rate from 1 to 240'],
    [videoJob([hardware(out, 'h264')], { framesPerSecond: -30 }), '-30 frames per second is not a rate from 1 to 240'],
    [videoJob([hardware(out, 'h264', 0)]), 'a bit rate of 0 is not one the encoder takes (above 0)'],
    [videoJob([hardware(out, 'h265', -2_000_000)]), 'a bit rate of -2000000 is not one the encoder takes (above 0)'],
    [videoJob([linked('bitrate', 0)]), 'a bit rate of 0 is not one the encoder takes (above 0)'],
    [videoJob([linked('crf', -1)]), 'a CRF of -1 is not one from 0 to 51'],
    [videoJob([linked('crf', 1000)]), 'a CRF of 1000 is not one from 0 to 51'],
    [videoJob([hardware(out, 'h264')], { framesAhead: 0 }), 'a framesAhead of 0 asks for no frame (it takes 1 or more)'],
    [videoJob([hardware(out, 'h264')], { framesAhead: -1 }), 'a framesAhead of -1 asks for no frame (it takes 1 or more)'],
    [videoJob([hardware('relative-export.mp4', 'h264')]), 'the output path relative-export.mp4 is not absolute'],
    [videoJob([hardware(out, 'h264'), hardware('./b.mp4', 'h265')]), 'the output path ./b.mp4 is not absolute'],
  ];
  const refused = await refusals('videoEncoding.encode', cases.map(([job]) => job));
  for (const [[, message], { answer, requests }] of cases.map((c, i) => [c, refused[i]])) {
    const parts = errorParts(answer);
    assert.deepEqual([parts.name, parts.message], ['VideoEncodingError', message], message);
    assert.deepEqual(requests, [], message);
  }
  assert.deepEqual(readdirSync(dir), []);
  for (const name of ['relative-export.mp4', 'b.mp4', '.relative-export.encoding.mp4']) {
    assert.throws(() => statSync(name), { code: 'ENOENT' }, `${name} in the working folder`);
  }
  // The rates at the ends of the ranges still make movies.
  const serve = surfaceServer((p) => makeI420Surface(p, W, H));
  for (const job of [videoJob([{ ...linked('crf', 51), outputPath: join(dir, 'crf51.mp4') }], { frameCount: 2 }),
                     videoJob([hardware(join(dir, 'one.mp4'), 'h264')], { frameCount: 2, framesPerSecond: 1, framesAhead: 1 })]) {
    const session = new ExportSession('videoEncoding.encode', job, serve);
    const answer = await session.answer;
    await session.end();
    assert.equal(answer.t, 'result', JSON.stringify(answer));
  }
  serve.release();
});

// Each case ends an export part way; the existing output stays as it was and no temporary file
// is left.
test('failures and aborts part way leave the output path untouched and no temporary file', async (t) => {
  const bgra = makeBgraSurface(0, W, H);
  const wrongSize = makeI420Surface(0, W + 2, H);
  const i420 = (p) => makeI420Surface(p, W, H);
  const cases = [
    {
      name: 'a BGRA frame in a video export',
      method: 'videoEncoding.encode', framesAhead: 2,
      answer: (p, serve) => (p === 4 ? { value: bgra.value } : serve(p)),
      error: ['VideoEncodingError', `A frame does not fit the video: ${W}×${H} 'BGRA' for a ${W}×${H} planar 4:2:0 video`],
    },
    {
      name: 'a frame of another size',
      method: 'videoEncoding.encode',
      answer: (p, serve) => (p === 2 ? { value: wrongSize.value } : serve(p)),
      error: ['VideoEncodingError', `A frame does not fit the video: ${W + 2}×${H} 'f420' for a ${W}×${H} planar 4:2:0 video`],
    },
    {
      name: 'a surface whose key no longer matches',
      method: 'videoEncoding.encode',
      answer: (p, serve) => {
        if (p !== 3) return serve(p);
        const v = structuredClone(serve(p).value);
        v[1].key = 'another';
        return { value: v };
      },
      error: ['SurfaceHandleError', /^Surface \d+ is no longer another 64×48: its ID now names another surface$/],
    },
    {
      name: 'nextFrame rejected by the application',
      method: 'videoEncoding.encode', framesAhead: 4,
      answer: (p, serve) => (p === 7 ? { error: ['$$tellaric:error', ['RangeError', 'no frame 7']] } : serve(p)),
      error: ['RangeError', 'no frame 7'],
    },
    {
      name: 'an abort while a frame is out',
      method: 'videoEncoding.encode', framesAhead: 3, abortAt: 6,
      error: ['AbortError', 'The operation was aborted'],
    },
    {
      name: 'an abort that fired before the call started',
      method: 'videoEncoding.encode', framesAhead: 2, abortedAtStart: true,
      answer: (p, serve) => serve(p),
      error: ['AbortError', 'The operation was aborted'],
    },
    {
      name: 'an abort of a ProRes export while a frame is out',
      method: 'proResEncoding.encode', abortAt: 5,
      error: ['AbortError', 'The operation was aborted'],
    },
    {
      name: 'an I420 frame in a ProRes export',
      method: 'proResEncoding.encode',
      answer: (p, serve) => (p === 1 ? serve(p) : { value: bgra.value }),
      make: i420,
      error: ['ProResEncodingError', `A frame does not fit the movie: ${W}×${H} 'f420' for a ${W}×${H} BGRA movie`],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const dir = workDir();
      const proRes = c.method.startsWith('proRes');
      const out = join(dir, proRes ? 'movie.mov' : 'movie.mp4');
      writeFileSync(out, 'the export before');
      const serve = surfaceServer(c.make ?? (proRes ? (p) => makeBgraSurface(p, W, H) : i420));
      let session;
      const answer = c.answer ? (p) => c.answer(p, serve) : (p) => {
        if (p < c.abortAt) return serve(p);
        if (p === c.abortAt) setImmediate(() => session.abort('stop'));
        return undefined;
      };
      const job = proRes
        ? { outputPath: out, widthPx: W, heightPx: H, framesPerSecond: 25, frameCount: 20, profile: '422' }
        : videoJob([hardware(out, 'h264')], { frameCount: 20, framesAhead: c.framesAhead });
      session = new ExportSession(c.method, job, answer, { signalId: 'stop', aborted: c.abortedAtStart });
      const parts = errorParts(await session.answer);
      await session.end();
      serve.release();
      assert.equal(parts.name, c.error[0]);
      if (c.error[1] instanceof RegExp) assert.match(parts.message, c.error[1]);
      else assert.equal(parts.message, c.error[1]);
      assert.deepEqual(readdirSync(dir), [proRes ? 'movie.mov' : 'movie.mp4']);
      assert.equal(readFileSync(out, 'utf8'), 'the export before');
      if (c.abortAt !== undefined) assert.ok(Math.max(...session.requests) >= c.abortAt);
    });
  }
  bgra.release();
  wrongSize.release();
});

// The service ends in the middle of an export, with frames written: by the end of its input (the
// application went away) or killed. Its export files had no name yet, so none is left.
test('an export ended by the end of input or a kill leaves no file beside its output', async (t) => {
  const ends = [
    ['the end of input', (session) => session.client.child.stdin.end()],
    ['SIGKILL', (session) => session.client.kill()],
  ];
  for (const [name, end] of ends) {
    await t.test(name, async () => {
      const dir = workDir();
      const out = join(dir, 'movie.mp4');
      const proResOut = join(dir, 'movie.mov');
      writeFileSync(out, 'the export before');
      const serve = surfaceServer((p) => makeI420Surface(p, W, H));
      const sessions = [];
      const answer = (p) => {
        if (p < 10) return serve(p);
        setImmediate(() => end(sessions[0]));
        return undefined;
      };
      sessions.push(new ExportSession('videoEncoding.encode',
        videoJob([hardware(out, 'h264'), hardware(join(dir, 'second.mp4'), 'h265')],
          { frameCount: 40, framesAhead: 2 }), answer, { awaitAnswer: false }));
      await sessions[0].client.exited;
      serve.release();
      assert.deepEqual(readdirSync(dir), ['movie.mp4']);
      assert.equal(readFileSync(out, 'utf8'), 'the export before');

      const bgra = surfaceServer((p) => makeBgraSurface(p, W, H));
      sessions[0] = new ExportSession('proResEncoding.encode', { outputPath: proResOut, widthPx: W,
        heightPx: H, framesPerSecond: 25, frameCount: 40, profile: '422' },
      (p) => (p < 10 ? bgra(p) : answer(p)), { awaitAnswer: false });
      await sessions[0].client.exited;
      bgra.release();
      assert.deepEqual(readdirSync(dir), ['movie.mp4']);
    });
  }
});

// The application goes away just as it hands over the last frame: its reply and the end of
// halvard's input arrive together, while the export still has that frame (a large one) to encode
// and its file to finish. The end of input cancels the call as an abort does, up to the moment
// the file is moved: the output stays as it was, never replaced by a call that cannot answer.
test('the end of input with the last frame cancels the export before its file is moved', async (t) => {
  const [w, h] = [1280, 720];
  const kinds = [
    ['videoEncoding.encode', 'movie.mp4',
      (out) => ({ ...videoJob([hardware(out, 'h264')], { frameCount: 3 }), widthPx: w, heightPx: h }),
      (p) => makeI420Surface(p, w, h), (request) => request],
    ['proResEncoding.encode', 'movie.mov', (out) => ({ outputPath: out, widthPx: w, heightPx: h,
      framesPerSecond: 25, frameCount: 3, profile: '422' }), (p) => makeBgraSurface(p, w, h), (request) => request],
    ['gifEncoding.encode', 'movie.gif', (out) => ({ outputPath: out, widthPx: w, heightPx: h,
      framesPerSecond: 25, frameCount: 3, paletteFrameCount: 1, quality: 'balanced', loops: true }),
    (p) => makeBgraSurface(p, w, h), (request) => (request.pass === 'palette' ? 100 + request.position : request.position)],
  ];
  for (const [method, name, job, make, frameOf] of kinds) {
    await t.test(method, async () => {
      const serve = surfaceServer(make);
      let cancelled = 0;
      for (let trial = 0; trial < 8; trial++) {
        const dir = workDir();
        const out = join(dir, name);
        writeFileSync(out, 'the export before');
        let session;
        const answer = (request) => {
          if (frameOf(request) !== 2) return serve(frameOf(request));
          setImmediate(async () => {
            // The answer and the end of input leave together: written and closed at once rather
            // than through the stream's queue, whose closing waits for a turn of the event loop.
            const stdin = session.client.child.stdin;
            if (stdin.writableLength > 0) await once(stdin, 'drain');
            const reply = { t: 'callbackResult', invocationId: session.unanswered.at(-1),
                            ...serve(frameOf(request)) };
            writeSync(stdin._handle.fd, `1\t${JSON.stringify(reply)}\n`);
            stdin.destroy();
          });
          return undefined;
        };
        session = new ExportSession(method, job(out), answer, { awaitAnswer: false });
        // 'exit' can come before the last replies are read: wait for the end of the reply pipe.
        await Promise.all([session.client.exited, once(session.client.child.stdio[3], 'close')]);
        const answered = session.client.on(1).some((m) => m.t === 'result' && m.id === 1);
        assert.deepEqual(readdirSync(dir), [name], `trial ${trial}`);
        if (answered) continue;
        cancelled += 1;
        assert.equal(readFileSync(out, 'utf8'), 'the export before', `trial ${trial}: moved in without an answer`);
      }
      serve.release();
      assert.ok(cancelled > 0, 'the end of input came before the end of the export at least once');
    });
  }
});

// A second process (the surface tests' probe) holds a frame's write lock while the service looks
// the frame up and waits to copy it, then cuts the memory short and lets go: the service finds
// the surface cut short under its read lock instead of faulting on the missing pages, fails that
// frame and the export, and answers the next call.
test('a surface cut short by another process fails its frame and the export; the service still answers', async () => {
  const dir = workDir();
  const out = join(dir, 'movie.mp4');
  writeFileSync(out, 'the export before');
  const serve = surfaceServer((p) => makeI420Surface(p, W, H));
  const victim = makeI420Surface(3, W, H);
  const object = `/dev/shm/tesserine-surface-${readFileSync(join(registry, String(victim.made.surfaceId)), 'utf8')}`;
  const cutter = spawn(join(binaryDir, 'tests', 'surface_probe'), ['truncate', String(victim.made.surfaceId), '100'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: cutter.stdout })[Symbol.asyncIterator]();
  assert.equal((await lines.next()).value, 'locked');

  const session = new ExportSession('videoEncoding.encode',
    videoJob([hardware(out, 'h264')], { frameCount: 20, framesAhead: 2 }),
    (p) => (p === 3 ? { value: victim.value } : serve(p)));
  // The service waits for the read lock (a blocked request in /proc/locks on the object).
  const inode = `:${statSync(object).ino} `;
  for (let tries = 0; ; tries++) {
    if (readFileSync('/proc/locks', 'utf8').split('\n').some((l) => l.includes('->') && l.includes(inode))) break;
    assert.ok(tries < 1000, 'the service never waited for the frame');
    await sleep(10);
  }
  cutter.stdin.write('go\n');
  assert.equal((await lines.next()).value, 'done');
  await once(cutter, 'exit');

  const parts = errorParts(await session.answer);
  assert.equal(parts.name, 'VideoEncodingError');
  assert.match(parts.message, new RegExp('^A frame does not fit the video: its surface does not lock for reading ' +
    `\\(Surface ${victim.made.surfaceId} was cut short to 100 of its \\d+ bytes by another process\\)$`));
  const again = await session.client.call(1, 2, 'videoEncoding.encode',
    [videoJob([hardware(join(dir, 'next.mp4'), 'h264')], { frameCount: 2 }), ['$$tellaric:remote-callback', ['n', null]]]);
  assert.equal(again.t, 'result', JSON.stringify(again));
  await session.end();
  serve.release();
  victim.release();
  assert.deepEqual(readdirSync(dir).sort(), ['movie.mp4', 'next.mp4']);
  assert.equal(readFileSync(out, 'utf8'), 'the export before');
});

// A look-ahead far beyond what helps is capped at 16 requests out: every frame is still asked for
// once, in order, and the movie holds them all.
test('framesAhead of 20,000 keeps at most 16 frames asked for at once', async () => {
  const dir = workDir();
  const out = join(dir, 'ahead.mp4');
  const serve = surfaceServer((p) => makeI420Surface(p, W, H));
  // Answers are held back until 17 requests are out or none came for 100 ms, so that a
  // look-ahead above the cap shows.
  const pending = [];
  let quiet;
  const flush = () => {
    while (pending.length) {
      const position = pending.shift();
      session.outstanding -= 1;
      session.client.send(1, { t: 'callbackResult', invocationId: session.unanswered.shift(), ...serve(position) });
    }
  };
  const session = new ExportSession('videoEncoding.encode',
    videoJob([hardware(out, 'h264')], { frameCount: 60, framesAhead: 20000 }), (p) => {
      pending.push(p);
      clearTimeout(quiet);
      // The invocation id is recorded once this returns.
      if (pending.length > 16) setImmediate(flush);
      else quiet = setTimeout(flush, 100);
      return undefined;
    });
  const answer = await session.answer;
  await session.end();
  serve.release();
  assert.equal(answer.t, 'result', JSON.stringify(answer));
  // 16 unless a loaded machine spread the first requests over more than the quiet time.
  assert.ok(session.maxOutstanding <= 16 && session.maxOutstanding > 1, `${session.maxOutstanding} requests out`);
  assert.deepEqual([...session.requests].sort((a, b) => a - b), [...Array(60).keys()]);
  assert.equal(ffprobe(out, 'stream=nb_read_frames', ['-count_frames']).streams[0].nb_read_frames, '60');
});

// A job of no frames would make movies that hold nothing to show: every output refuses it before a
// file is made, the hardware encoders and ProRes as the linked encoder does, and the earlier
// movies stay byte for byte.
test('no frames: every export refuses the job, the earlier movies kept', async () => {
  const dir = workDir();
  const [h264, hevc, linked, mov] = ['h264.mp4', 'hevc.mp4', 'linked.mp4', 'prores.mov'].map((n) => join(dir, n));
  const earlier = new Map();
  const makeEarlier = async (file, job) => {
    const serve = surfaceServer((p) => (file === mov ? makeBgraSurface : makeI420Surface)(p, W, H));
    const session = new ExportSession(file === mov ? 'proResEncoding.encode' : 'videoEncoding.encode', job, serve);
    const answer = await session.answer;
    await session.end();
    serve.release();
    assert.equal(answer.t, 'result', JSON.stringify(answer));
    earlier.set(file, readFileSync(file));
  };
  const linkedOutput = { outputPath: linked, codec: 'h264', encoder: 'video-encoder', rateMode: 'crf', rate: 23 };
  const proRes = { outputPath: mov, widthPx: W, heightPx: H, framesPerSecond: 25, profile: '422-hq' };
  await Promise.all([makeEarlier(h264, videoJob([hardware(h264, 'h264')], { frameCount: 3 })),
                     makeEarlier(hevc, videoJob([hardware(hevc, 'h265')], { frameCount: 3 })),
                     makeEarlier(linked, videoJob([linkedOutput], { frameCount: 3 })),
                     makeEarlier(mov, { ...proRes, frameCount: 3 })]);
  const cases = [
    ['videoEncoding.encode', videoJob([hardware(h264, 'h264')], { frameCount: 0 }),
      'VideoEncodingError', 'Encoding the video failed: no picture was pushed: there is no video to finish'],
    ['videoEncoding.encode', videoJob([hardware(hevc, 'h265')], { frameCount: 0 }),
      'VideoEncodingError', 'Encoding the video failed: no picture was pushed: there is no video to finish'],
    ['videoEncoding.encode', videoJob([linkedOutput, hardware(h264, 'h264')], { frameCount: 0 }),
      'VideoEncodingError', 'Encoding the video failed: no picture was pushed: there is no video to finish'],
    ['proResEncoding.encode', { ...proRes, frameCount: 0 },
      'ProResEncodingError', 'Writing the ProRes movie failed: no picture was pushed: there is no video to finish'],
  ];
  for (const [method, job, name, message] of cases) {
    const [{ answer, requests }] = await refusals(method, [job]);
    assert.deepEqual([errorParts(answer).name, errorParts(answer).message, requests], [name, message, []], method);
  }
  assert.deepEqual(readdirSync(dir).sort(), ['h264.mp4', 'hevc.mp4', 'linked.mp4', 'prores.mov']);
  for (const [file, bytes] of earlier) assert.ok(readFileSync(file).equals(bytes), `${file} changed`);
});

// Every output is looked at before a frame is asked for: one that could not take its movie (a
// folder, a file of mode 0444 or a folder of mode 0555 for a user without root's capabilities, a
// missing folder) fails the call at once, and the earlier files, the other output's among them,
// stay as they were.
test('an output that cannot take its movie fails the call before any frame and leaves every output as it was', async () => {
  const dir = workDir();
  const first = join(dir, 'first.mp4');
  const readOnly = join(dir, 'read-only.mp4');
  const folder = join(dir, 'folder.mp4');
  const missing = join(dir, 'missing', 'third.mp4');
  const locked = join(dir, 'locked');
  mkdirSync(folder);
  mkdirSync(locked, { mode: 0o555 });
  writeFileSync(readOnly, 'earlier read-only');
  chmodSync(readOnly, 0o444);
  const names = ['first.mp4', 'folder.mp4', 'locked', 'read-only.mp4'];
  const cases = [
    [folder, undefined, 'PlatformError', `${folder}: Is a directory`],
    [readOnly, capless, 'PlatformError', `${readOnly}: Permission denied`],
    [missing, undefined, 'PlatformError',
      `${join(dir, 'missing')}: No such file or directory (the folder of ${missing})`],
    [join(locked, 'third.mp4'), capless, 'PlatformError',
      `${locked}: Permission denied (the folder of ${join(locked, 'third.mp4')})`],
  ];
  const serve = surfaceServer((p) => makeI420Surface(p, W, H));
  for (const [target, command, name, message] of cases) {
    writeFileSync(first, 'earlier first');
    const session = new ExportSession('videoEncoding.encode',
      videoJob([hardware(first, 'h264'), hardware(target, 'h265')], { frameCount: 5 }), serve, { command });
    const parts = errorParts(await session.answer);
    await session.end();
    assert.deepEqual([parts.name, parts.message], [name, message], target);
    assert.deepEqual(session.requests, [], target);
    assert.equal(readFileSync(first, 'utf8'), 'earlier first', target);
    assert.equal(readFileSync(readOnly, 'utf8'), 'earlier read-only', target);
    assert.deepEqual([readdirSync(dir).sort(), readdirSync(folder)], [names, []], target);
  }
  // A ProRes movie is refused the same way.
  for (const [target, command, message] of [[folder, undefined, `${folder}: Is a directory`],
                                             [readOnly, capless, `${readOnly}: Permission denied`]]) {
    const session = new ExportSession('proResEncoding.encode', { outputPath: target, widthPx: W, heightPx: H,
      framesPerSecond: 25, frameCount: 3, profile: '422' }, serve, { command });
    const parts = errorParts(await session.answer);
    await session.end();
    assert.deepEqual([parts.name, parts.message, session.requests], ['PlatformError', message, []], target);
    assert.equal(readFileSync(readOnly, 'utf8'), 'earlier read-only', target);
    assert.deepEqual([readdirSync(dir).sort(), readdirSync(folder)], [names, []], target);
  }
  // Writable earlier files are replaced, both of them, by the same user.
  const second = join(dir, 'second.mp4');
  writeFileSync(second, 'earlier second');
  const session = new ExportSession('videoEncoding.encode',
    videoJob([hardware(first, 'h264'), hardware(second, 'h265')], { frameCount: 5 }), serve, { command: capless });
  const answer = await session.answer;
  await session.end();
  serve.release();
  assert.equal(answer.t, 'result', JSON.stringify(answer));
  for (const [file, codec] of [[first, 'h264'], [second, 'hevc']]) {
    assert.deepEqual(ffprobe(file, 'stream=codec_name,nb_read_frames', ['-count_frames']).streams[0],
      { codec_name: codec, nb_read_frames: '5' }, file);
  }
  assert.deepEqual(readdirSync(dir).sort(), [...names, 'second.mp4'].sort());
});

test('two exports to one path at once each write a file of their own', async () => {
  const dir = workDir();
  const out = join(dir, 'same.mp4');
  const serve = surfaceServer((p) => makeI420Surface(p, W, H));
  const sessions = [0, 1].map(() => new ExportSession('videoEncoding.encode',
    videoJob([hardware(out, 'h264')], { frameCount: 30, framesAhead: 2 }), serve));
  const answers = await Promise.all(sessions.map((s) => s.answer));
  await Promise.all(sessions.map((s) => s.end()));
  serve.release();
  for (const answer of answers) assert.equal(answer.t, 'result', JSON.stringify(answer));
  assert.deepEqual(readdirSync(dir), ['same.mp4']);
  assert.equal(ffprobe(out, 'stream=nb_read_frames', ['-count_frames']).streams[0].nb_read_frames, '30');
});

test('the schema publishes both groups as dedicated processes with their types', () => {
  const run = spawnSync(halvard, ['schema'], { encoding: 'utf8' });
  assert.equal(run.status, 0);
  const schema = JSON.parse(run.stdout);
  const groups = Object.fromEntries(schema.groups.map((g) => [g.name, g]));
  for (const [name, result] of [['videoEncoding', { kind: 'array', element: { kind: 'named', name: 'VideoEncodingOutputResult' } }],
                                ['proResEncoding', { kind: 'named', name: 'ProResEncodingResult' }]]) {
    const group = groups[name];
    assert.equal(group.isolation, 'dedicatedProcess');
    assert.deepEqual(group.methods.map((m) => [m.name, m.kind, m.isThrowing]), [['encode', 'method', true]]);
    const [method] = group.methods;
    assert.deepEqual(method.result, result);
    assert.deepEqual(method.parameters.map((p) => [p.name, p.hasDefaultValue]),
                     [['job', false], ['nextFrame', false], ['onProgress', true], ['signal', true]]);
    assert.equal(method.parameters[1].type.result.className, 'SurfaceHandle');
  }
  const types = Object.fromEntries(schema.types.map((t) => [t.name, t]));
  for (const name of ['VideoEncodingJob', 'VideoEncodeOutput', 'VideoEncodingOutputResult', 'VideoHybridSplit',
                      'VideoExportCodec', 'VideoEncoderKind', 'VideoRateMode', 'ProResEncodingJob',
                      'ProResProfile', 'ProResEncodingResult']) {
    assert.ok(types[name], name);
  }
  assert.equal(types.ProResProfile.documentation,
    "Apple's ProRes flavours, by data rate: `422-lt` < `422` < `422-hq` < `4444`.");
});
