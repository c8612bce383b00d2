// Plays a renderer against one halvard: an export's in-order demands, then random jumps; the
// ffmpeg command lines of the same work run beside them. Best of three for each figure.
import { spawnSync } from 'node:child_process';

import { BridgeClient, halvard } from '../../native-bridge/tests/bridgeClient.mjs';
import { ScrubberClient, now } from
  '../../halvard/Features/NativeScrubbing/tests/scrubberClient.mjs';

const clip = process.argv[2];
const runs = 3;
const jumpCount = 50;

function ffmpegMs(args) {
  const start = now();
  const result = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', ...args]);
  if (result.status !== 0) throw new Error(`ffmpeg ${args.join(' ')}: ${result.stderr}`);
  return now() - start;
}

// A deterministic sequence in [0, 1).
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
};

const client = new BridgeClient(halvard);
let effectId = 1;

async function exportPass() {
  const id = effectId++;
  const scrubber = new ScrubberClient(client, id, `bench-${id}`,
                                      { videoPath: clip, prefetchAheadFrameCount: 60 });
  await scrubber.open();
  const n = scrubber.opened.frameCount;
  const start = now();
  for (let f = 0; f < n; f++) {
    scrubber.demand(f);
    await scrubber.landed(f);
  }
  const ms = now() - start;
  scrubber.stop();
  return { frames: n, ms };
}

async function jumpPass(seed) {
  const id = effectId++;
  const scrubber = new ScrubberClient(client, id, `bench-${id}`, { videoPath: clip });
  await scrubber.open();
  const n = scrubber.opened.frameCount;
  const next = random(seed);
  const latencies = [];
  const targets = [];
  for (let j = 0; j < jumpCount; j++) {
    let frame;
    do frame = Math.floor(next() * n); while ((scrubber.pump(), scrubber.cached.has(frame)));
    targets.push(frame);
    const start = now();
    scrubber.demand(frame);
    await scrubber.landed(frame);
    latencies.push(scrubber.landedAt.get(frame) - start);
  }
  scrubber.stop();
  return { latencies, targets, times: targets.map((f) => scrubber.opened.frameTimesMs[f] / 1000) };
}

let best = null;
for (let r = 0; r < runs; r++) {
  const ours = await exportPass();
  const ffMs = ffmpegMs(['-i', clip, '-f', 'null', '-']);
  const oursFps = (ours.frames * 1000) / ours.ms;
  const ffFps = (ours.frames * 1000) / ffMs;
  console.log(`export run ${r + 1}: scrubber ${oursFps.toFixed(1)} frames/s, ffmpeg -f null ` +
              `${ffFps.toFixed(1)} frames/s, ratio ${(oursFps / ffFps).toFixed(3)}`);
  if (!best || oursFps / ffFps > best.ratio) best = { oursFps, ffFps, ratio: oursFps / ffFps };
}
console.log(`export, best of ${runs}: ${best.oursFps.toFixed(1)} frames/s beside ffmpeg's ` +
            `${best.ffFps.toFixed(1)}: ${best.ratio.toFixed(3)}x (goal >= 0.9x)`);

let bestJump = null;
for (let r = 0; r < runs; r++) {
  const ours = await jumpPass(12345 + r);
  const ff = ours.times.map((t) => ffmpegMs(['-ss', t.toFixed(6), '-i', clip, '-frames:v', '1', '-f', 'null', '-']));
  const figures = {
    median: percentile(ours.latencies, 0.5), p95: percentile(ours.latencies, 0.95),
    ffMedian: percentile(ff, 0.5), ffP95: percentile(ff, 0.95),
  };
  console.log(`jumps run ${r + 1}: scrubber median ${figures.median.toFixed(1)} ms, p95 ` +
              `${figures.p95.toFixed(1)} ms; ffmpeg -ss median ${figures.ffMedian.toFixed(1)} ms, ` +
              `p95 ${figures.ffP95.toFixed(1)} ms; median ratio ` +
              `${(figures.median / figures.ffMedian).toFixed(3)}`);
  if (!bestJump || figures.median / figures.ffMedian < bestJump.median / bestJump.ffMedian) bestJump = figures;
}
console.log(`jumps, best of ${runs}: median ${bestJump.median.toFixed(1)} ms (ffmpeg ` +
            `${bestJump.ffMedian.toFixed(1)} ms, ${(bestJump.median / bestJump.ffMedian).toFixed(3)}x), ` +
            `p95 ${bestJump.p95.toFixed(1)} ms (ffmpeg ${bestJump.ffP95.toFixed(1)} ms, ` +
            `${(bestJump.p95 / bestJump.ffP95).toFixed(3)}x)`);
await client.end();
