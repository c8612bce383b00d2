// The audioComposition group played from Node over the real pipes: mixes made by composeAudioMix,
// movies made by muxVideoWithAudio from segments encoded by ffmpeg/libx264 and tones made by sox,
// checked with ffprobe, ffmpeg's packet hashes and decoder, and sox's band levels.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { AnalysisService, callback, capless, signal, run, work, ffmpegFile, ffprobeJson, within } from
  '../../MediaFiles/tests/analysisClient.mjs';
import { callFromCommandLine, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';
import { zeroSampleSources } from '../../MediaConversion/tests/zeroSampleSources.mjs';

const service = new AnalysisService();
after(() => service.end());

const kPrefix = 'Putting the audio beside the video failed: ';

// H.264 segments with B-frames, as an export encodes them side by side.
function segment(name, seconds, size = '320x240', x264 = []) {
  return ffmpegFile(name, ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30`, '-t', `${seconds}`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '2', '-pix_fmt', 'yuv420p', ...x264]);
}

function tone(name, seconds, frequency) {
  const file = join(work, name);
  run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', '2', file, 'synth', `${seconds}`, 'sine',
    `${frequency}`, 'vol', '0.4']);
  return file;
}

const seg1 = segment('seg1.mp4', 2);
const seg2 = segment('seg2.mp4', 3);
const a440 = tone('a440.wav', 5, 440);
const b880 = tone('b880.wav', 20, 880);

function mixSegment(path, extra = {}) {
  return { path, track: 'voiceover', fromMs: 0, insertAtMs: 0, speed: 1, volume: 1, ...extra };
}

function streams(file) {
  return ffprobeJson(file, ['-show_entries',
    'stream=codec_type,codec_name,sample_rate,channels,bit_rate,duration']).streams;
}

// The last column of ffmpeg's framemd5 of one stream's packets: their data's hashes, in order.
function packetHashes(file, stream) {
  const text = run('ffmpeg', ['-v', 'error', '-i', file, '-map', `0:${stream}`, '-c', 'copy',
    '-f', 'framemd5', '-'], { encoding: 'utf8' });
  return text.split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split(',').pop().trim());
}

function decodesCleanly(file) {
  const result = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
  return result.status === 0 && result.stderr.length === 0;
}

// The RMS level of one band of the sound between two times (mono mix of the channels).
function bandLevel(file, fromS, toS, low, high) {
  const wav = run('ffmpeg', ['-v', 'error', '-ss', `${fromS}`, '-t', `${toS - fromS}`, '-i', file,
    '-map', '0:a', '-ac', '1', '-f', 'wav', '-']);
  const result = spawnSync('sox', ['-t', 'wav', '-', '-n', 'sinc', `${low}-${high}`, 'stat'],
    { input: wav, encoding: 'utf8' });
  return Number(/RMS\s+amplitude:\s+([0-9.e-]+)/.exec(result.stderr)[1]);
}

function leftovers(folder, stem) {
  return readdirSync(folder).filter((n) => n.startsWith(`.${stem}.`));
}

async function progressOf(method, args, id) {
  const answer = await service.call(method, args);
  return { answer, values: service.invocations(id) };
}

// The mix of a 5 s tone as AAC of exactly 5 s: what the export muxes beside its video.
const mix = join(work, 'mix.m4a');
const mixed = await service.call('audioComposition.composeAudioMix',
  [[mixSegment(a440)], mix, 'aac', 5000]);

test('composeAudioMix writes Apple Lossless by default, AAC at 192 kb/s, and exactly durationMs', async () => {
  assert.deepEqual(mixed, { value: null });
  const [aac] = streams(mix);
  assert.equal(aac.codec_name, 'aac');
  assert.equal(aac.sample_rate, '48000');
  assert.equal(aac.channels, 2);
  assert.ok(Math.abs(Number(aac.bit_rate) - 192000) < 8000, aac.bit_rate);
  assert.ok(Math.abs(Number(aac.duration) - 5) < 0.03, aac.duration);

  // The encoder's own statistics stay off the service's stderr, which carries its log.
  const quiet = join(work, 'quiet.m4a');
  const call = callFromCommandLine('audioComposition.composeAudioMix',
    [[mixSegment(a440)], quiet, 'aac', 1000]);
  assert.equal(call.status, 0, call.stderr);
  assert.doesNotMatch(call.stderr, /Qavg/);

  const lossless = join(work, 'lossless.m4a');
  const { answer, values } = await progressOf('audioComposition.composeAudioMix',
    [[mixSegment(a440)], lossless, null, 10000, callback('compose', 'onProgress')], 'compose');
  assert.deepEqual(answer, { value: null });
  assert.equal(streams(lossless)[0].codec_name, 'alac');
  const pcm = run('ffmpeg', ['-v', 'error', '-i', lossless, '-f', 's16le', '-']);
  assert.equal(pcm.length / 4, 480000);
  // The writer's own steps, passed on unchanged: rising, ending with one 1.
  assert.ok(values.length > 2);
  assert.deepEqual(values.slice().sort((x, y) => x - y), values);
  assert.equal(values.at(-1), 1);
  assert.equal(values.filter((v) => v === 1).length, 1);
});

test('composeAudioMix refuses bad input with AudioCompositionError and writes nothing', async () => {
  const output = join(work, 'refused.m4a');
  const missing = join(work, 'missing.wav');
  const cases = [
    [[[mixSegment(missing)], output], `Cannot read the audio of ${missing}: no such file`],
    [[[mixSegment(a440)], output, 'aac', 1e16], 'durationMs must lie within 0 to 86400000 ms (a day)'],
    [[[mixSegment(a440)], output, 'aac', -1e16], 'durationMs must lie within 0 to 86400000 ms (a day)'],
  ];
  for (const [args, message] of cases) {
    const { error } = await service.call('audioComposition.composeAudioMix', args);
    assert.deepEqual([error.name, error.message], ['AudioCompositionError', message]);
  }
  const undecodable = await service.call('audioComposition.composeAudioMix',
    [[mixSegment(a440)], output, 'flac']);
  assert.ok(undecodable.error, 'an unknown format fails the decoding');
  assert.notEqual(undecodable.error.name, 'AudioCompositionError');
  assert.equal(existsSync(output), false);
  assert.deepEqual(leftovers(work, 'refused'), []);
});

// A mix is written the whole length before it answers: 1e12 ms (31 years) never answered and
// filled the disk until aborted. Lengths past a day, or below 0, are refused before any file is
// made, at once.
test('composeAudioMix refuses a durationMs past a day, or below 0, at once and writes nothing', async () => {
  const output = join(work, 'endless.m4a');
  for (const durationMs of [1e12, 86_400_001, -1, -0.5]) {
    const answer = await within(
      service.call('audioComposition.composeAudioMix', [[mixSegment(a440)], output, 'aac', durationMs]),
      5000, { late: true });
    assert.equal(answer.late, undefined, `${durationMs}: no answer within 5 s`);
    assert.deepEqual([answer.error?.name, answer.error?.message],
      ['AudioCompositionError', 'durationMs must lie within 0 to 86400000 ms (a day)'], String(durationMs));
    assert.equal(existsSync(output), false);
    assert.deepEqual(leftovers(work, 'endless'), []);
  }
  const { error } = await service.call('audioComposition.composeAudioMix', [[mixSegment(a440)], output, 'aac', 250]);
  assert.equal(error, undefined);
  assert.ok(existsSync(output));
});

test('two segments and the AAC mix join into one MP4 with the index first and the packets unchanged', async () => {
  const output = join(work, 'joined.mp4');
  const { answer, values } = await progressOf('audioComposition.muxVideoWithAudio',
    [[seg1, seg2], [mix], output, null, callback('join', 'onProgress')], 'join');
  assert.deepEqual(answer, { value: null });
  assert.deepEqual(streams(output).map((s) => s.codec_name), ['h264', 'aac']);
  const bytes = readFileSync(output);
  assert.ok(bytes.indexOf('moov') < bytes.indexOf('mdat'), 'moov comes before mdat');

  const frames = ffprobeJson(output, ['-select_streams', 'v', '-show_entries', 'frame=pts_time'])
    .frames.map((f) => Number(f.pts_time));
  assert.equal(frames.length, 150);
  assert.equal(frames[0], 0);
  assert.equal(frames[60], 2);
  // Decode times run on one frame apart over both segments, from minus the reordering delay.
  const dts = ffprobeJson(output, ['-select_streams', 'v', '-show_entries', 'packet=dts_time'])
    .packets.map((p) => Number(p.dts_time));
  assert.ok(dts.every((t, i) => Math.abs(t - (i - 2) / 30) < 1e-4), JSON.stringify(dts.slice(0, 4)));
  assert.deepEqual(packetHashes(output, 'v'), [...packetHashes(seg1, 'v'), ...packetHashes(seg2, 'v')]);
  assert.deepEqual(packetHashes(output, 'a'), packetHashes(mix, 'a'));
  // The priming travels with the packets: the track decodes to the mix's very samples.
  assert.ok(run('ffmpeg', ['-v', 'error', '-i', output, '-map', '0:a', '-f', 's16le', '-'])
    .equals(run('ffmpeg', ['-v', 'error', '-i', mix, '-f', 's16le', '-'])));
  assert.ok(decodesCleanly(output));

  assert.ok(values.length >= 150);
  assert.ok(values.every((v) => v >= 0 && v <= 1));
  assert.equal(values.at(-1), 1);
  assert.equal(values.filter((v) => v === 1).length, 1, 'only the end reports 1');
  assert.deepEqual(leftovers(work, 'joined'), []);

  // The muxer's notes on moving the index stay off the service's stderr, which carries its log.
  const call = callFromCommandLine('audioComposition.muxVideoWithAudio',
    [[seg1], [mix], join(work, 'quiet.mp4')]);
  assert.equal(call.status, 0, call.stderr);
  assert.doesNotMatch(call.stderr, /second pass/);
});

test('audio files are summed to the video length: AAC in an MP4, 24-bit PCM in a QuickTime movie', async () => {
  const video = segment('ten.mp4', 10);
  const output = join(work, 'summed.mp4');
  assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
    [[video], [a440, b880], output]), { value: null });
  const [v, a] = streams(output);
  assert.equal(v.codec_name, 'h264');
  assert.deepEqual([a.codec_name, a.sample_rate, a.channels], ['aac', '48000', 2]);
  assert.ok(Math.abs(Number(a.duration) - 10) < 0.05, a.duration);
  assert.ok(Math.abs(Number(a.bit_rate) - 192000) < 8000, a.bit_rate);
  assert.ok(decodesCleanly(output));
  // Both tones before 5 s, summed at their own levels; only the 880 Hz one after.
  // (A 0.4 tone has an RMS level of 0.28; the bands' filters pass most of it.)
  assert.ok(bandLevel(output, 1, 4, 300, 600) > 0.15);
  assert.ok(bandLevel(output, 1, 4, 700, 1100) > 0.15);
  assert.ok(bandLevel(output, 6, 9.5, 300, 600) < 0.03);
  assert.ok(bandLevel(output, 6, 9.5, 700, 1100) > 0.15);

  const movie = join(work, 'summed.MOV');
  assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
    [[video], [a440, b880], movie, 'pcm']), { value: null });
  const pcm = streams(movie)[1];
  assert.deepEqual([pcm.codec_name, pcm.sample_rate, pcm.channels], ['pcm_s24le', '48000', 2]);
  assert.ok(Math.abs(Number(pcm.duration) - 10) < 0.01, pcm.duration);
  assert.match(ffprobeJson(movie, ['-show_entries', 'format=format_name']).format.format_name, /mov/);

  // A silent movie: no audio file, no audio track.
  const silent = join(work, 'silent.mp4');
  assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
    [[video], [], silent]), { value: null });
  assert.deepEqual(streams(silent).map((s) => s.codec_type), ['video']);
});

test('a WAV cut in the middle of a frame mixes and muxes with its whole frames', async () => {
  const whole = readFileSync(tone('to-cut.wav', 2, 660));
  for (const cut of [1, 2, 3]) {
    const file = join(work, `cut-${cut}.wav`);
    writeFileSync(file, whole.subarray(0, whole.length - cut));
    const mixed = join(work, `cut-${cut}.m4a`);
    assert.deepEqual(await service.call('audioComposition.composeAudioMix',
      [[mixSegment(file)], mixed, 'aac']), { value: null }, file);
    assert.ok(Math.abs(Number(streams(mixed)[0].duration) - 2) < 0.03, file);
    const output = join(work, `cut-${cut}.mp4`);
    assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
      [[seg1], [file], output]), { value: null }, file);
    assert.ok(bandLevel(output, 0.5, 1.5, 500, 800) > 0.15, file);
  }
});

test('a single file whose track starts at 0.5 s is presented from 0, its sound start plus duration long', async () => {
  const late = ffmpegFile('late.mp4', ['-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30', '-t', '2',
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-output_ts_offset', '0.5']);
  const output = join(work, 'late-out.mp4');
  assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
    [[late], [b880], output]), { value: null });
  const frames = ffprobeJson(output, ['-select_streams', 'v', '-show_entries', 'frame=pts_time'])
    .frames.map((f) => Number(f.pts_time));
  assert.equal(frames[0], 0);
  assert.ok(Math.abs(Number(streams(output)[1].duration) - 2.5) < 0.03);
});

test('the HLS playlist of a recording is read as one movie', async () => {
  const folder = join(work, 'recording');
  mkdirSync(folder);
  const playlist = join(folder, 'display-0.m3u8');
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=30', '-t', '3',
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-f', 'hls',
    '-hls_segment_type', 'fmp4', '-hls_time', '1', '-hls_playlist_type', 'vod', playlist]);
  const output = join(work, 'from-recording.mp4');
  assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
    [[playlist], [mix], output]), { value: null });
  const [v, a] = streams(output);
  assert.deepEqual([v.codec_name, a.codec_name], ['h264', 'aac']);
  assert.ok(Math.abs(Number(v.duration) - 3) < 0.05, v.duration);
  assert.equal(packetHashes(output, 'v').length, 90);
  assert.ok(decodesCleanly(output));
});

test('muxVideoWithAudio failures name their cause, leave an existing output untouched and nothing beside it', async () => {
  const folder = join(work, 'failures');
  mkdirSync(folder);
  const output = join(folder, 'movie.mp4');
  writeFileSync(output, 'earlier export');
  const small = segment('small.mp4', 2, '160x120');
  const cavlc = segment('cavlc.mp4', 2, '320x240', ['-x264-params', 'cabac=0']);
  const cases = [
    [[[], [mix], output], 'no video'],
    [[[seg1, small], [mix], output], 'the video segments are in different formats'],
    [[[seg1, cavlc], [mix], output], "the video segments' H.264 parameter sets differ under one id"],
    [[[a440], [], output], `${a440} has no video`],
    [[[seg1], [mix], output, 'pcm'], '24-bit PCM audio needs a .mov output'],
  ];
  for (const [args, detail] of cases) {
    const { error } = await service.call('audioComposition.muxVideoWithAudio', args);
    assert.deepEqual([error.name, error.message], ['AudioCompositionError', kPrefix + detail]);
  }
  const noAudio = await service.call('audioComposition.muxVideoWithAudio', [[seg1], [seg2], output]);
  assert.deepEqual([noAudio.error.name, noAudio.error.message],
                   ['AudioCompositionError', `Cannot read the audio of ${seg2}`]);
  assert.equal(readFileSync(output, 'utf8'), 'earlier export');
  assert.deepEqual(leftovers(folder, 'movie'), []);
});

test('a video without one readable sample fails the mux and leaves the earlier movie', async () => {
  const folder = join(work, 'zero-samples');
  const recording = join(folder, 'recording');
  mkdirSync(recording, { recursive: true });
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=30', '-t', '1',
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-f', 'hls',
    '-hls_segment_type', 'fmp4', '-hls_playlist_type', 'vod', join(recording, 'display-0.m3u8')]);
  const sources = zeroSampleSources(folder, segment('zero-source.mp4', 1),
    join(recording, 'init.mp4'));
  const output = join(folder, 'movie.mp4');
  writeFileSync(output, 'earlier export');
  for (const source of sources) {
    const { error } = await service.call('audioComposition.muxVideoWithAudio', [[source], [mix], output]);
    assert.deepEqual([error?.name, error?.message],
      ['AudioCompositionError', `${kPrefix}${source} has no video sample that can be read`]);
  }
  assert.equal(readFileSync(output, 'utf8'), 'earlier export');
  assert.deepEqual(leftovers(folder, 'movie'), []);
});

test('a writer that fails part way (the file size limit) fails the mux and ends both pumps', () => {
  const folder = join(work, 'limited');
  mkdirSync(folder);
  const output = join(folder, 'movie.mp4');
  writeFileSync(output, 'earlier movie');
  const args = JSON.stringify([[seg1, seg2], [a440, b880], output]);
  // 40 KiB of file at most; the write past it fails with EFBIG instead of a signal.
  const result = spawnSync('bash', ['-c', `trap '' XFSZ; ulimit -f 40; exec "$0" call \
    audioComposition.muxVideoWithAudio "$1"`, halvard, args], { encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 1, result.stderr);
  assert.match(result.stderr, /Writing failed: an (audio|video) sample was refused: the writer failed \(.*File too large/);
  assert.equal(readFileSync(output, 'utf8'), 'earlier movie');
  assert.deepEqual(readdirSync(folder), ['movie.mp4']);
});

test('an abort ends either call with AbortError, the output untouched and no temporary file', async () => {
  const folder = join(work, 'aborts');
  mkdirSync(folder);
  const movie = join(folder, 'movie.mp4');
  const sound = join(folder, 'sound.m4a');
  writeFileSync(movie, 'earlier movie');
  writeFileSync(sound, 'earlier sound');

  const muxed = await service.call('audioComposition.muxVideoWithAudio',
    [[seg1, seg2], [a440, b880], movie, 'aac', null, signal('mux', true)]);
  assert.equal(muxed.error.name, 'AbortError');

  // A long movie aborted while its samples are pumped.
  const long = segment('long.mp4', 120, '160x120', ['-preset', 'ultrafast']);
  const muxId = service.send('audioComposition.muxVideoWithAudio',
    [[long], [b880, a440], movie, 'aac', callback('muxing', 'onProgress'), signal('muxing')]);
  await service.client.next(1, (m) => m.t === 'invoke' && m.callbackId === 'muxing', 'a mux step');
  service.abort('muxing');
  const pumped = await service.answer(muxId);
  assert.equal(pumped.error.name, 'AbortError');
  assert.ok(!service.invocations('muxing').includes(1));

  // A long mix aborted once it has begun writing.
  const id = service.send('audioComposition.composeAudioMix',
    [[mixSegment(a440)], sound, 'apple-lossless', 3600000, callback('long', 'onProgress'),
      signal('compose')]);
  await service.client.next(1, (m) => m.t === 'invoke' && m.callbackId === 'long', 'a progress step');
  service.abort('compose');
  const composed = await service.answer(id);
  assert.equal(composed.error.name, 'AbortError');
  assert.ok(!service.invocations('long').includes(1));

  assert.equal(readFileSync(movie, 'utf8'), 'earlier movie');
  assert.equal(readFileSync(sound, 'utf8'), 'earlier sound');
  assert.deepEqual(readdirSync(folder).sort(), ['movie.mp4', 'sound.m4a']);
});

test('a stale temporary file of the fixed name is cleared, a folder of that name is left alone', async () => {
  const folder = join(work, 'stale');
  mkdirSync(folder);
  writeFileSync(join(folder, '.talk.muxing.mp4'), 'stale');
  mkdirSync(join(folder, '.clip.muxing.mp4'));
  for (const name of ['talk.mp4', 'clip.mp4']) {
    assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
      [[seg1], [mix], join(folder, name)]), { value: null });
  }
  assert.deepEqual(readdirSync(folder).sort(), ['.clip.muxing.mp4', 'clip.mp4', 'talk.mp4']);
});

// The output is looked at before anything is read: one that could not take the file (a folder, a
// file of mode 0444 for a user without root's capabilities, a missing folder) fails the call at
// once, and the earlier files stay as they were with nothing beside them. The errors are those the
// late failures gave: the move's for the target, and for a mix the making of its file's for the
// folder.
test('an output that cannot take its file fails a mux or a mix before any work and stays as it was', async () => {
  const folder = join(work, 'unfit');
  mkdirSync(folder);
  const readOnly = join(folder, 'read-only.mp4');
  const dir = join(folder, 'dir.mp4');
  const missing = join(folder, 'missing', 'out.mp4');
  mkdirSync(dir);
  writeFileSync(readOnly, 'earlier read-only');
  chmodSync(readOnly, 0o444);
  const names = ['dir.mp4', 'read-only.mp4'];
  const unprivileged = new AnalysisService(capless);
  try {
    const cases = [
      [dir, service, `${dir}: Is a directory`],
      [readOnly, unprivileged, `${readOnly}: Permission denied`],
      [missing, service, `${join(folder, 'missing')}: No such file or directory (the folder of ${missing})`,
        'AudioCompositionError', 'Writing the mix failed: '],
    ];
    let id = 0;
    for (const [target, halvard, message, mixName = 'PlatformError', mixPrefix = ''] of cases) {
      for (const [method, args, name, prefix] of [
        ['audioComposition.muxVideoWithAudio', [[seg1], [mix], target, null], 'PlatformError', ''],
        ['audioComposition.composeAudioMix', [[mixSegment(a440)], target, 'aac', 5000], mixName, mixPrefix]]) {
        const progress = `unfit-${id++}`;
        const answer = await halvard.call(method, [...args, callback(progress, 'onProgress')]);
        assert.deepEqual([answer.error?.name, answer.error?.message], [name, prefix + message], `${method} ${target}`);
        assert.deepEqual(halvard.invocations(progress), [], `${method} ${target}: no progress`);
        assert.equal(readFileSync(readOnly, 'utf8'), 'earlier read-only');
        assert.deepEqual([readdirSync(folder).sort(), readdirSync(dir)], [names, []], `${method} ${target}`);
      }
    }
    // A writable earlier file is replaced by the same user.
    const writable = join(folder, 'writable.mp4');
    writeFileSync(writable, 'earlier');
    assert.deepEqual(await unprivileged.call('audioComposition.muxVideoWithAudio', [[seg1], [mix], writable]),
                     { value: null });
    assert.deepEqual(streams(writable).map((s) => s.codec_name), ['h264', 'aac']);
    assert.deepEqual(readdirSync(folder).sort(), [...names, 'writable.mp4']);
  } finally {
    await unprivileged.end();
  }
});
