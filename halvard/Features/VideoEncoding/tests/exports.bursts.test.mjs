// Every export call in bursts, as a client that sends them all at once would: each kind against a
// halvard of its own over the real pipes, the call made alone first, then 100 of it in one write.
// Every call of the burst is answered once, as the call alone was, and writes the same file
// (ffprobe reads the one made alone); the last of the burst, aborted while they wait in line,
// answer "AbortError" and write nothing. Meanwhile the service's threads and resident memory,
// read from /proc, stay within bounds that do not grow with the number of calls. Nothing is
// timed: a service that passes a bound is killed, and its case fails.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { BridgeClient, callback, errorParts, halvard, signal } from
  '../../../../native-bridge/tests/bridgeClient.mjs';
import { ProcessPeaks } from '../../../../native-bridge/tests/processPeaks.mjs';
import { makeBgraSurface, makeI420Surface, surfaceServer } from './exportClient.mjs';

const cores = os.availableParallelism();
// However many export calls wait, the service runs few of them at once, beside its own threads.
const kThreads = 2 * cores + 40;
const kRssBytes = 512 * 2 ** 20;
const kCalls = 100;
// The last calls of a burst: one whose signal has fired before it is sent, two aborted once sent.
const kAborted = 3;

const work = mkdtempSync(join(os.tmpdir(), 'export-bursts-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}
const ffmpeg = (args) => run('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);
const streamsOf = (file) => JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
  'stream=codec_type,codec_name,profile,width,height,nb_read_frames,sample_rate,channels',
  '-of', 'json', file])).streams;

// Small sources: a second of 64x48 video and of sound, so that a burst takes seconds.
const lavfiVideo = ['-f', 'lavfi', '-i', 'testsrc2=size=64x48:rate=30:duration=1'];
const lavfiTone = ['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=1'];
const x264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
// MPEG-4 video, which convertForEditing encodes, and AAC sound, which it copies.
const foreign = join(work, 'foreign.mp4');
ffmpeg([...lavfiVideo, ...lavfiTone, '-c:v', 'mpeg4', '-c:a', 'aac', '-shortest', foreign]);
const segment = join(work, 'segment.mp4');
ffmpeg([...lavfiVideo, ...x264, segment]);
const tone = join(work, 'tone.wav');
ffmpeg([...lavfiTone, '-ac', '2', tone]);
const recording = join(work, 'recording');
mkdirSync(recording);
ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=64x48:rate=30:duration=2', ...x264, '-g', '30', '-f', 'hls',
  '-hls_segment_type', 'fmp4', '-hls_time', '1', '-hls_playlist_type', 'vod',
  '-hls_fmp4_init_filename', 'screen-0000.mp4', '-hls_segment_filename', join(recording, 'screen-%04d.m4s'),
  join(recording, 'screen.m3u8')]);

const W = 64;
const H = 48;
const i420 = surfaceServer((p) => makeI420Surface(p, W, H));
const bgra = surfaceServer((p) => makeBgraSurface(p, W, H));
process.on('exit', () => { i420.release(); bgra.release(); });

const video = (codec, streams, frames) => {
  assert.equal(streams.length, 1);
  assert.deepEqual([streams[0].codec_type, streams[0].codec_name, streams[0].width, streams[0].height,
    streams[0].nb_read_frames], ['video', codec, W, H, `${frames}`]);
};
const aac = (streams, channels) => {
  assert.equal(streams.length, 1);
  assert.deepEqual([streams[0].codec_type, streams[0].codec_name, streams[0].sample_rate, streams[0].channels],
    ['audio', 'aac', '48000', channels]);
};

