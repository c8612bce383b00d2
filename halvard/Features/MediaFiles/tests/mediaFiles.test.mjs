// The mediaFiles group played over the real pipes against one halvard, on files made by ffmpeg,
// sox and ImageMagick and checked with ffprobe, soxi, identify and ffmpeg's own decoding.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { AnalysisService, capless, ffmpegFile, ffprobeJson, float32Values, run, signal, work } from
  './analysisClient.mjs';

const service = new AnalysisService();
after(() => service.end());

const movie = ffmpegFile('movie.mp4', [
  '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080:r=30:d=1', '-f', 'lavfi', '-i', 'sine=f=440:d=1',
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']);
// Stored 320 x 240 with a red top-left quarter, shown turned by 90 degrees.
const stored = ffmpegFile('stored.mp4', [
  '-f', 'lavfi', '-i', 'color=c=blue:s=320x240:r=25:d=1,drawbox=x=0:y=0:w=160:h=120:c=red:t=fill',
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p']);
const rotated = ffmpegFile('rotated.mp4', ['-i', stored, '-c', 'copy', '-metadata:s:v:0', 'rotate=90']);
const silentMovie = stored;
const audioOnly = ffmpegFile('sound.m4a', ['-f', 'lavfi', '-i', 'sine=f=440:d=2', '-c:a', 'aac']);
const gif = join(work, 'anim.gif');
run('convert', ['-delay', '10', '-size', '40x30', 'xc:red', 'xc:blue', gif]);

function pngOf(value) {
  const [tag, payload] = value;
  assert.equal(tag, '$$tellaric:EncodedImage');
  const [bytesTag, base64] = payload.bytes;
  assert.equal(bytesTag, '$$tellaric:bytes');
  const file = join(work, `frame-${Math.random()}.png`);
  writeFileSync(file, Buffer.from(base64, 'base64'));
  return { payload, file };
}

function identifySize(file) {
  return run('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).trim();
}

function rgbOf(file, extra = []) {
  return run('ffmpeg', ['-v', 'error', '-i', file, ...extra, '-frames:v', '1', '-f', 'rawvideo',
                        '-pix_fmt', 'rgb24', '-']);
}

test('probe agrees with ffprobe and leaves out what a file does not have', async () => {
  for (const file of [movie, rotated, audioOnly, gif, silentMovie]) {
    const { value } = await service.call('mediaFiles.probe', [file]);
    const probe = ffprobeJson(file, ['-show_streams', '-show_format']);
    const video = probe.streams.find((s) => s.codec_type === 'video');
    assert.equal(value.hasAudio, probe.streams.some((s) => s.codec_type === 'audio'), file);
    if (!video) {
      assert.deepEqual(Object.keys(value).sort(), ['durationMs', 'hasAudio'], file);
    } else {
      const turned = (video.side_data_list ?? []).some((d) => Math.abs(d.rotation ?? 0) === 90) ||
        video.tags?.rotate === '90';
      assert.deepEqual([value.widthPx, value.heightPx],
                       turned ? [video.height, video.width] : [video.width, video.height], file);
      if (file !== gif) {
        const [num, den] = video.r_frame_rate.split('/').map(Number);
        assert.ok(Math.abs(value.framesPerSecond - num / den) < 1e-6, file);
      }
    }
    if (file !== gif) {
      assert.ok(Math.abs(value.durationMs - Number(probe.format.duration) * 1000) < 50, file);
    }
  }
  const missing = join(work, 'missing.mp4');
  const answer = await service.call('mediaFiles.probe', [missing]);
  assert.equal(answer.error.message, `${missing} cannot be read: no such file`);
});

test('getVideoFrame gives upright PNGs, scaled down only', async () => {
  const small = await service.call('mediaFiles.getVideoFrame', [movie, 500, 180]);
  const { payload, file } = pngOf(small.value);
  assert.equal(identifySize(file), '320 180');
  assert.deepEqual([payload.widthPx, payload.heightPx, payload.mimeType], [320, 180, 'image/png']);

  const upright = await service.call('mediaFiles.getVideoFrame', [rotated, null, 1000]);
  const frame = pngOf(upright.value).file;
  assert.equal(identifySize(frame), '240 320');
  // ffmpeg turns the picture by the same display matrix when it decodes.
  const ours = rgbOf(frame);
  const theirs = rgbOf(rotated);
  assert.equal(ours.length, theirs.length);
  let differing = 0;
  for (let i = 0; i < ours.length; i++) if (Math.abs(ours[i] - theirs[i]) > 40) differing++;
  assert.ok(differing < ours.length * 0.02, `${differing} of ${ours.length} bytes differ`);

  // Between frames 10 and 11 (at 30 per second) the answer is frame 11, never frame 10.
  const between = await service.call('mediaFiles.getVideoFrame', [movie, 340, 180]);
  const answer = rgbOf(pngOf(between.value).file);
  const frameN = (n) => rgbOf(movie, ['-vf', `select=eq(n\\,${n}),scale=320:180:flags=area`]);
  const distance = (a, b) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]), 0);
  assert.ok(distance(answer, frameN(11)) < distance(answer, frameN(10)));

  const late = await service.call('mediaFiles.getVideoFrame', [movie, 5000, 100]);
  assert.ok(late.error, 'no frame lies at or after the end');
  const noHeight = await service.call('mediaFiles.getVideoFrame', [movie]);
  assert.ok(noHeight.error, 'heightPx has no default');
});

test('writeWav writes mono 16-bit PCM at the rate, the mix of both channels', async () => {
  // Left silent, right a tone: the first channel alone would be silence.
  const stereo = ffmpegFile('stereo.m4a', [
    '-f', 'lavfi', '-i', 'sine=f=440:d=2:sample_rate=44100', '-af', 'pan=stereo|c0=0*c0|c1=c0',
    '-ar', '44100', '-c:a', 'aac']);
  const folder = join(work, 'wav');
  mkdirSync(folder);
  const output = join(folder, 'speech.wav');
  writeFileSync(output, 'an earlier file');
  const answer = await service.call('mediaFiles.writeWav', [stereo, output]);
  assert.deepEqual(answer, { value: null });
  assert.deepEqual(readdirSync(folder), ['speech.wav']);
  const info = run('soxi', [output], { encoding: 'utf8' });
  assert.match(info, /Channels\s*: 1/);
  assert.match(info, /Sample Rate\s*: 16000/);
  assert.match(info, /Precision\s*: 16-bit/);
  const header = readFileSync(output);
  assert.equal(header.toString('ascii', 0, 4), 'RIFF');
  assert.equal(header.toString('ascii', 8, 12), 'WAVE');
  const fmt = header.indexOf('fmt ') + 8;
  assert.deepEqual([header.readUInt16LE(fmt), header.readUInt16LE(fmt + 2), header.readUInt32LE(fmt + 4),
                    header.readUInt32LE(fmt + 8), header.readUInt16LE(fmt + 12), header.readUInt16LE(fmt + 14)],
                   [1, 1, 16000, 32000, 2, 16]);
  // ffmpeg's tone has an RMS of 0.088; the first channel alone would be silence.
  const level = rmsOf(output);
  assert.ok(level > 0.04 && level < 0.1, `the mix has the right channel's sound: RMS ${level}`);
  const duration = Number(run('soxi', ['-D', output], { encoding: 'utf8' }));
  assert.ok(Math.abs(duration - 2) < 0.1, `${duration} s`);
});

function rmsOf(file) {
  const samples = run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'f32le', '-']);
  const values = new Float32Array(samples.buffer, samples.byteOffset, samples.length / 4);
  let sum = 0;
  for (const v of values) sum += v * v;
  return Math.sqrt(sum / values.length);
}

