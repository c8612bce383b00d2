// convertForEditing and flattenPlaylist played over the real pipes, a halvard per call, on
// movies and fMP4 HLS recordings made by ffmpeg; outputs read back with ffprobe and ffmpeg.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { once } from 'node:events';

import { BridgeClient, callFromCommandLine, halvard, within } from
  '../../../../native-bridge/tests/bridgeClient.mjs';
import { callOnce, callback, capless, ffmpeg, ffprobeJson, framemd5, signal, work } from './toolsClient.mjs';
import { zeroSampleSources } from './zeroSampleSources.mjs';
import { recordDisplay } from '../../../Shared/Recordings/tests/displayRecording.mjs';

const video = (size, seconds) => ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30:duration=${seconds}`];
const tone = (seconds, rate = 48000) => ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=${rate}:duration=${seconds}`];
const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];

function movie(name, args) {
  const file = join(work, name);
  ffmpeg([...args, file]);
  return file;
}

function streams(file) {
  return ffprobeJson(file, ['-show_entries', 'stream=codec_type,codec_name,profile,width,height,' +
                                             'channels,sample_rate,bit_rate:stream_side_data=rotation',
                            '-show_entries', 'format=duration']);
}

// Packet sizes and hashes: what a copy must keep whatever time base a reader shows.
const payloads = (lines) => lines.map((line) => line.split(',').slice(4, 6).join(','));

// Answers the temporary and partial files left in a folder.
const leftovers = (folder) => readdirSync(folder).filter((n) => n.includes('.flattening.') ||
                                                                 n.includes('.partial'));

const source = movie('h264-aac.mp4', [...video('320x240', 2), ...tone(2), ...x264, '-bf', '2',
                                       '-c:a', 'aac', '-shortest']);

test('H.264 and AAC are copied packet for packet, progress rising to 1.0', async () => {
  const out = join(work, 'copy');
  mkdirSync(out);
  const answer = await callOnce('mediaConversion.convertForEditing',
                                [source, join(out, 'v.mp4'), join(out, 'a.m4a'), callback('p')]);
  assert.deepEqual(answer.value, { hasAudio: true, isVideoEncoded: false });
  assert.deepEqual(framemd5(join(out, 'v.mp4'), 'v'), framemd5(source, 'v'));
  assert.deepEqual(framemd5(join(out, 'a.m4a'), 'a'), framemd5(source, 'a'));
  assert.deepEqual(streams(join(out, 'v.mp4')).streams.map((s) => s.codec_type), ['video']);
  // Video samples come in decoding order, so with B-frames their times do not always rise.
  const progress = answer.invocations.get('p');
  assert.ok(progress.every((v) => v >= 0 && v <= 1), `${progress}`);
  const sound = progress.filter((v) => v > 0.9);
  for (let i = 1; i < sound.length; i++) assert.ok(sound[i] >= sound[i - 1], `${sound}`);
  assert.ok(sound.length > 2, 'the sound phase reports');
  assert.equal(progress.at(-1), 1);
  assert.deepEqual(leftovers(out), []);
});

test('rotated H.264 comes out upright at the shown size, without a matrix, near the rate asked', async () => {
  const stored = movie('landscape.mp4', [...video('1920x1080', 3), ...x264]);
  const rotated = movie('rotated.mp4', ['-i', stored, '-c', 'copy', '-metadata:s:v:0', 'rotate=90']);
  const out = join(work, 'upright.mp4');
  const answer = await callOnce('mediaConversion.convertForEditing',
                                [rotated, out, join(work, 'upright.m4a')]);
  assert.deepEqual(answer.value, { hasAudio: false, isVideoEncoded: true });
  const [s] = streams(out).streams;
  assert.equal(s.codec_name, 'h264');
  assert.equal(s.profile, 'High');
  assert.deepEqual([s.width, s.height], [1080, 1920]);
  assert.equal(s.side_data_list, undefined, 'no display matrix');
  const rate = Number(s.bit_rate);
  assert.ok(rate > 0.6 * 7464960 && rate < 1.4 * 7464960, `bit rate ${rate}`);
  // The picture matches ffmpeg's own upright decode of the source.
  const log = psnr(rotated, out);
  assert.ok(log > 30, `PSNR ${log}`);
});

