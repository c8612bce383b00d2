// windows.listCapturableWindows over the real pipes with many windows of one client, on an Xvfb
// with openbox and an accessibility bus of the run's own: for each count, a fresh halvard's
// first listing (every corner radius measured) and the listing after it (the radii cached),
// best of 3 each; the yardstick is the first listing of 100 windows in the same run. The clients
// are client-window.py (plain X windows, radius 16) and gtk-toolbar-window.py (GTK3 windows on
// the accessibility bus, toolbars of 40 px, 60 px and none in turn: radii 20, 26 and 16). Every
// listing must give each window its radius.
// Usage: node window-listing-bench.mjs [X_COUNTS] [GTK_COUNTS]   (default 100,400,2000 100,400)
//
// Each window's radius used to be matched against every window of its process, with X round
// trips for each and a read of every window of its application's accessibility tree: the first
// listings of 100, 400 and 2,000 plain windows took 1,578 ms, 21,954 ms and no answer within
// 180 s, the later ones 517 ms and 7,232 ms (the bundle identifier of each window walked the
// client list); 100 and 400 GTK windows 7,552 ms and 104,291 ms. Each application is now read
// once per listing: 85 ms, 115 ms and 392 ms (later 5, 21 and 111 ms), GTK 373 ms and 1,686 ms,
// on a machine under a load of about 12.
//
// GTK answers each accessibility request more slowly the more windows it has (with 400 windows
// rather than 100, a window's extents take 0.6 ms rather than 0.23, and going through the
// application's windows 181 ms rather than 29): its listings grow faster than its windows even
// though each window is read once.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { BridgeClient, halvard } from '../../native-bridge/tests/bridgeClient.mjs';

const root = resolve(import.meta.dirname, '../..');
const fixtures = join(root, 'tests/fixtures');
const xCounts = (process.argv[2] ?? '100,400,2000').split(',').filter(Boolean).map(Number);
const gtkCounts = (process.argv[3] ?? '100,400').split(',').filter(Boolean).map(Number);
const rounds = 3;

const work = mkdtempSync(join(tmpdir(), 'window-listing-bench-'));
const x11 = join(work, 'x11');
const accessibility = join(work, 'accessibility');
let closeAllWindows = () => {};
function stopAll() {
  closeAllWindows();
  spawnSync(join(fixtures, 'accessibility/accessibility-fixture.sh'), ['stop', accessibility]);
  spawnSync(join(fixtures, 'x11/xvfb-fixture.sh'), ['stop', x11]);
  rmSync(work, { recursive: true, force: true });
}
for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(name, () => {
    stopAll();
    process.exit(130);
  });
}

function run(program, args) {
  const result = spawnSync(program, args, { stdio: 'inherit' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')} failed`);
}

// One listing's time in ms (null when unanswered), after checking every window of `pid`.
async function timedListing(client, id, pid, count, radiusOf) {
  const started = process.hrtime.bigint();
  let answer;
  try {
    answer = await client.call(1, id, 'windows.listCapturableWindows', []);
  } catch (error) {
    if (/timed out/.test(error.message)) return null;  // the client waits 180 s at most
    throw error;
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (answer.t !== 'result') throw new Error(JSON.stringify(answer));
  const own = answer.value.filter((w) => w.pid === pid);
  if (own.length !== count) throw new Error(`${own.length} of ${count} windows listed`);
  for (const w of own) {
    const index = Number(w.title.slice(w.title.lastIndexOf(' ') + 1)) - 1;
    if (w.borderRadius !== radiusOf(index)) {
      throw new Error(`${w.title}: radius ${w.borderRadius}, not ${radiusOf(index)}`);
    }
  }
  return ms;
}

// Best of `rounds` of a fresh halvard's first and second listings of the client's windows.
async function measure(client, count, radiusOf) {
  let first = Infinity;
  let again = Infinity;
  for (let round = 0; round < rounds; ++round) {
    const service = new BridgeClient(halvard);
    const ms = await timedListing(service, 1, client.pid, count, radiusOf);
    if (ms === null) {
      service.child.kill('SIGKILL');
      return { first: null, again: null };
    }
    first = Math.min(first, ms);
    again = Math.min(again, await timedListing(service, 2, client.pid, count, radiusOf));
    await service.end();
  }
  return { first, again };
}

const format = (ms) => (ms === null ? 'no answer within 180 s' : `${ms.toFixed(0)} ms`);

function report(what, counts, results) {
  const yardstick = results.get(100)?.first;
  console.log(`${what}, best of ${rounds}:`);
  for (const count of counts) {
    const { first, again } = results.get(count);
    const ratio = first !== null && yardstick
      ? `, ${(first / yardstick).toFixed(2)}x the first listing of 100` : '';
    console.log(`  ${String(count).padStart(5)} windows: first listing ${format(first)}, ` +
                `then ${format(again)}${ratio}`);
  }
  if (yardstick && results.has(400)) {
    const first = results.get(400).first;
    const ratio = first === null ? 'unanswered' : (first / yardstick).toFixed(2);
    console.log(`  ratio 400 / 100 windows: ${ratio} (goal: under 5)`);
  }
}

try {
  run(join(fixtures, 'x11/xvfb-fixture.sh'), ['start', x11, '1920x1080', '--wm']);
  run(join(fixtures, 'accessibility/accessibility-fixture.sh'), ['start', accessibility, x11]);
  Object.assign(process.env, { DESKTOP_X11_STATE: x11, DESKTOP_ACCESSIBILITY_STATE: accessibility,
                               TESSERINE_SOURCE_DIR: root });
  const desktop = await import('../../halvard/Features/Windows/tests/desktopWindows.mjs');
  closeAllWindows = desktop.closeAllWindows;

  const plain = new Map();
  for (const count of xCounts) {
    const client = await desktop.openWindows('Plain', count, 20, 20, 200, 150);
    plain.set(count, await measure(client, count, () => 16));
    await client.close();
  }
  report('client-window.py: plain X windows of one client', xCounts, plain);

  const gtk = new Map();
  for (const count of gtkCounts) {
    const client = await desktop.openGtkWindows('Toolbar', count, 20, 20, '--toolbar', '40,60,0');
    await desktop.waitOnAccessibilityBus([client.pid]);
    gtk.set(count, await measure(client, count, (i) => [20, 26, 16][i % 3]));
    await client.close();
  }
  report('gtk-toolbar-window.py: GTK3 windows of one application on the accessibility bus',
         gtkCounts, gtk);
} finally {
  stopAll();
}