// Each kind: the call writing into `folder` (its arguments before the optional progress and
// signal), the files it writes there, how ffprobe must read them, and what answers its frame
// requests.
const kinds = [
  {
    name: 'videoEncoding.encode, an H.264 output through the hardware writer and one through the linked library',
    method: 'videoEncoding.encode',
    args: (folder, i) => [{ widthPx: W, heightPx: H, framesPerSecond: 30, frameCount: 10, framesAhead: 2,
      outputs: [
        { outputPath: join(folder, 'hardware.mp4'), codec: 'h264', encoder: 'hardware', rateMode: 'bitrate', rate: 1e6 },
        { outputPath: join(folder, 'linked.mp4'), codec: 'h264', encoder: 'video-encoder', rateMode: 'crf', rate: 23 },
      ] }, callback(`next-${i}`, 'nextFrame')],
    files: { 'hardware.mp4': (s) => video('h264', s, 10), 'linked.mp4': (s) => video('h264', s, 10) },
    frame: (position) => i420(position),
  },
  {
    name: 'proResEncoding.encode',
    method: 'proResEncoding.encode',
    args: (folder, i) => [{ outputPath: join(folder, 'clip.mov'), widthPx: W, heightPx: H, framesPerSecond: 25,
      frameCount: 5, profile: '422' }, callback(`next-${i}`, 'nextFrame')],
    files: { 'clip.mov': (s) => video('prores', s, 5) },
    frame: (position) => bgra(position),
  },
  {
    name: 'gifEncoding.encode',
    method: 'gifEncoding.encode',
    args: (folder, i) => [{ outputPath: join(folder, 'clip.gif'), widthPx: W, heightPx: H, framesPerSecond: 10,
      frameCount: 6, paletteFrameCount: 2, quality: 'balanced', loops: true }, callback(`next-${i}`, 'nextFrame')],
    files: { 'clip.gif': (s) => video('gif', s, 6) },
    frame: ({ position }) => bgra(position),
  },
  {
    name: 'mediaConversion.convertForEditing, the video encoded and the sound copied',
    method: 'mediaConversion.convertForEditing',
    args: (folder) => [foreign, join(folder, 'video.mp4'), join(folder, 'sound.m4a')],
    files: { 'video.mp4': (s) => video('h264', s, 30), 'sound.m4a': (s) => aac(s, 1) },
  },
  {
    name: 'mediaConversion.flattenPlaylist',
    method: 'mediaConversion.flattenPlaylist',
    args: (folder) => [join(recording, 'screen.m3u8'), join(folder, 'screen.mp4')],
    files: { 'screen.mp4': (s) => video('h264', s, 60) },
  },
  {
    name: 'audioComposition.composeAudioMix',
    method: 'audioComposition.composeAudioMix',
    args: (folder) => [[{ path: tone, track: 'voiceover', fromMs: 0, insertAtMs: 0, speed: 1, volume: 1 }],
      join(folder, 'mix.m4a'), 'aac', null],
    files: { 'mix.m4a': (s) => aac(s, 2) },
  },
  {
    name: 'audioComposition.muxVideoWithAudio, the sound summed into AAC',
    method: 'audioComposition.muxVideoWithAudio',
    args: (folder) => [[segment], [tone], join(folder, 'movie.mp4'), 'aac'],
    files: {
      'movie.mp4': (s) => {
        assert.deepEqual(s.map((t) => [t.codec_type, t.codec_name]), [['video', 'h264'], ['audio', 'aac']]);
        assert.equal(s[0].nb_read_frames, '30');
      },
    },
  },
];

const clients = [];
afterEach(() => { for (const client of clients.splice(0)) client.kill(); });

const isAnswer = (message) => message.t === 'result' || message.t === 'error';
const digest = (file) => createHash('sha1').update(readFileSync(file)).digest('hex');

