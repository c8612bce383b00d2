// Display recordings as the recorder makes them, for the tests of what reads them: strovel records
// a private Xvfb on which a window slides a bar, so that frames come at the times X reported
// damage (a variable frame rate), and the screen may stand still for a while before the stop.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';

import { binaryDir } from '../../../../native-bridge/tests/bridgeClient.mjs';

const source = process.env.TESSERINE_SOURCE_DIR ?? process.cwd();
const xvfbFixture = join(source, 'tests', 'fixtures', 'x11', 'xvfb-fixture.sh');
const colourWindow = join(source, 'tests', 'fixtures', 'x11', 'colour-window.py');
const strovel = join(binaryDir, 'bin', 'strovel');

function runOrThrow(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: 'utf8', ...options });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// Resolves once `child`'s standard output holds `text`; rejects when it ends first.
function outputHolds(child, text, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const onData = (chunk) => {
      seen += chunk;
      if (seen.includes(text)) {
        child.stdout.off('data', onData);
        resolve(seen);
      }
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${what} ended (${code}) before "${text}"`)));
  });
}

// Records the display of a fresh 640x480 Xvfb into `folder` (made by the recorder): the bar moves
// for `movingSeconds`, then its window goes and the screen stands still for `stillSeconds` before
// the recorder is stopped. Answers the playlist's path and the session of "metadata.json".
export async function recordDisplay(folder, { movingSeconds = 3, stillSeconds = 0 } = {}) {
  const state = mkdtempSync(join(tmpdir(), 'display-recording-x11-'));
  runOrThrow(xvfbFixture, ['start', state, '640x480']);
  const env = { ...process.env, DISPLAY: readFileSync(join(state, 'display'), 'utf8').trim() };
  let mover;
  let recorder;
  try {
    mover = spawn('/usr/bin/python3', [colourWindow, 'Bar', '2060a0', 40, 40, 400, 300, '--move'],
                  { env, stdio: ['ignore', 'pipe', 'inherit'] });
    await outputHolds(mover, '\n', 'the window');
    const listing = JSON.parse(runOrThrow(strovel, ['discover', '--log-file-path',
      join(state, 'discover.log'), '--once'], { env }));
    const displayId = listing.displays[0].displayID;
    recorder = spawn(strovel, ['record'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    recorder.stderr.setEncoding('utf8');
    recorder.stderr.on('data', (chunk) => { stderr += chunk; });
    const prepared = outputHolds(recorder, 'recordingPrepared', 'strovel');
    recorder.stdin.end(JSON.stringify({ outputDirectory: folder,
      channels: [{ type: 'display', id: 'display', displayId }] }));
    await prepared;
    const resumed = outputHolds(recorder, 'recordingResumed', 'strovel');
    recorder.kill('SIGCONT');
    await resumed;
    await sleep(movingSeconds * 1000);
    mover.kill();
    await sleep(stillSeconds * 1000);
    const exited = once(recorder, 'exit');
    recorder.kill('SIGTERM');
    const [code] = await exited;
    if (code !== 0) throw new Error(`strovel record ended with ${code}: ${stderr}`);
  } finally {
    mover?.kill();
    if (recorder?.exitCode === null) recorder.kill('SIGKILL');
    runOrThrow(xvfbFixture, ['stop', state]);
    rmSync(state, { recursive: true, force: true });
  }
  const metadata = JSON.parse(readFileSync(join(folder, 'metadata.json'), 'utf8'));
  return { playlist: join(folder, 'display-0.m3u8'), session: metadata.recorders[0].sessions[0] };
}
