// detectHoverChanges played over the real pipes on recording folders the test writes, over a
// lossless video made by ffmpeg: grey, with a white box at (100, 100, 40, 40) lit from 1.6 s.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { AnalysisService, callback, ffmpegFile, signal, work } from
  '../../MediaFiles/tests/analysisClient.mjs';

const service = new AnalysisService();
after(() => service.end());

const video = ffmpegFile('screen.mp4', [
  '-f', 'lavfi', '-i',
  "color=c=gray:s=320x240:r=25:d=3,format=yuv420p," +
  "drawbox=x=100:y=100:w=40:h=40:c=white:t=fill:enable='gte(t,1.6)'",
  '-c:v', 'libx264', '-qp', '0', '-g', '10']);

// Moves every 20 ms from 1000 to 2000 ms along y, x from 60 to 160 (through the box at 1600).
function sweep(y, type = 'mouseMoved') {
  const events = [];
  for (let t = 1000; t <= 2000; t += 20) {
    events.push({ type, processTimeMs: t, x: 60 + (t - 1000) / 10, y });
  }
  return events;
}

let projects = 0;
// A project whose input sessions have the given mouse moves, each over the screen video (the
// first `screens` of them only).
function project(sessionMoves, screens = sessionMoves.length) {
  const folder = join(work, `project-${projects++}`);
  const recording = join(folder, 'recording');
  mkdirSync(recording, { recursive: true });
  const display = [];
  const input = [];
  sessionMoves.forEach((moves, i) => {
    copyFileSync(video, join(recording, `display-${i}.mp4`));
    writeFileSync(join(recording, `mousemoves-${i}.json`), JSON.stringify(moves));
    writeFileSync(join(recording, `mouseclicks-${i}.json`), '[]');
    display.push({ processTimeStartMs: 0, outputFilename: `display-${i}.mp4`,
                   bounds: { x: 0, y: 0, width: 320, height: 240 }, recordingScale: 1 });
    input.push({ processTimeStartMs: 0, durationMs: 3000, mouseMovesFilename: `mousemoves-${i}.json`,
                 mouseClicksFilename: `mouseclicks-${i}.json` });
  });
  writeFileSync(join(recording, 'metadata.json'), JSON.stringify({
    strovelVersion: '2.1', state: 'stopped', logFilename: 'strovel.log',
    sessions: sessionMoves.map(() => ({ processTimeStartMs: 0 })),
    recorders: [
      { id: 'display', type: 'display', configuration: { displayId: 1 }, sessions: display.slice(0, screens) },
      { id: 'input', type: 'input', sessions: input },
    ],
  }));
  return folder;
}

test('a box lit under the moving pointer is one change, at its frame; progress runs to 1', async () => {
  const folder = project([sweep(120), sweep(30)]);
  const answer = await service.call('cursorAnalysis.detectHoverChanges', [folder, callback('p', 'onProgress')]);
  assert.deepEqual(answer.value, [
    { sessionIndex: 0, changeTimesMs: [1600] },
    { sessionIndex: 1, changeTimesMs: [] },  // the pointer passes over unchanging grey
  ]);
  const progress = service.invocations('p');
  assert.ok(progress[0] < 0.05, JSON.stringify(progress));
  assert.ok(progress.some((p) => p >= 0.45 && p <= 0.5), JSON.stringify(progress));
  assert.equal(progress.at(-1), 1);
  for (let i = 1; i < progress.length; i++) assert.ok(progress[i] > progress[i - 1]);
});

test('a session that only dragged or has no screen video, and no sessions, give nothing', async () => {
  const dragged = await service.call('cursorAnalysis.detectHoverChanges',
                                     [project([sweep(120, 'mouseDragged')]), callback('d', 'onProgress')]);
  assert.deepEqual(dragged.value, [{ sessionIndex: 0, changeTimesMs: [] }]);
  const noScreen = await service.call('cursorAnalysis.detectHoverChanges', [project([sweep(120)], 0)]);
  assert.deepEqual(noScreen.value, [{ sessionIndex: 0, changeTimesMs: [] }]);
  const empty = await service.call('cursorAnalysis.detectHoverChanges', [project([]), null, null]);
  assert.deepEqual(empty.value, []);
  assert.deepEqual([...service.invocations('d')], []);
});

test('an unreadable recording fails with the reader error; an abort with AbortError', async () => {
  const missing = await service.call('cursorAnalysis.detectHoverChanges', [join(work, 'nowhere')]);
  assert.ok(missing.error, 'no recording');
  assert.match(missing.error.message, /metadata\.json/);
  const aborted = await service.call('cursorAnalysis.detectHoverChanges',
                                     [project([sweep(120)]), null, signal('gone', true)]);
  assert.equal(aborted.error.name, 'AbortError');
});
