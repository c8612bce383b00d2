// The targets of every export, played over the real pipes with one halvard per call as the
// application plays the dedicated-process groups: an output that is one of the export's own
// inputs, by any spelling or a hard link, and an earlier file of mode 0444 with halvard run by
// root (as these tests run). Both are refused before any work, with every file left byte for
// byte as it was and nothing beside it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, linkSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { callback, callOnce, ffmpeg, work } from '../../MediaConversion/tests/toolsClient.mjs';
import { ExportSession, makeBgraSurface, makeI420Surface, surfaceServer } from './exportClient.mjs';
import { errorParts } from '../../../../native-bridge/tests/bridgeClient.mjs';

const video = (seconds) => ['-f', 'lavfi', '-i', `testsrc2=size=160x120:rate=30:duration=${seconds}`];
const tone = (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`];
const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];

const dir = join(work, 'inputs');
mkdirSync(dir);
const file = (name) => join(dir, name);
ffmpeg([...video(1), ...tone(1), ...x264, '-c:a', 'aac', '-shortest', file('movie.mp4')]);
ffmpeg([...video(1), ...x264, file('video.mp4')]);
ffmpeg([...tone(1), file('tone.wav')]);
// A recording's playlist of fMP4 segments beside its init segment.
const camera = join(dir, 'camera');
mkdirSync(camera);
ffmpeg([...video(4), ...x264, '-g', '30', '-f', 'hls', '-hls_segment_type', 'fmp4', '-hls_time', '1',
        '-hls_playlist_type', 'vod', '-hls_fmp4_init_filename', 'init.mp4',
        '-hls_segment_filename', join(camera, 'camera-%04d.m4s'), join(camera, 'camera.m3u8')]);
const playlist = join(camera, 'camera.m3u8');
const init = join(camera, 'init.mp4');
const segment = join(camera, 'camera-0001.m4s');

// Every file under `folder`, hidden ones too (a temporary file left there is a fault), with its
// bytes.
function snapshot(folder) {
  const files = new Map();
  for (const name of readdirSync(folder, { recursive: true })) {
    const path = join(folder, name);
    if (statSync(path).isFile()) files.set(name, readFileSync(path));
  }
  return files;
}

function assertUnchanged(before, after, what) {
  assert.deepEqual([...after.keys()].sort(), [...before.keys()].sort(), what);
  for (const [name, bytes] of before) assert.ok(after.get(name).equals(bytes), `${what}: ${name} changed`);
}

// The spellings of `input`'s own path: itself, with "." and ".." components, and a new hard link.
let links = 0;
function spellings(input) {
  const [folder, name] = [input.slice(0, input.lastIndexOf('/')), input.slice(input.lastIndexOf('/') + 1)];
  const link = join(folder, `hard-link-${links++}-${name}`);
  linkSync(input, link);
  return [input, `${folder}/./${name}`, `${folder}/../${folder.split('/').pop()}/${name}`, link];
}

test('an export whose output names one of its inputs is refused before any work, every file left as it was', async () => {
  // [what, method, arguments for an output, the input it names, error name, message prefix]
  const exports = [
    ['writeWav', 'mediaFiles.writeWav', (out) => [file('movie.mp4'), out], file('movie.mp4'),
      'MediaError', 'Writing failed: '],
    ['muxVideoWithAudio of its video', 'audioComposition.muxVideoWithAudio',
      (out) => [[file('video.mp4')], [file('tone.wav')], out, null, callback('p', 'onProgress')],
      file('video.mp4'), 'AudioCompositionError', 'Putting the audio beside the video failed: '],
    ['muxVideoWithAudio of its sound', 'audioComposition.muxVideoWithAudio',
      (out) => [[file('video.mp4')], [file('tone.wav')], out, null, callback('p', 'onProgress')],
      file('tone.wav'), 'AudioCompositionError', 'Putting the audio beside the video failed: '],
    ['muxVideoWithAudio of a segment of its recording', 'audioComposition.muxVideoWithAudio',
      (out) => [[playlist], [], out, null, callback('p', 'onProgress')], segment,
      'AudioCompositionError', 'Putting the audio beside the video failed: '],
    ['composeAudioMix', 'audioComposition.composeAudioMix',
      (out) => [[{ path: file('movie.mp4'), track: 'voiceover', fromMs: 0, insertAtMs: 0, speed: 1, volume: 1 }],
        out, 'aac', 1000, callback('p', 'onProgress')],
      file('movie.mp4'), 'AudioCompositionError', ''],
    ['convertForEditing, its movie', 'mediaConversion.convertForEditing',
      (out) => [file('movie.mp4'), out, file('out.m4a'), callback('p')], file('movie.mp4'),
      'MediaConversionError', 'Converting the video failed: '],
    ['convertForEditing, its sound', 'mediaConversion.convertForEditing',
      (out) => [file('movie.mp4'), file('out.mp4'), out, callback('p')], file('movie.mp4'),
      'MediaConversionError', 'Converting the video failed: '],
    ['flattenPlaylist of its init segment', 'mediaConversion.flattenPlaylist',
      (out) => [playlist, out, callback('p')], init, 'MediaConversionError', 'Converting the video failed: '],
  ];
  const calls = exports.flatMap(([what, method, args, input, name, prefix]) =>
    spellings(input).map((out) => ({ what: `${what} as ${out}`, method, args: args(out), name,
                                     message: `${prefix}the output ${out} names the source ${input}` })));
  const before = snapshot(dir);
  // Each in a halvard of its own, all at once: a refusal reads and writes nothing.
  const answers = await Promise.all(calls.map(({ method, args }) => callOnce(method, args)));
  for (const [{ what, name, message }, answer] of calls.map((c, i) => [c, answers[i]])) {
    assert.deepEqual([answer.error?.name, answer.error?.message], [name, message], what);
    assert.equal(answer.invocations.get('p'), undefined, `${what}: no progress`);
  }
  assertUnchanged(before, snapshot(dir), 'after the refusals');
});

test('an earlier file of mode 0444 is never replaced, also when root runs the export', async () => {
  const folder = join(work, 'read-only');
  mkdirSync(folder);
  const target = (name) => {
    const path = join(folder, name);
    writeFileSync(path, `the earlier ${name}`);
    chmodSync(path, 0o444);
    return path;
  };
  const [wav, mp4, m4a, gif, mov] = ['kept.wav', 'kept.mp4', 'kept.m4a', 'kept.gif', 'kept.mov'].map(target);
  // [method, arguments, the 0444 file among its outputs]
  const fromFiles = [
    ['mediaFiles.writeWav', [join(dir, 'movie.mp4'), wav], wav],
    ['audioComposition.muxVideoWithAudio', [[join(dir, 'video.mp4')], [join(dir, 'tone.wav')], mp4, null,
      callback('p', 'onProgress')], mp4],
    ['audioComposition.composeAudioMix', [[{ path: join(dir, 'tone.wav'), track: 'voiceover', fromMs: 0,
      insertAtMs: 0, speed: 1, volume: 1 }], m4a, 'aac', 1000, callback('p', 'onProgress')], m4a],
    ['mediaConversion.convertForEditing', [join(dir, 'movie.mp4'), mp4, join(folder, 'new.m4a'), callback('p')], mp4],
    ['mediaConversion.convertForEditing', [join(dir, 'movie.mp4'), join(folder, 'new.mp4'), m4a, callback('p')], m4a],
    ['mediaConversion.flattenPlaylist', [playlist, mp4, callback('p')], mp4],
  ];
  const before = snapshot(folder);
  const answers = await Promise.all(fromFiles.map(([method, args]) => callOnce(method, args)));
  for (const [[method, args, kept], answer] of fromFiles.map((c, i) => [c, answers[i]])) {
    assert.deepEqual([answer.error?.name, answer.error?.message], ['PlatformError', `${kept}: Permission denied`],
                     `${method} ${JSON.stringify(args)}`);
    assert.equal(answer.invocations.get('p'), undefined, `${method}: no progress`);
  }
  // The exports of rendered frames: no frame is asked for.
  const frames = surfaceServer((p) => makeI420Surface(p, 64, 48));
  const bgra = surfaceServer((p) => makeBgraSurface(p, 64, 48));
  const sessions = [
    ['videoEncoding.encode', { widthPx: 64, heightPx: 48, framesPerSecond: 30, frameCount: 3,
      outputs: [{ outputPath: mp4, codec: 'h264', encoder: 'hardware', rateMode: 'bitrate', rate: 1e6 }] },
    frames, 'PlatformError', `${mp4}: Permission denied`],
    ['videoEncoding.encode', { widthPx: 64, heightPx: 48, framesPerSecond: 30, frameCount: 3,
      outputs: [{ outputPath: mp4, codec: 'h264', encoder: 'video-encoder', rateMode: 'crf', rate: 23 }] },
    frames, 'PlatformError', `${mp4}: Permission denied`],
    ['proResEncoding.encode', { outputPath: mov, widthPx: 64, heightPx: 48, framesPerSecond: 25, frameCount: 3,
      profile: '422' }, bgra, 'PlatformError', `${mov}: Permission denied`],
    ['gifEncoding.encode', { outputPath: gif, widthPx: 64, heightPx: 48, framesPerSecond: 10, frameCount: 3,
      paletteFrameCount: 1, quality: 'balanced', loops: true }, ({ position }) => bgra(position),
    'GifEncodingError', `Cannot write ${gif}`],
  ].map(([method, job, serve, name, message]) => ({ session: new ExportSession(method, job, serve), method, name, message }));
  for (const { session, method, name, message } of sessions) {
    const parts = errorParts(await session.answer);
    await session.end();
    assert.deepEqual([parts.name, parts.message, session.requests], [name, message, []], method);
  }
  frames.release();
  bgra.release();
  assertUnchanged(before, snapshot(folder), 'after the refusals');
  for (const path of [wav, mp4, m4a, gif, mov]) assert.equal(statSync(path).mode & 0o777, 0o444, path);
});
