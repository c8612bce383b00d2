// The windows group played from Node over the real pipes against one halvard on an Xvfb with
// openbox; the windows are client-window.py children, checked with xwininfo and xprop.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { activeWindow, closeAllWindows, geometry, openWindow } from './desktopWindows.mjs';
import { AnalysisService, callback, run, within, work } from
  '../../MediaFiles/tests/analysisClient.mjs';
import { BridgeClient, halvard } from '../../../../native-bridge/tests/bridgeClient.mjs';

const service = new AnalysisService();
after(async () => {
  closeAllWindows();
  await service.end();
});

const alpha = await openWindow('Alpha', 100, 100, 300, 200, '--class', 'Alpha');
const beta = await openWindow('Beta', 500, 150, 320, 240, '--class', 'Beta');
const dock = await openWindow('Panel', 0, 680, 1280, 40, '--class', 'Panel', '--dock');
const untitled = await openWindow('', 50, 400, 100, 100);
const fixed = await openWindow('Fixed', 700, 420, 200, 150, '--class', 'Fixed', '--fixed');
const ours = new Set([alpha.id, beta.id, dock.id, untitled.id, fixed.id]);

async function listOurs() {
  const answer = await service.call('windows.listCapturableWindows', []);
  return answer.value.filter((w) => ours.has(w.id));
}

test('the test windows are listed front to back with their facts; no dock, none untitled', async () => {
  const listed = await listOurs();
  assert.deepEqual(listed.map((w) => w.title), ['Fixed', 'Beta', 'Alpha']);
  const shown = listed.find((w) => w.id === beta.id);
  assert.deepEqual(Object.keys(shown),
                   ['id', 'title', 'bundleId', 'bounds', 'appPath', 'appName', 'pid', 'borderRadius']);
  assert.equal(shown.bundleId, 'Beta');
  assert.equal(shown.pid, beta.pid);
  assert.equal(shown.borderRadius, 16);
  assert.match(shown.appPath, /python3/);
  assert.match(shown.appName, /python3/);
  assert.deepEqual(shown.bounds, geometry(beta.id));
  const got = await service.call('windows.getCapturableWindow', [alpha.id]);
  assert.equal(got.value.title, 'Alpha');
  assert.equal((await service.call('windows.getCapturableWindow', [dock.id])).value, null);
  assert.equal((await service.call('windows.getCapturableWindow', [untitled.id])).value, null);
  // Not capturable, yet on screen: the actions still find it.
  assert.equal((await service.call('windows.bringWindowToFront', [dock.id])).value, null);
});

test('a raised window is the active window and listed first', async () => {
  const answer = await service.call('windows.bringWindowToFront', [alpha.id]);
  assert.equal(answer.value, null);
  assert.equal(activeWindow(), alpha.id);
  assert.equal((await listOurs())[0].id, alpha.id);
});

test('a resize keeps the top-left corner; a fixed size, a size out of range or a gone window fail', async () => {
  const before = geometry(beta.id);
  assert.equal((await service.call('windows.resizeWindow', [beta.id, 400, 300])).value, null);
  assert.deepEqual(geometry(beta.id), { x: before.x, y: before.y, width: 400, height: 300 });
  const listed = (await listOurs()).find((w) => w.id === beta.id);
  assert.deepEqual(listed.bounds, { x: before.x, y: before.y, width: 400, height: 300 });

  const refusals = [[fixed.id, 300, 300], [beta.id, 0, 300], [beta.id, 400, 40000], [beta.id, 65936, 300]];
  for (const args of refusals) {
    const answer = await service.call('windows.resizeWindow', args);
    assert.deepEqual([answer.error.name, answer.error.message],
                     ['WindowsError', `Window ${args[0]} refused the change`], JSON.stringify(args));
  }
  assert.equal(geometry(beta.id).width, 400, 'a refused size never reaches the window');
  for (const method of ['windows.bringWindowToFront', 'windows.resizeWindow']) {
    const answer = await service.call(method, [123, 10, 10]);
    assert.equal(answer.error.message, 'No window 123 is on screen');
  }
  const fraction = await service.call('windows.bringWindowToFront', [1.5]);
  assert.ok(fraction.error, 'a window id with a fraction fails the decoding');
});

test('a watch reports at once and when a window maps, and ends with its effect', async () => {
  const onChange = callback('windows-watch', 'onChange');
  service.client.send(1, { t: 'startEffect', id: 900, method: 'windows.watchCapturableWindows',
                           args: [50, onChange] });
  const reports = () => service.invocations('windows-watch');
  await service.client.until(() => (reports().length >= 1 ? true : undefined), 'the first report');
  assert.ok(reports()[0].some((w) => w.id === alpha.id));
  const gamma = await openWindow('Gamma', 300, 300, 200, 100, '--class', 'Gamma');
  await service.client.until(
    () => (reports().some((list) => list.some((w) => w.id === gamma.id)) ? true : undefined),
    'a report with the new window');
  service.client.send(1, { t: 'stopEffect', id: 900 });
  // A stop sends no line; the clean-up dropping the watch's callback releases it.
  await service.client.next(1, (m) => m.t === 'releaseCallback' && m.callbackId === 'windows-watch',
                            'the end of the watch');
  const count = reports().length;
  await gamma.close();
  // A raise makes every watcher check at once; a stopped watch is no longer among them.
  await service.call('windows.bringWindowToFront', [beta.id]);
  await service.call('windows.listCapturableWindows', []);
  assert.equal(reports().length, count);
});

test('an X authority file that is a FIFO nobody writes counts as none: the windows are listed', async () => {
  // The fixture's Xvfb takes connections without authentication.
  const home = join(work, 'home');
  mkdirSync(home);
  run('mkfifo', [join(work, 'authority'), join(home, '.Xauthority')]);
  const places = { XAUTHORITY: { XAUTHORITY: join(work, 'authority') },
                   HOME: { XAUTHORITY: undefined, HOME: home } };
  for (const [place, env] of Object.entries(places)) {
    const other = new BridgeClient(halvard, [], env);
    try {
      const answer = await within(other.call(1, 1, 'windows.listCapturableWindows', []), 20000,
                                  'late');
      assert.notEqual(answer, 'late', `${place}: the list did not come`);
      assert.ok(answer.value.some((w) => w.id === alpha.id), `${place}: ${JSON.stringify(answer)}`);
    } finally {
      other.kill();
      await other.exited;
    }
  }
});