test('writeWav aborted or failing leaves the output as it was and nothing beside it', async () => {
  const long = join(work, 'long.wav');
  run('sox', ['-D', '-n', '-r', '44100', '-b', '16', '-c', '2', long, 'synth', '300', 'sine', '440']);
  const folder = join(work, 'aborted');
  mkdirSync(folder);
  const output = join(folder, 'out.wav');
  writeFileSync(output, 'an earlier file');
  const id = service.send('mediaFiles.writeWav', [long, output, 16000, signal('wav')]);
  service.abort('wav');
  const answer = await service.answer(id);
  assert.equal(answer.error?.name, 'AbortError');
  assert.equal(answer.error.message, 'The operation was aborted');
  const failures = [
    [join(work, 'missing.m4a'), output, 16000],
    [long, output, 0],
    [long, join(folder, 'out.mp3'), 16000],
  ];
  for (const args of failures) {
    const failed = await service.call('mediaFiles.writeWav', args);
    assert.ok(failed.error, JSON.stringify(args));
  }
  assert.deepEqual(readdirSync(folder), ['out.wav']);
  assert.equal(readFileSync(output, 'utf8'), 'an earlier file');
});

test('writeWav refuses an output that names its source, by any spelling', async () => {
  const source = ffmpegFile('own-source.wav', ['-f', 'lavfi', '-i', 'sine=f=440:d=1:r=48000']);
  const before = readFileSync(source);
  const link = join(work, 'own-source-link.wav');
  run('ln', ['-s', source, link]);
  for (const output of [source, join(work, '.', 'own-source.wav'), link]) {
    const { error } = await service.call('mediaFiles.writeWav', [source, output]);
    assert.deepEqual([error?.name, error?.message],
      ['MediaError', `Writing failed: the output ${output} names the source ${source}`], output);
  }
  assert.ok(readFileSync(source).equals(before));
});

