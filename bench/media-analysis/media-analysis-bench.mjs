// Seconds of getAudioWaveform and detectSilence on one long file beside ffmpeg doing the same
// reading (resampling to mono 1000 Hz; silencedetect at -40 dB for 0.5 s), in interleaved rounds
// of one run; the best round of each counts, since these machines drift in speed. A ratio is
// ffmpeg's time over ours: 1 or more means ours is as fast.
import { spawnSync } from 'node:child_process';

import { AnalysisService } from '../../halvard/Features/MediaFiles/tests/analysisClient.mjs';

const [take] = process.argv.slice(2);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const service = new AnalysisService();

function seconds(started) {
  return Number(process.hrtime.bigint() - started) / 1e9;
}

async function ours(method, args) {
  const started = process.hrtime.bigint();
  const answer = await service.call(method, args);
  if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
  return seconds(started);
}

function ffmpeg(args) {
  const started = process.hrtime.bigint();
  const run = spawnSync('ffmpeg', ['-v', 'error', '-nostats', '-i', take, ...args],
                        { maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
  if (run.status !== 0) throw new Error(`ffmpeg: ${run.stderr}`);
  return seconds(started);
}

const best = { waveform: Infinity, waveformFfmpeg: Infinity, silence: Infinity, silenceFfmpeg: Infinity };
for (let round = 0; round < ROUNDS; round++) {
  best.waveform = Math.min(best.waveform, await ours('mediaFiles.getAudioWaveform', [take, 1000]));
  best.waveformFfmpeg = Math.min(best.waveformFfmpeg,
                                 ffmpeg(['-ac', '1', '-ar', '1000', '-f', 'f32le', '-']));
  best.silence = Math.min(best.silence, await ours('silence.detectSilence', [take, 0.01, 500, 10]));
  best.silenceFfmpeg = Math.min(best.silenceFfmpeg,
                                ffmpeg(['-af', 'silencedetect=n=-40dB:d=0.5', '-f', 'null', '-']));
}
await service.end();

const line = (name, mine, theirs, goal) =>
  console.log(`${name}: ${mine.toFixed(2)} s, ffmpeg ${theirs.toFixed(2)} s, ratio ` +
              `${(theirs / mine).toFixed(2)}x (goal ${goal}x or better)`);
console.log(`best of ${ROUNDS} rounds on ${take}`);
line('getAudioWaveform 1000/s', best.waveform, best.waveformFfmpeg, 0.8);
line('detectSilence 10 ms windows', best.silence, best.silenceFfmpeg, 1);