// Runs `kind` alone, then in a burst, against one halvard watched against the bounds.
async function burst(kind, t) {
  const root = join(work, kind.method);
  mkdirSync(root);
  const client = new BridgeClient(halvard);
  clients.push(client);
  const peaks = new ProcessPeaks(client.child.pid, {
    limits: { threads: kThreads, rssBytes: kRssBytes }, kill: () => { client.kill(); client.wake(); } });
  const answers = new Map();  // channel: (id: answers)
  client.keep = (channel, message) => {
    if (message.t === 'invoke' && message.invocationId !== null) {
      client.send(channel, { t: 'callbackResult', invocationId: message.invocationId, ...kind.frame(message.args[0]) });
    } else if (isAnswer(message)) {
      if (!answers.has(channel)) answers.set(channel, new Map());
      const byId = answers.get(channel);
      byId.set(message.id, [...(byId.get(message.id) ?? []), message]);
    }
    return false;
  };
  const answered = (channel, count) => client.until(
    () => ((answers.get(channel)?.size ?? 0) >= count || peaks.exceeded !== null ? true : undefined),
    `${count} answers on channel ${channel}`);
  const call = (id, folder, abortSignal = null) =>
    ({ t: 'call', id, method: kind.method, args: [...kind.args(folder, id), null, abortSignal] });

  const alone = join(root, 'alone');
  mkdirSync(alone);
  client.send(1, call(1, alone));
  await answered(1, 1);
  assert.equal(peaks.exceeded, null, `the call alone passed the bounds: ${peaks.exceeded}`);
  const [first] = answers.get(1).get(1);
  assert.equal(first.t, 'result', JSON.stringify(first));
  assert.deepEqual(readdirSync(alone).sort(), Object.keys(kind.files).sort());
  for (const [name, check] of Object.entries(kind.files)) check(streamsOf(join(alone, name)));
  const expected = JSON.stringify(first.value).replaceAll(alone, '<folder>');

  const folders = Array.from({ length: kCalls }, (_, i) => join(root, `${i + 1}`));
  const lines = [];
  for (const [i, folder] of folders.entries()) {
    mkdirSync(folder);
    const id = i + 1;
    const aborted = id > kCalls - kAborted;
    lines.push(call(id, folder, aborted ? signal(`stop-${id}`, id === kCalls - kAborted + 1) : null));
    if (aborted && id !== kCalls - kAborted + 1) lines.push({ t: 'abort', signalId: `stop-${id}` });
  }
  client.child.stdin.write(lines.map((line) => `2\t${JSON.stringify(line)}\n`).join(''));
  await answered(2, kCalls);
  const peak = peaks.stop();
  t.diagnostic(`peak ${peak.threads} threads, ${(peak.rssBytes / 2 ** 20).toFixed(0)} MiB resident`);
  assert.equal(peak.exceeded, null, `the service passed ${kThreads} threads or 512 MiB: ${peak.exceeded}`);

  const byId = answers.get(2);
  assert.equal(byId.size, kCalls);
  for (const [i, folder] of folders.entries()) {
    const id = i + 1;
    const got = byId.get(id);
    assert.equal(got.length, 1, `call ${id} was answered ${got.length} times`);
    if (id > kCalls - kAborted) {
      assert.equal(got[0].t, 'error', `call ${id}, aborted in line: ${JSON.stringify(got[0])}`);
      assert.deepEqual(errorParts(got[0]).name, 'AbortError');
      assert.equal(errorParts(got[0]).message, 'The operation was aborted');
      assert.deepEqual(readdirSync(folder), [], `call ${id}, aborted in line, wrote files`);
      continue;
    }
    assert.equal(got[0].t, 'result', `call ${id}: ${JSON.stringify(got[0])}`);
    assert.equal(JSON.stringify(got[0].value).replaceAll(folder, '<folder>'), expected, `call ${id}'s answer`);
    assert.deepEqual(readdirSync(folder).sort(), Object.keys(kind.files).sort(), `call ${id}'s files`);
    for (const name of Object.keys(kind.files)) {
      assert.equal(digest(join(folder, name)), digest(join(alone, name)), `call ${id}'s ${name}`);
    }
  }
  assert.equal(await client.end(), 0);
}

for (const kind of kinds) {
  test(`${kCalls} calls of ${kind.name} in one write: each as alone, threads and memory bounded`,
       (t) => burst(kind, t));
}