test('getAudioWaveform: one level per output sample, silent seconds out of the scale', async () => {
  // 20 s of digital silence, then a second at 0.5 and one at 0.25 of full scale.
  const take = join(work, 'take.wav');
  const parts = [['trim', '0', '20'], ['synth', '1', 'sine', '440', 'vol', '0.5'],
                 ['synth', '1', 'sine', '440', 'vol', '0.25']].map((effects, i) => {
    const part = join(work, `part${i}.wav`);
    run('sox', ['-D', '-n', '-r', '16000', '-b', '16', '-c', '1', part, ...effects]);
    return part;
  });
  run('sox', ['-D', ...parts, take]);
  const { value } = await service.call('mediaFiles.getAudioWaveform', [take, 16000]);
  const levels = float32Values(value);
  const reference = run('ffmpeg', ['-v', 'error', '-i', take, '-ac', '1', '-ar', '16000', '-f', 'f32le', '-']);
  assert.equal(levels.length, reference.length / 4);
  const peakOf = (from, to) => levels.slice(from * 16000, to * 16000).reduce((m, v) => Math.max(m, v), 0);
  assert.equal(peakOf(0, 20), 0);
  // With the 20 silent seconds counted, the quiet second would set the scale and clip to 1.
  assert.ok(Math.abs(peakOf(20, 21) - 1) < 0.01, `${peakOf(20, 21)}`);
  assert.ok(Math.abs(peakOf(21, 22) - 0.5) < 0.02, `${peakOf(21, 22)}`);

  const fast = await service.call('mediaFiles.getAudioWaveform', [take, 250000]);
  assert.ok(fast.error.message.startsWith(`${take} cannot be read: no audio at 250000`),
            fast.error.message);
});

test('getAudioWaveform: a sample that is not a number spoils none of the other points', async () => {
  // 10 s, each second louder than the one before; NaN at 4.5 s and +inf at 7.25 s, or 0 there.
  const take = (name, nan, inf) => ffmpegFile(name, [
    '-f', 'lavfi', '-i', `aevalsrc='if(eq(n,216000),${nan},if(eq(n,348000),${inf},` +
    `0.08*(1+floor(t))*sin(2*PI*440*t)))':s=48000:d=10`, '-c:a', 'pcm_f32le']);
  const broken = take('broken.wav', '0/0', '1/0');
  const clean = take('clean.wav', '0', '0');
  for (const rate of [1, 100, 16000]) {
    const [got, want] = await Promise.all([broken, clean].map(async (file) =>
      float32Values((await service.call('mediaFiles.getAudioWaveform', [file, rate])).value)));
    assert.equal(got.length, want.length, `${rate}`);
    assert.ok(want.every(Number.isFinite), `${rate}: the clean take`);
    const spoiled = got.filter((level, i) => !(Math.abs(level - want[i]) <= 1e-6)).length;
    assert.equal(spoiled, 0, `${rate} a second: ${spoiled} of ${got.length} points differ`);
  }
});

