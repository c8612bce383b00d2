// muxVideoWithAudio over the real pipes on a display recording as the recorder makes it: strovel
// under Xvfb writes frames at the times the screen changed, and the final movie must keep them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { AnalysisService, run, work, ffprobeJson } from '../../MediaFiles/tests/analysisClient.mjs';
import { recordDisplay } from '../../../Shared/Recordings/tests/displayRecording.mjs';

const service = new AnalysisService();
after(() => service.end());

// The screen stands still for its last second: the last picture lasts that long.
const recording = await recordDisplay(join(work, 'recording'), { movingSeconds: 3, stillSeconds: 1 });

// Presentation and decode times in seconds of the video packets, in decode order.
function packetTimes(file) {
  return ffprobeJson(file, ['-select_streams', 'v', '-show_entries', 'packet=pts_time,dts_time'])
    .packets.map((p) => ({ pts: Number(p.pts_time), dts: Number(p.dts_time) }));
}

test('a variable-rate display recording muxes beside its mix with every frame at its recorded time', async () => {
  const recorded = packetTimes(recording.playlist);
  const gaps = recorded.slice(1).map((p, i) => Math.round((p.pts - recorded[i].pts) * 90000));
  assert.ok(new Set(gaps).size > 3, `a variable frame rate: gaps ${gaps.slice(0, 20)}`);

  const tone = join(work, 'tone.wav');
  run('sox', ['-n', '-r', '48000', '-c', '2', tone, 'synth', '4', 'sine', '440']);
  const mix = join(work, 'recording-mix.m4a');
  const durationMs = Math.round(recording.session.durationMs);
  assert.deepEqual(await service.call('audioComposition.composeAudioMix', [[{ path: tone,
    track: 'voiceover', fromMs: 0, insertAtMs: 0, speed: 1, volume: 1 }], mix, 'aac', durationMs]),
  { value: null });
  const output = join(work, 'recording-final.mp4');
  assert.deepEqual(await service.call('audioComposition.muxVideoWithAudio',
    [[recording.playlist], [mix], output]), { value: null });

  const muxed = packetTimes(output);
  assert.equal(muxed.length, recorded.length);
  const start = recorded[0].pts;
  for (let i = 0; i < muxed.length; i++) {
    assert.ok(Math.abs(muxed[i].pts - (recorded[i].pts - start)) < 1e-4 &&
              Math.abs(muxed[i].dts - (recorded[i].dts - start)) < 1e-4,
    `frame ${i}: ${JSON.stringify(muxed[i])} against ${JSON.stringify(recorded[i])}`);
  }
  // As long as the recorder's session, the last picture standing until its end.
  const [video] = ffprobeJson(output, ['-select_streams', 'v', '-show_entries', 'stream=duration']).streams;
  assert.ok(Math.abs(Number(video.duration) * 1000 - recording.session.durationMs) < 2,
    `video ${video.duration} s, session ${recording.session.durationMs} ms`);
  const decoded = spawnSync('ffmpeg', ['-v', 'error', '-xerror', '-i', output, '-f', 'null', '-']);
  assert.equal(decoded.status, 0, decoded.stderr.toString());
});
