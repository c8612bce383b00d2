// Frames per second of videoEncoding.encode (H.264, hardware writer) on the shared screen clip,
// beside ffmpeg's libx264 on the same raw frames with the same settings, in interleaved rounds of
// one run; the best round of each counts, since these machines drift in speed. Also prints the
// best export's share of its wall time in the service's writers, and from its first frame to the
// writers' end (the rest: before the first frame and after the last), from the service's log.
// AHEAD sets the look-ahead the application plays with (default 2), ROUNDS the rounds (3).
import { mkdirSync, openSync, readSync, closeSync, statSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { ExportSession, palimar } from
  '../../halvard/Features/VideoEncoding/tests/exportClient.mjs';

const [clip, outDir] = process.argv.slice(2);
const W = 1920;
const H = 1080;
const FPS = 30;
const RATE = 6_000_000;
const AHEAD = Number(process.env.AHEAD ?? 2);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const frameBytes = (W * H * 3) / 2;
const frameCount = statSync(clip).size / frameBytes;
mkdirSync(outDir, { recursive: true });

// Each frame is read from the clip when asked for, into one buffer: the clip is read through once
// first so that it lies in the page cache, as ffmpeg reads it. (Holding the whole clip in this
// process would make every process it starts cost tens of milliseconds to fork.)
const fd = openSync(clip, 'r');
const frame = Buffer.alloc(frameBytes);
for (let p = 0; p < frameCount; p++) readSync(fd, frame, 0, frameBytes, p * frameBytes);
function readFrame(p) {
  readSync(fd, frame, 0, frameBytes, p * frameBytes);
  return frame;
}

// A ring of surfaces: frame p's surface is written again only once frame p + AHEAD has been
// asked for, when the encoder is done with it.
const ring = [...Array(AHEAD + 1)].map((_, i) => {
  const key = `bench-${i}`;
  const made = palimar.createGlobalSurface({ widthPx: W, heightPx: H, format: 'i420', rowAlignmentBytes: 16, key });
  if (made.byteLength !== frameBytes) throw new Error(`unexpected layout of ${made.byteLength} bytes`);
  return { made, value: ['$$tellaric:SurfaceHandle', { surfaceId: made.surfaceId, key, widthPx: W, heightPx: H }] };
});

async function throughBridge() {
  const file = join(outDir, 'bridge.mp4');
  const started = process.hrtime.bigint();
  const session = new ExportSession('videoEncoding.encode', {
    widthPx: W, heightPx: H, framesPerSecond: FPS, frameCount, framesAhead: AHEAD,
    outputs: [{ outputPath: file, codec: 'h264', encoder: 'hardware', rateMode: 'bitrate', rate: RATE }],
  }, (p) => {
    const surface = ring[p % ring.length];
    palimar.writeSurface(surface.made.handle, readFrame(p));
    return { value: surface.value };
  }, { progress: false });
  const answer = await session.answer;
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await session.end();
  if (answer.t !== 'result') throw new Error(JSON.stringify(answer));
  const log = session.logs.find((l) => l.level === 'info')?.message;
  // The service's own account: seconds in its writers (copying frames in, encoding, finishing)
  // and waiting for frames (the encoders keep working through their queues meanwhile); the rest
  // of the wall time is before the first frame and after the last (process start, set-up,
  // opening and closing the writers, the move into place, the answer).
  const encoding = Number(/([\d.]+) s encoding/.exec(log ?? '')?.[1] ?? NaN);
  const waiting = Number(/([\d.]+) s waiting for frames/.exec(log ?? '')?.[1] ?? NaN);
  return { seconds, log, encodingShare: encoding / seconds, phaseShare: (encoding + waiting) / seconds };
}

function throughFfmpeg() {
  const file = join(outDir, 'ffmpeg.mp4');
  const started = process.hrtime.bigint();
  const run = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'yuv420p',
    '-s', `${W}x${H}`, '-r', `${FPS}`, '-i', clip, '-c:v', 'libx264', '-preset', 'veryfast',
    '-profile:v', 'high', '-b:v', `${RATE}`, '-g', `${2 * FPS}`, '-bf', '0',
    '-color_range', 'pc', '-colorspace', 'bt709', '-color_primaries', 'bt709', '-color_trc', 'bt709',
    file]);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) throw new Error(`ffmpeg: ${run.stderr}`);
  return { seconds };
}

let best = { bridge: Infinity, ffmpeg: Infinity };
let log;
let encodingShare;
let phaseShare;
for (let round = 0; round < ROUNDS; round++) {
  const b = await throughBridge();
  if (b.seconds < best.bridge) ({ log, encodingShare, phaseShare } = b);
  best.bridge = Math.min(best.bridge, b.seconds);
  best.ffmpeg = Math.min(best.ffmpeg, throughFfmpeg().seconds);
}
for (const s of ring) palimar.release(s.made.handle);
closeSync(fd);
const fps = (seconds) => (frameCount / seconds).toFixed(1);
console.log(`clip: ${frameCount} frames of ${W}x${H}, H.264 ${RATE} bit/s, key frames every ${2 * FPS}, best of ${ROUNDS}`);
console.log(`videoEncoding.encode from Node: ${fps(best.bridge)} frames/s (${best.bridge.toFixed(2)} s)`);
console.log(`ffmpeg -f rawvideo libx264:     ${fps(best.ffmpeg)} frames/s (${best.ffmpeg.toFixed(2)} s)`);
console.log(`ratio (ffmpeg time / export time): ${(best.ffmpeg / best.bridge).toFixed(3)}`);
if (log) console.log(`halvard: ${log}`);
console.log(`share of the export's wall time (process start to answer) in the writers: ${(100 * encodingShare).toFixed(1)}%, ` +
            `from the first frame to the writers' end: ${(100 * phaseShare).toFixed(1)}%`);
rmSync(outDir, { recursive: true, force: true });