test('getAudioWaveform refuses a waveform longer than 2^26 samples before reading', async () => {
  const long = join(work, 'six-minutes.wav');
  run('sox', ['-D', '-n', '-r', '8000', '-b', '8', '-c', '1', long, 'trim', '0', '360']);
  const answer = await service.call('mediaFiles.getAudioWaveform', [long, 192000]);
  assert.equal(answer.error.message, `${long} cannot be read: a waveform of more than 67108864 samples`);
  const fine = await service.call('mediaFiles.getAudioWaveform', [long, 100]);
  assert.equal(float32Values(fine.value).length, 36000);
  assert.ok(existsSync(long));
});

test('getAudioWaveform mixes 9, 32 and 64 plain channels to their mean; 65 fail, named', async () => {
  for (const channels of [9, 32, 64, 65]) {
    // One second at 48 kHz, a tone of its own on each channel, in a WAV that names no layout.
    const take = join(work, `channels-${channels}.wav`);
    const tones = Array.from({ length: channels }, (_, i) => ['sine', String(100 + 37 * i)]).flat();
    run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', String(channels), take, 'synth', '1',
                ...tones, 'vol', '0.5']);
    const { value, error } = await service.call('mediaFiles.getAudioWaveform', [take, 48000]);
    if (channels > 64) {
      assert.equal(error.message, `${take} cannot be read: cannot convert the audio of 65 channels ` +
                   '(layout "65 channels"): no more than 64 channels are mixed');
      continue;
    }
    assert.equal(error, undefined, `${channels}: ${JSON.stringify(error)}`);
    const levels = float32Values(value);
    // ffmpeg's mean of every channel, as the waveform shows it: its size against its peak.
    const mean = `mono|c0<${Array.from({ length: channels }, (_, i) => `c${i}`).join('+')}`;
    const raw = run('ffmpeg', ['-v', 'error', '-i', take, '-af', `pan=${mean}`, '-f', 'f32le', '-']);
    const reference = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    const peak = reference.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    assert.equal(levels.length, reference.length, `${channels}`);
    const worst = levels.reduce((m, v, i) => Math.max(m, Math.abs(v - Math.abs(reference[i]) / peak)), 0);
    assert.ok(worst < 0.01, `${channels} channels: ${worst} off ffmpeg's mean`);
  }
});

// A 16-bit stereo WAV cut short at each of its last four bytes (a crash leaves it so): the reader
// keeps the whole frames, as ffmpeg and probe do.
function cutWavs(folder) {
  mkdirSync(folder, { recursive: true });
  const whole = join(folder, 'whole.wav');
  run('sox', ['-D', '-n', '-r', '48000', '-b', '16', '-c', '2', whole, 'synth', '1', 'sine', '440',
              'vol', '0.5']);
  const bytes = readFileSync(whole);
  return [1, 2, 3, 4].map((cut) => {
    const file = join(folder, `cut-${cut}.wav`);
    writeFileSync(file, bytes.subarray(0, bytes.length - cut));
    // 48,000 frames of 4 bytes after a 44-byte header: every cut loses the last frame.
    return { file, frames: Math.floor((bytes.length - cut - 44) / 4) };
  });
}

