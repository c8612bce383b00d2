// Frames per second of videoEncoding.encode (H.264, hardware writer) on the shared screen clip,
// beside ffmpeg's libx264 on the same raw frames with the same settings, in interleaved rounds of
// one run; the best round of each counts, since these machines drift in speed. Also prints the
// best export's share of its wall time in the service's writers, and from its first frame to the
// writers' end (the rest: before the first frame and after the last), from the service's log.
// Then the same clip through the linked video-encoder library (CRF 23, motion scores from the
// clip's frame differences), hybrid and with VIDEO_ENCODER_NO_HARDWARE, beside ffmpeg's libx264
// at -preset veryfast -crf 23 on all cores, in the same rounds.
// Each run writes a new file: the last round's is removed first (on ext4 a file replaced by a
// rename or cut short by O_TRUNC has its data flushed then, a cost an export to a new name does
// not meet).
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
// One motion score per frame: the mean absolute luma difference to the frame before (every
// 16th sample), times 8, at most 255.
const motion = [];
{
  const previous = Buffer.alloc(W * H);
  for (let p = 0; p < frameCount; p++) {
    readSync(fd, frame, 0, frameBytes, p * frameBytes);
    let sum = 0;
    for (let i = 0; i < W * H; i += 16) sum += Math.abs(frame[i] - previous[i]);
    motion.push(p === 0 ? 0 : Math.min(255, Math.round((8 * sum) / (W * H / 16))));
    frame.copy(previous, 0, 0, W * H);
  }
}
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

async function throughBridge(output = { encoder: 'hardware', rateMode: 'bitrate', rate: RATE },
  extra = {}, env = {}) {
  const file = join(outDir, 'bridge.mp4');
  rmSync(file, { force: true });
  const started = process.hrtime.bigint();
  const session = new ExportSession('videoEncoding.encode', {
    widthPx: W, heightPx: H, framesPerSecond: FPS, frameCount, framesAhead: AHEAD,
    outputs: [{ outputPath: file, codec: 'h264', ...output }], ...extra,
  }, (p) => {
    const surface = ring[p % ring.length];
    palimar.writeSurface(surface.made.handle, readFrame(p));
    return { value: surface.value };
  }, { progress: false, env });
  const answer = await session.answer;
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await session.end();
  if (answer.t !== 'result') throw new Error(JSON.stringify(answer));
  const log = session.logs.find((l) => l.message.startsWith('Video encode '))?.message;
  const hardware = session.logs.find((l) => / frames on the hardware encoder$/.test(l.message))?.message;
  // The service's own account: seconds in its writers (copying frames in, encoding, finishing)
  // and waiting for frames (the encoders keep working through their queues meanwhile); the rest
  // of the wall time is before the first frame and after the last (process start, set-up,
  // opening and closing the writers, the move into place, the answer).
  const encoding = Number(/([\d.]+) s encoding/.exec(log ?? '')?.[1] ?? NaN);
  const waiting = Number(/([\d.]+) s waiting for frames/.exec(log ?? '')?.[1] ?? NaN);
  return { seconds, log, hardware, encodingShare: encoding / seconds, phaseShare: (encoding + waiting) / seconds };
}

function throughFfmpeg(rate = ['-profile:v', 'high', '-b:v', `${RATE}`, '-g', `${2 * FPS}`, '-bf', '0']) {
  const file = join(outDir, 'ffmpeg.mp4');
  rmSync(file, { force: true });
  const started = process.hrtime.bigint();
  const run = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'yuv420p',
    '-s', `${W}x${H}`, '-r', `${FPS}`, '-i', clip, '-c:v', 'libx264', '-preset', 'veryfast', ...rate,
    '-color_range', 'pc', '-colorspace', 'bt709', '-color_primaries', 'bt709', '-color_trc', 'bt709',
    file]);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) throw new Error(`ffmpeg: ${run.stderr}`);
  return { seconds };
}

let best = { bridge: Infinity, ffmpeg: Infinity, hybrid: Infinity, software: Infinity, crf: Infinity };
let log;
let encodingShare;
let phaseShare;
let hardwareLine;
const linked = { encoder: 'video-encoder', rateMode: 'crf', rate: 23 };
for (let round = 0; round < ROUNDS; round++) {
  const b = await throughBridge();
  if (b.seconds < best.bridge) ({ log, encodingShare, phaseShare } = b);
  best.bridge = Math.min(best.bridge, b.seconds);
  best.ffmpeg = Math.min(best.ffmpeg, throughFfmpeg().seconds);
  const h = await throughBridge(linked, { motion }, { VIDEO_ENCODER_NO_HARDWARE: undefined });
  if (h.seconds < best.hybrid) hardwareLine = h.hardware;
  best.hybrid = Math.min(best.hybrid, h.seconds);
  best.software = Math.min(best.software,
    (await throughBridge(linked, { motion }, { VIDEO_ENCODER_NO_HARDWARE: '' })).seconds);
  best.crf = Math.min(best.crf, throughFfmpeg(['-crf', '23']).seconds);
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
console.log('');
console.log(`video-encoder outputs, CRF 23, motion scores from frame differences, best of ${ROUNDS}:`);
console.log(`  hybrid:                        ${fps(best.hybrid)} frames/s (${best.hybrid.toFixed(2)} s); ${hardwareLine}`);
console.log(`  VIDEO_ENCODER_NO_HARDWARE:     ${fps(best.software)} frames/s (${best.software.toFixed(2)} s)`);
console.log(`  ffmpeg libx264 veryfast crf23: ${fps(best.crf)} frames/s (${best.crf.toFixed(2)} s)`);
console.log(`  ratio hybrid / software only: ${(best.software / best.hybrid).toFixed(3)}, ` +
            `hybrid / libx264 veryfast: ${(best.crf / best.hybrid).toFixed(3)}`);
rmSync(outDir, { recursive: true, force: true });
