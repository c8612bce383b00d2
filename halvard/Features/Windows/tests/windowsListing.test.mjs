// The first listing of many windows of one application: what it asks of the X server grows with
// the number of windows, not with its square, and every window keeps its own radius. One halvard
// over the real pipes, on an Xvfb with openbox and an accessibility bus of this test's own (so
// that no other test's windows or requests come in between); the X requests of every client
// counted through RECORD (count-requests.py). A GTK application answers the reads of its
// accessibility tree (window and toolbar extents) with X requests of its own: those are counted
// too.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { closeAllWindows, openGtkWindows, openWindows, waitOnAccessibilityBus } from
  './desktopWindows.mjs';
import { AnalysisService } from '../../MediaFiles/tests/analysisClient.mjs';

const fixtures = join(process.env.TESSERINE_SOURCE_DIR, 'tests/fixtures');

// count() answers the X requests since the last count (or since the counter was ready).
const counter = spawn('/usr/bin/python3', [join(fixtures, 'x11/count-requests.py')],
                      { stdio: ['pipe', 'pipe', 'inherit'] });
const counted = createInterface({ input: counter.stdout })[Symbol.asyncIterator]();
async function nextCount() {
  const { value, done } = await counted.next();
  if (done) throw new Error('count-requests.py ended');
  return value;
}
assert.equal(await nextCount(), 'ready');
async function count() {
  counter.stdin.write('\n');
  return Number(await nextCount());
}

const service = new AnalysisService();
after(async () => {
  closeAllWindows();
  counter.stdin.end();
  await service.end();
});
// The service's connections to the X server and the accessibility bus are made before counting.
await service.call('windows.listCapturableWindows', []);

// Opens one application's windows, lists them once and closes them: the listed windows of the
// application, and the X requests of the listing.
async function firstListing(open, { onBus = false } = {}) {
  const application = await open();
  if (onBus) await waitOnAccessibilityBus([application.pid]);
  await count();
  const answer = await service.call('windows.listCapturableWindows', []);
  const requests = await count();
  await application.close();
  return { windows: answer.value.filter((w) => w.pid === application.pid), requests };
}

const titles = (prefix, count) => Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`);

// Four times the windows ask about four times the requests of the first; their square would be
// sixteen times. `few` and `many` are first listings of n and 4n windows.
function assertLinear(t, few, many) {
  const what = `${few.windows.length} windows: ${few.requests} X requests; ` +
               `${many.windows.length} windows: ${many.requests}`;
  t.diagnostic(what);
  assert.ok(many.requests < 6 * few.requests, what);
}

test('the X requests of a first listing grow in proportion to one client\'s windows', async (t) => {
  const few = await firstListing(() => openWindows('Few', 16, 40, 40, 200, 120));
  const many = await firstListing(() => openWindows('Many', 64, 40, 40, 200, 120));
  for (const [listing, prefix, n] of [[few, 'Few', 16], [many, 'Many', 64]]) {
    assert.deepEqual(listing.windows.map((w) => w.title).sort(), titles(prefix, n).sort());
    assert.ok(listing.windows.every((w) => w.borderRadius === 16), JSON.stringify(listing.windows));
  }
  assertLinear(t, few, many);
});

test('the X requests of a first listing grow in proportion to one GTK application\'s windows, ' +
     'each keeping the radius of its own toolbar', async (t) => {
  const open = (prefix, n) => () => openGtkWindows(prefix, n, 40, 40, '--toolbar', '40,60,0');
  const few = await firstListing(open('Few', 6), { onBus: true });
  const many = await firstListing(open('Many', 24), { onBus: true });
  for (const [listing, prefix, n] of [[few, 'Few', 6], [many, 'Many', 24]]) {
    // Window i has a toolbar of 40 px (20), 60 px (26) or none (16), in turn.
    const expected =
      Object.fromEntries(titles(prefix, n).map((title, i) => [title, [20, 26, 16][i % 3]]));
    const radii = Object.fromEntries(listing.windows.map((w) => [w.title, w.borderRadius]));
    assert.deepEqual(radii, expected);
  }
  assertLinear(t, few, many);
});