test('a WAV cut in the middle of a frame is read to its whole frames', async () => {
  for (const { file, frames } of cutWavs(join(work, 'cut'))) {
    const output = `${file}.mono.wav`;
    assert.deepEqual(await service.call('mediaFiles.writeWav', [file, output, 48000]), { value: null }, file);
    assert.equal(Number(run('soxi', ['-s', output], { encoding: 'utf8' })), frames, file);
    const { value, error } = await service.call('mediaFiles.getAudioWaveform', [file, 48000]);
    assert.equal(error, undefined, file);
    assert.equal(float32Values(value).length, frames, file);
  }
});

test('probe, writeWav and getAudioWaveform refuse what is no media file, saying why', async () => {
  const folder = join(work, 'unreadable');
  mkdirSync(folder);
  const file = (name, bytes) => {
    writeFileSync(join(folder, name), bytes);
    return join(folder, name);
  };
  // Cut before its index, as a crash leaves a movie whose index comes last.
  const indexLast = readFileSync(ffmpegFile('index-last.mp4', ['-i', movie, '-c', 'copy']));
  const cases = [
    [file('empty.mp4', ''), /cannot be read: Invalid data found when processing input$/],
    [file('cut.mp4', indexLast.subarray(0, indexLast.length >> 1)), /cannot be read: /],
    [file('random.mp4', Buffer.from(Array.from({ length: 65536 }, (_, i) => (i * 7919 + 13) % 251))),
      /cannot be read: /],
    [join(folder, 'folder.mp4'), /cannot be read: Is a directory$/],
    [join(folder, 'fifo.mp4'), /cannot be read: it is a FIFO, not a regular file$/],
    ['/dev/zero', /cannot be read: it is a character device, not a regular file$/],
    [join(folder, 'loop.mp4'), /cannot be read: Too many levels of symbolic links$/],
  ];
  mkdirSync(join(folder, 'folder.mp4'));
  run('mkfifo', [join(folder, 'fifo.mp4')]);
  run('ln', ['-s', 'loop.mp4', join(folder, 'loop.mp4')]);
  for (const [path, reason] of cases) {
    const probed = await service.call('mediaFiles.probe', [path]);
    assert.equal(probed.error?.name, 'MediaError', `${path}: ${JSON.stringify(probed.value)}`);
    assert.ok(probed.error.message.startsWith(`${path} cannot be read: `), probed.error.message);
    assert.match(probed.error.message, reason);
    for (const [method, args] of [['writeWav', [path, join(folder, 'out.wav')]],
                                  ['getAudioWaveform', [path, 100]]]) {
      const { error } = await service.call(`mediaFiles.${method}`, args);
      assert.match(error?.message ?? '', reason, `${method} ${path}`);
    }
  }
  assert.equal(existsSync(join(folder, 'out.wav')), false);
});

// The output is looked at before anything is decoded: one that could not take the file (a folder,
// a file of mode 0444 for a user without root's capabilities, a missing folder) fails at once and
// stays as it was, with nothing beside it.
test('writeWav refuses an output that cannot take its file and leaves it as it was', async () => {
  const folder = join(work, 'unfit-wav');
  mkdirSync(folder);
  const readOnly = join(folder, 'read-only.wav');
  const dir = join(folder, 'dir.wav');
  const missing = join(folder, 'missing', 'out.wav');
  mkdirSync(dir);
  writeFileSync(readOnly, 'earlier read-only');
  chmodSync(readOnly, 0o444);
  const unprivileged = new AnalysisService(capless);
  try {
    for (const [target, halvard, message] of [
      [dir, service, `${dir}: Is a directory`],
      [readOnly, unprivileged, `${readOnly}: Permission denied`],
      [missing, service, `${join(folder, 'missing')}: No such file or directory (the folder of ${missing})`]]) {
      const answer = await halvard.call('mediaFiles.writeWav', [movie, target]);
      assert.deepEqual([answer.error?.name, answer.error?.message], ['PlatformError', message], target);
      assert.equal(readFileSync(readOnly, 'utf8'), 'earlier read-only');
      assert.deepEqual([readdirSync(folder).sort(), readdirSync(dir)], [['dir.wav', 'read-only.wav'], []], target);
    }
  } finally {
    await unprivileged.end();
  }
});