function psnr(reference, file) {
  const text = runStderr(['-i', reference, '-i', file, '-filter_complex',
                          '[0:v]scale=270:480[a];[1:v]scale=270:480[b];[a][b]psnr', '-f', 'null', '-']);
  const match = /PSNR .*average:([0-9.inf]+)/.exec(text);
  return match[1] === 'inf' ? Infinity : Number(match[1]);
}

function runStderr(args) {
  const result = spawnSync('ffmpeg', ['-nostdin', '-hide_banner', ...args], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(result.stderr);
  return result.stderr;
}

test('HEVC with PCM is encoded both ways; mono stays mono', async () => {
  const hevc = movie('hevc-pcm.mov', [...video('320x240', 1), ...tone(1, 44100), '-c:v', 'libx265',
                                      '-preset', 'ultrafast', '-x265-params', 'log-level=error',
                                      '-pix_fmt', 'yuv420p', '-c:a', 'pcm_s16le', '-shortest']);
  const v = join(work, 'hevc.mp4');
  const a = join(work, 'hevc.m4a');
  const answer = await callOnce('mediaConversion.convertForEditing', [hevc, v, a]);
  assert.deepEqual(answer.value, { hasAudio: true, isVideoEncoded: true });
  const [picture] = streams(v).streams;
  assert.deepEqual([picture.codec_name, picture.width, picture.height], ['h264', 320, 240]);
  const [sound] = streams(a).streams;
  assert.deepEqual([sound.codec_name, sound.sample_rate, sound.channels], ['aac', '48000', 1]);
  assert.ok(Math.abs(Number(streams(a).format.duration) - 1) < 0.05);
});

test('a silent source writes no sound file and leaves one already there; progress jumps to 1.0', async () => {
  const silent = movie('silent.mp4', [...video('320x240', 1), ...x264]);
  const a = join(work, 'silent.m4a');
  writeFileSync(a, 'earlier');
  const answer = await callOnce('mediaConversion.convertForEditing',
                                [silent, join(work, 'silent-v.mp4'), a, callback('p'), null]);
  assert.deepEqual(answer.value, { hasAudio: false, isVideoEncoded: false });
  assert.equal(readFileSync(a, 'utf8'), 'earlier');
  const progress = answer.invocations.get('p');
  assert.equal(progress.at(-1), 1);
  assert.ok(progress.at(-2) <= 0.9, `${progress.slice(-3)}`);
});

test('refusals: no video, an output naming the source, and an abort in the video phase', async () => {
  const sound = movie('sound.m4a', [...tone(1), '-c:a', 'aac']);
  const noVideo = await callOnce('mediaConversion.convertForEditing',
                                 [sound, join(work, 'x.mp4'), join(work, 'x.m4a')]);
  assert.deepEqual([noVideo.error.name, noVideo.error.message],
                   ['MediaConversionError', `${sound} has no video`]);
  assert.equal(existsSync(join(work, 'x.mp4')), false);

  const before = readFileSync(source);
  const same = await callOnce('mediaConversion.convertForEditing',
                              [source, source, join(work, 'y.m4a')]);
  assert.equal(same.error.name, 'MediaConversionError');
  assert.ok(same.error.message.startsWith('Converting the video failed: '), same.error.message);
  assert.deepEqual(readFileSync(source), before);

  const long = movie('long.mov', [...video('640x360', 20), '-c:v', 'libx265', '-preset',
                                  'ultrafast', '-x265-params', 'log-level=error', '-pix_fmt', 'yuv420p']);
  const out = join(work, 'aborted');
  mkdirSync(out);
  let aborted = false;
  const answer = await callOnce('mediaConversion.convertForEditing',
                                [long, join(out, 'v.mp4'), join(out, 'a.m4a'), callback('p'),
                                 signal('stop')], {
    onInvoke: (id, value, client) => {
      if (!aborted && id === 'p' && value > 0) {
        aborted = true;
        client.send(1, { t: 'abort', signalId: 'stop' });
      }
    },
  });
  assert.deepEqual([answer.error?.name, answer.error?.message], ['AbortError', 'The operation was aborted']);
  assert.deepEqual(readdirSync(out), []);
});

// HLS recordings as the recorder leaves them: fMP4 segments of 2 s beside their playlist.
function playlist(name, args) {
  const folder = join(work, name);
  mkdirSync(folder);
  ffmpeg([...args, '-f', 'hls', '-hls_segment_type', 'fmp4', '-hls_time', '2', '-hls_playlist_type',
          'vod', '-hls_fmp4_init_filename', `${name}-0000.mp4`, '-hls_segment_filename',
          join(folder, `${name}-%04d.m4s`), join(folder, `${name}.m3u8`)]);
  return { folder, path: join(folder, `${name}.m3u8`) };
}

const camera = playlist('camera', [...video('640x360', 6), ...x264, '-g', '60']);
rotateInitSegment(join(camera.folder, 'camera-0000.mp4'));

// ffmpeg's HLS muxer drops display matrices: the camera's init segment gets the matrix of a
// movie that ffmpeg wrote turned by 90 degrees (the 36 bytes after a version-0 track header's
// first 40).
function rotateInitSegment(init) {
  const plain = movie('unturned.mp4', [...video('640x360', 1), ...x264]);
  const turned = movie('turned.mp4', ['-i', plain, '-c', 'copy', '-metadata:s:v:0', 'rotate=90']);
  const matrixOf = (bytes) => bytes.indexOf('tkhd') + 4 + 40;
  const from = readFileSync(turned);
  const to = readFileSync(init);
  from.copy(to, matrixOf(to), matrixOf(from), matrixOf(from) + 36);
  writeFileSync(init, to);
}
// Negative times kept, so that the init segment's edit list declares the start-up samples.
const microphone = playlist('microphone', [...tone(6), '-c:a', 'aac', '-avoid_negative_ts', 'disabled']);

test('a rotated camera playlist flattens into an MP4 of its packets with its matrix', async () => {
  const out = join(camera.folder, 'camera.mp4');
  const answer = await callOnce('mediaConversion.flattenPlaylist', [camera.path, out, callback('p')]);
  assert.equal(answer.value, null, JSON.stringify(answer.error));
  assert.deepEqual(framemd5(out, 'v'), framemd5(camera.path, 'v'));
  const rotation = (file) => streams(file).streams[0].side_data_list?.[0]?.rotation;
  assert.equal(Math.abs(rotation(camera.path)), 90);
  assert.equal(rotation(out), rotation(camera.path));
  assert.equal(answer.invocations.get('p').at(-1), 1);
  assert.deepEqual(leftovers(camera.folder), []);

  // FFmpeg's notes on reading a playlist stay off the service's stderr, which carries its log.
  const probe = callFromCommandLine('mediaFiles.probe', [camera.path]);
  assert.equal(probe.status, 0, probe.stderr);
  assert.doesNotMatch(probe.stderr, /Protocol name not provided/);
});

test('a microphone playlist flattens into an M4A as long as the sound, start-up samples declared', async () => {
  const out = join(microphone.folder, 'mic.m4a');
  const answer = await callOnce('mediaConversion.flattenPlaylist', [microphone.path, out]);
  assert.equal(answer.value, null, JSON.stringify(answer.error));
  assert.deepEqual(payloads(framemd5(out, 'a')), payloads(framemd5(microphone.path, 'a')));
  // 6 s of tone: at most the encoder's last partial frame more, never the 1024 start-up samples.
  const duration = Number(streams(out).format.duration);
  assert.ok(duration >= 6 && duration < 6 + 1024 / 48000, `duration ${duration}`);
  const first = ffprobeJson(out, ['-show_entries', 'packet=pts,flags:packet_side_data',
                                  '-read_intervals', '%+#1']).packets[0];
  assert.equal(first.pts, -1024);
  assert.match(first.flags, /D/);
  assert.equal(first.side_data_list?.[0]?.skip_samples, 1024);
});

test('flattening refusals keep the target; a leftover or a link at the temporary name goes', async () => {
  const target = join(microphone.folder, 'kept.m4a');
  writeFileSync(target, 'earlier');
  const wav = await callOnce('mediaConversion.flattenPlaylist', [microphone.path, join(microphone.folder, 'mic.wav')]);
  assert.deepEqual([wav.error.name, wav.error.message],
                   ['MediaConversionError', 'Converting the video failed: cannot write a .wav file']);
  const videoIntoM4a = await callOnce('mediaConversion.flattenPlaylist', [camera.path, target]);
  assert.equal(videoIntoM4a.error.name, 'MediaConversionError');
  assert.equal(readFileSync(target, 'utf8'), 'earlier');

  // A link at the temporary name is removed, and the file it points to untouched.
  const victim = join(work, 'victim.txt');
  writeFileSync(victim, 'mine');
  symlinkSync(victim, join(microphone.folder, '.kept.flattening.m4a'));
  // An abort that came before the call started ends it before the target is touched.
  const abort = await callOnce('mediaConversion.flattenPlaylist',
                               [microphone.path, target, callback('p'), signal('stop', true)]);
  assert.deepEqual([abort.error?.name, abort.error?.message],
                   ['AbortError', 'The operation was aborted']);
  assert.equal(readFileSync(victim, 'utf8'), 'mine');
  assert.equal(readFileSync(target, 'utf8'), 'earlier');
  assert.deepEqual(leftovers(microphone.folder), []);

  const upper = join(camera.folder, 'camera.MOV');
  const mov = await callOnce('mediaConversion.flattenPlaylist', [camera.path, upper]);
  assert.equal(mov.value, null);
  assert.equal(ffprobeJson(upper, ['-show_entries', 'format=format_name']).format.format_name,
               'mov,mp4,m4a,3gp,3g2,mj2');
});

// A copy of the camera recording whose second media segment is named by `name` in its playlist;
// `place(folder)` puts whatever that name is to find.
function escapingPlaylist(label, name, place) {
  const folder = join(work, `escape-${label}`);
  mkdirSync(folder);
  for (const file of readdirSync(camera.folder).filter((n) => n.startsWith('camera-'))) {
    writeFileSync(join(folder, file), readFileSync(join(camera.folder, file)));
  }
  place(folder);
  const text = readFileSync(camera.path, 'utf8').replace('camera-0002.m4s', name);
  writeFileSync(join(folder, 'camera.m3u8'), text);
  return join(folder, 'camera.m3u8');
}

test('convertForEditing and flattenPlaylist refuse playlists naming files outside their folder, and a FIFO, at once', async () => {
  const outside = join(work, 'outside.m4s');
  writeFileSync(outside, readFileSync(join(camera.folder, 'camera-0002.m4s')));
  const cases = [
    ['parent', '../outside.m4s', () => {}, /names a file outside its folder/],
    ['absolute', outside, () => {}, /names a file outside its folder/],
    ['link', 'link.m4s', (f) => symlinkSync(outside, join(f, 'link.m4s')), /names a file outside its folder/],
    ['zero', 'zero.m4s', (f) => symlinkSync('/dev/zero', join(f, 'zero.m4s')), /names a file outside its folder/],
    ['fifo', 'fifo.m4s', (f) => spawnSync('mkfifo', [join(f, 'fifo.m4s')]), /fifo\.m4s/],
  ];
  for (const [label, name, place, message] of cases) {
    const playlistPath = escapingPlaylist(label, name, place);
    const out = join(work, `escape-${label}-out`);
    mkdirSync(out);
    // A read that blocks in open() never answers: the call is given a few seconds, not forever.
    for (const [method, outputs] of [['convertForEditing', ['v.mp4', 'a.m4a']], ['flattenPlaylist', ['f.mp4']]]) {
      const answer = await within(
        callOnce(`mediaConversion.${method}`, [playlistPath, ...outputs.map((o) => join(out, o))]),
        5000, { hung: true });
      const where = `${method}, ${label}`;
      assert.equal(answer.hung, undefined, `${where}: no answer within 5 s`);
      assert.ok(answer.error, `${where}: ${JSON.stringify(answer.value)}`);
      assert.match(answer.error.message, message, where);
      // The playlist is named once, not once for every layer the error passed through.
      assert.ok(answer.error.message.split(playlistPath).length <= 2, `${where}: ${answer.error.message}`);
      assert.deepEqual(readdirSync(out), [], where);
    }
  }
});

// The earlier outputs of the application stay whole whenever a conversion does not complete.
test('convertForEditing keeps the earlier outputs when a phase fails or is aborted, naming the failing track', async () => {
  const folder = join(work, 'earlier');
  mkdirSync(folder);
  const v = join(folder, 'v.mp4');
  const a = join(folder, 'a.m4a');
  const earlier = () => {
    writeFileSync(v, 'earlier video');
    writeFileSync(a, 'earlier audio');
  };
  const intact = (label) => {
    assert.equal(readFileSync(v, 'utf8'), 'earlier video', label);
    assert.equal(readFileSync(a, 'utf8'), 'earlier audio', label);
    assert.deepEqual(readdirSync(folder).sort(), ['a.m4a', 'v.mp4'], label);
  };

  // Sound of a coding nothing decodes: its sample description's tag made unknown.
  const pcm = movie('unknown-sound.mov', [...video('160x120', 2), ...tone(2), ...x264, '-c:a',
                                          'pcm_s16le', '-shortest']);
  const bytes = readFileSync(pcm);
  bytes.write('qqqq', bytes.indexOf('sowt'));
  writeFileSync(pcm, bytes);
  earlier();
  const sound = await callOnce('mediaConversion.convertForEditing', [pcm, v, a]);
  assert.equal(sound.error?.name, 'MediaConversionError');
  assert.match(sound.error.message, /^Converting the video failed: the audio track: /);
  intact('unreadable sound');

  // An abort in either phase.
  const long = movie('long-sound.mov', [...video('640x360', 20), ...tone(20), '-c:v', 'libx265',
                                        '-preset', 'ultrafast', '-x265-params', 'log-level=error',
                                        '-pix_fmt', 'yuv420p', '-c:a', 'pcm_s16le', '-shortest']);
  for (const [phase, from] of [['video', 0], ['audio', 0.9]]) {
    earlier();
    let aborted = false;
    const answer = await callOnce('mediaConversion.convertForEditing',
                                  [long, v, a, callback('p'), signal('stop')], {
      onInvoke: (id, value, client) => {
        if (!aborted && id === 'p' && value > from) {
          aborted = true;
          client.send(1, { t: 'abort', signalId: 'stop' });
        }
      },
    });
    assert.equal(answer.error?.name, 'AbortError', phase);
    intact(`an abort in the ${phase} phase`);
  }
});

// The application goes away part way through a conversion, or just as its sound is done: the
// end of halvard's input cancels the call as an abort does, up to the moment the files are moved.
// Each of 8 trials either answers (both new files in place) or leaves the earlier ones as they
// were, never one replaced by a call that cannot answer.
test('the end of input during a conversion keeps the earlier outputs', async () => {
  const folder = join(work, 'end-of-input');
  mkdirSync(folder);
  const v = join(folder, 'v.mp4');
  const a = join(folder, 'a.m4a');
  const src = movie('end-of-input.mov', [...video('640x360', 6), ...tone(6), '-c:v', 'libx265',
                                         '-preset', 'ultrafast', '-x265-params', 'log-level=error',
                                         '-pix_fmt', 'yuv420p', '-c:a', 'pcm_s16le', '-shortest']);
  let cancelled = 0;
  for (const from of [0.1, 0.4, 0.7, 0.85, 0.9, 0.95, 0.98, 0.99]) {
    writeFileSync(v, 'earlier video');
    writeFileSync(a, 'earlier audio');
    const client = new BridgeClient(halvard);
    let closed = false;
    const wake = client.wake.bind(client);
    client.wake = () => {
      const progress = client.messages.filter((e) => e.message.t === 'invoke' && e.message.callbackId === 'p');
      if (!closed && progress.some((e) => e.message.args[0] > from)) {
        closed = true;
        client.child.stdin.destroy();
      }
      wake();
    };
    client.send(1, { t: 'call', id: 1, method: 'mediaConversion.convertForEditing', args: [src, v, a, callback('p')] });
    // 'exit' can come before the last replies are read: wait for the end of the reply pipe.
    await Promise.all([client.exited, once(client.child.stdio[3], 'close')]);
    const label = `input ended past ${from}`;
    assert.deepEqual(readdirSync(folder).sort(), ['a.m4a', 'v.mp4'], label);
    if (client.messages.some((e) => e.message.t === 'result' && e.message.id === 1)) {
      assert.notEqual(readFileSync(v, 'utf8'), 'earlier video', label);
      continue;
    }
    cancelled += 1;
    assert.equal(readFileSync(v, 'utf8'), 'earlier video', label);
    assert.equal(readFileSync(a, 'utf8'), 'earlier audio', label);
  }
  assert.ok(cancelled > 0, 'the end of input came before the end of the conversion at least once');
});

test('sources without a readable video sample fail both functions, the earlier outputs intact', async () => {
  const folder = join(work, 'zero-samples');
  const plain = movie('zero-source.mp4', [...video('160x120', 1), ...x264]);
  const sources = zeroSampleSources(folder, plain, join(camera.folder, 'camera-0000.mp4'));
  const v = join(folder, 'out.mp4');
  const a = join(folder, 'out.m4a');
  for (const source of sources) {
    writeFileSync(v, 'earlier video');
    writeFileSync(a, 'earlier audio');
    const converted = await callOnce('mediaConversion.convertForEditing', [source, v, a]);
    assert.equal(converted.error?.name, 'MediaConversionError', `${source}: ${JSON.stringify(converted.value)}`);
    const flattened = await callOnce('mediaConversion.flattenPlaylist', [source, v]);
    assert.equal(flattened.error?.name, 'MediaConversionError', `${source}: ${JSON.stringify(flattened.value)}`);
    assert.match(flattened.error.message, /has no video sample that can be read$/);
    assert.equal(readFileSync(v, 'utf8'), 'earlier video', source);
    assert.equal(readFileSync(a, 'utf8'), 'earlier audio', source);
  }
  assert.deepEqual(leftovers(folder), []);
});

// The playlist's stated durations and "metadata.json" are the recorder's own account of the
// session; FFmpeg's reading of the playlist ends the last picture one nominal frame after it
// began, as the flattening did.
test('a display recording that ends on a still screen flattens as long as the recorder says', async () => {
  const folder = join(work, 'still-recording');
  const recording = await recordDisplay(folder, { movingSeconds: 2, stillSeconds: 1.5 });
  const stated = readFileSync(recording.playlist, 'utf8').split('\n')
    .filter((l) => l.startsWith('#EXTINF:')).reduce((sum, l) => sum + Number(l.slice(8).split(',')[0]), 0);
  assert.ok(Math.abs(stated * 1000 - recording.session.durationMs) < 1, `${stated} s, ${recording.session.durationMs} ms`);
  const out = join(work, 'still.mp4');
  const answer = await callOnce('mediaConversion.flattenPlaylist', [recording.playlist, out]);
  assert.equal(answer.value, null, JSON.stringify(answer.error));
  const [flat] = ffprobeJson(out, ['-show_entries', 'stream=duration']).streams;
  assert.ok(Math.abs(Number(flat.duration) - stated) < 0.002, `flattened ${flat.duration} s, stated ${stated} s`);
  // Every picture where the recorder put it, the last one standing until the session's end.
  const times = (file) => ffprobeJson(file, ['-select_streams', 'v', '-show_entries', 'packet=pts_time'])
    .packets.map((p) => Number(p.pts_time));
  const recorded = times(recording.playlist);
  const flattened = times(out);
  assert.equal(flattened.length, recorded.length);
  flattened.forEach((t, i) => assert.ok(Math.abs(t - recorded[i]) < 1e-4, `frame ${i}: ${t} against ${recorded[i]}`));
  // The recorder repeats a still picture once a second: the last one stands for about half of
  // that, far more than a frame.
  assert.ok(stated - flattened.at(-1) > 0.2, `the still picture lasts ${stated - flattened.at(-1)} s`);
});

// Both outputs are looked at before a sample is read: one that could not take its file (a folder,
// a file of mode 0444 or a folder of mode 0555 for a user without root's capabilities, a missing
// folder) fails the call at once, and the earlier files, the other output's among them, stay as
// they were.
test('an output that cannot take its file fails a conversion before any sample and leaves both outputs as they were', async () => {
  const folder = join(work, 'unfit');
  mkdirSync(folder);
  const v = join(folder, 'v.mp4');
  const a = join(folder, 'a.m4a');
  const readOnly = join(folder, 'read-only.m4a');
  const dir = join(folder, 'dir.m4a');
  const missing = join(folder, 'missing', 'a.m4a');
  const locked = join(folder, 'locked');
  mkdirSync(dir);
  mkdirSync(locked, { mode: 0o555 });
  writeFileSync(readOnly, 'earlier read-only');
  chmodSync(readOnly, 0o444);
  const names = ['a.m4a', 'dir.m4a', 'locked', 'read-only.m4a', 'v.mp4'];
  const cases = [
    [dir, undefined, `${dir}: Is a directory`],
    [readOnly, capless, `${readOnly}: Permission denied`],
    [missing, undefined, `${join(folder, 'missing')}: No such file or directory (the folder of ${missing})`],
    [join(locked, 'a.m4a'), capless, `${locked}: Permission denied (the folder of ${join(locked, 'a.m4a')})`],
  ];
  for (const [target, command, message] of cases) {
    writeFileSync(v, 'earlier video');
    writeFileSync(a, 'earlier audio');
    const conversion = await callOnce('mediaConversion.convertForEditing', [source, v, target, callback('p')],
                                      { command });
    const flattening = await callOnce('mediaConversion.flattenPlaylist', [microphone.path, target, callback('p')],
                                      { command });
    for (const [label, answer] of [['convertForEditing', conversion], ['flattenPlaylist', flattening]]) {
      assert.deepEqual([answer.error?.name, answer.error?.message], ['PlatformError', message], `${label} ${target}`);
      assert.equal(answer.invocations.get('p'), undefined, `${label} ${target}: no progress`);
    }
    assert.equal(readFileSync(v, 'utf8'), 'earlier video', target);
    assert.equal(readFileSync(a, 'utf8'), 'earlier audio', target);
    assert.equal(readFileSync(readOnly, 'utf8'), 'earlier read-only', target);
    assert.deepEqual([readdirSync(folder).sort(), readdirSync(dir)], [names, []], target);
  }
  // Writable earlier files are replaced, both of them, by the same user.
  const answer = await callOnce('mediaConversion.convertForEditing', [source, v, a], { command: capless });
  assert.deepEqual(answer.value, { hasAudio: true, isVideoEncoded: false }, JSON.stringify(answer.error));
  assert.deepEqual(streams(v).streams.map((s) => s.codec_name), ['h264']);
  assert.deepEqual(streams(a).streams.map((s) => s.codec_name), ['aac']);
  assert.deepEqual(readdirSync(folder).sort(), names);
});
