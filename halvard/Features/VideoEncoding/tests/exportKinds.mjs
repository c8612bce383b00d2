// Every kind of export call, as a table that the burst test and the burst benchmark share: the
// small sources the calls read (made by ffmpeg in a folder of the run's own), the call itself
// writing into a folder, the files it writes there and how ffprobe must read them, and the
// frames its requests are answered with (palimar surfaces).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { callback, makeBgraSurface, makeI420Surface, surfaceServer } from './exportClient.mjs';

export const work = mkdtempSync(join(tmpdir(), 'export-bursts-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}
const ffmpeg = (args) => run('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);
export const streamsOf = (file) => JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-show_entries',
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
export const kinds = [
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
